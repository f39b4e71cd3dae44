/*
 * Tests the chat-family packets by comparing their encoded bodies, byte for byte, with hand-built
 * expectations across versions. The packets covered are legacy and system chat, the legacy
 * action-bar JSON, the legacy title actions, the 1.17+ title packets and the boss event
 * operations. Each family is also run against a version that lacks the packet, checking the error
 * text that encode_packet returns. kHiJson and kHiNbt are the shared expected text for a plain
 * "Hi" component: JSON before 1.20.3, and nameless NBT from 1.20.3 on.
 */
#include "minecraft_packets/encode.hpp"
#include "minecraft_packets/play/chat.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace minecraft_packets {
namespace {

using namespace testing;
using tarn::testing::var_int;
using tarn::text::Component;
using PV = ProtocolVersion;


// Folds success and failure into one string, so that a test can compare error messages with a
// single EXPECT_EQ.
std::string encode_error_text(const Packet& packet, PV version) {
    auto r = encode_packet(packet, version);
    return r.has_value() ? "encoded" : r.error().message();
}

Component text(std::string t) { return Component{.text = std::move(t)}; }

// {"text":"Hi"} as a nameless network NBT compound.
const Bytes kHiNbt = concat({{0x0A, 0x08, 0x00, 0x04}, bytes_of("text"), {0x00, 0x02}, bytes_of("Hi"), {0x00}});
const Bytes kHiJson = str(R"({"text":"Hi"})");

LegacyChatMessagePacket welcome(const Component& c) {
    // A nil sender with the system position, which is the legacy form of a server welcome line.
    return LegacyChatMessagePacket{tarn::text::component_to_json(c), tarn::Uuid::nil(), kChatPositionSystem};
}

TEST(ChatPackets, WelcomeMessageFormsByVersion) {
    const Component hi = text("Hi");
    // At 1.7.6 only the JSON is sent. 1.8 adds a position byte, and 1.16 through 1.18.2 also add
    // the sender UUID as 16 zero bytes.
    EXPECT_EQ(payload(welcome(hi), PV::V1_7_6), kHiJson);
    EXPECT_EQ(payload(welcome(hi), PV::V1_8), concat({kHiJson, {0x01}}));
    for (PV v : {PV::V1_16, PV::V1_18_2}) {
        EXPECT_EQ(payload(welcome(hi), v), concat({kHiJson, {0x01}, Bytes(16, 0)})) << v;
    }
    // 1.19 names the chat type: 1, the system message (0 would show it as a player's chat line).
    EXPECT_EQ(payload(SystemChatPacket::of(hi, false), PV::V1_19), concat({kHiJson, var_int(kSystemChatTypeId)}));
    EXPECT_EQ(payload(SystemChatPacket::of(hi, true), PV::V1_19), concat({kHiJson, var_int(kGameInfoChatTypeId)}));
    // From 1.19.1 the chat type id is replaced by an overlay bool, so false appears as a single
    // zero byte.
    for (PV v : {PV::V1_19_1, PV::V1_20_2}) {
        EXPECT_EQ(payload(SystemChatPacket::of(hi, false), v), concat({kHiJson, {0x00}})) << v;
    }
    // From 1.20.3 the text goes out as NBT instead of JSON.
    for (PV v : {PV::V1_20_3, PV::V26_4}) {
        EXPECT_EQ(payload(SystemChatPacket::of(hi, false), v), concat({kHiNbt, {0x00}})) << v;
    }
    // The packet does not exist before 1.19, and the error names both the version and the packet
    // id.
    EXPECT_EQ(encode_error_text(SystemChatPacket::of(hi, false), PV::V1_18_2),
              "Encode error: Version V1_18_2 does not support packet minecraft:system_chat");
    EXPECT_EQ(encode_error_text(welcome(hi), PV::V1_19),
              "Encode error: Version V1_19 does not support packet minecraft:legacy_chat_message");
}

TEST(ChatPackets, LegacyTextJsonOfTheActionBar) {
    // The two-byte prefix that starts every legacy formatting code in the expected strings.
    const std::string section = "\xC2\xA7";
    struct Case {
        const char* name;
        Component component;
        std::string legacy;
    };
    Component child = text("there");
    const Case cases[] = {
        {"red bold", Component{.text = "Hi", .color = "red", .bold = true}, section + "c" + section + "lHi"},
        {"child without style",
         Component{.text = "Hi", .color = "red", .extra = {child}},
         section + "cHi" + section + "rthere"},
        {"hexadecimal colour", Component{.text = "Hi", .color = "#FF0000"}, section + "fHi"},
        {"every flag",
         Component{.text = "x", .bold = true, .italic = true, .underlined = true, .strikethrough = true,
                   .obfuscated = true},
         section + "l" + section + "o" + section + "n" + section + "m" + section + "kx"},
    };
    for (const auto& c : cases) {
        const auto packet = legacy_text_json(c.component);
        EXPECT_EQ(packet.message, "{\"text\":\"" + c.legacy + "\"}") << c.name;
        // Every case is sent at the game-info position with a nil sender.
        EXPECT_EQ(packet.position, kChatPositionGameInfo) << c.name;
        EXPECT_TRUE(packet.sender.is_nil()) << c.name;
    }
    // Escaped by the JSON rules only.
    EXPECT_EQ(legacy_text_json(text("a\"b\\c\n\x01")).message, R"({"text":"a\"b\\c\n\u0001"})");
    EXPECT_EQ(payload(legacy_text_json(text("Hi")), PV::V1_8),
              concat({str(R"({"text":"Hi"})"), {kChatPositionGameInfo}}));
}

TEST(ChatPackets, LegacyTitleActionNumbersByVersion) {
    namespace ta = title_action;
    // Fade-in 10, stay 70 and fade-out 20, each as a big-endian int32.
    const Bytes times = {0, 0, 0, 10, 0, 0, 0, 70, 0, 0, 0, 20};
    struct Case {
        const char* name;
        TitleAction action;
        PV version;
        Bytes expected;
    };
    // The action number moves with the version. In 1.8 title, subtitle, times, hide and reset are
    // 0 to 4. From 1.11 the action bar takes 2, so times becomes 3, hide 4 and reset 5.
    const Case cases[] = {
        {"title 1.8", ta::SetTitle{text("Hi")}, PV::V1_8, concat({{0x00}, kHiJson})},
        {"subtitle 1.8", ta::SetSubtitle{text("Hi")}, PV::V1_8, concat({{0x01}, kHiJson})},
        {"times 1.8", ta::SetTimes{{10, 70, 20}}, PV::V1_8, concat({{0x02}, times})},
        {"hide 1.10", ta::Hide{}, PV::V1_10, {0x03}},
        {"reset 1.10", ta::Reset{}, PV::V1_10, {0x04}},
        {"action bar 1.11", ta::SetActionBar{text("Hi")}, PV::V1_11, concat({{0x02}, kHiJson})},
        {"times 1.11", ta::SetTimes{{10, 70, 20}}, PV::V1_11, concat({{0x03}, times})},
        {"hide 1.16.5", ta::Hide{}, PV::V1_16_4, {0x04}},
        {"reset 1.11", ta::Reset{}, PV::V1_11, {0x05}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(payload(LegacySetTitlePacket{c.action}, c.version), c.expected) << c.name;
    }
    // Before 1.11 there is no action-bar action.
    Bytes out{0x7F};
    EXPECT_FALSE(LegacySetTitlePacket{ta::SetActionBar{text("Hi")}}.write(out, PV::V1_10).has_value());
    EXPECT_EQ(out, Bytes{0x7F});
    // A write failure is reported with the generic message, unlike the unsupported-version message
    // checked just below.
    EXPECT_EQ(encode_error_text(LegacySetTitlePacket{ta::SetActionBar{text("Hi")}}, PV::V1_10),
              "Failed to write packet");
    EXPECT_EQ(encode_error_text(LegacySetTitlePacket{ta::Hide{}}, PV::V1_17),
              "Encode error: Version V1_17 does not support packet minecraft:legacy_set_title");
}

TEST(ChatPackets, TitlesAndActionBarFrom1_17) {
    // The fade-out of -1 is written as a big-endian int32, which gives four 0xFF bytes.
    EXPECT_EQ(payload(SetTitlesAnimationPacket{10, 70, -1}, PV::V1_17),
              (Bytes{0, 0, 0, 10, 0, 0, 0, 70, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(payload(SetTitleTextPacket{text("Hi")}, PV::V1_17), kHiJson);
    EXPECT_EQ(payload(SetSubtitleTextPacket{text("Hi")}, PV::V1_20_2), kHiJson);
    EXPECT_EQ(payload(SetActionBarTextPacket{text("Hi")}, PV::V1_20_3), kHiNbt);
    EXPECT_EQ(encode_error_text(SetActionBarTextPacket{text("Hi")}, PV::V1_16_4),
              "Encode error: Version V1_16_4 does not support packet minecraft:set_action_bar_text");
}

TEST(ChatPackets, BossEventOperations) {
    namespace be = boss_event;
    // The two u64 halves are written big-endian, so the UUID becomes the bytes 1 through 16.
    const tarn::Uuid id = tarn::Uuid::from_u64_pair(0x0102030405060708, 0x090A0B0C0D0E0F10);
    const Bytes uuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Add is operation 0, then the title, the health as a big-endian float (1.0 is 3F 80 00 00),
    // and then the colour, division and flags bytes. The second case shows 0.5 as 3F 00 00 00,
    // with colour 6 and division 4.
    EXPECT_EQ(payload(BossEventPacket{id, be::Add{text("Hi"), 1.0f, 0, 0, 0}}, PV::V1_9),
              concat({uuid, {0x00}, kHiJson, {0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(payload(BossEventPacket{id, be::Add{text("Hi"), 0.5f, 6, 4, 0}}, PV::V1_20_3),
              concat({uuid, {0x00}, kHiNbt, {0x3F, 0x00, 0x00, 0x00, 0x06, 0x04, 0x00}}));
    EXPECT_EQ(payload(BossEventPacket{id, be::Remove{}}, PV::V1_9), concat({uuid, {0x01}}));
    EXPECT_EQ(payload(BossEventPacket{id, be::UpdateHealth{1.0f}}, PV::V1_9),
              concat({uuid, {0x02, 0x3F, 0x80, 0x00, 0x00}}));
    EXPECT_EQ(payload(BossEventPacket{id, be::UpdateTitle{text("Hi")}}, PV::V1_9), concat({uuid, {0x03}, kHiJson}));
    EXPECT_EQ(payload(BossEventPacket{id, be::UpdateStyle{2, 3}}, PV::V1_9), concat({uuid, {0x04, 0x02, 0x03}}));
    EXPECT_EQ(payload(BossEventPacket{id, be::UpdateFlags{1}}, PV::V1_9), concat({uuid, {0x05, 0x01}}));
    // The boss event packet does not exist in 1.8.
    EXPECT_EQ(encode_error_text(BossEventPacket{id, be::Remove{}}, PV::V1_8),
              "Encode error: Version V1_8 does not support packet minecraft:boss_event");
}

}  // namespace
}  // namespace minecraft_packets
