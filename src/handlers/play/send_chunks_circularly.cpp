#include "handlers/play/send_chunks_circularly.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

#include "block_data/block_entity_type_ids.hpp"
#include "minecraft_packets/encode.hpp"
#include "minecraft_packets/registry/registry_data.hpp"
#include "tarn_binutils/log.hpp"
#include "tarn_structures/internal_block_entity.hpp"

namespace vellorin::handlers {
namespace {

namespace mp = minecraft_packets;
using P = ProtocolVersion;

constexpr const char* kTarget = "vellorin_lib::handlers::play::send_chunks_circularly";

// What the loader keeps of block entities is what a frame can carry.
static_assert(tarn::structures::kLargestSendablePacket == net::kMaxDataLength);
static_assert(tarn::structures::kLargestColumnPacket == kLargestColumnPacket);

// The sections of a dimension of `height` blocks; with the one below and the one above they
// fit one 64-bit mask word.
std::int32_t section_count(std::int32_t height) { return std::clamp(height / 16, 0, 62); }

std::int32_t low_bits(std::int32_t n) {
    return n >= 31 ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>((std::uint32_t{1} << n) - 1);
}

// The sequences of frames a join shares.
enum class StreamKind : std::uint8_t { ChunkColumns = 1, LightUpdates };

// What decides the body of an empty column.
struct EmptyColumnKey {
    P protocol;
    std::int32_t biome_id;
    std::int32_t height;
    bool has_sky_light;
    bool with_world;

    auto tie() const { return std::tie(protocol, biome_id, height, has_sky_light, with_world); }
    bool operator<(const EmptyColumnKey& o) const { return tie() < o.tie(); }
};

// The fields of a column that do not depend on its blocks.
mp::ChunkColumnData column_frame(P p, std::int32_t biome_id, std::int32_t height, bool with_world) {
    const std::int32_t n = section_count(height);
    mp::ChunkColumnData c;
    c.full_chunk = true;
    c.ignore_old_data = false;
    c.primary_bit_mask = low_bits(n);
    // Without a world the 1.17 word list stays empty: no section holds anything.
    if (with_world) c.primary_bit_mask_words = {static_cast<std::uint64_t>(low_bits(n))};
    if (p >= mp::kHeightmapListVersion) c.heightmap_list = mp::empty_heightmap_list();
    else if (p >= mp::kHeightmapsVersion) c.heightmaps = mp::empty_heightmaps(p);
    if (p < mp::kLightInChunkVersion)
        c.biomes.assign(p < mp::kBiomeArrayVersion ? 256 : 1024, biome_id);
    c.trust_edges = true;
    return c;
}

std::shared_ptr<const mp::EncodedChunkBody> build_empty_body(const EmptyColumnKey& key) {
    auto c = column_frame(key.protocol, key.biome_id, key.height, key.with_world);
    // The 1.17 section mask of a stream without a world is empty, so its data holds no section
    // either; every other empty column sends its sections as air.
    const bool mask_words = key.protocol >= mp::kSectionMaskWordsVersion && key.protocol < mp::kLightInChunkVersion;
    if (!(mask_words && !key.with_world))
        c.sections.assign(static_cast<std::size_t>(section_count(key.height)),
                          mp::empty_packet_section(key.biome_id, key.has_sky_light));
    c.light = mp::new_light_data(key.height);
    // No block light anywhere: the sections are named in the empty block-light mask instead of
    // being sent as arrays of zeros, which halves an empty column (the client reads both alike).
    c.light.empty_block_mask = std::move(c.light.block_mask);
    c.light.block_mask.clear();
    c.light.block_arrays.clear();
    auto body = mp::encode_chunk_body(c, key.protocol);
    // Nothing of an empty column comes near a length limit.
    if (!body) return nullptr;
    return std::make_shared<const mp::EncodedChunkBody>(std::move(body).value());
}

// The body of an empty column, written once per shape for the whole run.
std::shared_ptr<const mp::EncodedChunkBody> empty_column_body(const EmptyColumnKey& key) {
    static std::mutex mutex;
    static std::map<EmptyColumnKey, std::shared_ptr<const mp::EncodedChunkBody>> bodies;
    std::lock_guard lock(mutex);
    auto& body = bodies[key];
    if (!body) body = build_empty_body(key);
    return body;
}

// The light update of a column, one record per form for the whole run.
std::shared_ptr<const mp::LightUpdate> shared_light_update(P p) {
    static const auto numbers = std::make_shared<const mp::LightUpdate>(mp::light_update_for_column(P::V1_14));
    static const auto bit_sets = std::make_shared<const mp::LightUpdate>(mp::light_update_for_column(P::V1_17));
    return p >= mp::kSectionMaskWordsVersion ? bit_sets : numbers;
}

// The light record of a column as it follows the position, written once per version.
std::shared_ptr<const mp::EncodedChunkBody> shared_light_body(P p) {
    static std::mutex mutex;
    static std::map<P, std::shared_ptr<const mp::EncodedChunkBody>> bodies;
    std::lock_guard lock(mutex);
    auto& body = bodies[p];
    if (!body) {
        // Nothing of a light update comes near a length limit.
        if (auto written = mp::encode_light_body(*shared_light_update(p), p))
            body = std::make_shared<const mp::EncodedChunkBody>(std::move(written).value());
    }
    return body;
}

// Frames the packet written into `frame` from `body_start` on, followed by `tail` (kept alive by
// `tail_owner`): compressed whole, or with the tail as a piece of its own. Adds what it took to
// `work`; false when the frame cannot go out.
bool finish_frame(net::EncodedFrame& frame, std::size_t body_start,
                  const std::optional<net::CompressionSettings>& compression,
                  std::shared_ptr<const void> tail_owner, std::span<const std::uint8_t> tail, std::size_t& work) {
    const std::size_t written = frame.bytes.size() - body_start;
    auto framed = net::end_frame(frame.bytes, body_start, compression, tail);
    if (!framed) return false;
    frame.start = framed->offset;
    if (framed->tail_apart && !tail.empty()) {
        frame.tail_owner = std::move(tail_owner);
        frame.tail = tail;
    }
    work += framed->tail_apart ? written : net::output_work(written + tail.size(), true);
    return true;
}

// What the frames of a stream depend on besides the version, the compression and the position.
server_state::SharedFrames::Key spiral_key(StreamKind kind, P p, const void* source,
                                           std::initializer_list<std::int64_t> values) {
    server_state::SharedFrames::Key key;
    key.kind = static_cast<std::uint8_t>(kind);
    key.protocol = mp::protocol_number(p);
    key.source = source;
    std::copy(values.begin(), values.end(), key.values.begin());
    return key;
}

}  // namespace

// ---- SpiralFrames ------------------------------------------------------------------------------

std::shared_ptr<const net::EncodedFrame> SpiralFrames::find(std::size_t position,
                                                            const std::optional<net::CompressionSettings>& compression) {
    if (!shared_) return nullptr;
    if (!sequence_ || key_.compression != compression) {
        key_.compression = compression;
        sequence_ = &shared_->sequence(key_);
    }
    return shared_->find(*sequence_, position);
}

std::shared_ptr<const net::EncodedFrame> SpiralFrames::keep(std::size_t position, net::EncodedFrame frame) {
    if (!shared_ || !sequence_) return std::make_shared<const net::EncodedFrame>(std::move(frame));
    return shared_->keep(*sequence_, position, std::move(frame), &allowance_);
}

// ---- ChunkSpiral -------------------------------------------------------------------------------

ChunkSpiral::ChunkSpiral(std::int32_t centre_x, std::int32_t centre_z, std::int32_t view_distance)
    : centre_x_(centre_x), centre_z_(centre_z), radius_(std::max(view_distance, 0)) {}

std::optional<std::pair<std::int32_t, std::int32_t>> ChunkSpiral::next() {
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    while (std::max(std::llabs(dx_), std::llabs(dz_)) <= radius_) {
        const std::int64_t x = centre_x_ + dx_;
        const std::int64_t z = centre_z_ + dz_;
        switch (direction_) {
            case 0: ++dx_; break;
            case 1: --dz_; break;
            case 2: --dx_; break;
            default: ++dz_; break;
        }
        if (--steps_left_ == 0) {
            direction_ = static_cast<std::uint8_t>((direction_ + 1) % 4);
            if (grow_) ++leg_length_;
            grow_ = !grow_;
            steps_left_ = leg_length_;
        }
        if (x >= kMin && x <= kMax && z >= kMin && z <= kMax)
            return std::pair{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)};
    }
    return std::nullopt;
}

// ---- ChunkSpiralStream -------------------------------------------------------------------------

namespace {

// The world and the mapping go together: without both, every column is empty.
ChunkStreamSettings with_world_and_mapping(ChunkStreamSettings settings) {
    if (!settings.world || !settings.mapping) {
        settings.world.reset();
        settings.mapping.reset();
    }
    return settings;
}

server_state::SharedFrames::Key chunk_key(const ChunkStreamSettings& s) {
    const auto& offset = s.block_entity_offset;
    return spiral_key(StreamKind::ChunkColumns, s.protocol, s.world.get(),
                      {s.centre_x, s.centre_z, s.view_distance, s.biome_id, s.dimension_height, s.min_y,
                       s.has_sky_light, offset[0], offset[1], offset[2],
                       static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(s.mapping.get()))});
}

}  // namespace

ChunkSpiralStream::ChunkSpiralStream(ChunkStreamSettings settings)
    : settings_(with_world_and_mapping(std::move(settings))),
      spiral_(settings_.centre_x, settings_.centre_z, settings_.view_distance),
      frames_(settings_.shared_frames, chunk_key(settings_)),
      position_only_(std::make_shared<const mp::EncodedChunkBody>(mp::EncodedChunkBody{settings_.protocol, {}})) {
    const bool with_world = settings_.world != nullptr;
    empty_body_ = empty_column_body(EmptyColumnKey{settings_.protocol, settings_.biome_id, settings_.dimension_height,
                                                   settings_.has_sky_light, with_world});
    if (with_world) {
        frame_ = column_frame(settings_.protocol, settings_.biome_id, settings_.dimension_height, true);
        empty_section_ = mp::empty_packet_section(settings_.biome_id, settings_.has_sky_light);
        std::uint16_t largest = 0;
        for (auto id : *settings_.mapping) largest = std::max(largest, id);
        direct_bits_ = std::max(static_cast<int>(std::bit_width(largest)), 1);
    }
}

std::uint32_t ChunkSpiralStream::protocol_id(std::uint16_t internal_id) const noexcept {
    const auto& m = *settings_.mapping;
    return internal_id < m.size() ? m[internal_id] : 0;
}

mp::PacketSection ChunkSpiralStream::world_section(const tarn::structures::ChunkSection& section) const {
    namespace ts = tarn::structures;
    const P p = settings_.protocol;
    mp::PacketSection out = empty_section_;
    out.block_count = ts::kSectionBlocks;
    auto& states = out.block_states;
    if (const auto* single = std::get_if<ts::SingleSection>(&section)) {
        states = mp::PalettedContainer::single(protocol_id(single->internal_id));
    } else if (const auto* paletted = std::get_if<ts::PalettedSection>(&section)) {
        states.form = mp::PalettedContainer::Form::Indirect;
        states.bits_per_entry = paletted->bits_per_entry;
        states.palette.reserve(paletted->palette.size());
        for (auto id : paletted->palette) states.palette.push_back(protocol_id(id));
        // The packed positions stay valid: the palette keeps its order. They are shared with the
        // world, not copied.
        const auto& words = p >= mp::kAlignedPackingVersion ? paletted->data_aligned : paletted->data_spanning;
        states.data = mp::SharedWords(settings_.world, words);
    } else {
        const auto& ids = std::get<ts::DirectSection>(section).ids;
        const int bits = direct_bits_;
        const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
        const std::size_t count = std::min<std::size_t>(ids.size(), ts::kSectionBlocks);
        std::vector<std::uint64_t> words;
        if (p >= mp::kAlignedPackingVersion) {
            // Whole entries to a word, filled word by word.
            const std::size_t per_word = static_cast<std::size_t>(64 / bits);
            words.assign((ts::kSectionBlocks + per_word - 1) / per_word, 0);
            std::size_t k = 0;
            for (auto& word : words) {
                std::uint64_t w = 0;
                for (std::size_t j = 0; j < per_word && k < count; ++j, ++k)
                    w |= (protocol_id(ids[k]) & mask) << (j * static_cast<std::size_t>(bits));
                word = w;
            }
        } else {
            // One continuous bit stream; an entry that does not fit spills into the next word.
            words.assign(static_cast<std::size_t>(ts::kSectionBlocks * bits / 64), 0);
            std::size_t bit = 0;
            for (std::size_t k = 0; k < count; ++k, bit += static_cast<std::size_t>(bits)) {
                const std::uint64_t v = protocol_id(ids[k]) & mask;
                const std::size_t word = bit / 64;
                const std::size_t shift = bit % 64;
                words[word] |= v << shift;
                if (shift + static_cast<std::size_t>(bits) > 64) words[word + 1] |= v >> (64 - shift);
            }
        }
        states.form = mp::PalettedContainer::Form::Direct;
        states.bits_per_entry = static_cast<std::uint8_t>(bits);
        states.data = mp::SharedWords::of(std::make_shared<const std::vector<std::uint64_t>>(std::move(words)));
    }
    return out;
}

mp::ChunkColumnData ChunkSpiralStream::world_column(std::int32_t x, std::int32_t z, std::size_t entity_room,
                                                    BlockEntityTally* tally) const {
    const P p = settings_.protocol;
    const auto& world = *settings_.world;
    const std::int32_t n = section_count(settings_.dimension_height);
    // Section s of the dimension is world section s + min_y / 16: the world's bottom sits at
    // height 0, and world sections above the dimension's top are not sent.
    const std::int32_t first = settings_.min_y / 16;

    mp::ChunkColumnData c = frame_;
    c.sections.reserve(static_cast<std::size_t>(n));
    for (std::int32_t s = 0; s < n; ++s) {
        const auto* section = world.section(x, s + first, z);
        c.sections.push_back(section ? world_section(*section) : empty_section_);
    }

    if (p >= mp::kLightInChunkVersion) {
        // One array per mask bit: the section below, the dimension's sections (the world's
        // arrays where the world has that section, defaults elsewhere), the section above.
        const auto sky = world.column_sky_light(x, z);
        const auto block = world.column_block_light(x, z);
        const std::int32_t bits = n + 2;
        const auto mask = static_cast<std::uint64_t>(bits >= 64 ? ~0ull : (1ull << bits) - 1);
        auto& l = c.light;
        l.sky_mask = {mask};
        l.block_mask = {mask};
        l.sky_arrays.reserve(static_cast<std::size_t>(bits));
        l.block_arrays.reserve(static_cast<std::size_t>(bits));
        for (std::int32_t i = 0; i < bits; ++i) {
            const std::int64_t y = static_cast<std::int64_t>(i) - 1 + first;
            const bool inside = i > 0 && i <= n && y >= 0;
            l.sky_arrays.push_back(inside && y < static_cast<std::int64_t>(sky.size())
                                       ? mp::SharedBytes(settings_.world, sky[static_cast<std::size_t>(y)])
                                       : mp::full_light_array());
            l.block_arrays.push_back(inside && y < static_cast<std::int64_t>(block.size())
                                         ? mp::SharedBytes(settings_.world, block[static_cast<std::size_t>(y)])
                                         : mp::dark_light_array());
        }
    }

    const auto entities = world.column_block_entities(x, z);
    if (!entities.empty()) {
        const auto& type_ids = block_data::block_entity_type_ids(mp::protocol_number(p));
        auto& out = c.written_block_entities;
        for (std::size_t i = 0; i < entities.size(); ++i) {
            const auto& e = entities[i];
            if (tally && std::ranges::binary_search(tally->invalid, i)) continue;
            // An entity of a type the version has is not converted at all when it cannot fit the
            // room left (out.size() never exceeds the room).
            if (tarn::structures::least_encoded_size(e, mp::protocol_number(p)) > entity_room - out.size() &&
                type_ids.find(tarn::structures::block_entity_id(e.kind))) {
                if (tally) ++tally->left_out;
                continue;
            }
            const std::size_t mark = out.size();
            const auto appended = tarn::structures::append_chunk_block_entity(out, e, mp::protocol_number(p), type_ids,
                                                                              settings_.block_entity_offset);
            if (appended == tarn::structures::ChunkBlockEntity::Invalid && tally) tally->invalid.push_back(i);
            if (appended != tarn::structures::ChunkBlockEntity::Appended) continue;
            if (out.size() > entity_room) {
                out.resize(mark);
                if (tally) ++tally->left_out;
                continue;
            }
            ++c.written_block_entity_count;
        }
    }
    return c;
}

mp::LevelChunkWithLightPacket ChunkSpiralStream::column_packet(std::int32_t x, std::int32_t z) const {
    mp::LevelChunkWithLightPacket packet;
    packet.chunk_x = x;
    packet.chunk_z = z;
    if (settings_.world && settings_.world->has_column(x, z))
        packet.column = std::make_shared<const mp::ChunkColumnData>(world_column(x, z));
    else
        packet.encoded = empty_body_;
    return packet;
}

std::optional<net::EncodedFrame> ChunkSpiralStream::build_frame(std::int32_t x, std::int32_t z,
                                                                const std::optional<net::CompressionSettings>& compression,
                                                                std::size_t& work, bool& shareable) const {
    const P p = settings_.protocol;
    net::EncodedFrame frame;
    frame.bytes.reserve(frames_.size_hint());
    const std::size_t body_start = net::begin_frame(frame.bytes);
    if (!settings_.world || !settings_.world->has_column(x, z)) {
        // The id and the position; the empty column's body follows, as it is kept for the run.
        const mp::Packet head(mp::LevelChunkWithLightPacket{x, z, nullptr, position_only_});
        if (!empty_body_ || !mp::encode_packet_into(frame.bytes, head, p)) return std::nullopt;
        if (!finish_frame(frame, body_start, compression, empty_body_, empty_body_->bytes, work)) return std::nullopt;
        return frame;
    }

    auto encode = [&](mp::ChunkColumnData column) {
        frame.bytes.resize(body_start);
        mp::LevelChunkWithLightPacket packet{x, z, std::make_shared<const mp::ChunkColumnData>(std::move(column)), nullptr};
        return mp::encode_packet_into(frame.bytes, mp::Packet(std::move(packet)), p).has_value();
    };
    // The block entities alone never take more than a packet holds, so building a column never
    // converts much more than one frame's worth of them.
    BlockEntityTally tally;
    auto column = world_column(x, z, kLargestColumnPacket, &tally);
    const std::size_t entity_bytes = column.written_block_entities.size();
    const std::size_t entity_count =
        static_cast<std::size_t>(column.written_block_entity_count) + tally.left_out + tally.invalid.size();
    if (!encode(std::move(column))) return std::nullopt;
    if (const std::size_t size = frame.bytes.size() - body_start; size > kLargestColumnPacket && entity_bytes > 0) {
        // Too large for a frame: the block entities that do not fit are left out (the count's
        // VarInt may take up to five bytes).
        const std::size_t rest = size - entity_bytes;
        const std::size_t room = kLargestColumnPacket > rest + 5 ? kLargestColumnPacket - rest - 5 : 0;
        tally.left_out = 0;
        if (!encode(world_column(x, z, room, &tally))) return std::nullopt;
        work += size;
    }
    shareable = tally.invalid.empty();
    if (tally.left_out > 0 && (!settings_.shared_frames || settings_.shared_frames->first_notice(x, z)))
        TARN_WARN(kTarget, "Chunk column ({}, {}) is too large to send whole: {} of its {} block entities are left out", x,
                  z, tally.left_out, entity_count);
    if (!finish_frame(frame, body_start, compression, nullptr, {}, work)) return std::nullopt;
    return frame;
}

std::optional<mp::Packet> ChunkSpiralStream::next() {
    auto column = spiral_.next();
    if (!column) return std::nullopt;
    frames_.skip();
    return mp::Packet(column_packet(column->first, column->second));
}

std::optional<server::PacketSource::Item> ChunkSpiralStream::next_for(
    P version, const std::optional<net::CompressionSettings>& compression) {
    // The frames are the stream's version's; any other version gets the packets (and the error
    // they give).
    if (version != settings_.protocol) return PacketSource::next_for(version, compression);
    auto column = spiral_.next();
    if (!column) return std::nullopt;
    // Plain copies: lambdas may not capture structured bindings before clang 16.
    const std::int32_t x = column->first;
    const std::int32_t z = column->second;
    return frames_.take(
        mp::PacketKind::LevelChunkWithLight, compression,
        [&](std::size_t& work, bool& shareable) { return build_frame(x, z, compression, work, shareable); },
        [&] { return column_packet(x, z); });
}

// ---- LightSpiralStream -------------------------------------------------------------------------

LightSpiralStream::LightSpiralStream(ProtocolVersion protocol, std::int32_t centre_x, std::int32_t centre_z,
                                     std::int32_t view_distance, std::shared_ptr<server_state::SharedFrames> shared_frames)
    : protocol_(protocol),
      spiral_(centre_x, centre_z, view_distance),
      frames_(std::move(shared_frames), spiral_key(StreamKind::LightUpdates, protocol, nullptr,
                                                   {centre_x, centre_z, view_distance})),
      light_(shared_light_update(protocol)),
      body_(shared_light_body(protocol)),
      position_only_(std::make_shared<const mp::EncodedChunkBody>(mp::EncodedChunkBody{protocol, {}})) {}

std::optional<mp::Packet> LightSpiralStream::next() {
    auto column = spiral_.next();
    if (!column) return std::nullopt;
    frames_.skip();
    return mp::Packet(mp::LightUpdatePacket{column->first, column->second, light_});
}

std::optional<server::PacketSource::Item> LightSpiralStream::next_for(
    P version, const std::optional<net::CompressionSettings>& compression) {
    if (version != protocol_ || !body_) return PacketSource::next_for(version, compression);
    auto column = spiral_.next();
    if (!column) return std::nullopt;
    // Plain copies: lambdas may not capture structured bindings before clang 16.
    const std::int32_t x = column->first;
    const std::int32_t z = column->second;
    auto build = [&](std::size_t& work, bool&) -> std::optional<net::EncodedFrame> {
        // The id and the position; the light record, the same for every column, follows.
        net::EncodedFrame frame;
        const std::size_t body_start = net::begin_frame(frame.bytes);
        if (!mp::encode_packet_into(frame.bytes, mp::Packet(mp::LightUpdatePacket{x, z, nullptr, position_only_}), version) ||
            !finish_frame(frame, body_start, compression, body_, body_->bytes, work))
            return std::nullopt;
        return frame;
    };
    return frames_.take(mp::PacketKind::LightUpdate, compression, build,
                        [&] { return mp::LightUpdatePacket{x, z, light_}; });
}

// ---- the join's streams ------------------------------------------------------------------------

tarn::Result<void, server::HandlerError> send_chunks_circularly(server::OutgoingQueue& queue, ProtocolVersion p,
                                                                const server_state::ServerState& state,
                                                                std::int32_t centre_x, std::int32_t centre_z) {
    const P group = mp::registry_version_group(p);
    ChunkStreamSettings s;
    s.protocol = p;
    s.centre_x = centre_x;
    s.centre_z = centre_z;
    s.view_distance = std::max(state.view_distance, 0);
    s.biome_id = mp::biome_id_for_version(group, "minecraft:plains").value_or(1);

    if (p >= P::V1_16) {
        auto dimension = mp::dimension_data_for_version(group, state.dimension);
        if (!dimension) return tarn::unexpected(server::HandlerError::forwarded(mp::registry_error_text(dimension.error())));
        s.dimension_height = dimension->height;
        s.min_y = dimension->min_y;
        s.has_sky_light = dimension->id_byte == 0;
    } else {
        s.dimension_height = 256;
        s.min_y = 0;
        s.has_sky_light = state.dimension == 0;
    }

    if (s.biome_id < 0) return tarn::unexpected(server::HandlerError::forwarded("failed to cast int"));
    auto mapping = block_data::shared_block_mapping(mp::protocol_number(p));
    if (!mapping || !*mapping) {
        TARN_WARN(kTarget, "No block mapping for version {}", p);
    } else if (state.world) {
        s.world = state.world;
        s.mapping = std::move(mapping).value();
    }

    s.shared_frames = state.shared_frames;
    queue.push_stream(std::make_unique<ChunkSpiralStream>(std::move(s)));
    if (sends_light_updates(p))
        queue.push_stream(std::make_unique<LightSpiralStream>(p, centre_x, centre_z, std::max(state.view_distance, 0),
                                                              state.shared_frames));
    return {};
}

}  // namespace vellorin::handlers
