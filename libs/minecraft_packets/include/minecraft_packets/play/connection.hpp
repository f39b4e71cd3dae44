#pragma once
// Play packets that keep or end the connection: plugin message, keep-alive, disconnect, transfer.

#include <cstdint>
#include <string>

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/writers.hpp"

namespace minecraft_packets {

struct PlayCustomPayloadPacket : CustomPayload {
    static constexpr PacketKind kind = PacketKind::PlayCustomPayload;
};

struct PlayKeepAlivePacket : KeepAlive {
    static constexpr PacketKind kind = PacketKind::PlayKeepAlive;
};

struct PlayDisconnectPacket : Disconnect {
    static constexpr PacketKind kind = PacketKind::PlayDisconnect;
};

// Sends the client on to another server (from 1.20.5).
struct TransferPacket {
    static constexpr PacketKind kind = PacketKind::Transfer;

    std::string host;
    std::uint32_t port = 0;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

}  // namespace minecraft_packets
