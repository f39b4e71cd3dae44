#pragma once
// The command tree.

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"

#include <string>

namespace minecraft_packets {

// The command tree.
// Its record and payload come with its own writer; until then encoding it fails.
struct CommandsPacket {
    static constexpr PacketKind kind = PacketKind::Commands;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

}  // namespace minecraft_packets
