#pragma once
// Chunk and light packets.

#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"

#include <string>

namespace minecraft_packets {

// One chunk column.
// Its record and payload come with its own writer; until then it is written as the id alone.
struct LevelChunkWithLightPacket {
    static constexpr PacketKind kind = PacketKind::LevelChunkWithLight;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return {}; }
};

// The light of one chunk column.
// Its record and payload come with its own writer; until then it is written as the id alone.
struct LightUpdatePacket {
    static constexpr PacketKind kind = PacketKind::LightUpdate;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return {}; }
};

}  // namespace minecraft_packets
