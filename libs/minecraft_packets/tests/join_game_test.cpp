/*
 * Checks the payload written for JoinGamePacket, whose form is a LegacyLogin, CodecLogin or
 * ModernLogin, each laid out differently per protocol version. Expected bytes are built with
 * concat; str gives a string with its length in front, and be32 and be64 give big-endian numbers.
 * Each test fixes one form and walks through the versions where its layout changes. A field that a
 * version adds or drops therefore shows up as an inserted or removed run of bytes.
 */
#include "minecraft_packets/play/join_game.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace minecraft_packets {
namespace {

using namespace testing;
using PV = ProtocolVersion;


// Writes v most significant byte first, so 1 becomes 00 00 00 01. It is used for the entity id and
// for the four-byte dimension.
Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// Builds a legacy-form packet for entity 1 with view distance 2. The other LegacyLogin fields keep
// their defaults, which appear below as a zero difficulty, a player limit of 1 and the level type
// "default".
JoinGamePacket legacy(std::uint8_t game_mode, std::int8_t dimension) {
    LegacyLogin l;
    l.game_mode = game_mode;
    l.legacy_dimension = dimension;
    l.view_distance = 2;
    return JoinGamePacket{1, l};
}

TEST(JoinGamePacket, LegacyFormByVersion) {
    // Entity id 1, then the game mode byte 9; every legacy version starts this way.
    const Bytes head = concat({be32(1), {0x09}});
    const auto p = legacy(9, 0);
    // 1.7: dimension byte, difficulty, max players, level type; nothing more.
    EXPECT_EQ(payload(p, PV::V1_7_2), concat({head, {0x00, 0x00, 0x01}, str("default")}));
    // 1.8 appends one zero byte after the level type.
    EXPECT_EQ(payload(p, PV::V1_8), concat({head, {0x00, 0x00, 0x01}, str("default"), {0x00}}));
    EXPECT_EQ(payload(p, PV::V1_9), concat({head, {0x00, 0x00, 0x01}, str("default"), {0x00}}));
    // 1.9.1 widens the dimension from one byte to a four-byte int, so 0 becomes be32(0).
    EXPECT_EQ(payload(p, PV::V1_9_1), concat({head, be32(0), {0x00, 0x01}, str("default"), {0x00}}));
    EXPECT_EQ(payload(p, PV::V1_13_2), concat({head, be32(0), {0x00, 0x01}, str("default"), {0x00}}));
    // 1.14 drops the difficulty byte and adds the view distance, 2, after the level type.
    EXPECT_EQ(payload(p, PV::V1_14), concat({head, be32(0), {0x01}, str("default"), {0x02, 0x00}}));
    // 1.15 inserts eight zero bytes after the dimension and appends 0x01 at the end.
    EXPECT_EQ(payload(p, PV::V1_15), concat({head, be32(0), be64(0), {0x01}, str("default"), {0x02, 0x00, 0x01}}));
}

TEST(JoinGamePacket, LegacyNetherDimension) {
    // The nether's -1 is the byte 0xFF while the dimension is one byte, and FF FF FF FF once it
    // becomes an int at 1.9.1.
    EXPECT_EQ(payload(legacy(0, -1), PV::V1_9), concat({be32(1), {0x00, 0xFF, 0x00, 0x01}, str("default"), {0x00}}));
    EXPECT_EQ(payload(legacy(0, -1), PV::V1_9_1),
              concat({be32(1), {0x00}, be32(0xFFFFFFFF), {0x00, 0x01}, str("default"), {0x00}}));
}

TEST(JoinGamePacket, CodecFormByVersion) {
    // The codec is a minimal compound; dim_bytes is the dimension type document that is used from
    // 1.16.2.
    const std::uint8_t codec_bytes[] = {0x0A, 0x00};
    const std::uint8_t dim_bytes[] = {0x0A, 0x01, 0x00};
    CodecLogin c = login_packet_default();
    const auto nether = dimension_identifier(-1);
    c.world_names = {nether};
    c.dimension = c.dimension_type = c.world_name = nether;
    c.dimension_codec = std::span<const std::uint8_t>(codec_bytes);
    // Game mode 9 is written as the single byte 0x09 at 1.16.
    c.game_mode = 1 + 8;
    c.view_distance = c.simulation_distance = 2;
    const JoinGamePacket p{1, c};
    // The world name list is a count of 1 and the nether's identifier, followed directly by the
    // raw codec_bytes.
    const Bytes names = concat({{0x01}, str("minecraft:the_nether"), {0x0A, 0x00}});
    const Bytes tail = {0x02, 0x00, 0x01, 0x00, 0x01};  // view distance, debug, respawn, is debug, is flat
    // 1.16: no hardcore flag, the dimension by name, the player limit as a byte.
    EXPECT_EQ(payload(p, PV::V1_16), concat({be32(1), {0x09, 0xFF}, names, str("minecraft:the_nether"),
                                             str("minecraft:the_nether"), be64(0), {0x01}, tail}));
    // 1.16.1 adds nothing to the 1.16 layout.
    EXPECT_EQ(payload(p, PV::V1_16_1), payload(p, PV::V1_16));

    // This packet carries dim_bytes, so from 1.16.2 the three bytes 0A 01 00 appear where 1.16
    // wrote the dimension's name.
    auto nbt = login_packet_with_dimension_nbt(-1, codec_bytes, dim_bytes);
    auto& n = std::get<CodecLogin>(nbt.form);
    n.view_distance = n.simulation_distance = 2;
    n.game_mode = 1;
    // With hardcore set, the payload begins with 01 (hardcore), then game mode 01, then 0xFF.
    n.hardcore = true;
    // 1.16.2: hardcore first, the dimension type document without a length, VarInt player limit.
    EXPECT_EQ(payload(nbt, PV::V1_16_2), concat({be32(1), {0x01, 0x01, 0xFF}, names, {0x0A, 0x01, 0x00},
                                                 str("minecraft:the_nether"), be64(0), {0x01}, tail}));
    // 1.18 adds the simulation distance.
    EXPECT_EQ(payload(nbt, PV::V1_18), concat({be32(1), {0x01, 0x01, 0xFF}, names, {0x0A, 0x01, 0x00},
                                               str("minecraft:the_nether"), be64(0), {0x01, 0x02}, tail}));
    // 1.19: the dimension type by name and the death location; 1.20 the portal cooldown.
    const Bytes v119 = concat({be32(1), {0x01, 0x01, 0xFF}, names, str("minecraft:the_nether"),
                               str("minecraft:the_nether"), be64(0), {0x01, 0x02}, tail, {0x00}});
    // At 1.19 the nether's name replaces the document again, and a final 0x00 is added.
    EXPECT_EQ(payload(nbt, PV::V1_19), v119);
    // 1.20 appends one more zero byte to the 1.19 layout.
    EXPECT_EQ(payload(nbt, PV::V1_20), concat({v119, {0x00}}));
}

TEST(JoinGamePacket, ModernFormByVersion) {
    auto p = login_packet_with_dimension_data(1, 2);
    auto& m = std::get<ModernLogin>(p.form);
    m.view_distance = m.simulation_distance = 8;
    // Entity 1, hardcore off and one world name. Then come 0x01, the two distances of 8, and the
    // bytes 00 01 00.
    const Bytes head = concat({be32(1), {0x00, 0x01}, str("minecraft:the_end"), {0x01, 0x08, 0x08, 0x00, 0x01, 0x00}});
    const Bytes old_spawn = concat({be64(0), {0x03, 0xFF, 0x00, 0x01, 0x00}});  // seed, modes, debug, flat, death
    EXPECT_EQ(payload(p, PV::V1_20_2),
              concat({head, str("minecraft:the_end"), str("minecraft:the_end"), old_spawn, {0x00}}));
    // From 1.20.5 the VarInt 0x02 stands where 1.20.2 wrote a second name, and a 0x01 is added at
    // the end.
    EXPECT_EQ(payload(p, PV::V1_20_5), concat({head, {0x02}, str("minecraft:the_end"), old_spawn, {0x00, 0x01}}));
    // 1.21.2 inserts 0x3F before the last byte.
    EXPECT_EQ(payload(p, PV::V1_21_2),
              concat({head, {0x02}, str("minecraft:the_end"), old_spawn, {0x00, 0x3F, 0x01}}));
    // 26.2 inserts another zero byte before the last byte.
    EXPECT_EQ(payload(p, PV::V26_2),
              concat({head, {0x02}, str("minecraft:the_end"), old_spawn, {0x00, 0x3F, 0x00, 0x01}}));
    // 26.3: VarInt game mode, the absent previous mode, then debug, flat and the death location.
    EXPECT_EQ(payload(p, PV::V26_3), concat({head, {0x02}, str("minecraft:the_end"), be64(0),
                                             {0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x01}}));
    // 26.4: no hashed seed, no debug flag.
    EXPECT_EQ(payload(p, PV::V26_4), concat({head, {0x02}, str("minecraft:the_end"),
                                             {0x03, 0x00, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x01}}));
}

TEST(JoinGamePacket, DeathLocationPacksTheTruncatedPosition) {
    auto p = login_packet_with_dimension_name(0);
    // The coordinates are cut toward zero before packing: -1.5 becomes -1, 64.9 becomes 64 and 2.0
    // becomes 2.
    std::get<ModernLogin>(p.form).spawn_info.death_location = DeathLocation{dimension_identifier(0), -1.5, 64.9, 2.0};
    const Bytes out = payload(p, PV::V1_20_3);
    // x starts at bit 38, z at bit 12, and y takes the low bits. Because x is -1, every bit from
    // 38 up is set, so the eight bytes are FF FF FF C0 00 00 20 40.
    const std::int64_t packed = (std::int64_t{-1} * (std::int64_t{1} << 38)) | (2 << 12) | 64;
    // The death location is marked present by 0x01, followed by its dimension name and the packed
    // position; one more zero byte then ends the payload.
    const Bytes expected_tail = concat({{0x01}, str("minecraft:overworld"), be64(static_cast<std::uint64_t>(packed)),
                                        {0x00}});
    ASSERT_GE(out.size(), expected_tail.size());
    // Only the end of the payload is compared, the part that the death location changes.
    EXPECT_EQ(Bytes(out.end() - static_cast<std::ptrdiff_t>(expected_tail.size()), out.end()), expected_tail);
}

TEST(JoinGamePacket, PlayerLimitIsAByteFor116AndAVarIntFrom1162) {
    CodecLogin c = login_packet_default();
    // 200 is above 127, so it needs two VarInt bytes and makes the byte-versus-VarInt difference
    // visible.
    c.max_players = 200;
    const JoinGamePacket p{1, c};
    auto tail = [](const Bytes& b, std::size_t n) { return Bytes(b.end() - static_cast<std::ptrdiff_t>(n), b.end()); };
    // The player limit, the view distance and the four flags.
    EXPECT_EQ(tail(payload(p, PV::V1_16_1), 6), (Bytes{200, 10, 0, 1, 0, 1}));
    // At 1.16.2 the limit is the VarInt C8 01: the low seven bits of 200, which are 0x48, with the
    // continuation bit, then 200 >> 7 = 1.
    EXPECT_EQ(tail(payload(p, PV::V1_16_2), 7), (Bytes{0xC8, 0x01, 10, 0, 1, 0, 1}));
}

TEST(JoinGamePacket, DimensionIdentifiers) {
    EXPECT_EQ(dimension_identifier(0), tarn::minecraft_identifier("overworld"));
    EXPECT_EQ(dimension_identifier(1), tarn::minecraft_identifier("the_end"));
    EXPECT_EQ(dimension_identifier(-1), tarn::minecraft_identifier("the_nether"));
    // A value outside 0, 1 and -1, here 7, also gives the nether.
    EXPECT_EQ(dimension_identifier(7), tarn::minecraft_identifier("the_nether"));
}

}  // namespace
}  // namespace minecraft_packets
