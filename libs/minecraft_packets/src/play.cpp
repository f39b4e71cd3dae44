/*
 * Decodes the serverbound movement, abilities and chat packets from a ByteReader, and encodes the
 * clientbound transfer packet, with each layout chosen by protocol version. Both movement readers
 * share read_position for the coordinates and read_movement_end for the trailing byte, so a
 * version rule changed in either helper reaches both packets. Each read stops at the first field
 * that fails, through TARN_TRY, and returns that field's error instead of a partly filled packet.
 */
#include "minecraft_packets/play/chat.hpp"
#include "minecraft_packets/play/connection.hpp"
#include "minecraft_packets/play/movement.hpp"
#include "minecraft_packets/version_thresholds.hpp"

#include <array>

namespace minecraft_packets {
namespace {

// The last byte of a movement packet is a flags byte rather than the on-ground flag.
constexpr ProtocolVersion kMovementFlagsVersion = ProtocolVersion::V1_21_4;
// Before 1.8 the client sends its head height as a second Y between Y and Z.
constexpr ProtocolVersion kSingleYVersion = ProtocolVersion::V1_8;

// x, y and z; the head height of a 1.7 client is read and dropped.
tarn::Result<std::array<double, 3>, tarn::BinutilsError> read_position(tarn::ByteReader& in, ProtocolVersion p) {
    // Filled in x, y, z order. Below 1.8 the extra double between Y and Z is consumed so that Z is
    // read from the right bytes: a 1.7 position takes four doubles (32 bytes), a newer one three
    // (24).
    std::array<double, 3> xyz{};
    xyz[0] = TARN_TRY(in.read_f64());
    xyz[1] = TARN_TRY(in.read_f64());
    // The discarded value still costs a read, so a buffer too short for it fails the whole
    // position.
    if (p < kSingleYVersion) (void)TARN_TRY(in.read_f64());
    xyz[2] = TARN_TRY(in.read_f64());
    return xyz;
}

// The same trailing byte means different things by version. From 1.21.4 the whole byte is kept as
// the second field and the bool stays false. Earlier, the bool is true only for a byte of exactly
// 1 (a 2 gives false), and the second field is 0.
tarn::Result<MovementEnd, tarn::BinutilsError> read_movement_end(tarn::ByteReader& in, ProtocolVersion p) {
    const std::uint8_t b = TARN_TRY(in.read_u8());
    if (p >= kMovementFlagsVersion) return MovementEnd{false, b};
    return MovementEnd{b == 1, 0};
}

}  // namespace

tarn::Result<MovePlayerPosPacket, tarn::BinutilsError> MovePlayerPosPacket::read(tarn::ByteReader& in,
                                                                                ProtocolVersion p) {
    MovePlayerPosPacket m;
    const auto xyz = TARN_TRY(read_position(in, p));
    m.x = xyz[0];
    m.y = xyz[1];
    m.z = xyz[2];
    m.end = TARN_TRY(read_movement_end(in, p));
    return m;
}

// Rotation sits between the position and the trailing byte, yaw before pitch, each a 32-bit float.
tarn::Result<MovePlayerPosRotPacket, tarn::BinutilsError> MovePlayerPosRotPacket::read(tarn::ByteReader& in,
                                                                                      ProtocolVersion p) {
    MovePlayerPosRotPacket m;
    const auto xyz = TARN_TRY(read_position(in, p));
    m.x = xyz[0];
    m.y = xyz[1];
    m.z = xyz[2];
    m.yaw = TARN_TRY(in.read_f32());
    m.pitch = TARN_TRY(in.read_f32());
    m.end = TARN_TRY(read_movement_end(in, p));
    return m;
}

// The version is ignored: the packet is one byte on every protocol.
tarn::Result<ServerboundPlayerAbilitiesPacket, tarn::BinutilsError> ServerboundPlayerAbilitiesPacket::read(
    tarn::ByteReader& in, ProtocolVersion) {
    return ServerboundPlayerAbilitiesPacket{TARN_TRY(in.read_u8())};
}

// Chat commands and chat messages share one layout, a single length-prefixed string, and differ
// only in the type they produce.
tarn::Result<ChatCommandPacket, tarn::BinutilsError> ChatCommandPacket::read(tarn::ByteReader& in, ProtocolVersion) {
    return ChatCommandPacket{TARN_TRY(in.read_length_prefixed_string())};
}

tarn::Result<ChatPacket, tarn::BinutilsError> ChatPacket::read(tarn::ByteReader& in, ProtocolVersion) {
    return ChatPacket{TARN_TRY(in.read_length_prefixed_string())};
}

// The host goes first and the port follows as a VarInt. If the host string fails to write, the
// function returns before the port is written.
tarn::WriteResult TransferPacket::write(tarn::Buffer& out, ProtocolVersion) const {
    TARN_TRY(tarn::write_display_string(out, host));
    tarn::write_var_int(out, static_cast<std::int32_t>(port));
    return {};
}

}  // namespace minecraft_packets
