/*
 * Checks decode_packet, which takes a protocol version, a connection state and a body that begins
 * with the packet id, and returns either a Packet variant or a PacketDecodeError. A table of cases
 * decodes records across version groups and compares them with same_record. Other tests pin the
 * error kinds and message texts for a missing id, an unknown id and failed reads, and which of
 * those close the connection. The rest cover the 16-character name limit and read_profile_property
 * on its own reader.
 */
#include "minecraft_packets/decode.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace minecraft_packets {
namespace {

using namespace testing;
using PV = ProtocolVersion;
using CS = ConnectionState;

// Fixed halves give known uuid bytes, and the cases append uuid.bytes exactly as stored.
tarn::Uuid sample_uuid() { return tarn::Uuid::from_u64_pair(0x0123456789ABCDEFull, 0x0F1E2D3C4B5A6978ull); }

// Compares two decoded records of the same kind.
bool same_record(const Packet& a, const Packet& b) {
    // Records of different alternatives are never equal; a type without operator== always compares
    // false, so a case using one would fail.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::equality_comparable<T>) return x == std::get<T>(b);
            else return false;
        },
        a);
}

// One table row: a label for failure output, the version and state to decode under, the raw body
// including the packet id, and the record it must yield.
struct DecodeCase {
    const char* name;
    PV version;
    CS state;
    Bytes body;
    Packet expected;
};

TEST(DecodePacket, RecordsAcrossVersionGroups) {
    const tarn::Uuid uuid = sample_uuid();
    const Bytes uuid_bytes(uuid.bytes.begin(), uuid.bytes.end());
    // Worked bytes: 0xFB 0x05 is VarInt 763 (123 + 5 × 128), 0x63 0xDD is the big-endian port
    // 25565, and 0x80 0x01 is message id 128. Trailing bytes are left unread: 0xAA at 1.8, the
    // appended speeds and the chat long. The finish-configuration id moves from 0x02 to 0x03
    // between 1.20.3 and 1.20.5, and the same last byte 0x03 yields MovementEnd{false, 0} at
    // 1.21.2 but {false, 3} at 1.21.4.
    const DecodeCase cases[] = {
        {"handshake", PV::Any, CS::Handshake,
         concat({{0x00, 0xFB, 0x05}, str("localhost"), {0x63, 0xDD, 0x02}}),
         IntentionPacket{763, "localhost", 25565, 2}},
        {"handshake with an unlisted protocol", PV::Any, CS::Handshake,
         concat({{0x00, 0x03}, str("a"), {0x00, 0x01, 0x03}}), IntentionPacket{3, "a", 1, 3}},
        {"status request", PV::Unsupported, CS::Status, {0x00}, StatusRequestPacket{}},
        {"ping", PV::Any, CS::Status, concat({{0x01}, be64(0x1122334455667788ull)}),
         PingRequestPacket{0x1122334455667788}},
        {"hello 1.8: name only", PV::V1_8, CS::Login, concat({{0x00}, str("Steve"), {0xAA}}),
         HelloPacket{"Steve", std::nullopt, std::nullopt}},
        {"hello 1.19 with key data", PV::V1_19, CS::Login,
         concat({{0x00}, str("Alex"), {0x01}, be64(42), {0x02, 0xA1, 0xA2}, {0x01, 0xB1}}),
         HelloPacket{"Alex", std::nullopt, HelloSignatureData{42, {0xA1, 0xA2}, {0xB1}}}},
        {"hello 1.19.1 without key data ignores the rest", PV::V1_19_1, CS::Login,
         concat({{0x00}, str("Alex"), {0x00, 0x01}, uuid_bytes}), HelloPacket{"Alex", std::nullopt, std::nullopt}},
        {"hello 1.19.3 with its optional uuid", PV::V1_19_3, CS::Login,
         concat({{0x00}, str("Alex"), {0x01}, uuid_bytes}),
         HelloPacket{"Alex", sample_uuid(), std::nullopt}},
        {"hello 1.20 without uuid", PV::V1_20, CS::Login, concat({{0x00}, str("Alex"), {0x00}}),
         HelloPacket{"Alex", std::nullopt, std::nullopt}},
        {"hello 1.20.2 always has a uuid", PV::V1_20_2, CS::Login, concat({{0x00}, str("Alex"), uuid_bytes}),
         HelloPacket{"Alex", sample_uuid(), std::nullopt}},
        {"custom query answer without data", PV::V1_21, CS::Login, {0x02, 0x07, 0x00},
         CustomQueryAnswerPacket{7, false, {}}},
        {"custom query answer keeps the data whatever the flag", PV::V1_13, CS::Login,
         {0x02, 0x80, 0x01, 0x01, 0xDE, 0xAD}, CustomQueryAnswerPacket{128, true, {0xDE, 0xAD}}},
        {"login acknowledged", PV::V1_20_2, CS::Login, {0x03}, LoginAcknowledgedPacket{}},
        {"finish configuration 1.20.3", PV::V1_20_3, CS::Configuration, {0x02},
         ServerboundFinishConfigurationPacket{}},
        {"finish configuration 1.20.5", PV::V1_20_5, CS::Configuration, {0x03},
         ServerboundFinishConfigurationPacket{}},
        {"known packs", PV::V1_21, CS::Configuration,
         concat({{0x07, 0x01}, str("minecraft"), str("core"), str("1.21")}),
         ServerboundKnownPacksPacket{{KnownPack{"minecraft", "core", "1.21"}}}},
        {"1.7.2 position: the head height between y and z is skipped", PV::V1_7_2, CS::Play,
         concat({{0x04}, f64(1.5), f64(64), f64(65.62), f64(-2.25), {0x01}}),
         MovePlayerPosPacket{1.5, 64, -2.25, MovementEnd{true, 0}}},
        {"1.7.6 position and rotation with the head height", PV::V1_7_6, CS::Play,
         concat({{0x06}, f64(1.5), f64(64), f64(65.62), f64(-2.25), f32(90), f32(-10), {0x01}}),
         MovePlayerPosRotPacket{1.5, 64, -2.25, 90, -10, MovementEnd{true, 0}}},
        {"1.8 position and rotation", PV::V1_8, CS::Play,
         concat({{0x06}, f64(1.5), f64(64), f64(-2.25), f32(90), f32(-10), {0x01}}),
         MovePlayerPosRotPacket{1.5, 64, -2.25, 90, -10, MovementEnd{true, 0}}},
        {"1.12.2 position", PV::V1_12_2, CS::Play, concat({{0x0D}, f64(0), f64(-70), f64(0), {0x00}}),
         MovePlayerPosPacket{0, -70, 0, MovementEnd{false, 0}}},
        {"1.21.2: the last byte is the on-ground flag", PV::V1_21_2, CS::Play,
         concat({{0x1C}, f64(1), f64(2), f64(3), {0x03}}), MovePlayerPosPacket{1, 2, 3, MovementEnd{false, 0}}},
        {"1.21.4: the last byte is the flags byte", PV::V1_21_4, CS::Play,
         concat({{0x1C}, f64(1), f64(2), f64(3), {0x03}}), MovePlayerPosPacket{1, 2, 3, MovementEnd{false, 3}}},
        {"26.4 position and rotation", PV::V26_4, CS::Play,
         concat({{0x1F}, f64(1), f64(2), f64(3), f32(4), f32(5), {0x01}}),
         MovePlayerPosRotPacket{1, 2, 3, 4, 5, MovementEnd{false, 1}}},
        {"1.14 abilities", PV::V1_14, CS::Play, {0x19, 0x02}, ServerboundPlayerAbilitiesPacket{0x02}},
        {"1.14.4 abilities", PV::V1_14_4, CS::Play, {0x19, 0x06}, ServerboundPlayerAbilitiesPacket{0x06}},
        {"1.8 abilities with the speeds that old clients append", PV::V1_8, CS::Play,
         concat({{0x13, 0x02}, f32(0.05f), f32(0.1f)}), ServerboundPlayerAbilitiesPacket{0x02}},
        {"1.18.2 chat", PV::V1_18_2, CS::Play, concat({{0x03}, str("hi")}), ChatPacket{"hi"}},
        {"1.19.1 chat ignores the signature fields", PV::V1_19_1, CS::Play, concat({{0x05}, str("hi"), be64(7)}),
         ChatPacket{"hi"}},
        {"1.19 command", PV::V1_19, CS::Play, concat({{0x03}, str("spawn")}), ChatCommandPacket{"spawn"}},
        {"26.1 command", PV::V26_1, CS::Play, concat({{0x07}, str("fly")}), ChatCommandPacket{"fly"}},
    };
    // ASSERT stops at the first case that fails to decode and prints its name and the error
    // message.
    for (const auto& c : cases) {
        auto decoded = decode_packet(c.version, c.state, c.body);
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error().message();
        EXPECT_TRUE(same_record(*decoded, c.expected)) << c.name;
    }
}

TEST(DecodePacket, FlyingFlag) {
    // flying follows the 0x02 bit of the flags: 0x06 has it and 0x04 does not.
    EXPECT_TRUE(ServerboundPlayerAbilitiesPacket{0x06}.flying());
    EXPECT_FALSE(ServerboundPlayerAbilitiesPacket{0x04}.flying());
}

TEST(DecodePacket, MissingPacketId) {
    // An empty body fails before any lookup.
    auto r = decode_packet(PV::V1_21, CS::Play, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), PacketDecodeError::Kind::MissingPacketId);
    EXPECT_EQ(r.error().message(), "Decode error: Packet id is missing from the payload");
}

TEST(DecodePacket, PacketNotFoundNamesTheGroup) {
    struct Case {
        PV version;
        CS state;
        Bytes body;
        std::string text;
    };
    // The message names the numeric version, the state in lower case and the id in decimal, for
    // example 0x40 as 64; a lone 0xFF gives id 255, and PV::Unsupported reports version -1.
    const Case cases[] = {
        {PV::V1_8, CS::Play, {0x05, 1, 2, 3}, "Decode error: Packet not found version=47 state=play packet_id=5"},
        {PV::V1_12_2, CS::Play, {0x40}, "Decode error: Packet not found version=338 state=play packet_id=64"},
        {PV::V1_20_3, CS::Configuration, {0x07},
         "Decode error: Packet not found version=765 state=configuration packet_id=7"},
        {PV::V26_4, CS::Transfer, {0x00}, "Decode error: Packet not found version=1073742177 state=transfer packet_id=0"},
        {PV::Unsupported, CS::Login, {0x00}, "Decode error: Packet not found version=-1 state=login packet_id=0"},
        {PV::V1_21, CS::Play, {0xFF}, "Decode error: Packet not found version=767 state=play packet_id=255"},
    };
    for (const auto& c : cases) {
        auto r = decode_packet(c.version, c.state, c.body);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind(), PacketDecodeError::Kind::PacketNotFound);
        EXPECT_EQ(r.error().message(), c.text);
    }
    // The same details can also be read as fields of the error.
    auto r = decode_packet(PV::V1_12_2, CS::Play, Bytes{0x40});
    EXPECT_EQ(r.error().version(), 338);
    EXPECT_EQ(r.error().state(), CS::Play);
    EXPECT_EQ(r.error().packet_id(), 0x40);
}

// Every read failure is reported as ReadFailed with one shared message, and the underlying
// BinutilsError kind is kept in read_error().
TEST(DecodePacket, ReadFailures) {
    struct Case {
        const char* name;
        PV version;
        CS state;
        Bytes body;
        tarn::BinutilsError::Kind inner;
    };
    using E = tarn::BinutilsError::Kind;
    // Worked counts: FF FF FF FF 07 is VarInt 2^31 - 1 and runs past the body, while FF FF FF FF
    // 0F is -1 and fails as Io. A sixth VarInt byte gives VarIntTooBig, and 0x80 0x80 0x80 0x01
    // announces 2^21 = 2097152 bytes, which is refused as too long rather than as an early end of
    // input.
    const Case cases[] = {
        {"handshake without its protocol", PV::Any, CS::Handshake, {0x00}, E::UnexpectedEof},
        {"hello 1.20.2 with a short uuid", PV::V1_20_2, CS::Login,
         concat({{0x00}, str("Alex"), Bytes(10, 0xAB)}), E::UnexpectedEof},
        {"hello 1.19 with a key longer than the packet", PV::V1_19, CS::Login,
         concat({{0x00}, str("Alex"), {0x01}, be64(1), {0xFF, 0xFF, 0xFF, 0xFF, 0x07}}), E::UnexpectedEof},
        {"known packs: two announced, one sent", PV::V1_21, CS::Configuration,
         concat({{0x07, 0x02}, str("minecraft"), str("core"), str("1.21")}), E::UnexpectedEof},
        {"known packs: a count of 2^31 - 1 with nothing after it", PV::V1_21, CS::Configuration,
         {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}, E::UnexpectedEof},
        {"known packs: a negative count", PV::V1_21, CS::Configuration, {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
         E::Io},
        {"abilities without flags", PV::V1_21, CS::Play, {0x23}, E::UnexpectedEof},
        {"movement without its last byte", PV::V1_21_4, CS::Play, concat({{0x1C}, f64(1), f64(2), f64(3)}),
         E::UnexpectedEof},
        {"1.7.2 position that stops after three doubles", PV::V1_7_2, CS::Play,
         concat({{0x04}, f64(1), f64(2), f64(3), {0x01}}), E::UnexpectedEof},
        {"chat with an over-long VarInt", PV::V1_8, CS::Play, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         E::VarIntTooBig},
        {"custom query answer without the flag", PV::V1_21, CS::Login, {0x02, 0x07}, E::UnexpectedEof},
        {"hello 1.8 with a name of 17 characters", PV::V1_8, CS::Login, concat({{0x00}, str("abcdefghijklmnopq")}),
         E::StringTooLong},
        {"hello 1.21 with a name of 17 characters", PV::V1_21, CS::Login,
         concat({{0x00}, str("abcdefghijklmnopq"), Bytes(16, 0)}), E::StringTooLong},
        {"hello 1.21 whose name announces 2 MB", PV::V1_21, CS::Login, {0x00, 0x80, 0x80, 0x80, 0x01},
         E::StringTooLong},
    };
    for (const auto& c : cases) {
        auto r = decode_packet(c.version, c.state, c.body);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().kind(), PacketDecodeError::Kind::ReadFailed) << c.name;
        EXPECT_EQ(r.error().read_error().kind(), c.inner) << c.name;
        EXPECT_EQ(r.error().message(), "Failed to read packet") << c.name;
        // Formatting the error with fmt prints the same text as message().
        EXPECT_EQ(fmt::format("{}", r.error()), "Failed to read packet") << c.name;
        // Only a field beyond its limit ends the connection; other read failures leave it open.
        EXPECT_EQ(r.error().closes_connection(), c.inner == E::StringTooLong) << c.name;
    }
}

TEST(DecodePacket, HelloNamesUpToSixteenCharacters) {
    std::string sixteen_euros;
    // Sixteen three-byte euro signs make 48 bytes but 16 characters, and they must decode, so the
    // limit is not on bytes.
    for (int i = 0; i < 16; ++i) sixteen_euros += "\xE2\x82\xAC";
    for (const std::string& name : {std::string("abcdefghijklmnop"), sixteen_euros, std::string()}) {
        for (PV v : {PV::V1_7_2, PV::V1_8, PV::V1_19, PV::V1_20_2, PV::V26_4}) {
            Bytes body = concat({{0x00}, str(name)});
            if (v >= PV::V1_19) body.push_back(0x00);  // no signature data, no UUID
            // Together with the zero above, these 15 make the 16 uuid bytes that 1.20.2 and later
            // always read.
            if (v >= PV::V1_20_2) body.insert(body.end(), 15, 0x00);
            auto r = decode_packet(v, CS::Login, body);
            ASSERT_TRUE(r.has_value()) << v << " " << name.size();
            EXPECT_EQ(std::get<HelloPacket>(*r).name, name) << v;
        }
    }
}

TEST(ReadProfileProperty, WithAndWithoutSignature) {
    // The fields in order are name, value, a flag byte, then a signature only when the flag is 1.
    const Bytes without = concat({str("textures"), str("abc"), {0x00}});
    tarn::ByteReader r1(without);
    auto p1 = read_profile_property(r1);
    ASSERT_TRUE(p1.has_value());
    EXPECT_EQ(*p1, (ProfileProperty{"textures", "abc", std::nullopt}));
    // With no signature, the whole input is consumed.
    EXPECT_TRUE(r1.at_end());

    // Any flag other than 1 means no signature.
    const Bytes flag_two = concat({str("n"), str("v"), {0x02}, str("sig")});
    tarn::ByteReader r2(flag_two);
    EXPECT_EQ(*read_profile_property(r2), (ProfileProperty{"n", "v", std::nullopt}));

    const Bytes with = concat({str("textures"), str("abc"), {0x01}, str("sig")});
    tarn::ByteReader r3(with);
    EXPECT_EQ(*read_profile_property(r3), (ProfileProperty{"textures", "abc", "sig"}));

    const Bytes no_flag = concat({str("textures"), str("abc")});
    tarn::ByteReader r4(no_flag);
    // Without the flag byte, the read fails as an unexpected end of input.
    auto p4 = read_profile_property(r4);
    ASSERT_FALSE(p4.has_value());
    EXPECT_EQ(p4.error().message(), "unexpected eof");
}

}  // namespace
}  // namespace minecraft_packets
