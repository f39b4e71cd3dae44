/*
 * Checks the byte payloads that the player-state packets produce for chosen protocol versions.
 * Each test fills a packet, calls payload(packet, version) and compares the result with expected
 * bytes built from the shared helpers. A change in a field's width, order or presence for any
 * version therefore shows up as a mismatch. One test also checks that a failed write leaves the
 * output buffer as it was.
 */
#include "minecraft_packets/play/player_state.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "test_bytes.hpp"

namespace minecraft_packets {
namespace {

using namespace testing;
using PV = ProtocolVersion;


TEST(PlayerPositionPacket, FormsByVersion) {
    PlayerPositionPacket p;
    p.x = 1.0;
    p.y = 64.0;
    p.z = -2.5;
    p.yaw = 90.0f;
    // Shared prefix of the older forms: three doubles, then yaw and a zero pitch as floats. Only
    // the zero bytes after it differ by version: one byte up to 1.8, two from 1.9, three for 1.17
    // to 1.19.3, and two again from 1.19.4.
    const Bytes pos = concat({f64(1.0), f64(64.0), f64(-2.5), f32(90.0f), f32(0.0f)});
    EXPECT_EQ(payload(p, PV::V1_7_6), concat({pos, {0x00}}));
    EXPECT_EQ(payload(p, PV::V1_8), concat({pos, {0x00}}));
    EXPECT_EQ(payload(p, PV::V1_9), concat({pos, {0x00, 0x00}}));
    EXPECT_EQ(payload(p, PV::V1_16_4), concat({pos, {0x00, 0x00}}));
    EXPECT_EQ(payload(p, PV::V1_17), concat({pos, {0x00, 0x00, 0x00}}));
    EXPECT_EQ(payload(p, PV::V1_19_3), concat({pos, {0x00, 0x00, 0x00}}));
    EXPECT_EQ(payload(p, PV::V1_19_4), concat({pos, {0x00, 0x00}}));
    EXPECT_EQ(payload(p, PV::V1_21), concat({pos, {0x00, 0x00}}));
    // From 1.21.2 the layout changes: a leading zero byte, the position, three more zero doubles,
    // the two angles and four zero bytes at the end.
    EXPECT_EQ(payload(p, PV::V1_21_2), concat({{0x00}, f64(1.0), f64(64.0), f64(-2.5), f64(0), f64(0), f64(0),
                                                f32(90.0f), f32(0.0f), {0, 0, 0, 0}}));
}

TEST(SetDefaultSpawnPositionPacket, FormsByVersion) {
    SetDefaultSpawnPositionPacket p;
    p.y = 320.0;
    p.block_y = 320;
    // Before 1.17 only the packed position is written, and 1.17 to 1.21.7 append one float. 1.21.9
    // puts the dimension identifier first and appends a second float.
    EXPECT_EQ(payload(p, PV::V1_16_2), be64(320));
    EXPECT_EQ(payload(p, PV::V1_17), concat({be64(320), f32(0.0f)}));
    EXPECT_EQ(payload(p, PV::V1_21_7), concat({be64(320), f32(0.0f)}));
    p.dimension = tarn::minecraft_identifier("the_end");
    EXPECT_EQ(payload(p, PV::V1_21_9), concat({str("minecraft:the_end"), be64(320), f32(0.0f), f32(0.0f)}));
}

TEST(SetDefaultSpawnPositionPacket, PackedPositionTruncatesAndSaturates) {
    SetDefaultSpawnPositionPacket p;
    p.x = -1.5;  // truncated toward zero: -1
    p.y = std::numeric_limits<double>::quiet_NaN();
    p.z = 1e300;  // saturates; the low 26 bits of the largest long
    // The packed long holds x in the top 26 bits and z in bits 12 to 37. Here x of -1 fills the
    // top bits with ones, z saturates to 0x3FFFFFF, and the NaN y becomes 0 in the low 12 bits.
    const std::uint64_t expected = (std::uint64_t(-1) << 38) | (std::uint64_t(0x3FFFFFF) << 12);
    EXPECT_EQ(payload(p, PV::V1_16_2), be64(expected));
}

TEST(GameEventAndChunkCacheCenter, Payloads) {
    EXPECT_EQ(payload(GameEventPacket{GameEventPacket::kLevelChunksLoadStart, 0.0f}, PV::V1_20_3),
              (Bytes{13, 0, 0, 0, 0}));
    // 62 fits in one VarInt byte, while -1 takes the full five bytes FF FF FF FF 0F of the VarInt
    // encoding.
    EXPECT_EQ(payload(SetChunkCacheCenterPacket{62, -1}, PV::V1_14), (Bytes{62, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
}

TEST(SetTimePacket, FormsByVersion) {
    // In the 26.1 form the time is followed by bytes ending in E8 07, which is 1000 as a VarLong.
    // The last float follows the boolean: 1.0 for true, 0.0 for false.
    EXPECT_EQ(payload(time_clock_map(1000, true), PV::V26_1),
              concat({be64(1000), {0x01, 0x00, 0xE8, 0x07}, f32(0.0f), f32(1.0f)}));
    EXPECT_EQ(payload(time_clock_map(1000, false), PV::V26_1),
              concat({be64(1000), {0x01, 0x00, 0xE8, 0x07}, f32(0.0f), f32(0.0f)}));
    // 1.21.2 appends the boolean as one byte after the two longs; 1.21 and older write only the
    // two longs.
    EXPECT_EQ(payload(time_clock_map(1000, true), PV::V1_21_2), concat({be64(1000), be64(1000), {0x01}}));
    EXPECT_EQ(payload(time_clock_map(1000, false), PV::V1_21_2), concat({be64(1000), be64(1000), {0x00}}));
    EXPECT_EQ(payload(time_clock_map(1000, true), PV::V1_21), concat({be64(1000), be64(1000)}));
    EXPECT_EQ(payload(time_clock_map(1000, true), PV::V1_7_2), concat({be64(1000), be64(1000)}));
    // A negative time: the same long in the older forms, ten VarLong bytes in the clock form.
    const auto negative = static_cast<std::uint64_t>(std::int64_t{-500});
    EXPECT_EQ(payload(time_clock_map(negative, true), PV::V1_21), concat({be64(negative), be64(negative)}));
    // 8 + 1 + 1 + 10 + 4 + 4: the VarLong of a negative value is sign-extended to 64 bits, so it
    // needs the maximum of ten 7-bit groups.
    EXPECT_EQ(payload(time_clock_map(negative, true), PV::V26_1).size(), 8u + 1 + 1 + 10 + 4 + 4);
}

TEST(SetEntityDataPacket, SkinPartsIndexByVersion) {
    const struct {
        PV version;
        std::uint8_t index;
    } cases[] = {{PV::V1_9, 12},   {PV::V1_9_3, 12},  {PV::V1_10, 13},   {PV::V1_11_1, 13}, {PV::V1_12, 13},
                 {PV::V1_13_2, 13}, {PV::V1_14, 15},  {PV::V1_14_4, 15}, {PV::V1_15, 16},   {PV::V1_16_4, 16},
                 {PV::V1_17, 17},   {PV::V1_21_7, 17}, {PV::V1_21_9, 16}, {PV::V26_4, 16}};
    for (const auto& c : cases) {
        // Only the second byte, the index, changes with the version: 12 for 1.9, 13 for 1.10 to
        // 1.13.2, rising to 17 from 1.17, then back to 16 from 1.21.9.
        EXPECT_EQ(payload(default_entity_data(), c.version), (Bytes{0x01, c.index, 0x00, 0x7F, 0xFF})) << c.version;
    }
    // 1.8 has its own four-byte form.
    EXPECT_EQ(payload(default_entity_data(), PV::V1_8), (Bytes{0x01, 0x0A, 0x7F, 0x7F}));
}

TEST(SetEntityDataPacket, SkinPartsHaveNoFormBefore18) {
    // The 0xAB byte is a marker. After the failed write the buffer must still hold only that byte,
    // so a failing write appends nothing.
    Bytes out{0xAB};
    auto r = default_entity_data().write(out, PV::V1_7_6);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Unsupported protocol version");
    EXPECT_EQ(out, Bytes{0xAB});
}

TEST(PlayerAbilitiesPacket, Payload) {
    ClientboundPlayerAbilitiesPacket p{0x06, 0.2f, 0.1f};
    EXPECT_EQ(payload(p, PV::V1_7_2), concat({{0x06}, f32(0.2f), f32(0.1f)}));
    EXPECT_EQ(payload(p, PV::V26_4), concat({{0x06}, f32(0.2f), f32(0.1f)}));
}

}  // namespace
}  // namespace minecraft_packets
