#pragma once
// Chunk and light packets.

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"

#include <string>

namespace minecraft_packets {

// One chunk column.
// Its record and payload come with its own writer; until then encoding it fails.
struct LevelChunkWithLightPacket {
    static constexpr PacketKind kind = PacketKind::LevelChunkWithLight;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// The light of one chunk column.
// Its record and payload come with its own writer; until then encoding it fails.
struct LightUpdatePacket {
    static constexpr PacketKind kind = PacketKind::LightUpdate;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

}  // namespace minecraft_packets
