#include "minecraft_packets/play/chat.hpp"
#include "minecraft_packets/play/connection.hpp"
#include "minecraft_packets/play/movement.hpp"
#include "minecraft_packets/version_thresholds.hpp"

namespace minecraft_packets {
namespace {

// The last byte of a movement packet is a flags byte rather than the on-ground flag.
constexpr ProtocolVersion kMovementFlagsVersion = ProtocolVersion::V1_21_4;

tarn::Result<MovementEnd, tarn::BinutilsError> read_movement_end(tarn::ByteReader& in, ProtocolVersion p) {
    const std::uint8_t b = TARN_TRY(in.read_u8());
    if (p >= kMovementFlagsVersion) return MovementEnd{false, b};
    return MovementEnd{b == 1, 0};
}

}  // namespace

tarn::Result<MovePlayerPosPacket, tarn::BinutilsError> MovePlayerPosPacket::read(tarn::ByteReader& in,
                                                                                ProtocolVersion p) {
    MovePlayerPosPacket m;
    m.x = TARN_TRY(in.read_f64());
    m.y = TARN_TRY(in.read_f64());
    m.z = TARN_TRY(in.read_f64());
    m.end = TARN_TRY(read_movement_end(in, p));
    return m;
}

tarn::Result<MovePlayerPosRotPacket, tarn::BinutilsError> MovePlayerPosRotPacket::read(tarn::ByteReader& in,
                                                                                      ProtocolVersion p) {
    MovePlayerPosRotPacket m;
    m.x = TARN_TRY(in.read_f64());
    m.y = TARN_TRY(in.read_f64());
    m.z = TARN_TRY(in.read_f64());
    m.yaw = TARN_TRY(in.read_f32());
    m.pitch = TARN_TRY(in.read_f32());
    m.end = TARN_TRY(read_movement_end(in, p));
    return m;
}

tarn::Result<ServerboundPlayerAbilitiesPacket, tarn::BinutilsError> ServerboundPlayerAbilitiesPacket::read(
    tarn::ByteReader& in, ProtocolVersion) {
    return ServerboundPlayerAbilitiesPacket{TARN_TRY(in.read_u8())};
}

tarn::Result<ChatCommandPacket, tarn::BinutilsError> ChatCommandPacket::read(tarn::ByteReader& in, ProtocolVersion) {
    return ChatCommandPacket{TARN_TRY(in.read_length_prefixed_string())};
}

tarn::Result<ChatPacket, tarn::BinutilsError> ChatPacket::read(tarn::ByteReader& in, ProtocolVersion) {
    return ChatPacket{TARN_TRY(in.read_length_prefixed_string())};
}

tarn::WriteResult TransferPacket::write(tarn::Buffer& out, ProtocolVersion) const {
    TARN_TRY(tarn::write_display_string(out, host));
    tarn::write_var_int(out, static_cast<std::int32_t>(port));
    return {};
}

}  // namespace minecraft_packets
