#pragma once
// The tab list: header and footer, and the player entries.

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"

#include <string>

namespace minecraft_packets {

// Tab-list header and footer.
// Its record and payload come with its own writer; until then encoding it fails.
struct TabListPacket {
    static constexpr PacketKind kind = PacketKind::TabList;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// Tab-list entries.
// Its record and payload come with its own writer; until then encoding it fails.
struct PlayerInfoUpdatePacket {
    static constexpr PacketKind kind = PacketKind::PlayerInfoUpdate;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

}  // namespace minecraft_packets
