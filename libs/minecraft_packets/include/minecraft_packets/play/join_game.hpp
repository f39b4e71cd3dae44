#pragma once
// The join game packet.

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"

#include <string>

namespace minecraft_packets {

// Join game.
// Its record and payload come with its own writer; until then encoding it fails.
struct JoinGamePacket {
    static constexpr PacketKind kind = PacketKind::JoinGame;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

}  // namespace minecraft_packets
