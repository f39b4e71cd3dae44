/*
 * Encodes the clientbound player-state packets: teleport, spawn position, game event, chunk-cache
 * centre, time, entity data and abilities, with layouts keyed on protocol-version thresholds.
 * Spawn positions use the same long packing as the join-game writer. Entity data writes only
 * skin-parts entries and end markers, and truncates its own output when the version cannot express
 * them. time_clock_map and default_entity_data build values ready to write.
 */
#include "minecraft_packets/play/player_state.hpp"

#include "minecraft_packets/version_thresholds.hpp"
#include "position_packing.hpp"

namespace minecraft_packets {
namespace {

using PV = ProtocolVersion;

// Teleport.
constexpr PV kRelativeFlagsVersion = PV::V1_8;      // relative flags instead of the on-ground flag
constexpr PV kTeleportIdVersion = PV::V1_9;         // a teleport id to confirm
constexpr PV kDismountVersion = PV::V1_17;          // the dismount flag, until 1.19.4
constexpr PV kNoDismountVersion = PV::V1_19_4;
constexpr PV kTeleportVelocityVersion = PV::V1_21_2;  // id first, velocity, int flags
// Spawn position.
constexpr PV kSpawnYawVersion = PV::V1_17;
constexpr PV kSpawnDimensionVersion = PV::V1_21_9;  // dimension, block position, yaw and pitch
// Time.
constexpr PV kTimeAdvancesVersion = PV::V1_21_2;
constexpr PV kClockTimeVersion = PV::V26_1;
// Entity data.
constexpr PV kTypedEntityDataVersion = PV::V1_9;  // the value type as its own VarInt; end marker 0xFF

constexpr std::uint8_t kLegacyEntityDataEnd = 0x7F;
constexpr std::uint8_t kEntityDataEnd = 0xFF;

// This error, an io error of kind Other, is how entity data reports a version it cannot encode.
tarn::WriteResult unsupported_protocol_version() {
    return tarn::unexpected(
        tarn::WriteError::io(tarn::IoError{tarn::IoErrorKind::Other, "Unsupported protocol version"}));
}

// The index of the displayed-skin-parts entry in the player's entity data.
std::uint8_t skin_parts_index(PV p) {
    // The thresholds are checked from the highest down, so the first match wins. For example, 1.16
    // falls through to the 1.15 branch and gives 16, 1.12 gives 13, and 1.8 gives 10.
    if (p >= PV::V1_21_9) return 16;
    if (p >= PV::V1_17) return 17;
    if (p >= PV::V1_15) return 16;
    if (p >= PV::V1_14) return 15;
    if (p >= PV::V1_10) return 13;  // no-gravity joined the entity's own entries
    if (p >= PV::V1_9) return 12;
    return 10;
}

}  // namespace

// From 1.21.2 the layout is reordered: the teleport id leads as a VarInt, velocity follows the
// position, and the flags become a 32-bit int after yaw and pitch.
tarn::WriteResult PlayerPositionPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    if (p >= kTeleportVelocityVersion) {
        tarn::write_var_int(out, static_cast<std::int32_t>(teleport_id));
        tarn::write_f64(out, x);
        tarn::write_f64(out, y);
        tarn::write_f64(out, z);
        tarn::write_f64(out, velocity_x);
        tarn::write_f64(out, velocity_y);
        tarn::write_f64(out, velocity_z);
        tarn::write_f32(out, yaw);
        tarn::write_f32(out, pitch);
        tarn::write_i32(out, flags);
        return {};
    }
    tarn::write_f64(out, x);
    tarn::write_f64(out, y);
    tarn::write_f64(out, z);
    tarn::write_f32(out, yaw);
    tarn::write_f32(out, pitch);
    // Below 1.8 the packet ends with the on-ground bool and carries no relative flags or teleport
    // id.
    if (p < kRelativeFlagsVersion) {
        tarn::write_bool(out, on_ground);
        return {};
    }
    tarn::write_u8(out, relative_flags);
    if (p >= kTeleportIdVersion) tarn::write_var_int(out, legacy_teleport_id);
    // The dismount flag is written only from 1.17 up to, but not including, 1.19.4.
    if (p >= kDismountVersion && p < kNoDismountVersion) tarn::write_bool(out, dismount_vehicle);
    return {};
}

// From 1.21.9 the dimension identifier leads, followed by integer block coordinates, yaw and
// pitch. Earlier versions pack the double x, y, z, truncated toward zero, and add yaw only from
// 1.17, never pitch.
tarn::WriteResult SetDefaultSpawnPositionPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    if (p >= kSpawnDimensionVersion) {
        TARN_TRY(tarn::write_identifier(out, dimension));
        tarn::write_i64(out, detail::pack_block_position(block_x, block_y, block_z));
        tarn::write_f32(out, yaw);
        tarn::write_f32(out, pitch);
        return {};
    }
    tarn::write_i64(out, detail::pack_position(x, y, z));
    if (p >= kSpawnYawVersion) tarn::write_f32(out, yaw);
    return {};
}

tarn::WriteResult GameEventPacket::write(tarn::Buffer& out, ProtocolVersion) const {
    tarn::write_u8(out, event);
    tarn::write_f32(out, value);
    return {};
}

tarn::WriteResult SetChunkCacheCenterPacket::write(tarn::Buffer& out, ProtocolVersion) const {
    tarn::write_var_int(out, chunk_x);
    tarn::write_var_int(out, chunk_z);
    return {};
}

// The world age is written first on every version. From 26.1 a length-prefixed clock list follows:
// per clock, a VarInt id, VarLong ticks, then the fraction and rate floats. Before 26.1 the time
// of day follows instead, plus the advance flag from 1.21.2.
tarn::WriteResult SetTimePacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    tarn::write_i64(out, world_age);
    if (p >= kClockTimeVersion) {
        TARN_TRY(tarn::write_length(out, clocks.size()));
        for (const auto& [id, clock] : clocks) {
            tarn::write_var_int(out, static_cast<std::int32_t>(id));
            tarn::write_var_long(out, static_cast<std::int64_t>(clock.ticks));
            tarn::write_f32(out, clock.fraction);
            tarn::write_f32(out, clock.rate);
        }
        return {};
    }
    tarn::write_i64(out, time_of_day);
    if (p >= kTimeAdvancesVersion) tarn::write_bool(out, time_advances);
    return {};
}

// Fills the clock map and the older fields from one tick count, so whichever layout write picks
// carries the same time. Clock 0 gets the ticks, fraction 0, and rate 1 when time advances or 0
// when it is frozen.
SetTimePacket time_clock_map(std::uint64_t ticks, bool time_advances) {
    SetTimePacket t;
    t.clocks.emplace(0u, ClockState{ticks, 0.0f, time_advances ? 1.0f : 0.0f});
    t.world_age = static_cast<std::int64_t>(ticks);
    t.time_of_day = static_cast<std::int64_t>(ticks);
    t.time_advances = time_advances;
    return t;
}

// An End entry writes only the version's marker byte. Any other entry is written as skin parts:
// the index byte, a VarInt type 0 from 1.9, then the value byte. A list holding only End entries
// succeeds on every version.
tarn::WriteResult SetEntityDataPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    const std::size_t start = out.size();
    tarn::write_var_int(out, static_cast<std::int32_t>(entity_id));
    for (const auto& entry : entries) {
        if (entry.kind == EntityDataEntry::Kind::End) {
            tarn::write_u8(out, p >= kTypedEntityDataVersion ? kEntityDataEnd : kLegacyEntityDataEnd);
            continue;
        }
        // 1.7 numbers the entries differently and has no displayed-skin-parts entry.
        if (p < kVarIntFieldsVersion) {
            // Truncating to start removes the entity id and any entries already written, not just
            // this one.
            out.resize(start);
            return unsupported_protocol_version();
        }
        tarn::write_u8(out, skin_parts_index(p));
        if (p >= kTypedEntityDataVersion) tarn::write_var_int(out, 0);  // a byte value
        tarn::write_u8(out, entry.value);
    }
    return {};
}

// A skin-parts entry followed by the End entry that terminates the list. Below
// kVarIntFieldsVersion, write rejects this packet because of its first entry.
SetEntityDataPacket default_entity_data() {
    return SetEntityDataPacket{1, {{EntityDataEntry::Kind::SkinParts, 0x7F}, {EntityDataEntry::Kind::End, 0}}};
}

// The flags byte, then flying speed, then walking speed, identical on every version.
tarn::WriteResult ClientboundPlayerAbilitiesPacket::write(tarn::Buffer& out, ProtocolVersion) const {
    tarn::write_u8(out, flags);
    tarn::write_f32(out, flying_speed);
    tarn::write_f32(out, walking_speed);
    return {};
}

}  // namespace minecraft_packets
