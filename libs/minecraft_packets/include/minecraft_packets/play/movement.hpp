#pragma once
// What the client reports of its player: movement and the flying flag.

#include <cstdint>

#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"

namespace minecraft_packets {

// The last byte of both movement packets: the on-ground flag up to 1.21.2, a flags byte from
// 1.21.4 (the flag is then false).
struct MovementEnd {
    bool on_ground = false;
    std::uint8_t flags = 0;

    friend bool operator==(const MovementEnd&, const MovementEnd&) = default;
};

struct MovePlayerPosPacket {
    static constexpr PacketKind kind = PacketKind::MovePlayerPos;

    // y is the feet height; the head height that 1.7 clients send after it is not kept.
    double x = 0, y = 0, z = 0;
    MovementEnd end;

    static tarn::Result<MovePlayerPosPacket, tarn::BinutilsError> read(tarn::ByteReader& in, ProtocolVersion p);
    friend bool operator==(const MovePlayerPosPacket&, const MovePlayerPosPacket&) = default;
};

struct MovePlayerPosRotPacket {
    static constexpr PacketKind kind = PacketKind::MovePlayerPosRot;

    double x = 0, y = 0, z = 0;
    float yaw = 0, pitch = 0;
    MovementEnd end;

    static tarn::Result<MovePlayerPosRotPacket, tarn::BinutilsError> read(tarn::ByteReader& in, ProtocolVersion p);
    friend bool operator==(const MovePlayerPosRotPacket&, const MovePlayerPosRotPacket&) = default;
};

struct ServerboundPlayerAbilitiesPacket {
    static constexpr PacketKind kind = PacketKind::ServerboundPlayerAbilities;
    static constexpr std::uint8_t kFlying = 0x02;

    std::uint8_t flags = 0;

    bool flying() const noexcept { return (flags & kFlying) != 0; }
    static tarn::Result<ServerboundPlayerAbilitiesPacket, tarn::BinutilsError> read(tarn::ByteReader& in,
                                                                                   ProtocolVersion p);
    friend bool operator==(const ServerboundPlayerAbilitiesPacket&, const ServerboundPlayerAbilitiesPacket&) = default;
};

}  // namespace minecraft_packets
