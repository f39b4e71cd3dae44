/*
 * Checks the bytes that TabListPacket and PlayerInfoUpdatePacket write for each protocol version,
 * built with the payload, str and concat helpers. Header and footer go from JSON strings to
 * network NBT at 1.20.3, and encoding fails on 1.7.6. Player entries keep one layout up to 1.19.1
 * and switch to an action-bits layout from 1.19.3.
 */
#include "minecraft_packets/encode.hpp"
#include "minecraft_packets/play/tab_list.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace minecraft_packets {
namespace {

using namespace testing;
using tarn::text::Component;
using PV = ProtocolVersion;


// The two 64-bit halves of kId are written big-endian as bytes 1 to 16, which kUuid spells out for
// the expected payloads.
const tarn::Uuid kId = tarn::Uuid::from_u64_pair(0x0102030405060708, 0x090A0B0C0D0E0F10);
const Bytes kUuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(TabListPackets, HeaderAndFooterByVersion) {
    const TabListPacket packet{Component{.text = "A"}, Component{.text = "B"}};
    EXPECT_EQ(payload(packet, PV::V1_8), concat({str(R"({"text":"A"})"), str(R"({"text":"B"})")}));
    EXPECT_EQ(payload(packet, PV::V1_20_2), concat({str(R"({"text":"A"})"), str(R"({"text":"B"})")}));
    // One text component as network NBT: compound id 0x0A with no root name, string id 0x08, a
    // two-byte name length of 4 and "text", a value length of 1 and the character, then 0x00 to
    // end the compound.
    const auto nbt = [](char c) {
        return concat({{0x0A, 0x08, 0x00, 0x04}, bytes_of("text"), {0x00, 0x01, static_cast<std::uint8_t>(c), 0x00}});
    };
    EXPECT_EQ(payload(packet, PV::V1_20_3), concat({nbt('A'), nbt('B')}));
    // This packet has no encoding for 1.7.6, so the caller gets a VersionNotSupported error rather
    // than bytes.
    auto r = encode_packet(packet, PV::V1_7_6);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), PacketEncodeError::Kind::VersionNotSupported);
}

TEST(TabListPackets, PlayerEntryByVersion) {
    // The game mode (here spectator, 3) is written up to 1.19.2 only, before the latency.
    const auto packet = player_info_add("Steve", kId, {}, 3, true);
    // After the action 0, the count 1, the UUID and the name come 0 properties and game mode 3.
    // The final bool does not change these bytes, as the 0,false case below shows.
    const Bytes legacy = concat({{0x00, 0x01}, kUuid, str("Steve"), {0x00, 0x03, 0x01, 0x00}});
    EXPECT_EQ(payload(packet, PV::V1_8), legacy);
    EXPECT_EQ(payload(packet, PV::V1_18_2), legacy);
    // 1.19 and 1.19.1 add one byte 0x00 after the older layout; in the last test the same spot
    // holds 0x01 and a chat session.
    for (PV v : {PV::V1_19, PV::V1_19_1}) EXPECT_EQ(payload(packet, v), concat({legacy, {0x00}})) << v;
    for (PV v : {PV::V1_19_3, PV::V26_4}) {
        // 0x09 is the action set, then the entry count 1. After the name come 0 properties and the
        // listed flag, which here takes the last bool argument.
        EXPECT_EQ(payload(packet, v), concat({{0x09, 0x01}, kUuid, str("Steve"), {0x00, 0x01}})) << v;
    }
    EXPECT_EQ(payload(player_info_add("Steve", kId, {}, 0, false), PV::V1_21),
              concat({{0x09, 0x01}, kUuid, str("Steve"), {0x00, 0x00}}));
    EXPECT_EQ(payload(player_info_add("Steve", kId, {}, 0, false), PV::V1_12_2),
              concat({{0x00, 0x01}, kUuid, str("Steve"), {0x00, 0x00, 0x01, 0x00}}));
}

TEST(TabListPackets, PropertiesWithAndWithoutSignature) {
    const auto signed_entry = player_info_add("Alex", kId, {{"textures", "v", "sig"}}, 1, true);
    // A property is its name, its value, then the flag 0x01 and the signature. The final 0x01 is
    // the listed flag.
    EXPECT_EQ(payload(signed_entry, PV::V1_21),
              concat({{0x09, 0x01}, kUuid, str("Alex"), {0x01}, str("textures"), str("v"), {0x01}, str("sig"),
                      {0x01}}));
    const auto unsigned_entry = player_info_add("Alex", kId, {{"textures", "v", std::nullopt}}, 1, true);
    // With no signature the flag is 0x00 and no signature follows; then game mode 1, 0x01, and
    // 0x00 for no display name.
    EXPECT_EQ(payload(unsigned_entry, PV::V1_8),
              concat({{0x00, 0x01}, kUuid, str("Alex"), {0x01}, str("textures"), str("v"), {0x00}, {0x01, 0x01, 0x00}}));
}

TEST(TabListPackets, DisplayNameAndChatSessionOfOlderEntries) {
    PlayerInfoUpdatePacket packet;
    PlayerInfoEntry entry;
    entry.uuid = kId;
    entry.add_player.name = "A";
    entry.add_player.display_name = Component{.text = "B"};
    entry.add_player.chat_session = ChatSessionData{{0xAA}, {0xBB, 0xCC}, 2};
    entry.add_player.game_mode = 3;
    entry.add_player.latency = 300;
    packet.entries.push_back(entry);
    // Latency 300 is the VarInt 0xAC 0x02 (the low 7 bits 0x2C with the continuation bit, then 2).
    // The expiry 2, last in ChatSessionData, is written first as a big-endian long, followed by
    // the length-prefixed key 0xAA and the two-byte signature.
    EXPECT_EQ(payload(packet, PV::V1_19),
              concat({{0x00, 0x01}, kUuid, str("A"), {0x00, 0x03, 0xAC, 0x02, 0x01}, str(R"({"text":"B"})"),
                      {0x01}, be64(2), {0x01, 0xAA, 0x02, 0xBB, 0xCC}}));
}

}  // namespace
}  // namespace minecraft_packets
