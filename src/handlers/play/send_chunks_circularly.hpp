#pragma once
// The chunk and light streams of the join: the columns around the spawn chunk, in a square
// spiral starting at it, one packet per pull. Columns of the loaded world are sent with their
// blocks in the client's ids, their block entities and their light; every other column, and
// every column when there is no world or no block mapping for the version, is sent empty (air).
//
// What is the same for every client of a version and dimension (the whole body of an empty
// column, the light update of a column) is written once for the run and shared. So is, with the
// server's frames to share, every frame of the spiral for each version and compression setting:
// built, compressed where compression applies, by the first join that needs it and written as
// it is for every later one. A column whose packet would be too large for a frame goes without
// the block entities that make it so.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "block_data/block_mapping.hpp"
#include "minecraft_packets/play/chunk.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"
#include "server_state/shared_frames.hpp"
#include "tarn_structures/world.hpp"

namespace vellorin::handlers {

using minecraft_packets::ProtocolVersion;

// The square spiral of chunk columns around a centre: (0, 0), (1, 0), (1, -1), (0, -1),
// (-1, -1), (-1, 0), (-1, 1), (0, 1), (1, 1), (2, 1), ... relative to it, ending after the
// (2r + 1)² columns within distance r. The cursor works in 64-bit offsets, so it neither
// overflows nor fails to end for any centre and radius; a column whose coordinates do not fit
// 32 bits (a centre at the edge of the coordinate range) is passed over.
class ChunkSpiral {
public:
    ChunkSpiral(std::int32_t centre_x, std::int32_t centre_z, std::int32_t view_distance);

    // The next column, or none once the spiral has left the square (and from then on).
    std::optional<std::pair<std::int32_t, std::int32_t>> next();

private:
    std::int64_t centre_x_;
    std::int64_t centre_z_;
    std::int64_t dx_ = 0;
    std::int64_t dz_ = 0;
    std::int64_t leg_length_ = 1;
    std::int64_t steps_left_ = 1;
    std::int64_t radius_;
    std::uint8_t direction_ = 0;  // 0 +x, 1 -z, 2 -x, 3 +z
    bool grow_ = false;
};

// What a chunk stream sends.
struct ChunkStreamSettings {
    // The world and the client's block mapping, both present or both absent (every column empty).
    std::shared_ptr<const tarn::structures::World> world;
    std::shared_ptr<const block_data::BlockMapping> mapping;
    // Added to every block entity's position.
    std::array<std::int32_t, 3> block_entity_offset{0, 0, 0};
    std::int32_t centre_x = 0;
    std::int32_t centre_z = 0;
    std::int32_t view_distance = 0;
    // The protocol id of the plains biome for the version.
    std::int32_t biome_id = 1;
    // The dimension's height and lowest block; the world's bottom sits at height 0.
    std::int32_t dimension_height = 256;
    std::int32_t min_y = 0;
    ProtocolVersion protocol = ProtocolVersion::V1_13;
    bool has_sky_light = true;
    // Where the frames of the spiral are shared between joins; none: built for every join.
    std::shared_ptr<server_state::SharedFrames> shared_frames;
};

// The largest chunk or light packet (its id and fields) sent: what a frame holds uncompressed,
// less room for compressing it (zlib may grow incompressible data a little). Larger columns lose
// block entities until they fit, whatever the compression: clients before 1.17 refuse larger
// packets even compressed.
inline constexpr std::size_t kLargestColumnPacket = net::kMaxFrameLength - 1024;

// The frames of a stream of the spiral, shared between joins where possible: the position in the
// spiral, and the sequence of frames of the compression setting in use.
class SpiralFrames {
public:
    SpiralFrames(std::shared_ptr<server_state::SharedFrames> shared, server_state::SharedFrames::Key key)
        : shared_(std::move(shared)), key_(std::move(key)), allowance_(shared_ ? shared_->join_allowance() : 0) {}

    // Passes over the next position (its packet is sent as a packet).
    void skip() noexcept { ++position_; }

    // The largest frame built so far: room to reserve for the next one, which then grows its
    // buffer once at most.
    std::size_t size_hint() const noexcept { return size_hint_; }

    // The next position's frame: the one kept, or the one `build(work, shareable)` makes (kept
    // within the budget and this stream's allowance, unless it clears `shareable`), counting what
    // building it took in `work`; a frame that cannot be built goes as the packet `packet()` makes,
    // for the writer to report why.
    template <class Build, class MakePacket>
    server::PacketSource::Item take(minecraft_packets::PacketKind kind,
                                    const std::optional<net::CompressionSettings>& compression, Build&& build,
                                    MakePacket&& packet) {
        const std::size_t position = position_++;
        if (auto kept = find(position, compression)) return server::ReadyFrame{kind, std::move(kept), 0};
        std::size_t work = 0;
        bool shareable = true;
        std::optional<net::EncodedFrame> built = build(work, shareable);
        if (!built) return server::PacketSource::Item(minecraft_packets::Packet(packet()));
        size_hint_ = std::max(size_hint_, built->bytes.size());
        if (!shareable) return server::ReadyFrame{kind, std::make_shared<const net::EncodedFrame>(std::move(*built)), work};
        return server::ReadyFrame{kind, keep(position, std::move(*built)), work};
    }

private:
    std::shared_ptr<const net::EncodedFrame> find(std::size_t position,
                                                  const std::optional<net::CompressionSettings>& compression);
    std::shared_ptr<const net::EncodedFrame> keep(std::size_t position, net::EncodedFrame frame);

    std::shared_ptr<server_state::SharedFrames> shared_;
    server_state::SharedFrames::Key key_;
    server_state::SharedFrames::Sequence* sequence_ = nullptr;
    std::size_t position_ = 0;
    std::size_t size_hint_ = 0;
    // What this stream may still add to the frames kept.
    std::size_t allowance_;
};

// One "minecraft:level_chunk_with_light" per column of the spiral.
class ChunkSpiralStream final : public server::PacketSource {
public:
    explicit ChunkSpiralStream(ChunkStreamSettings settings);
    std::optional<minecraft_packets::Packet> next() override;
    // The next column's frame: the one shared with earlier joins, or one built now.
    std::optional<Item> next_for(ProtocolVersion version,
                                 const std::optional<net::CompressionSettings>& compression) override;

    // The packet of column (x, z), whatever the spiral's position.
    minecraft_packets::LevelChunkWithLightPacket column_packet(std::int32_t x, std::int32_t z) const;

private:
    // What building a column's block entities came upon: how many did not fit the room, and which
    // did not convert (their places in the column's list, in order). A second build of the column
    // passes over the latter without converting them again: each is warned of once per build.
    struct BlockEntityTally {
        std::size_t left_out = 0;
        std::vector<std::size_t> invalid;
    };

    // The frame of column (x, z), and the work it took; none when the column cannot be encoded.
    // A frame without a block entity that did not convert is `shareable`: one with such an entity
    // is built again for every join, whose conversion warns again.
    std::optional<net::EncodedFrame> build_frame(std::int32_t x, std::int32_t z,
                                                 const std::optional<net::CompressionSettings>& compression,
                                                 std::size_t& work, bool& shareable) const;
    // With at most `entity_room` bytes of block entities, counted in `tally`. One whose size is
    // known not to fit the room left is not converted.
    minecraft_packets::ChunkColumnData world_column(std::int32_t x, std::int32_t z,
                                                    std::size_t entity_room = kLargestColumnPacket,
                                                    BlockEntityTally* tally = nullptr) const;
    minecraft_packets::PacketSection world_section(const tarn::structures::ChunkSection& section) const;
    std::uint32_t protocol_id(std::uint16_t internal_id) const noexcept;

    ChunkStreamSettings settings_;
    ChunkSpiral spiral_;
    SpiralFrames frames_;
    std::shared_ptr<const minecraft_packets::EncodedChunkBody> empty_body_;
    // A body of no bytes: a packet holding it is the id and the position only (the head of a
    // frame whose tail is the empty column's body).
    std::shared_ptr<const minecraft_packets::EncodedChunkBody> position_only_;
    // With a world: the fields every world column shares, an empty section, and the width of a
    // direct entry (the bits of the version's largest block-state id).
    minecraft_packets::ChunkColumnData frame_;
    minecraft_packets::PacketSection empty_section_;
    int direct_bits_ = 15;
};

// One "minecraft:light_update" per column of the spiral, with full sky light and no block light
// (for 1.14 to 1.17.1, whose chunk packets carry no light).
class LightSpiralStream final : public server::PacketSource {
public:
    LightSpiralStream(ProtocolVersion protocol, std::int32_t centre_x, std::int32_t centre_z, std::int32_t view_distance,
                      std::shared_ptr<server_state::SharedFrames> shared_frames = nullptr);
    std::optional<minecraft_packets::Packet> next() override;
    // The next column's frame: the one shared with earlier joins, or one built now.
    std::optional<Item> next_for(ProtocolVersion version,
                                 const std::optional<net::CompressionSettings>& compression) override;

private:
    ProtocolVersion protocol_;
    ChunkSpiral spiral_;
    SpiralFrames frames_;
    std::shared_ptr<const minecraft_packets::LightUpdate> light_;
    std::shared_ptr<const minecraft_packets::EncodedChunkBody> body_;
    std::shared_ptr<const minecraft_packets::EncodedChunkBody> position_only_;
};

// Whether a version gets the separate light stream: 1.14 to 1.17.1.
constexpr bool sends_light_updates(ProtocolVersion p) noexcept {
    return p >= ProtocolVersion::V1_14 && p < ProtocolVersion::V1_18;
}

// The end of the join for 1.13 and later: finds the version's plains biome and dimension, takes
// the world and the version's block mapping (logging "No block mapping for version {}" when the
// version has none, and then sending empty columns), and appends the chunk stream around
// (centre_x, centre_z) with the state's view distance, then, for 1.14 to 1.17.1, the light
// stream. Fails as a forwarded "REG_015" when the dimension data is missing and with "failed to
// cast int" for a negative biome id.
tarn::Result<void, server::HandlerError> send_chunks_circularly(server::OutgoingQueue& queue, ProtocolVersion protocol,
                                                                const server_state::ServerState& state,
                                                                std::int32_t centre_x, std::int32_t centre_z);

}  // namespace vellorin::handlers
