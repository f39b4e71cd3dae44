#pragma once
// The player's position, spawn, abilities, time and entity data.

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"

#include <string>

namespace minecraft_packets {

// A teleport.
// Its record and payload come with its own writer; until then encoding it fails.
struct PlayerPositionPacket {
    static constexpr PacketKind kind = PacketKind::PlayerPosition;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// The spawn point.
// Its record and payload come with its own writer; until then encoding it fails.
struct SetDefaultSpawnPositionPacket {
    static constexpr PacketKind kind = PacketKind::SetDefaultSpawnPosition;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// A game event.
// Its record and payload come with its own writer; until then encoding it fails.
struct GameEventPacket {
    static constexpr PacketKind kind = PacketKind::GameEvent;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// The centre of the loaded chunks.
// Its record and payload come with its own writer; until then encoding it fails.
struct SetChunkCacheCenterPacket {
    static constexpr PacketKind kind = PacketKind::SetChunkCacheCenter;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// The time.
// Its record and payload come with its own writer; until then encoding it fails.
struct SetTimePacket {
    static constexpr PacketKind kind = PacketKind::SetTime;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// The player's entity data.
// Its record and payload come with its own writer; until then encoding it fails.
struct SetEntityDataPacket {
    static constexpr PacketKind kind = PacketKind::SetEntityData;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

// The player's abilities.
// Its record and payload come with its own writer; until then encoding it fails.
struct ClientboundPlayerAbilitiesPacket {
    static constexpr PacketKind kind = PacketKind::ClientboundPlayerAbilities;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return payload_writer_missing(); }
};

}  // namespace minecraft_packets
