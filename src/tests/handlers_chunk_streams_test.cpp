#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "handlers/play/send_chunks_circularly.hpp"
#include "handlers_test_support.hpp"
#include "minecraft_packets/encode.hpp"
#include "tarn_binutils/testing/capture_log.hpp"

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
    EXPECT_EQ(body(PV::V1_17)[0], 0x00);
    EXPECT_EQ(body(PV::V1_17_1)[0], 0x00);
    EXPECT_EQ(body(PV::V1_16_4)[0], 0x01);                        // full chunk
    EXPECT_EQ(body(PV::V1_16_4)[1], 0xFF);                        // mask 0xFFFF as a VarInt
    const auto b = body(PV::V1_21_5);
    // heightmaps (3 + 296 bytes), data length 24 × 6 = 144 (two bytes), 24 sections, no block
    // entities, then the sky mask: one word with 26 bits set.
    ASSERT_GT(b.size(), 460u);
    EXPECT_EQ(b[299], 0x90);
    EXPECT_EQ(b[300], 0x01);
    const std::vector<std::uint8_t> section{0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(section.begin(), section.end(), b.begin() + 301 + 23 * 6));
    EXPECT_EQ(b[445], 0x00);
    EXPECT_EQ(b[446], 0x01);
    EXPECT_EQ(b[451], 0x03);
    EXPECT_EQ(b[454], 0xFF);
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
