/*
 * Reads and writes login-state packets, with field layouts switched on protocol version
 * thresholds. Hello and custom query answers are parsed from a byte reader. Custom queries, the
 * two success packets, disconnects and the compression threshold are written to a buffer. Both
 * success packets share the property encoding in write_properties and write_profile_property.
 */
#include "minecraft_packets/login.hpp"

#include "minecraft_packets/version_thresholds.hpp"

namespace minecraft_packets {
namespace {

using PV = ProtocolVersion;

// The hello carries chat-signing key data (1.19 and 1.19.1).
constexpr PV kHelloSignatureVersion = PV::V1_19;
// The hello carries an optional UUID instead (1.19.3 to 1.20).
constexpr PV kHelloOptionalUuidVersion = PV::V1_19_3;
// The hello always carries the UUID.
constexpr PV kHelloUuidVersion = PV::V1_20_2;
// Login success ends with a flag byte (the game profile from 1.20.5; login finished only in
// 26.4-rc-2).
constexpr PV kGameProfileTrailingFlagVersion = PV::V1_20_5;
constexpr PV kLoginFinishedTrailingFlagVersion = PV::V26_4;
// Login finished carries a second UUID.
constexpr PV kSecondUuidVersion = PV::V26_2;

// Reads a var-int length, then that many bytes, copied into a vector that the caller owns.
tarn::Result<std::vector<std::uint8_t>, tarn::BinutilsError> read_byte_array(tarn::ByteReader& in) {
    const std::size_t length = TARN_TRY(in.read_length());
    auto bytes = TARN_TRY(in.read_bytes(length));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Writes a count, then each property in order.
tarn::WriteResult write_properties(tarn::Buffer& out, const std::vector<ProfileProperty>& properties) {
    TARN_TRY(tarn::write_length(out, properties.size()));
    for (const auto& property : properties) TARN_TRY(write_profile_property(out, property));
    return {};
}

}  // namespace

tarn::Result<ProfileProperty, tarn::BinutilsError> read_profile_property(tarn::ByteReader& in) {
    ProfileProperty p;
    p.name = TARN_TRY(in.read_length_prefixed_string());
    p.value = TARN_TRY(in.read_length_prefixed_string());
    // The signature is read only when the flag before it is true; otherwise it stays unset.
    if (TARN_TRY(in.read_bool())) p.signature = TARN_TRY(in.read_length_prefixed_string());
    return p;
}

tarn::WriteResult write_profile_property(tarn::Buffer& out, const ProfileProperty& property) {
    TARN_TRY(tarn::write_display_string(out, property.name));
    TARN_TRY(tarn::write_display_string(out, property.value));
    // The flag mirrors whether a signature follows, matching read_profile_property.
    tarn::write_bool(out, property.signature.has_value());
    if (property.signature) TARN_TRY(tarn::write_display_string(out, *property.signature));
    return {};
}

tarn::Result<HelloPacket, tarn::BinutilsError> HelloPacket::read(tarn::ByteReader& in, ProtocolVersion p) {
    HelloPacket hello;
    hello.name = TARN_TRY(in.read_length_prefixed_string(kMaxNameLength));
    // Tests the newest threshold first, so a version takes the first branch it reaches. From
    // 1.20.2 it reads 16 raw UUID bytes; from 1.19.3 a flag and UUID; from 1.19 a flag and signing
    // data. Older versions read the name alone.
    if (p >= kHelloUuidVersion) {
        auto bytes = TARN_TRY(in.read_bytes(16));
        tarn::Uuid uuid;
        std::copy(bytes.begin(), bytes.end(), uuid.bytes.begin());
        hello.uuid = uuid;
    } else if (p >= kHelloOptionalUuidVersion) {
        if (TARN_TRY(in.read_bool())) hello.uuid = TARN_TRY(in.read_uuid(protocol_number(p)));
    } else if (p >= kHelloSignatureVersion) {
        if (TARN_TRY(in.read_bool())) {
            HelloSignatureData data;
            data.timestamp = TARN_TRY(in.read_i64());
            data.public_key = TARN_TRY(read_byte_array(in));
            data.signature = TARN_TRY(read_byte_array(in));
            hello.signature_data = std::move(data);
        }
    }
    return hello;
}

tarn::Result<CustomQueryAnswerPacket, tarn::BinutilsError> CustomQueryAnswerPacket::read(tarn::ByteReader& in,
                                                                                        ProtocolVersion) {
    CustomQueryAnswerPacket answer;
    answer.message_id = TARN_TRY(in.read_var_int());
    answer.successful = TARN_TRY(in.read_bool());
    // The payload has no length prefix: it is whatever follows the flag, possibly empty.
    answer.data = in.read_remaining();
    return answer;
}

tarn::WriteResult CustomQueryPacket::write(tarn::Buffer& out, ProtocolVersion) const {
    tarn::write_var_int(out, static_cast<std::int32_t>(message_id));
    TARN_TRY(tarn::write_identifier(out, channel));
    // Data is written without a length prefix, so it runs to the end of the packet.
    tarn::write_bytes(out, data);
    return {};
}

CustomQueryPacket velocity_player_info_request(std::uint32_t message_id) {
    // Builds a query on the channel with namespace velocity and path player_info, with an empty
    // payload.
    return CustomQueryPacket{message_id, tarn::Identifier{"velocity", "player_info"}, {}};
}

tarn::WriteResult GameProfilePacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    // The UUID form depends on the protocol number. Properties appear from
    // kProfilePropertiesVersion and the flag byte from 1.20.5.
    tarn::write_versioned_uuid(out, uuid, protocol_number(p));
    TARN_TRY(tarn::write_display_string(out, name));
    if (p >= kProfilePropertiesVersion) TARN_TRY(write_properties(out, properties));
    if (p >= kGameProfileTrailingFlagVersion) tarn::write_u8(out, trailing_flag);
    return {};
}

tarn::WriteResult LoginFinishedPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    // Unlike the game profile, the UUID and properties are always written. The second UUID follows
    // from 26.2 and the flag byte from 26.4.
    tarn::write_uuid(out, uuid);
    TARN_TRY(tarn::write_display_string(out, name));
    TARN_TRY(write_properties(out, properties));
    if (p >= kSecondUuidVersion) tarn::write_uuid(out, second_uuid);
    if (p >= kLoginFinishedTrailingFlagVersion) tarn::write_u8(out, trailing_flag);
    return {};
}

tarn::WriteResult LoginDisconnectPacket::write(tarn::Buffer& out, ProtocolVersion) const {
    // The reason is a plain string here, not a text component as Disconnect writes.
    return tarn::write_display_string(out, reason);
}

tarn::WriteResult LoginCompressionPacket::write(tarn::Buffer& out, ProtocolVersion) const {
    tarn::write_var_int(out, threshold);
    return {};
}

}  // namespace minecraft_packets
