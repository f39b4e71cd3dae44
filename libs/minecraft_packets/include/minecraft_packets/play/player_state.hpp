#pragma once
// The player's position, spawn, abilities, time and entity data.

#include <cstdint>
#include <map>
#include <vector>

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/identifier.hpp"
#include "tarn_binutils/writers.hpp"

namespace minecraft_packets {

// A teleport. Every field a version does not carry is left out.
struct PlayerPositionPacket {
    static constexpr PacketKind kind = PacketKind::PlayerPosition;

    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double velocity_x = 0.0;
    double velocity_y = 0.0;
    double velocity_z = 0.0;
    std::uint32_t teleport_id = 0;  // 1.21.2 on
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::int32_t flags = 0;               // 1.21.2 on
    std::int32_t legacy_teleport_id = 0;  // 1.9 to 1.21
    std::uint8_t relative_flags = 0;      // 1.8 to 1.21
    bool on_ground = false;               // 1.7
    bool dismount_vehicle = false;        // 1.17 to 1.19.3

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
    friend bool operator==(const PlayerPositionPacket&, const PlayerPositionPacket&) = default;
};

// The spawn point (from 1.16.2).
struct SetDefaultSpawnPositionPacket {
    static constexpr PacketKind kind = PacketKind::SetDefaultSpawnPosition;

    tarn::Identifier dimension = tarn::minecraft_identifier("overworld");  // 1.21.9 on
    std::int32_t block_x = 0;  // 1.21.9 on
    std::int32_t block_y = 0;
    std::int32_t block_z = 0;
    double x = 0.0;  // before 1.21.9, packed after truncation
    double y = 0.0;
    double z = 0.0;
    float yaw = 0.0f;    // 1.17 on
    float pitch = 0.0f;  // 1.21.9 on

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
    friend bool operator==(const SetDefaultSpawnPositionPacket&, const SetDefaultSpawnPositionPacket&) = default;
};

// A game event (from 1.20.3 for the events the server sends).
struct GameEventPacket {
    static constexpr PacketKind kind = PacketKind::GameEvent;

    // "Start waiting for level chunks".
    static constexpr std::uint8_t kLevelChunksLoadStart = 13;

    std::uint8_t event = 0;
    float value = 0.0f;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
    friend bool operator==(const GameEventPacket&, const GameEventPacket&) = default;
};

// The centre of the loaded chunks (from 1.14).
struct SetChunkCacheCenterPacket {
    static constexpr PacketKind kind = PacketKind::SetChunkCacheCenter;

    std::int32_t chunk_x = 0;
    std::int32_t chunk_z = 0;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
    friend bool operator==(const SetChunkCacheCenterPacket&, const SetChunkCacheCenterPacket&) = default;
};

// One clock of the time packet (26.1 on).
struct ClockState {
    std::uint64_t ticks = 0;
    float fraction = 0.0f;
    float rate = 1.0f;
    friend bool operator==(const ClockState&, const ClockState&) = default;
};

// The time.
struct SetTimePacket {
    static constexpr PacketKind kind = PacketKind::SetTime;

    std::map<std::uint32_t, ClockState> clocks;  // 26.1 on
    std::int64_t world_age = 0;
    std::int64_t time_of_day = 0;  // before 26.1
    bool time_advances = true;     // 1.21.2 to 1.21.11

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
    friend bool operator==(const SetTimePacket&, const SetTimePacket&) = default;
};

// The world time as one clock (id 0) that runs at rate 1 when the time advances and 0 when not.
SetTimePacket time_clock_map(std::uint64_t ticks, bool time_advances);

// One entry of the entity data: the displayed skin parts, or the end of the list.
struct EntityDataEntry {
    enum class Kind : std::uint8_t { SkinParts = 0, End = 1 };
    Kind kind = Kind::End;
    std::uint8_t value = 0;
    friend bool operator==(const EntityDataEntry&, const EntityDataEntry&) = default;
};

// The player's entity data (from 1.8).
struct SetEntityDataPacket {
    static constexpr PacketKind kind = PacketKind::SetEntityData;

    std::uint32_t entity_id = 1;
    std::vector<EntityDataEntry> entries;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
    friend bool operator==(const SetEntityDataPacket&, const SetEntityDataPacket&) = default;
};

// Entity 1 with every outer skin layer shown (0x7F), then the end marker.
SetEntityDataPacket default_entity_data();

// The player's abilities.
struct ClientboundPlayerAbilitiesPacket {
    static constexpr PacketKind kind = PacketKind::ClientboundPlayerAbilities;

    static constexpr std::uint8_t kFlying = 0x02;
    static constexpr std::uint8_t kMayFly = 0x04;
    static constexpr std::uint8_t kInstantBuild = 0x08;

    std::uint8_t flags = 0;
    float flying_speed = 0.05f;
    float walking_speed = 0.1f;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
    friend bool operator==(const ClientboundPlayerAbilitiesPacket&, const ClientboundPlayerAbilitiesPacket&) = default;
};

}  // namespace minecraft_packets
