#pragma once
// The chunk and light streams of the join: the columns around the spawn chunk, in a square
// spiral starting at it, one packet per pull. Columns of the loaded world are sent with their
// blocks in the client's ids, their block entities and their light; every other column, and
// every column when there is no world or no block mapping for the version, is sent empty (air).
//
// What is the same for every client of a version and dimension (the whole body of an empty
// column, the light update of a column) is written once for the run and shared.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "block_data/block_mapping.hpp"
#include "minecraft_packets/play/chunk.hpp"
#include "server/outgoing_queue.hpp"
#include "server_state/server_state.hpp"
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
};

// One "minecraft:level_chunk_with_light" per column of the spiral.
class ChunkSpiralStream final : public server::PacketSource {
public:
    explicit ChunkSpiralStream(ChunkStreamSettings settings);
    std::optional<minecraft_packets::Packet> next() override;

    // The packet of column (x, z), whatever the spiral's position.
    minecraft_packets::LevelChunkWithLightPacket column_packet(std::int32_t x, std::int32_t z) const;

private:
    minecraft_packets::ChunkColumnData world_column(std::int32_t x, std::int32_t z) const;
    minecraft_packets::PacketSection world_section(const tarn::structures::ChunkSection& section) const;
    std::uint32_t protocol_id(std::uint16_t internal_id) const noexcept;

    ChunkStreamSettings settings_;
    ChunkSpiral spiral_;
    std::shared_ptr<const minecraft_packets::EncodedChunkBody> empty_body_;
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
    LightSpiralStream(ProtocolVersion protocol, std::int32_t centre_x, std::int32_t centre_z, std::int32_t view_distance);
    std::optional<minecraft_packets::Packet> next() override;

private:
    ChunkSpiral spiral_;
    std::shared_ptr<const minecraft_packets::LightUpdate> light_;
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
