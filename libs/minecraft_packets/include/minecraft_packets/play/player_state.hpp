#pragma once
// The player's position, spawn, abilities, time and entity data.

#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"

#include <string>

namespace minecraft_packets {

// A teleport.
// Its record and payload come with its own writer; until then it is written as the id alone.
struct PlayerPositionPacket {
    static constexpr PacketKind kind = PacketKind::PlayerPosition;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return {}; }
};

// The spawn point.
// Its record and payload come with its own writer; until then it is written as the id alone.
struct SetDefaultSpawnPositionPacket {
    static constexpr PacketKind kind = PacketKind::SetDefaultSpawnPosition;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return {}; }
};

// A game event.
// Its record and payload come with its own writer; until then it is written as the id alone.
struct GameEventPacket {
    static constexpr PacketKind kind = PacketKind::GameEvent;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return {}; }
};

// The centre of the loaded chunks.
// Its record and payload come with its own writer; until then it is written as the id alone.
struct SetChunkCacheCenterPacket {
    static constexpr PacketKind kind = PacketKind::SetChunkCacheCenter;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return {}; }
};

// The time.
// Its record and payload come with its own writer; until then it is written as the id alone.
struct SetTimePacket {
    static constexpr PacketKind kind = PacketKind::SetTime;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return {}; }
};

// The player's entity data.
// Its record and payload come with its own writer; until then it is written as the id alone.
struct SetEntityDataPacket {
    static constexpr PacketKind kind = PacketKind::SetEntityData;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return {}; }
};

// The player's abilities.
// Its record and payload come with its own writer; until then it is written as the id alone.
struct ClientboundPlayerAbilitiesPacket {
    static constexpr PacketKind kind = PacketKind::ClientboundPlayerAbilities;
    tarn::WriteResult write(tarn::Buffer&, ProtocolVersion) const { return {}; }
};

}  // namespace minecraft_packets
