/*
 * Checks encode_packet and encode_packet_into, which turn a packet record and a protocol version
 * into its id followed by its payload bytes, or into a PacketEncodeError. The tests cover three
 * failure kinds: VersionNotSupported when the version has no id for the kind, CannotBeEncoded for
 * serverbound kinds, and WriteFailed when a payload writer fails. They also pin the leading id
 * bytes across version groups. They check that encode_packet_into appends to the caller's buffer
 * and leaves it as it was when encoding fails.
 */
#include "minecraft_packets/encode.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace minecraft_packets {
namespace {

using namespace testing;
using PV = ProtocolVersion;

// Collapses a result to one string so successes and failures can be compared alike: "encoded" on
// success, otherwise the error's message.
std::string encode_error_text(const Packet& packet, PV version) {
    auto r = encode_packet(packet, version);
    return r.has_value() ? "encoded" : r.error().message();
}

TEST(EncodePacket, StatusRepliesEncodeForEveryVersionIncludingUnsupportedAndAny) {
    // Status ids do not depend on the version, so even Unsupported and Any get 0x00 and 0x01. The
    // JSON text is prefixed by its length, 2. The pong value -2 is written as an eight-byte
    // big-endian two's complement number: seven FF bytes, then FE.
    for (PV v : {PV::Unsupported, PV::Any, PV::V1_7_2, PV::V26_4}) {
        EXPECT_EQ(*encode_packet(StatusResponsePacket{"{}"}, v), (Bytes{0x00, 0x02, '{', '}'})) << v;
        EXPECT_EQ(*encode_packet(PongResponsePacket{-2}, v),
                  (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}))
            << v;
    }
}

TEST(EncodePacket, VersionNotSupported) {
    // A login kind has no id under Unsupported, unlike the status kinds above.
    auto r = encode_packet(LoginDisconnectPacket{"{\"text\":\"x\"}"}, PV::Unsupported);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), PacketEncodeError::Kind::VersionNotSupported);
    EXPECT_EQ(r.error().identifier(), "minecraft:login_disconnect");
    EXPECT_EQ(r.error().version(), PV::Unsupported);
    // The formatted text names the version and the packet identifier, as the three cases below
    // show for other versions and kinds.
    EXPECT_EQ(fmt_encode_error(r.error()),
              "Encode error: Version Unsupported does not support packet minecraft:login_disconnect");
    EXPECT_EQ(encode_error_text(PlayCustomPayloadPacket{}, PV::V1_8),
              "Encode error: Version V1_8 does not support packet minecraft:custom_payload");
    // Any is accepted for status replies but yields no play keep-alive id.
    EXPECT_EQ(encode_error_text(PlayKeepAlivePacket{}, PV::Any),
              "Encode error: Version Any does not support packet minecraft:keep_alive");
    EXPECT_EQ(encode_error_text(TransferPacket{}, PV::V1_20_3),
              "Encode error: Version V1_20_3 does not support packet minecraft:transfer");
}

TEST(EncodePacket, ServerboundKindsCannotBeEncoded) {
    // Every kind here is refused the same way at the oldest, a middle and the newest tested
    // version. ChatPacket carries text, and it is refused all the same.
    const Packet serverbound[] = {
        IntentionPacket{}, StatusRequestPacket{}, PingRequestPacket{}, HelloPacket{}, LoginAcknowledgedPacket{},
        CustomQueryAnswerPacket{}, ServerboundFinishConfigurationPacket{}, ServerboundKnownPacksPacket{},
        MovePlayerPosPacket{}, MovePlayerPosRotPacket{}, ChatCommandPacket{}, ChatPacket{"hi"},
        ServerboundPlayerAbilitiesPacket{},
    };
    for (const auto& p : serverbound) {
        for (PV v : {PV::V1_7_2, PV::V1_21, PV::V26_4}) {
            auto r = encode_packet(p, v);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), PacketEncodeError::Kind::CannotBeEncoded);
            // The identifier is streamed into the failure message so the failing kind can be told
            // apart inside the loop.
            EXPECT_EQ(r.error().message(), "Encode error: This packet cannot be encoded") << packet_identifier(p);
        }
    }
}

// Which versions have an id for a kind, told by the first bytes of the body.
TEST(EncodePacket, IdsAcrossVersionGroups) {
    // head holds the expected first bytes of the encoded body, that is the id as a VarInt; nullopt
    // means the version must report VersionNotSupported.
    struct Case {
        Packet packet;
        PV version;
        std::optional<Bytes> head;  // nothing: VersionNotSupported
    };
    // Ids from 0x80 up take two VarInt bytes. 0x81 becomes 0x81 0x01: its low seven bits with the
    // continuation bit set, then 0x81 >> 7 = 1. 0x7F still fits in one byte.
    const Case cases[] = {
        {FinishConfigurationPacket{}, PV::V1_20, std::nullopt},
        {FinishConfigurationPacket{}, PV::V1_20_2, Bytes{0x02}},
        {FinishConfigurationPacket{}, PV::V1_20_3, Bytes{0x02}},
        {FinishConfigurationPacket{}, PV::V1_20_5, Bytes{0x03}},
        {FinishConfigurationPacket{}, PV::V26_4, Bytes{0x03}},
        {GameProfilePacket{}, PV::V1_21, Bytes{0x02}},
        {GameProfilePacket{}, PV::V1_21_2, std::nullopt},
        {LoginFinishedPacket{}, PV::V1_21, std::nullopt},
        {LoginFinishedPacket{}, PV::V1_21_2, Bytes{0x02}},
        {LoginCompressionPacket{}, PV::V1_7_2, std::nullopt},
        {LoginCompressionPacket{}, PV::V1_7_6, std::nullopt},
        {LoginCompressionPacket{}, PV::V1_8, Bytes{0x03}},
        {LoginCompressionPacket{}, PV::V26_4, Bytes{0x03}},
        {TransferPacket{}, PV::V1_20_3, std::nullopt},
        {TransferPacket{}, PV::V1_20_5, Bytes{0x73}},
        {TransferPacket{}, PV::V1_21_11, Bytes{0x7F}},
        {TransferPacket{}, PV::V26_1, Bytes{0x81, 0x01}},
        {TransferPacket{}, PV::V26_3, Bytes{0x84, 0x01}},
        {TransferPacket{}, PV::V26_4, Bytes{0x85, 0x01}},
        // Every member of a group gets the group's id.
        {PlayDisconnectPacket{}, PV::V1_16_2, Bytes{0x19}},
        {PlayDisconnectPacket{}, PV::V1_16_3, Bytes{0x19}},
        {PlayDisconnectPacket{}, PV::V1_16_4, Bytes{0x19}},
        {RegistryDataPacket{}, PV::V1_20_3, Bytes{0x05}},
        {UpdateTagsPacket{}, PV::V1_20_5, std::nullopt},
        {UpdateTagsPacket{}, PV::V1_21, Bytes{0x0D}},
        {UpdateTagsPacket{}, PV::V26_3, Bytes{0x0E}},
    };
    for (const auto& c : cases) {
        auto r = encode_packet(c.packet, c.version);
        if (!c.head) {
            ASSERT_FALSE(r.has_value()) << packet_identifier(c.packet) << " " << c.version;
            EXPECT_EQ(r.error().kind(), PacketEncodeError::Kind::VersionNotSupported);
            continue;
        }
        // gtest evaluates the streamed text only when the assertion fails, so r.error() is read
        // only when r holds an error.
        ASSERT_TRUE(r.has_value()) << packet_identifier(c.packet) << " " << c.version << ": " << r.error().message();
        // Only the prefix is compared, because the bytes after the id depend on the kind and are
        // not the subject of this test.
        ASSERT_GE(r->size(), c.head->size());
        EXPECT_EQ(Bytes(r->begin(), r->begin() + static_cast<std::ptrdiff_t>(c.head->size())), *c.head)
            << packet_identifier(c.packet) << " " << c.version;
    }
}

// A record whose payload cannot be written, standing for an over-long field.
struct UnwritableTransfer {
    // The record offers a static kind and a write method, the shape encode_packet_into accepts
    // besides a Packet.
    static constexpr PacketKind kind = PacketKind::Transfer;
    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion) const {
        out.push_back(0xEE);  // a partial field: must not be left behind
        // The length error is returned after a byte was already pushed; the test below expects
        // this error's message to come through unchanged.
        return tarn::unexpected(tarn::WriteError::length_too_large());
    }
};

TEST(EncodePacket, AFailedFieldWriteIsReportedEvenWithoutAnId) {
    // Transfer has no id at 1.8 but has one at 1.21. Even so, the kind reported at both versions
    // is WriteFailed, not VersionNotSupported, so the failed write takes precedence over the
    // missing id.
    for (PV v : {PV::V1_8, PV::V1_21}) {
        // These two bytes must survive. The encoder has to drop the pushed 0xEE and anything else
        // it appended, restoring the buffer's original contents.
        Bytes out{0xAA, 0xBB};
        auto r = encode_packet_into(out, UnwritableTransfer{}, v);
        ASSERT_FALSE(r.has_value()) << v;
        EXPECT_EQ(r.error().kind(), PacketEncodeError::Kind::WriteFailed);
        EXPECT_EQ(r.error().write_error().message(), "Length exceeds i32::MAX");
        // The formatted text stays generic; the length detail is only in write_error().
        EXPECT_EQ(fmt_encode_error(r.error()), "Failed to write packet");
        EXPECT_EQ(out, (Bytes{0xAA, 0xBB}));
    }
}

// Kinds whose payload writer is still to come refuse to encode instead of sending the id alone.
TEST(EncodePacket, KindsWithoutTheirPayloadWriterFail) {
    const Packet pending[] = {LevelChunkWithLightPacket{}};
    // At both versions the result is the write-failure text, never a body holding only the id.
    for (const auto& p : pending) {
        for (PV v : {PV::V1_8, PV::V1_21}) {
            EXPECT_EQ(encode_error_text(p, v), "Failed to write packet") << packet_identifier(p) << " " << v;
        }
    }
}

TEST(EncodePacket, AppendsToTheCallersBufferAndLeavesItOnFailure) {
    Bytes out{0x7F};
    // At 1.8 the keep-alive is id 0x00 with its value 1 as the VarInt 0x01, appended after the
    // existing 0x7F.
    ASSERT_TRUE(encode_packet_into(out, Packet{PlayKeepAlivePacket{{1}}}, PV::V1_8).has_value());
    EXPECT_EQ(out, (Bytes{0x7F, 0x00, 0x01}));
    // Any has no keep-alive id, so this fails and the buffer keeps its three bytes.
    ASSERT_FALSE(encode_packet_into(out, Packet{PlayKeepAlivePacket{{1}}}, PV::Any).has_value());
    EXPECT_EQ(out, (Bytes{0x7F, 0x00, 0x01}));
}

}  // namespace
}  // namespace minecraft_packets
