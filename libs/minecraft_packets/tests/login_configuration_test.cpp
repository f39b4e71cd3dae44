/*
 * Checks the bytes that encode_packet_into writes for login, configuration and connection packets:
 * the id first, then the payload, version by version. body runs the encoder on a fresh buffer and
 * records a test failure rather than stopping when encoding fails. The tests pin the versions
 * where a field changes form: UUIDs as text or as raw bytes, keep-alive values as int, VarInt or
 * long, and disconnect reasons as JSON or NBT. They also pin the versions where ids move.
 */
#include "minecraft_packets/encode.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace minecraft_packets {
namespace {

using namespace testing;
using PV = ProtocolVersion;

template <class P>
Bytes body(const P& packet, PV version) {
    Bytes out;
    // The buffer is returned even on failure, so the later comparison fails too and shows what was
    // written.
    auto r = encode_packet_into(out, packet, version);
    EXPECT_TRUE(r.has_value()) << version << ": " << (r ? "" : r.error().message());
    return out;
}

// Two fixed UUIDs; uuid_bytes gives their 16 raw bytes, the form used from 1.16.
const tarn::Uuid kUuid = tarn::Uuid::from_u64_pair(0x069A79F444E94726ull, 0xA5BEFCA90E38AAF5ull);
const tarn::Uuid kSecond = tarn::Uuid::from_u64_pair(0x1111111111114111ull, 0x8111111111111111ull);
Bytes uuid_bytes(const tarn::Uuid& u) { return Bytes(u.bytes.begin(), u.bytes.end()); }

TEST(LoginPackets, VelocityRequest) {
    // Custom query id 0x04, message id 5, then the channel name with its length 0x14 (20), and no
    // data after it.
    EXPECT_EQ(body(velocity_player_info_request(5), PV::V1_21),
              concat({{0x04, 0x05, 0x14}, bytes_of("velocity:player_info")}));
}

TEST(LoginPackets, GameProfileFormsByVersion) {
    GameProfilePacket p{kUuid, "Steve", {}, 0};
    // 1.7.2 sends the UUID as 32 hex digits without dashes, prefixed by the length 32.
    EXPECT_EQ(body(p, PV::V1_7_2), concat({{0x02, 32}, bytes_of("069a79f444e94726a5befca90e38aaf5"), str("Steve")}));
    // 1.7.6 adds the dashes, making 36 characters.
    EXPECT_EQ(body(p, PV::V1_7_6),
              concat({{0x02, 36}, bytes_of("069a79f4-44e9-4726-a5be-fca90e38aaf5"), str("Steve")}));
    EXPECT_EQ(body(p, PV::V1_15_2),
              concat({{0x02, 36}, bytes_of("069a79f4-44e9-4726-a5be-fca90e38aaf5"), str("Steve")}));
    // From 1.16 the UUID is 16 raw bytes.
    EXPECT_EQ(body(p, PV::V1_16), concat({{0x02}, uuid_bytes(kUuid), str("Steve")}));
    EXPECT_EQ(body(p, PV::V1_18_2), concat({{0x02}, uuid_bytes(kUuid), str("Steve")}));
    // 1.19 adds the property count, here 0.
    EXPECT_EQ(body(p, PV::V1_19), concat({{0x02}, uuid_bytes(kUuid), str("Steve"), {0x00}}));
    EXPECT_EQ(body(p, PV::V1_20_3), concat({{0x02}, uuid_bytes(kUuid), str("Steve"), {0x00}}));
    // trailing_flag appears only from 1.20.5, as the final byte.
    p.trailing_flag = 1;
    EXPECT_EQ(body(p, PV::V1_20_5), concat({{0x02}, uuid_bytes(kUuid), str("Steve"), {0x00, 0x01}}));
    EXPECT_EQ(body(p, PV::V1_21), concat({{0x02}, uuid_bytes(kUuid), str("Steve"), {0x00, 0x01}}));
}

TEST(LoginPackets, Properties) {
    GameProfilePacket p{kUuid, "A", {{"textures", "v", std::nullopt}, {"n", "w", "sig"}}, 0};
    // Property count 2. Each property is a name and a value, then a byte telling whether a
    // signature follows: 0x00 for none, or 0x01 followed by the signature.
    EXPECT_EQ(body(p, PV::V1_19_4), concat({{0x02}, uuid_bytes(kUuid), str("A"), {0x02}, str("textures"), str("v"),
                                            {0x00}, str("n"), str("w"), {0x01}, str("sig")}));
}

TEST(LoginPackets, LoginFinishedFormsByVersion) {
    LoginFinishedPacket p{kUuid, "Steve", {}, kSecond, 0};
    // The base is id, UUID, name and zero properties. The second UUID is appended from 26.2, and a
    // trailing 0x00 is added at 26.4.
    const Bytes base = concat({{0x02}, uuid_bytes(kUuid), str("Steve"), {0x00}});
    EXPECT_EQ(body(p, PV::V1_21_2), base);
    EXPECT_EQ(body(p, PV::V26_1), base);
    EXPECT_EQ(body(p, PV::V26_2), concat({base, uuid_bytes(kSecond)}));
    EXPECT_EQ(body(p, PV::V26_3), concat({base, uuid_bytes(kSecond)}));
    EXPECT_EQ(body(p, PV::V26_4), concat({base, uuid_bytes(kSecond), {0x00}}));
}

TEST(LoginPackets, DisconnectAndCompression) {
    // The JSON text is 13 bytes long and is sent unchanged from 1.7.2 through 26.4.
    EXPECT_EQ(body(LoginDisconnectPacket{R"({"text":"no"})"}, PV::V1_7_2),
              concat({{0x00, 13}, bytes_of(R"({"text":"no"})")}));
    EXPECT_EQ(body(LoginDisconnectPacket{R"({"text":"no"})"}, PV::V26_4),
              concat({{0x00, 13}, bytes_of(R"({"text":"no"})")}));
    // 256 as a VarInt: its low seven bits are 0, which with the continuation bit gives 0x80, then
    // 256 >> 7 = 2.
    EXPECT_EQ(body(LoginCompressionPacket{256}, PV::V1_8), (Bytes{0x03, 0x80, 0x02}));
    // -1 is written as the 32-bit two's complement VarInt: four FF bytes, then 0F.
    EXPECT_EQ(body(LoginCompressionPacket{-1}, PV::V1_21), (Bytes{0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
}

TEST(ConnectionPackets, KeepAliveIdByVersion) {
    const Bytes eight_ff(8, 0xFF);
    // At 1.12.x the id is 0x1F. At 1.12.2 the value is eight bytes, so -1 is eight FF bytes.
    EXPECT_EQ(body(PlayKeepAlivePacket{{-1}}, PV::V1_12_2), concat({{0x1F}, eight_ff}));
    // 1.12.1 and 1.8 write the value as a VarInt.
    EXPECT_EQ(body(PlayKeepAlivePacket{{-1}}, PV::V1_12_1), (Bytes{0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    EXPECT_EQ(body(PlayKeepAlivePacket{{-1}}, PV::V1_8), (Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    // 1.7 writes the value as a four-byte int.
    EXPECT_EQ(body(PlayKeepAlivePacket{{-1}}, PV::V1_7_6), (Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(body(PlayKeepAlivePacket{{-1}}, PV::V1_7_2), (Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The configuration keep-alive is id 0x03 at 1.20.2 and 0x04 at 1.20.5, with an eight-byte
    // value in both.
    EXPECT_EQ(body(ConfigurationKeepAlivePacket{{0x12345678}}, PV::V1_20_2),
              concat({{0x03}, be64(0x12345678)}));
    EXPECT_EQ(body(ConfigurationKeepAlivePacket{{7}}, PV::V1_20_5), concat({{0x04}, be64(7)}));
    // id64 gives back the stored value as a signed 64-bit number.
    EXPECT_EQ(PlayKeepAlivePacket{{-5}}.id64(), -5);
}

TEST(ConnectionPackets, Brand) {
    const Bytes brand = str("Vellorin");  // the brand as a string: 9 bytes of data
    ConfigurationCustomPayloadPacket p{{tarn::minecraft_identifier("brand"), brand}};
    // The data is preceded by its own length as a VarInt, here 9. The configuration custom payload
    // id moves from 0x00 to 0x01 at 1.20.5.
    EXPECT_EQ(body(p, PV::V1_20_2), concat({{0x00}, str("minecraft:brand"), {0x09}, brand}));
    EXPECT_EQ(body(p, PV::V1_20_5), concat({{0x01}, str("minecraft:brand"), {0x09}, brand}));
    PlayCustomPayloadPacket q{{tarn::minecraft_identifier("brand"), Bytes(8, 0x61)}};
    // At 1.13 the play custom payload has id 0x19, and its 8 data bytes are prefixed by 0x08.
    EXPECT_EQ(body(q, PV::V1_13), concat({{0x19}, str("minecraft:brand"), {0x08}, Bytes(8, 0x61)}));
}

TEST(ConnectionPackets, DisconnectReasonAsJsonThenAsNbt) {
    tarn::text::Component reason;
    reason.text = "bye";
    // Up to 1.20.2 the reason is sent as JSON text, 14 bytes long.
    EXPECT_EQ(body(ConfigurationDisconnectPacket{{reason}}, PV::V1_20_2),
              concat({{0x01, 14}, bytes_of(R"({"text":"bye"})")}));
    EXPECT_EQ(body(PlayDisconnectPacket{{reason}}, PV::V1_8), concat({{0x40, 14}, bytes_of(R"({"text":"bye"})")}));
    // A nameless compound holding the string "text".
    const Bytes nbt = concat({{0x0A, 0x08, 0x00, 0x04}, bytes_of("text"), {0x00, 0x03}, bytes_of("bye"), {0x00}});
    // From 1.20.3 the same component is sent as NBT, with no length in front.
    EXPECT_EQ(body(ConfigurationDisconnectPacket{{reason}}, PV::V1_20_3), concat({{0x01}, nbt}));
    EXPECT_EQ(body(PlayDisconnectPacket{{reason}}, PV::V1_20_3), concat({{0x1B}, nbt}));
    // The play disconnect id is 0x40 at 1.8, 0x1B at 1.20.3 and 0x21 at 26.4.
    EXPECT_EQ(body(PlayDisconnectPacket{{reason}}, PV::V26_4), concat({{0x21}, nbt}));
}

TEST(ConnectionPackets, Transfer) {
    // The host name, then port 25565 as the VarInt DD C7 01: 0x5D with the continuation bit, then
    // 199 & 0x7F = 0x47 with it, then 1.
    EXPECT_EQ(body(TransferPacket{"example.org", 25565}, PV::V1_20_5),
              concat({{0x73}, str("example.org"), {0xDD, 0xC7, 0x01}}));
}

TEST(ConfigurationPackets, KnownPacks) {
    // For 26.1 the version list yields three core packs, the first for 26.1 and the last for
    // 26.1.2.
    auto packs = core_known_packs(known_pack_versions(PV::V26_1));
    ASSERT_EQ(packs.size(), 3u);
    EXPECT_EQ(packs[0], (KnownPack{"minecraft", "core", "26.1"}));
    EXPECT_EQ(packs[2], (KnownPack{"minecraft", "core", "26.1.2"}));
    // At 1.21 the list holds two packs under id 0x0E; at 26.3 the id is 0x0F.
    EXPECT_EQ(body(ClientboundKnownPacksPacket{core_known_packs(known_pack_versions(PV::V1_21))}, PV::V1_21),
              concat({{0x0E, 0x02}, str("minecraft"), str("core"), str("1.21"), str("minecraft"), str("core"),
                      str("1.21.1")}));
    EXPECT_EQ(body(ClientboundKnownPacksPacket{{KnownPack{"minecraft", "core", "26.3"}}}, PV::V26_3),
              concat({{0x0F, 0x01}, str("minecraft"), str("core"), str("26.3")}));
}

TEST(ConfigurationPackets, HasCorePack) {
    // A match needs namespace minecraft and id core at any position and with any version; the
    // comparison is case-sensitive, and an empty list has no match.
    const std::vector<KnownPack> yes{{"other", "x", "1"}, {"minecraft", "core", "9.9"}};
    const std::vector<KnownPack> wrong_id{{"minecraft", "Core", "1.21"}};
    const std::vector<KnownPack> wrong_namespace{{"Minecraft", "core", "1.21"}};
    EXPECT_TRUE(has_core_pack(yes));
    EXPECT_FALSE(has_core_pack(wrong_id));
    EXPECT_FALSE(has_core_pack(wrong_namespace));
    EXPECT_FALSE(has_core_pack({}));
}

TEST(ConfigurationPackets, FinishConfigurationIsTheIdAlone) {
    // The packet has no payload, so the body is only its id: 0x02 up to 1.20.3 and 0x03 from
    // 1.20.5.
    EXPECT_EQ(body(FinishConfigurationPacket{}, PV::V1_20_2), (Bytes{0x02}));
    EXPECT_EQ(body(FinishConfigurationPacket{}, PV::V1_20_3), (Bytes{0x02}));
    EXPECT_EQ(body(FinishConfigurationPacket{}, PV::V1_20_5), (Bytes{0x03}));
}

}  // namespace
}  // namespace minecraft_packets
