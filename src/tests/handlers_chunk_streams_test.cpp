#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "handlers/play/send_chunks_circularly.hpp"
#include "handlers_test_support.hpp"
#include "minecraft_packets/encode.hpp"
#include "net/frame_codec.hpp"
#include "server_state/shared_frames.hpp"
#include "tarn_binutils/testing/capture_log.hpp"
#include "tarn_structures/world.hpp"
#include "tarn_structures/world_loading.hpp"

using namespace vellorin;
using handlers::ChunkSpiral;
using minecraft_packets::ProtocolVersion;
using PV = ProtocolVersion;
namespace mp = minecraft_packets;

namespace {

using Columns = std::vector<std::pair<std::int32_t, std::int32_t>>;

Columns walk(ChunkSpiral spiral, std::size_t limit = 100000) {
    Columns out;
    while (out.size() < limit) {
        auto c = spiral.next();
        if (!c) break;
        out.push_back(*c);
    }
    return out;
}

// Pulls a stream to its end: the positions of its packets, each checked to encode for `p`.
template <class Packet>
Columns drain(server::PacketSource& source, PV p) {
    Columns out;
    while (auto packet = source.next()) {
        const auto& record = std::get<Packet>(*packet);
        out.emplace_back(record.chunk_x, record.chunk_z);
        EXPECT_TRUE(mp::encode_packet(*packet, p).has_value()) << p;
    }
    EXPECT_FALSE(source.next());  // and stays ended
    return out;
}

server_state::ServerState state_with(std::int32_t view_distance, std::int8_t dimension = 0) {
    server_state::ServerState s;
    s.view_distance = view_distance;
    s.dimension = dimension;
    return s;
}

}  // namespace

TEST(ChunkSpiral, OrderAndCountAroundTheCentre) {
    EXPECT_EQ(walk(ChunkSpiral(0, 0, 1)),
              (Columns{{0, 0}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}}));
    EXPECT_EQ(walk(ChunkSpiral(0, 0, 0)), (Columns{{0, 0}}));
    EXPECT_EQ(walk(ChunkSpiral(0, 0, -5)), (Columns{{0, 0}}));
    EXPECT_EQ(walk(ChunkSpiral(5, -7, 2)).size(), 25u);
    // Every column within the square, once each, then the end.
    auto r8 = walk(ChunkSpiral(100, 200, 8));
    ASSERT_EQ(r8.size(), 289u);
    std::sort(r8.begin(), r8.end());
    EXPECT_EQ(std::adjacent_find(r8.begin(), r8.end()), r8.end());
    EXPECT_EQ(r8.front(), (std::pair<std::int32_t, std::int32_t>{92, 192}));
    EXPECT_EQ(r8.back(), (std::pair<std::int32_t, std::int32_t>{108, 208}));
}

// At the edge of the coordinate range the columns that do not exist are passed over; the spiral
// still ends, and a huge radius neither overflows nor loops.
TEST(ChunkSpiral, StaysInRangeForAnyCentreAndRadius) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    auto corner = walk(ChunkSpiral(kMax, kMin, 2));
    EXPECT_EQ(corner.size(), 9u);  // 3 × 3 of the 5 × 5 exist
    EXPECT_EQ(corner.front(), (std::pair<std::int32_t, std::int32_t>{kMax, kMin}));
    for (auto [x, z] : corner) EXPECT_TRUE(x >= kMax - 2 && z <= kMin + 2);
    EXPECT_EQ(walk(ChunkSpiral(kMin, kMax, 32)).size(), 33u * 33u);

    auto huge = walk(ChunkSpiral(kMax, 0, kMax), 10);
    EXPECT_EQ(huge.size(), 10u);
    EXPECT_EQ(huge[0], (std::pair<std::int32_t, std::int32_t>{kMax, 0}));
    EXPECT_EQ(huge[1], (std::pair<std::int32_t, std::int32_t>{kMax, -1}));  // (kMax + 1, 0) passed over
}

// The join's streams per version: chunk packets for every version from 1.13, a light update per
// column for 1.14 to 1.17.1 only; (2r + 1)² of each around the centre, which comes first.
TEST(ChunkStreams, QueuedPerVersion) {
    struct Case {
        PV version;
        bool light;
    };
    for (const Case c : {Case{PV::V1_13, false}, Case{PV::V1_13_2, false}, Case{PV::V1_14, true},
                         Case{PV::V1_15_2, true}, Case{PV::V1_16, true}, Case{PV::V1_16_4, true},
                         Case{PV::V1_17_1, true}, Case{PV::V1_18, false}, Case{PV::V1_20_5, false},
                         Case{PV::V1_21_5, false}, Case{PV::V26_1, false}}) {
        server::OutgoingQueue queue;
        auto state = state_with(2);
        ASSERT_TRUE(handlers::send_chunks_circularly(queue, c.version, state, 62, -63));
        ASSERT_EQ(queue.size(), c.light ? 2u : 1u) << c.version;
        auto chunks = drain<mp::LevelChunkWithLightPacket>(
            *std::get<std::unique_ptr<server::PacketSource>>(queue.take()), c.version);
        ASSERT_EQ(chunks.size(), 25u);
        EXPECT_EQ(chunks.front(), (std::pair<std::int32_t, std::int32_t>{62, -63}));
        if (c.light) {
            auto lights = drain<mp::LightUpdatePacket>(*std::get<std::unique_ptr<server::PacketSource>>(queue.take()),
                                                       c.version);
            EXPECT_EQ(lights, chunks);
        }
    }
}

// An empty column's body is written once per version and dimension and shared by every packet.
TEST(ChunkStreams, EmptyColumnBodiesAreShared) {
    auto first_body = [](PV p, std::int8_t dimension) {
        server::OutgoingQueue queue;
        auto state = state_with(0, dimension);
        EXPECT_TRUE(handlers::send_chunks_circularly(queue, p, state, 0, 0));
        auto packet = std::get<std::unique_ptr<server::PacketSource>>(queue.take())->next();
        return std::get<mp::LevelChunkWithLightPacket>(*packet).encoded;
    };
    auto a = first_body(PV::V1_20_5, 0);
    EXPECT_EQ(a, first_body(PV::V1_20_5, 0));
    EXPECT_NE(a, first_body(PV::V1_20_5, -1));
    EXPECT_NE(a, first_body(PV::V1_21, 0));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->version, PV::V1_20_5);
}

// Without a world the 1.17 section mask list is empty; the overworld from 1.21.5 has 24
// sections and 26 light arrays of each kind.
TEST(ChunkStreams, EmptyColumnShape) {
    auto body = [](PV p) {
        server::OutgoingQueue queue;
        auto state = state_with(0);
        EXPECT_TRUE(handlers::send_chunks_circularly(queue, p, state, 0, 0));
        auto packet = std::get<std::unique_ptr<server::PacketSource>>(queue.take())->next();
        return std::get<mp::LevelChunkWithLightPacket>(*packet).encoded->bytes;
    };
    // The 1.17 mask list is empty, and so is the data: heightmaps, 1024 biome ids, length 0.
    for (PV p : {PV::V1_17, PV::V1_17_1}) {
        const auto b17 = body(p);
        // mask 1, heightmaps 3 + 1 + 2 + 15 + 4 + 296 + 1, biomes 2 + 1024, data 1, entities 1
        ASSERT_EQ(b17.size(), 1u + 322u + 1026u + 1u + 1u) << p;
        EXPECT_EQ(b17[0], 0x00);
        EXPECT_EQ(b17[1349], 0x00);
    }
    EXPECT_EQ(body(PV::V1_16_4)[0], 0x01);                        // full chunk
    EXPECT_EQ(body(PV::V1_16_4)[1], 0xFF);                        // mask 0xFFFF as a VarInt
    const auto b = body(PV::V1_21_5);
    // heightmaps (3 + 296 bytes), data length 24 × 6 = 144 (two bytes), 24 sections, no block
    // entities, then the sky mask: one word with 26 bits set.
    ASSERT_GT(b.size(), 470u);
    EXPECT_EQ(b[299], 0x90);
    EXPECT_EQ(b[300], 0x01);
    const std::vector<std::uint8_t> section{0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(section.begin(), section.end(), b.begin() + 301 + 23 * 6));
    EXPECT_EQ(b[445], 0x00);
    EXPECT_EQ(b[446], 0x01);
    EXPECT_EQ(b[451], 0x03);
    EXPECT_EQ(b[454], 0xFF);
    // No block light: an empty block mask, no empty sky mask, the 26 bits in the empty block
    // mask; 26 sky arrays of 0xFF and no block array.
    EXPECT_EQ(b[455], 0x00);
    EXPECT_EQ(b[456], 0x00);
    EXPECT_EQ(b[457], 0x01);
    EXPECT_EQ(b[462], 0x03);
    EXPECT_EQ(b[466], 26);
    EXPECT_EQ(b.size(), 467u + 26u * (2u + 2048u) + 1u);
    EXPECT_EQ(b.back(), 0x00);
}

TEST(ChunkStreams, VersionsWithoutBlockMappingAreWarnedAndGetEmptyColumns) {
    tarn::log::CaptureLog log;
    server::OutgoingQueue queue;
    auto state = state_with(1);
    ASSERT_TRUE(handlers::send_chunks_circularly(queue, PV::V26_3, state, 0, 0));
    auto chunks = drain<mp::LevelChunkWithLightPacket>(*std::get<std::unique_ptr<server::PacketSource>>(queue.take()),
                                                       PV::V26_3);
    EXPECT_EQ(chunks.size(), 9u);
    bool warned = false;
    for (const auto& e : log.events)
        warned |= e.level == tarn::log::Level::Warn && e.message == "No block mapping for version V26_3" &&
                  e.target == "vellorin_lib::handlers::play::send_chunks_circularly";
    EXPECT_TRUE(warned);
}

// ---- columns of a loaded world ---------------------------------------------------------------

namespace {

namespace ts = tarn::structures;

// Two columns along x, 20 sections high (taller than a 256-block dimension): section 0 of column
// (0, 0) has a palette, section 1 holds 300 distinct ids, everything else is one id (7); every
// light array of section y holds the level y % 16 in every nibble; column (0, 0) has a chest and
// a block entity of a type no version knows.
std::shared_ptr<const ts::World> test_world() {
    auto w = std::make_shared<ts::World>();
    w->width_chunks = 2;
    w->height_sections = 20;
    w->length_chunks = 1;
    w->sections.assign(40, ts::SingleSection{7});
    ts::PalettedSection paletted;
    paletted.palette = {0, 5};
    paletted.bits_per_entry = 4;
    paletted.data_aligned.assign(256, 0x1111111111111111);
    paletted.data_spanning.assign(256, 0x0101010101010101);
    w->sections[0] = paletted;
    ts::DirectSection direct;
    for (int k = 0; k < ts::kSectionBlocks; ++k) direct.ids.push_back(static_cast<std::uint16_t>(k % 300));
    w->sections[1] = direct;
    for (int column = 0; column < 2; ++column) {
        std::vector<ts::LightArray> arrays;
        for (int y = 0; y < 20; ++y) {
            ts::LightArray a;
            a.fill(static_cast<std::uint8_t>((y % 16) * 0x11));
            arrays.push_back(a);
        }
        w->sky_light.push_back(arrays);
        w->block_light.push_back(arrays);
    }
    w->block_entities.resize(2);
    auto chest = nbt::NbtCompound{};
    chest.with("CustomName", nbt::string_tag("box"));
    w->block_entities[0].push_back(ts::InternalBlockEntity{3, 70, 9, ts::OtherKind{"minecraft:chest"},
                                                           ts::GenericData{nbt::compound_tag(chest)}});
    w->block_entities[0].push_back(ts::InternalBlockEntity{1, 1, 1, ts::OtherKind{"minecraft:no_such_thing"},
                                                           ts::GenericData{nbt::compound_tag(nbt::NbtCompound{})}});
    return w;
}

// Internal id i becomes protocol id i + 100.
std::shared_ptr<const block_data::BlockMapping> shifted_mapping() {
    block_data::BlockMapping m(1000);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint16_t>(i + 100);
    return std::make_shared<const block_data::BlockMapping>(std::move(m));
}

handlers::ChunkSpiralStream world_stream(PV p, std::shared_ptr<const block_data::BlockMapping> mapping = shifted_mapping()) {
    handlers::ChunkStreamSettings s;
    s.world = test_world();
    s.mapping = std::move(mapping);
    s.protocol = p;
    s.biome_id = 3;
    if (p >= PV::V1_21_5) {
        s.dimension_height = 384;
        s.min_y = -64;
    }
    return handlers::ChunkSpiralStream(s);
}

std::shared_ptr<const mp::ChunkColumnData> world_column(PV p, std::int32_t x = 0, std::int32_t z = 0) {
    auto packet = world_stream(p).column_packet(x, z);
    EXPECT_TRUE(mp::encode_packet(mp::Packet(packet), p).has_value()) << p;
    return packet.column;
}

// The nibble level of a light array (all nibbles alike in the test world).
int level(const mp::SharedBytes& a) { return a.view[0] & 0x0F; }

}  // namespace

// A 256-block dimension gets sections 0 to 15 of the world and 18 light arrays: the default
// below, the world's 16, the default above; the four sections above the top are not sent.
TEST(ChunkStreams, WorldColumnInsideA256BlockDimension) {
    auto c = world_column(PV::V1_18);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->sections.size(), 16u);
    const auto& s0 = c->sections[0];
    EXPECT_EQ(s0.block_count, 4096);
    EXPECT_EQ(s0.block_states.form, mp::PalettedContainer::Form::Indirect);
    EXPECT_EQ(s0.block_states.palette, (std::vector<std::uint32_t>{100, 105}));
    EXPECT_EQ(s0.block_states.data.view[0], 0x1111111111111111u);  // the aligned words
    EXPECT_EQ(s0.biomes.value, 3u);
    EXPECT_EQ(c->sections[5].block_states.form, mp::PalettedContainer::Form::SingleValue);
    EXPECT_EQ(c->sections[5].block_states.value, 107u);

    ASSERT_EQ(c->light.sky_mask, (std::vector<std::uint64_t>{0x3FFFF}));
    ASSERT_EQ(c->light.sky_arrays.size(), 18u);
    ASSERT_EQ(c->light.block_arrays.size(), 18u);
    EXPECT_EQ(c->light.sky_arrays[0].view[0], 0xFF);
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(level(c->light.sky_arrays[y + 1]), y);
        EXPECT_EQ(level(c->light.block_arrays[y + 1]), y);
    }
    EXPECT_EQ(c->light.sky_arrays[17].view[0], 0xFF);
    EXPECT_EQ(c->light.block_arrays[17].view[0], 0x00);
    EXPECT_EQ(c->light.block_arrays[0].view[0], 0x00);
}

// From 1.21.5 the overworld is 384 blocks from -64: world section 0 is packet section 4, and its
// light sits at mask bit 5.
TEST(ChunkStreams, WorldColumnInTheDeeperOverworld) {
    auto c = world_column(PV::V1_21_5);
    ASSERT_EQ(c->sections.size(), 24u);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(c->sections[s].block_count, 0) << s;
    EXPECT_EQ(c->sections[4].block_states.form, mp::PalettedContainer::Form::Indirect);
    EXPECT_EQ(c->sections[23].block_states.value, 107u);  // world section 19
    ASSERT_EQ(c->light.sky_arrays.size(), 26u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c->light.sky_arrays[i].view[0], 0xFF) << i;
    EXPECT_EQ(level(c->light.sky_arrays[5]), 0);
    EXPECT_EQ(level(c->light.sky_arrays[6]), 1);
    EXPECT_EQ(level(c->light.sky_arrays[24]), 19 % 16);
    EXPECT_EQ(c->light.sky_arrays[25].view[0], 0xFF);
}

// Older clients read one continuous bit stream; their sections carry their own default light.
TEST(ChunkStreams, WorldColumnForOlderClients) {
    auto c = world_column(PV::V1_13_2);
    ASSERT_EQ(c->sections.size(), 16u);
    EXPECT_EQ(c->sections[0].block_states.data.view[0], 0x0101010101010101u);  // the spanning words
    EXPECT_EQ(c->sections[0].block_light.view[0], 0x00);
    ASSERT_TRUE(c->sections[0].sky_light);
    EXPECT_EQ(c->sections[0].sky_light->view[0], 0xFF);
    EXPECT_EQ(c->primary_bit_mask, 0xFFFF);
    EXPECT_EQ(world_column(PV::V1_16)->sections[0].block_states.data.view[0], 0x1111111111111111u);
    EXPECT_EQ(world_column(PV::V1_17)->primary_bit_mask_words, (std::vector<std::uint64_t>{0xFFFF}));
}

// A section of more than 256 ids is packed per client with the width of the version's ids: 14
// bits in one bit stream (896 words) for 1.13.2, 15 bits four to a word (1024 words) for 1.18.
TEST(ChunkStreams, DirectSectionsPackedPerVersion) {
    struct Case {
        PV version;
        int bits;
        std::size_t words;
    };
    for (const Case c : {Case{PV::V1_13_2, 14, 896}, Case{PV::V1_18, 15, 1024}}) {
        auto mapping = *block_data::shared_block_mapping(mp::protocol_number(c.version));
        ASSERT_TRUE(mapping);
        auto column = world_stream(c.version, mapping).column_packet(0, 0).column;
        const auto& states = column->sections[1].block_states;
        ASSERT_EQ(states.form, mp::PalettedContainer::Form::Direct);
        EXPECT_EQ(states.bits_per_entry, c.bits) << c.version;
        ASSERT_EQ(states.data.size(), c.words) << c.version;
        const auto& w = states.data.view;
        const std::uint64_t mask = (1u << c.bits) - 1;
        for (std::size_t k : {0, 1, 4, 5, 299, 4095}) {
            std::uint64_t v;
            if (c.version >= PV::V1_16) {
                v = (w[k / 4] >> ((k % 4) * 15)) & mask;
            } else {
                const std::size_t bit = k * 14;
                v = w[bit / 64] >> (bit % 64);
                if (bit % 64 + 14 > 64) v |= w[bit / 64 + 1] << (64 - bit % 64);
                v &= mask;
            }
            EXPECT_EQ(v, (*mapping)[k % 300]) << c.version << " entry " << k;
        }
    }
}

// Columns outside the volume are the shared empty column; without a mapping the world is not
// used at all.
TEST(ChunkStreams, ColumnsOutsideTheWorldAreEmpty) {
    auto stream = world_stream(PV::V1_20_5);
    for (auto [x, z] : Columns{{2, 0}, {0, -1}, {-1, 0}, {0, 1}}) {
        auto packet = stream.column_packet(x, z);
        EXPECT_FALSE(packet.column) << x << " " << z;
        EXPECT_TRUE(packet.encoded) << x << " " << z;
    }
    EXPECT_TRUE(stream.column_packet(1, 0).column);

    handlers::ChunkStreamSettings s;
    s.world = test_world();
    s.protocol = PV::V1_20_5;
    EXPECT_FALSE(handlers::ChunkSpiralStream(s).column_packet(0, 0).column);
}

// Block entities of a column: those whose type the version knows, with packed position from
// 1.18 and with "id", "x", "y", "z" before it; the stream's offset moves them.
TEST(ChunkStreams, WorldBlockEntities) {
    auto c18 = world_column(PV::V1_18);
    EXPECT_EQ(c18->written_block_entity_count, 1);
    ASSERT_GE(c18->written_block_entities.size(), 3u);
    EXPECT_EQ(c18->written_block_entities[0], (3 << 4) | 9);
    EXPECT_EQ(c18->written_block_entities[1], 0);
    EXPECT_EQ(c18->written_block_entities[2], 70);

    auto c17 = world_column(PV::V1_17_1);
    EXPECT_EQ(c17->written_block_entity_count, 1);
    const std::string bytes(c17->written_block_entities.begin(), c17->written_block_entities.end());
    EXPECT_NE(bytes.find("minecraft:chest"), std::string::npos);
    EXPECT_EQ(world_column(PV::V1_18, 1, 0)->written_block_entity_count, 0);
}

// Every version from 1.13 encodes world columns and empty ones.
TEST(ChunkStreams, WorldColumnsEncodeForEveryVersion) {
    for (PV p : mp::supported_protocol_versions()) {
        if (p < PV::V1_13) continue;
        for (auto [x, z] : Columns{{0, 0}, {1, 0}, {5, 5}}) {
            auto packet = world_stream(p).column_packet(x, z);
            EXPECT_TRUE(mp::encode_packet(mp::Packet(packet), p).has_value()) << p;
        }
    }
}

// ---- frames shared between joins --------------------------------------------------------------

namespace {

using Bytes = std::vector<std::uint8_t>;

// What a stream's frames carry, as a client reads them: each packet's body (id and fields).
// `built` counts the frames the stream built itself rather than took as they were kept; `fresh`
// tells which they are, and `sizes` gives each frame's bytes.
struct Pulled {
    std::vector<Bytes> bodies;
    std::vector<const net::EncodedFrame*> frames;
    std::vector<bool> fresh;
    std::vector<std::size_t> sizes;
    std::size_t built = 0;
};

Pulled pull_frames(server::PacketSource& source, PV p, const std::optional<net::CompressionSettings>& compression) {
    Pulled out;
    net::FrameDecoder decoder;
    while (auto item = source.next_for(p, compression)) {
        auto* ready = std::get_if<server::ReadyFrame>(&*item);
        EXPECT_TRUE(ready) << p;
        if (!ready) break;
        if (ready->work > 0) ++out.built;
        out.frames.push_back(ready->frame.get());
        out.fresh.push_back(ready->work > 0);
        out.sizes.push_back(ready->frame->size());
        decoder.append(ready->frame->head());
        decoder.append(ready->frame->tail);
        auto body = decoder.take_frame(compression.has_value());
        EXPECT_TRUE(body && body->has_value()) << p;
        if (!body || !*body) break;
        out.bodies.push_back(std::move(**body));
    }
    EXPECT_EQ(decoder.buffered(), 0u) << p;
    return out;
}

// The same stream's packets as one join encodes them for itself.
std::vector<Bytes> encode_each(server::PacketSource& source, PV p) {
    std::vector<Bytes> out;
    while (auto packet = source.next()) {
        auto body = mp::encode_packet(*packet, p);
        EXPECT_TRUE(body.has_value()) << p;
        if (body) out.push_back(std::move(body).value());
    }
    return out;
}

// The join's streams (chunks, then light where the version has it) in `state`.
std::vector<std::unique_ptr<server::PacketSource>> join_streams(PV p, const server_state::ServerState& state) {
    server::OutgoingQueue queue;
    EXPECT_TRUE(handlers::send_chunks_circularly(queue, p, state, 0, 0));
    std::vector<std::unique_ptr<server::PacketSource>> out;
    while (!queue.empty()) out.push_back(std::move(std::get<std::unique_ptr<server::PacketSource>>(queue.take())));
    return out;
}

}  // namespace

// Every join of a version and compression setting writes the same frames, built by the first
// join and only taken by the later ones, and they decode to the packets a join encodes for itself:
// for a version of each chunk format, compressed and not, with a world and without.
TEST(SharedFrames, DecodeToThePacketsEachJoinWouldEncode) {
    const std::optional<net::CompressionSettings> settings[] = {std::nullopt, net::CompressionSettings{256, 1},
                                                                net::CompressionSettings{0, 6}};
    for (PV p : {PV::V1_13, PV::V1_14, PV::V1_15_2, PV::V1_16_4, PV::V1_17_1, PV::V1_18_2, PV::V1_19_4, PV::V1_20,
                 PV::V1_21_4, PV::V1_21_5, PV::V26_1, PV::V26_2}) {
        for (bool with_world : {false, true}) {
            for (const auto& compression : settings) {
                const std::string what = fmt::format("{} world={} compressed={}", p, with_world, compression.has_value());
                auto state = state_with(2);
                if (with_world) state.world = test_world();
                auto alone = state;
                alone.shared_frames.reset();

                auto own = join_streams(p, alone);
                auto first = join_streams(p, state);
                auto second = join_streams(p, state);
                ASSERT_EQ(own.size(), handlers::sends_light_updates(p) ? 2u : 1u) << what;
                for (std::size_t i = 0; i < own.size(); ++i) {
                    const auto expected = encode_each(*own[i], p);
                    ASSERT_EQ(expected.size(), 25u) << what;
                    const auto a = pull_frames(*first[i], p, compression);
                    const auto b = pull_frames(*second[i], p, compression);
                    EXPECT_TRUE(a.bodies == expected) << what << " stream " << i;
                    EXPECT_TRUE(b.bodies == expected) << what << " stream " << i;
                    EXPECT_EQ(a.built, 25u) << what;
                    EXPECT_EQ(b.built, 0u) << what;
                    EXPECT_EQ(a.frames, b.frames) << what;
                }
            }
        }
    }
}

// Beyond the budget, frames are built for every join, and still the same bytes.
TEST(SharedFrames, BeyondTheBudgetFramesAreBuiltPerJoin) {
    auto state = state_with(2);
    state.world = test_world();
    const auto compression = std::optional(net::CompressionSettings{256, 6});
    // Room for the first few frames only.
    state.shared_frames = std::make_shared<server_state::SharedFrames>(2000);
    const auto first = pull_frames(*join_streams(PV::V1_21_4, state)[0], PV::V1_21_4, compression);
    const auto second = pull_frames(*join_streams(PV::V1_21_4, state)[0], PV::V1_21_4, compression);
    EXPECT_TRUE(first.bodies == second.bodies);
    EXPECT_EQ(first.built, 25u);
    EXPECT_GT(second.built, 0u);
    EXPECT_LT(second.built, 25u);
    EXPECT_LE(state.shared_frames->held_bytes(), 2000u);
    EXPECT_GT(state.shared_frames->kept_frames(), 0u);
}

// A join keeps at most its allowance of the frames it builds: the joins after it keep the rest, so
// the work of keeping them falls on the first few joins rather than on one, and every join writes
// the same bytes.
TEST(SharedFrames, AJoinKeepsAtMostItsAllowance) {
    auto state = state_with(2);
    state.world = test_world();
    const auto compression = std::optional(net::CompressionSettings{256, 1});
    auto join = [&] { return pull_frames(*join_streams(PV::V1_21_4, state)[0], PV::V1_21_4, compression); };
    state.shared_frames.reset();
    const auto alone = join();
    std::size_t total = 0;
    for (auto size : alone.sizes) total += size;
    const std::size_t allowance = total / 3;
    state.shared_frames = std::make_shared<server_state::SharedFrames>(server_state::kSharedFrameBudget, allowance);
    std::vector<Pulled> joins;
    for (int i = 0; i < 6; ++i) joins.push_back(join());
    EXPECT_EQ(joins[0].built, 25u);
    for (std::size_t i = 0; i + 1 < joins.size(); ++i) {
        EXPECT_TRUE(joins[i].bodies == alone.bodies) << i;
        // What this join kept: the frames it built that the next one takes.
        std::size_t kept = 0;
        for (std::size_t k = 0; k < 25; ++k)
            if (joins[i].fresh[k] && !joins[i + 1].fresh[k]) kept += joins[i].sizes[k];
        EXPECT_LE(kept, allowance) << i;
        if (joins[i].built > 0) EXPECT_LT(joins[i + 1].built, joins[i].built) << i;
    }
    EXPECT_GT(joins[1].built, 0u);
    EXPECT_EQ(joins.back().built, 0u);
}

// A frame that cannot be kept, beyond the budget or beyond the caller's allowance, goes back as it
// was built: its bytes are not copied.
TEST(SharedFrames, FrameThatCannotBeKeptIsNotCopied) {
    server_state::SharedFrames frames(64 * 1024);
    auto& sequence = frames.sequence({});
    std::size_t allowance = 1000;
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t* allowance;
    };
    for (const auto& c :
         {Case{"beyond the budget", 100'000, nullptr}, Case{"beyond the allowance", 10'000, &allowance}}) {
        net::EncodedFrame frame;
        frame.bytes.reserve(2 * c.size);  // a buffer that grew as the frame was built
        frame.bytes.assign(c.size, 7);
        const auto* bytes = frame.bytes.data();
        auto given = frames.keep(sequence, 0, std::move(frame), c.allowance);
        EXPECT_EQ(given->bytes.data(), bytes) << c.name;
        EXPECT_FALSE(frames.find(sequence, 0)) << c.name;
    }
    EXPECT_EQ(allowance, 1000u);
    EXPECT_EQ(frames.kept_frames(), 0u);
}

// Frames of equal bytes are kept once, whatever their keys; a frame kept at a position is the one
// every later join finds there.
TEST(SharedFrames, EqualBytesAreKeptOnce) {
    server_state::SharedFrames frames;
    server_state::SharedFrames::Key a, b;
    a.protocol = 762;
    b.protocol = 763;
    auto make = [](std::uint8_t fill, std::size_t n) {
        net::EncodedFrame f;
        f.bytes.assign(n, fill);
        return f;
    };
    auto& sa = frames.sequence(a);
    auto& sb = frames.sequence(b);
    auto x = frames.keep(sa, 0, make(7, 10'000));
    const auto held = frames.held_bytes();
    EXPECT_GE(held, 10'000u);
    auto y = frames.keep(sb, 3, make(7, 10'000));
    EXPECT_EQ(x, y);
    EXPECT_LT(frames.held_bytes() - held, 1000u);
    EXPECT_NE(frames.keep(sb, 4, make(8, 10'000)), x);
    EXPECT_EQ(frames.keep(sa, 0, make(9, 5)), x);  // the position was taken
    EXPECT_EQ(frames.find(sb, 3), x);
    EXPECT_FALSE(frames.find(sb, 2));
    EXPECT_FALSE(frames.find(sb, 99));
    EXPECT_EQ(frames.kept_frames(), 2u);
    EXPECT_EQ(&frames.sequence(a), &sa);

    // Frames of packets sent alike are found by the bytes they were compressed from.
    const Bytes body(5000, 3), other(5000, 4);
    const net::CompressionSettings level1{256, 1}, level6{256, 6};
    std::size_t work = 0;
    auto one = frames.frame_alike(body, level1, work);
    ASSERT_TRUE(one);
    EXPECT_GT(work, 0u);
    EXPECT_EQ(frames.frame_alike(Bytes(body), level1, work), one);
    EXPECT_NE(frames.frame_alike(other, level1, work), one);
    EXPECT_NE(frames.frame_alike(body, level6, work), one);
    // Beyond the budget every call compresses for itself.
    server_state::SharedFrames none(0);
    EXPECT_NE(none.frame_alike(body, level1, work), none.frame_alike(body, level1, work));
    EXPECT_EQ(none.held_bytes(), 0u);
}

// A column whose packet would not fit a frame goes without the block entities that make it too
// large (the others stay), with one warning for the run however many joins build it.
TEST(SharedFrames, OversizedColumnLosesTheBlockEntitiesThatDoNotFit) {
    tarn::log::CaptureLog log;
    auto world = std::make_shared<ts::World>(*test_world());
    // 40 chests of 60 KB each (2.4 MB), and a small one; their sizes measured as the loader does,
    // so that the ones that cannot fit are left out before they are converted.
    auto big = [](std::int32_t x) {
        nbt::NbtCompound data;
        data.with("Payload", nbt::byte_array_tag(nbt::ByteArray(60'000, 1)));
        ts::InternalBlockEntity chest{x % 16, 5, x / 16, ts::OtherKind{"minecraft:chest"},
                                      ts::GenericData{nbt::compound_tag(data)}};
        ts::measure_least_encoded_sizes(chest);
        return chest;
    };
    world->block_entities[1].clear();
    for (std::int32_t i = 0; i < 40; ++i) world->block_entities[1].push_back(big(i));
    world->block_entities[1].push_back(world->block_entities[0][0]);
    auto state = state_with(1);
    state.world = world;
    // Nothing kept: every join builds the column again.
    state.shared_frames = std::make_shared<server_state::SharedFrames>(0);
    for (const auto& compression : {std::optional<net::CompressionSettings>(), std::optional(net::CompressionSettings{256, 1})}) {
        for (int join = 0; join < 2; ++join) {
            auto pulled = pull_frames(*join_streams(PV::V1_21_4, state)[0], PV::V1_21_4, compression);
            ASSERT_EQ(pulled.bodies.size(), 9u);
            const auto& column = pulled.bodies[1];  // (1, 0)
            EXPECT_LE(column.size(), handlers::kLargestColumnPacket);
            EXPECT_GT(column.size(), handlers::kLargestColumnPacket - 70'000);
            const std::string text(column.begin(), column.end());
            EXPECT_NE(text.find("box"), std::string::npos);  // the small chest stayed
        }
    }
    std::vector<std::string> warnings;
    for (const auto& e : log.events)
        if (e.level == tarn::log::Level::Warn && e.message.starts_with("Chunk column")) warnings.push_back(e.message);
    ASSERT_EQ(warnings.size(), 1u);
    // About 2 MB of the 2.4 MB fit: the last few of the 40 are left out.
    EXPECT_TRUE(warnings[0].starts_with("Chunk column (1, 0) is too large to send whole: ")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with(" of its 41 block entities are left out")) << warnings[0];
}

// ---- block entities that do not convert --------------------------------------------------------

namespace {

// A sign's data as a schematic holds it, with one face's lines.
nbt::NbtTag sign_with(nbt::NbtCompound data) { return nbt::compound_tag(std::move(data)); }
nbt::NbtTag face_of_lines(nbt::NbtList lines) {
    nbt::NbtCompound face;
    face.with("messages", nbt::list_tag(std::move(lines)));
    return nbt::compound_tag(std::move(face));
}

// A sign as the loader builds it, its sizes measured as the loader does.
ts::InternalBlockEntity loaded_sign(std::int32_t x, nbt::NbtTag data, std::int32_t data_version) {
    auto sign = ts::block_entity_from_schematic(ts::SchematicBlockEntity{{x, 5, 0}, "minecraft:sign", std::move(data)},
                                                true, data_version);
    EXPECT_TRUE(sign);
    if (!sign) return {};
    ts::measure_least_encoded_sizes(*sign);
    return std::move(*sign);
}

}  // namespace

// A block entity that does not convert for a version is left out of that version's column with
// the conversion's warning, at every join (the frame is not shared); it is never passed over as
// too large unless its size is. Column (1, 0) holds the case's sign (its front line "Odd") beside
// a plain sign (its line "Plain"); its frames are pulled by two joins of the version.
TEST(ChunkStreams, ABlockEntityThatDoesNotConvertGetsTheConversionWarningAtEveryJoin) {
    constexpr std::int32_t kJson = 3700;        // lines held as JSON text
    constexpr std::int32_t kComponents = 4325;  // lines held as text components
    const nbt::NbtTag odd_line = nbt::string_tag("\"Odd\"");
    const std::string invalid = "Skipping invalid block entity data error=Custom error: ";
    const std::string face_error = invalid + "Expected sign face compound entity_type=minecraft:sign";
    const std::string json_error = invalid + "Text component too large as JSON text (exceeds 65535 bytes) entity_type=minecraft:sign";
    const std::string null_error = invalid + "JSON null is not supported in NBT entity_type=minecraft:sign";
    const std::string too_large = "Chunk column (1, 0) is too large to send whole: 1 of its 2 block entities are left out";
    // A text component with "Odd" and an extra of many numbers: the JSON text of 20,000 Longs
    // takes about 300 KB, though its least count (two bytes a number) does not pass a String.
    auto component = [](nbt::NbtTag extra) {
        nbt::NbtCompound c;
        c.with("text", nbt::string_tag("Odd")).with("extra", std::move(extra));
        return nbt::compound_tag(std::move(c));
    };
    const nbt::NbtTag longs = component(nbt::NbtTag(nbt::LongArray(20'000, -1234567890123)));
    // ... and one whose least count passes it at once: 70,000 bytes take 140,001 at least.
    const nbt::NbtTag bytes = component(nbt::NbtTag(nbt::ByteArray(70'000, 1)));
    nbt::NbtCompound back_is_text;  // a 1.20 sign whose back face is a String
    back_is_text.with("front_text", face_of_lines({odd_line})).with("back_text", nbt::string_tag("x"));
    nbt::NbtCompound null_line;  // a line that parses as JSON but is no NBT
    null_line.with("front_text", face_of_lines({odd_line, nbt::string_tag("{\"text\":null}")}));
    nbt::NbtCompound flat_null_line;
    flat_null_line.with("Text1", odd_line).with("Text2", nbt::string_tag("null"));
    nbt::NbtCompound long_json;
    long_json.with("front_text", face_of_lines({longs}));
    nbt::NbtCompound longer_json;
    longer_json.with("front_text", face_of_lines({bytes}));
    nbt::NbtCompound flat_longer_json;
    flat_longer_json.with("Text1", bytes);
    // Data that takes more than a column packet: the one case of a size.
    nbt::NbtCompound bulky;
    bulky.with("front_text", face_of_lines({odd_line}))
        .with("Bulk", nbt::byte_array_tag(nbt::ByteArray(handlers::kLargestColumnPacket, 1)));

    struct Case {
        const char* what;
        const nbt::NbtCompound& data;
        std::int32_t data_version;
        PV version;
        bool sent;                          // the odd sign goes out
        std::vector<std::string> per_join;  // the warnings of each join
        std::vector<std::string> first_only = {};  // ... and of the first join only
    };
    const Case cases[] = {
        {"back face a String", back_is_text, kJson, PV::V1_20_3, false, {face_error}},
        {"back face a String", back_is_text, kJson, PV::V1_21_5, false, {face_error}},
        {"back face a String", back_is_text, kJson, PV::V1_19_4, true, {}},  // the back face is dropped
        {"null line", null_line, kJson, PV::V1_21_5, false, {null_error}},
        {"null line", null_line, kJson, PV::V1_20_3, true, {}},  // sent as it is
        {"flat null line", flat_null_line, kJson, PV::V1_21_5, false, {null_error}},
        {"long JSON text", long_json, kComponents, PV::V1_20_3, false, {json_error}},
        {"long JSON text", long_json, kComponents, PV::V1_21_5, true, {}},
        {"longer JSON text", longer_json, kComponents, PV::V1_20_3, false, {json_error}},
        {"longer JSON text", longer_json, kComponents, PV::V1_19_4, false, {json_error}},
        {"longer JSON text", longer_json, kComponents, PV::V1_21_5, true, {}},
        {"flat longer JSON text", flat_longer_json, kComponents, PV::V1_19_4, false, {json_error}},
        {"bulky", bulky, kJson, PV::V1_20_3, false, {}, {too_large}},
    };
    for (const Case& c : cases) {
        const std::string what = fmt::format("{} for {}", c.what, c.version);
        auto world = std::make_shared<ts::World>(*test_world());
        world->block_entities[1] = {loaded_sign(1, nbt::compound_tag(c.data), c.data_version),
                                    loaded_sign(2, sign_with({{"Text1", nbt::string_tag("\"Plain\"")}}), kJson)};
        auto state = state_with(1);
        state.world = world;
        for (int join = 0; join < 2; ++join) {
            tarn::log::CaptureLog log;
            const auto pulled = pull_frames(*join_streams(c.version, state)[0], c.version, std::nullopt);
            ASSERT_EQ(pulled.bodies.size(), 9u) << what;
            const std::string column(pulled.bodies[1].begin(), pulled.bodies[1].end());  // (1, 0)
            EXPECT_NE(column.find("Plain"), std::string::npos) << what;
            EXPECT_EQ(column.find("Odd") != std::string::npos, c.sent) << what;
            std::vector<std::string> warnings;
            for (const auto& e : log.events)
                if (e.level == tarn::log::Level::Warn) warnings.push_back(e.message);
            auto expected = c.per_join;
            if (join == 0) expected.insert(expected.end(), c.first_only.begin(), c.first_only.end());
            EXPECT_EQ(warnings, expected) << what << ", join " << join;
        }
    }
}

namespace {

// A block entity as a schematic lists it (version 3).
nbt::NbtTag listed(std::vector<std::int32_t> pos, const char* id, nbt::NbtCompound data) {
    return nbt::compound_tag(nbt::NbtCompound{{"Pos", nbt::int_array_tag(std::move(pos))},
                                              {"Id", nbt::string_tag(id)},
                                              {"Data", nbt::compound_tag(std::move(data))}});
}

// A world of 4 x 2 x 4 stone blocks loaded from a version-3 schematic of `data_version` that lists
// `entities`.
std::shared_ptr<const ts::World> loaded_world(std::int32_t data_version, nbt::NbtList entities) {
    nbt::NbtCompound blocks{{"Palette", nbt::compound_tag(nbt::NbtCompound{{"minecraft:stone", nbt::int_tag(0)}})},
                            {"Data", nbt::byte_array_tag(nbt::ByteArray(32, 0))},
                            {"BlockEntities", nbt::list_tag(std::move(entities))}};
    nbt::NbtCompound schematic{{"Version", nbt::int_tag(3)},         {"DataVersion", nbt::int_tag(data_version)},
                               {"Width", nbt::short_tag(4)},         {"Height", nbt::short_tag(2)},
                               {"Length", nbt::short_tag(4)},        {"Blocks", nbt::compound_tag(std::move(blocks))}};
    auto registry = block_data::decode_block_state_registry();
    EXPECT_TRUE(registry);
    if (!registry) return nullptr;
    auto loaded = ts::loaded_schematic_from(nbt::compound_tag(nbt::NbtCompound{{"Schematic", nbt::compound_tag(std::move(schematic))}}),
                                            *registry);
    EXPECT_TRUE(loaded) << loaded.error().message();
    if (!loaded) return nullptr;
    auto world = ts::build_world(std::move(*loaded));
    EXPECT_TRUE(world) << world.error().message();
    if (!world) return nullptr;
    return std::make_shared<const ts::World>(std::move(*world));
}

// FNV-1a, 64 bits, as 16 hexadecimal digits.
std::string digest(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    return fmt::format("{:016x}", h);
}

}  // namespace

// The block entities of legitimate worlds go out exactly as they always have: the digest of the
// column's block-entity bytes, for every layout of signs and skulls, pinned per version. A world
// of 1.20 data (signs of JSON lines, flat and with faces, a hanging sign, skulls with an old owner
// and with a profile, a chest, a banner) and one of 1.21.5 data (a sign of text components).
TEST(ChunkStreams, LegitimateBlockEntitiesKeepTheirBytes) {
    using nbt::NbtCompound;
    using nbt::NbtList;
    const auto face = [](NbtList lines, const char* color, bool glowing) {
        return nbt::compound_tag(NbtCompound{{"messages", nbt::list_tag(std::move(lines))},
                                             {"color", nbt::string_tag(color)},
                                             {"has_glowing_text", nbt::bool_tag(glowing)}});
    };
    const auto json = [](const char* text) { return nbt::string_tag(text); };
    const auto blank = [&] { return NbtList{json("\"\""), json("\"\""), json("\"\""), json("\"\"")}; };
    const nbt::NbtTag uuid = nbt::int_array_tag({0x069a79f4, 0x44e94726, -0x5e5d11c7, 0x3e49ff86});
    NbtList json_entities{
        listed({0, 0, 0}, "minecraft:sign",
               {{"front_text", face({json(R"({"text":"Hello"})"), json("\"\""), json(R"({"text":"red","color":"red"})"), json("\"\"")},
                                    "blue", true)},
                {"back_text", face(blank(), "black", false)},
                {"is_waxed", nbt::bool_tag(true)}}),
        listed({1, 0, 0}, "minecraft:sign",
               {{"Text1", json(R"({"text":"Old"})")}, {"Text2", json("\"\"")}, {"Text3", json("\"\"")},
                {"Text4", json(R"({"text":"sign"})")}, {"Color", nbt::string_tag("green")}, {"GlowingText", nbt::bool_tag(false)}}),
        listed({2, 0, 0}, "minecraft:hanging_sign",
               {{"front_text", face({json(R"({"text":"Shop"})"), json("\"\""), json("\"\""), json("\"\"")}, "black", false)},
                {"back_text", face(blank(), "black", false)}}),
        listed({3, 0, 0}, "minecraft:skull",
               {{"SkullOwner",
                 nbt::compound_tag(NbtCompound{
                     {"Name", nbt::string_tag("Notch")},
                     {"Id", uuid},
                     {"Properties",
                      nbt::compound_tag(NbtCompound{{"textures", nbt::list_tag({nbt::compound_tag(NbtCompound{
                                                                     {"Value", nbt::string_tag("dGV4dHVyZXM=")},
                                                                     {"Signature", nbt::string_tag("c2ln")}})})}})}})}}),
        listed({0, 1, 1}, "minecraft:skull",
               {{"profile", nbt::compound_tag(NbtCompound{
                                {"name", nbt::string_tag("jeb_")},
                                {"id", uuid},
                                {"properties", nbt::list_tag({nbt::compound_tag(NbtCompound{{"name", nbt::string_tag("textures")},
                                                                                             {"value", nbt::string_tag("dmFsdWU=")}})})}})}}),
        listed({1, 1, 1}, "minecraft:chest",
               {{"CustomName", json(R"({"text":"Box"})")},
                {"Items", nbt::list_tag({nbt::compound_tag(NbtCompound{{"Slot", nbt::byte_tag(0)},
                                                                      {"id", nbt::string_tag("minecraft:stone")},
                                                                      {"Count", nbt::byte_tag(3)}})})}}),
        listed({2, 1, 3}, "minecraft:banner",
               {{"Patterns", nbt::list_tag({nbt::compound_tag(NbtCompound{{"Color", nbt::int_tag(14)}, {"Pattern", nbt::string_tag("bs")}}),
                                            nbt::compound_tag(NbtCompound{{"Color", nbt::int_tag(0)}, {"Pattern", nbt::string_tag("cre")}})})}}),
    };
    const auto component = [](const char* text) { return nbt::compound_tag(NbtCompound{{"text", nbt::string_tag(text)}}); };
    NbtList component_entities{listed(
        {1, 0, 2}, "minecraft:sign",
        {{"front_text", face({component("Hi"), nbt::string_tag(""),
                              nbt::compound_tag(NbtCompound{{"text", nbt::string_tag("red")}, {"color", nbt::string_tag("red")}}),
                              nbt::string_tag("")},
                             "black", true)},
         {"back_text", face({nbt::string_tag(""), nbt::string_tag(""), nbt::string_tag(""), nbt::string_tag("")}, "black", false)}})};
    const auto json_world = loaded_world(3700, std::move(json_entities));
    const auto component_world = loaded_world(4325, std::move(component_entities));
    ASSERT_TRUE(json_world && component_world);

    struct Case {
        PV version;
        int json_count;  // the hanging sign is left out where the version has no such type
        const char* json_digest;
        const char* component_digest;
    };
    const Case cases[] = {
        {PV::V1_13, 7, "a50e59aeb1e9f662", "1c826ea09ec8fafe"},   {PV::V1_16, 6, "4109295e9c382065", "1c826ea09ec8fafe"},
        {PV::V1_17_1, 6, "4109295e9c382065", "1c826ea09ec8fafe"}, {PV::V1_18, 6, "78e0e094cddec8a9", "6f26f7425e2050fe"},
        {PV::V1_19_4, 7, "a80d8845486e4522", "6f26f7425e2050fe"}, {PV::V1_20, 7, "af8097c7515a292d", "683e0977401e265a"},
        {PV::V1_20_3, 7, "0e519d3a745bda45", "a0294ff133c479ba"}, {PV::V1_20_5, 7, "99de6f9f318dc0b7", "a0294ff133c479ba"},
        {PV::V1_21_4, 7, "3207201239f7e2dc", "a0294ff133c479ba"}, {PV::V1_21_5, 7, "31a26d30a597a415", "90336a4aee21bc32"},
        {PV::V26_1, 7, "31a26d30a597a415", "90336a4aee21bc32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", c.version));
        for (const auto& [world, expected, count] :
             {std::tuple{json_world, c.json_digest, c.json_count}, std::tuple{component_world, c.component_digest, 1}}) {
            handlers::ChunkStreamSettings s;
            s.world = world;
            auto mapping = block_data::shared_block_mapping(mp::protocol_number(c.version));
            ASSERT_TRUE(mapping && *mapping);
            s.mapping = *mapping;
            s.protocol = c.version;
            auto packet = handlers::ChunkSpiralStream(s).column_packet(0, 0);
            ASSERT_TRUE(packet.column);
            EXPECT_TRUE(mp::encode_packet(mp::Packet(packet), c.version).has_value());
            EXPECT_EQ(packet.column->written_block_entity_count, count);
            EXPECT_EQ(digest(packet.column->written_block_entities), expected);
        }
    }
}
