/*
 * Encodes the join-game packet: an i32 entity id, then a body in one of three forms held in a
 * variant. The legacy form has flat fields, the codec form carries raw registry-codec and
 * dimension bytes, and the modern form has a nested spawn-info block. JoinGamePacket::write visits
 * the variant, and each form writer picks fields and encodings by comparing the protocol version
 * with the thresholds above. The builders at the end fill a default CodecLogin or ModernLogin,
 * reusing one dimension identifier as world list, world or dimension name and dimension type.
 */
#include "minecraft_packets/play/join_game.hpp"

#include "position_packing.hpp"

namespace minecraft_packets {
namespace {

using PV = ProtocolVersion;

// Legacy form.
constexpr PV kIntDimensionVersion = PV::V1_9_1;      // the dimension as an int instead of a byte
constexpr PV kNoDifficultyVersion = PV::V1_14;       // the difficulty byte is gone
constexpr PV kViewDistanceVersion = PV::V1_14;       // the view distance follows the level type
constexpr PV kHashedSeedVersion = PV::V1_15;         // hashed seed and the respawn-screen flag
constexpr PV kReducedDebugVersion = PV::V1_8;        // the reduced-debug flag
// Codec form.
constexpr PV kHardcoreFlagVersion = PV::V1_16_2;     // hardcore as its own flag; VarInt max players
constexpr PV kDimensionTypeNameVersion = PV::V1_19;  // the dimension type by name, the death location
constexpr PV kSimulationDistanceVersion = PV::V1_18;
constexpr PV kPortalCooldownVersion = PV::V1_20;
// Modern form.
constexpr PV kDimensionTypeIdVersion = PV::V1_20_5;  // the dimension type by id, secure-chat flag
constexpr PV kSeaLevelVersion = PV::V1_21_2;
constexpr PV kExtraByteVersion = PV::V26_2;
constexpr PV kGameModeIdVersion = PV::V26_3;         // game modes as VarInts, block death location
constexpr PV kNoSeedVersion = PV::V26_4;             // no hashed seed, no debug flag

// Writes a length prefix, then each identifier. A failing length or identifier stops the list
// partway, and JoinGamePacket::write then rolls the buffer back.
tarn::WriteResult write_world_names(tarn::Buffer& out, const std::vector<tarn::Identifier>& names) {
    TARN_TRY(tarn::write_length(out, names.size()));
    for (const auto& name : names) TARN_TRY(tarn::write_identifier(out, name));
    return {};
}

// A presence bool, then the dimension and packed position only when present. The double
// coordinates are truncated toward zero by pack_position, so x = -0.5 packs as 0.
tarn::WriteResult write_death_location(tarn::Buffer& out, const std::optional<DeathLocation>& at) {
    tarn::write_bool(out, at.has_value());
    if (!at) return {};
    TARN_TRY(tarn::write_identifier(out, at->dimension));
    tarn::write_i64(out, detail::pack_position(at->x, at->y, at->z));
    return {};
}

// Same layout, but built from integer block coordinates. The spawn-info writer uses this overload
// from the game-mode-id version on.
tarn::WriteResult write_death_location(tarn::Buffer& out, const std::optional<BlockDeathLocation>& at) {
    tarn::write_bool(out, at.has_value());
    if (!at) return {};
    TARN_TRY(tarn::write_identifier(out, at->dimension));
    tarn::write_i64(out, detail::pack_block_position(at->x, at->y, at->z));
    return {};
}

// A bool, then the VarInt mode only when one is set. Nothing here can fail, so no result is
// returned.
void write_optional_game_mode(tarn::Buffer& out, const std::optional<std::int32_t>& mode) {
    tarn::write_bool(out, mode.has_value());
    if (mode) tarn::write_var_int(out, *mode);
}

// The dimension widens from a byte to an int at 1.9.1, and the difficulty byte exists only below
// 1.14. For example, a 1.8 body is: game mode, i8 dimension, difficulty, max players, level type,
// reduced-debug flag.
tarn::WriteResult write_legacy(tarn::Buffer& out, const LegacyLogin& l, PV p) {
    tarn::write_u8(out, l.game_mode);
    if (p >= kIntDimensionVersion) tarn::write_i32(out, l.legacy_dimension);
    else tarn::write_i8(out, l.legacy_dimension);
    if (p < kNoDifficultyVersion) tarn::write_u8(out, l.difficulty);
    if (p >= kHashedSeedVersion) tarn::write_i64(out, l.hashed_seed);
    tarn::write_u8(out, l.max_players);
    TARN_TRY(tarn::write_display_string(out, l.level_type));
    if (p >= kViewDistanceVersion) tarn::write_var_int(out, l.view_distance);
    if (p >= kReducedDebugVersion) tarn::write_bool(out, l.reduced_debug_info);
    if (p >= kHashedSeedVersion) tarn::write_bool(out, l.enable_respawn_screen);
    return {};
}

// The codec-form dimension is written in three ways: by type name from 1.19, as raw NBT bytes from
// 1.16.2 up to 1.19, and as an identifier on 1.16 and 1.16.1.
tarn::WriteResult write_codec(tarn::Buffer& out, const CodecLogin& c, PV p) {
    if (p >= kHardcoreFlagVersion) tarn::write_bool(out, c.hardcore);
    tarn::write_u8(out, c.game_mode);
    tarn::write_i8(out, c.previous_game_mode);
    TARN_TRY(write_world_names(out, c.world_names));
    // The codec bytes have no length prefix and are skipped entirely when absent, so the caller
    // must supply them for versions that expect them.
    if (c.dimension_codec) tarn::write_bytes(out, *c.dimension_codec);
    if (p >= kDimensionTypeNameVersion) {
        TARN_TRY(tarn::write_identifier(out, c.dimension_type));
    } else if (p >= kHardcoreFlagVersion) {
        if (c.dimension_nbt) tarn::write_bytes(out, *c.dimension_nbt);
    } else {
        TARN_TRY(tarn::write_identifier(out, c.dimension));
    }
    TARN_TRY(tarn::write_identifier(out, c.world_name));
    tarn::write_i64(out, c.hashed_seed);
    // 1.16 and 1.16.1 read the player limit as an unsigned byte.
    if (p >= kHardcoreFlagVersion) tarn::write_var_int(out, c.max_players);
    else tarn::write_u8(out, static_cast<std::uint8_t>(c.max_players));
    tarn::write_var_int(out, c.view_distance);
    if (p >= kSimulationDistanceVersion) tarn::write_var_int(out, c.simulation_distance);
    tarn::write_bool(out, c.reduced_debug_info);
    tarn::write_bool(out, c.enable_respawn_screen);
    tarn::write_bool(out, c.is_debug);
    tarn::write_bool(out, c.is_flat);
    // The death location appears only from 1.19, using the overload with double coordinates.
    if (p >= kDimensionTypeNameVersion) TARN_TRY(write_death_location(out, c.death_location));
    if (p >= kPortalCooldownVersion) tarn::write_var_int(out, c.portal_cooldown);
    return {};
}

// The dimension type switches from an identifier to a VarInt id at 1.20.5. From the game-mode-id
// version, game modes become VarInts with an optional previous mode and the death location uses
// block coordinates. From the no-seed version, the seed and debug flag are also dropped. Both
// branches end with the portal cooldown, plus the sea level from 1.21.2.
tarn::WriteResult write_spawn_info(tarn::Buffer& out, const SpawnInfo& s, PV p) {
    if (p >= kDimensionTypeIdVersion) tarn::write_var_int(out, s.dimension_type_id);
    else TARN_TRY(tarn::write_identifier(out, s.dimension_type));
    TARN_TRY(tarn::write_identifier(out, s.dimension_name));
    if (p < kGameModeIdVersion) {
        tarn::write_i64(out, s.hashed_seed);
        tarn::write_u8(out, s.game_mode);
        tarn::write_i8(out, s.previous_game_mode);
        tarn::write_bool(out, s.is_debug);
        tarn::write_bool(out, s.is_flat);
        TARN_TRY(write_death_location(out, s.death_location));
    } else {
        if (p < kNoSeedVersion) tarn::write_i64(out, s.hashed_seed);
        tarn::write_var_int(out, s.game_mode_id);
        write_optional_game_mode(out, s.previous_game_mode_opt);
        if (p < kNoSeedVersion) tarn::write_bool(out, s.is_debug);
        tarn::write_bool(out, s.is_flat);
        TARN_TRY(write_death_location(out, s.death_location_block));
    }
    tarn::write_var_int(out, s.portal_cooldown);
    if (p >= kSeaLevelVersion) tarn::write_var_int(out, s.sea_level);
    return {};
}

// The shared fields come first, then spawn info. After that come the extra byte from 26.2 and,
// last, the secure-chat flag from 1.20.5.
tarn::WriteResult write_modern(tarn::Buffer& out, const ModernLogin& m, PV p) {
    tarn::write_bool(out, m.hardcore);
    TARN_TRY(write_world_names(out, m.world_names));
    tarn::write_var_int(out, m.max_players);
    tarn::write_var_int(out, m.view_distance);
    tarn::write_var_int(out, m.simulation_distance);
    tarn::write_bool(out, m.reduced_debug_info);
    tarn::write_bool(out, m.enable_respawn_screen);
    tarn::write_bool(out, m.do_limited_crafting);
    TARN_TRY(write_spawn_info(out, m.spawn_info, p));
    if (p >= kExtraByteVersion) tarn::write_u8(out, m.extra_byte);
    if (p >= kDimensionTypeIdVersion) tarn::write_bool(out, m.enforces_secure_chat);
    return {};
}

}  // namespace

// The buffer size is recorded before the entity id so that a failure anywhere in the body can also
// remove the id.
tarn::WriteResult JoinGamePacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    // A failed field leaves the buffer as it was.
    const std::size_t start = out.size();
    tarn::write_i32(out, entity_id);
    auto r = std::visit(
        [&](const auto& f) -> tarn::WriteResult {
            using F = std::decay_t<decltype(f)>;
            // if constexpr selects a writer per alternative at compile time; any alternative that
            // is neither LegacyLogin nor CodecLogin goes to write_modern.
            if constexpr (std::is_same_v<F, LegacyLogin>) return write_legacy(out, f, p);
            else if constexpr (std::is_same_v<F, CodecLogin>) return write_codec(out, f, p);
            else return write_modern(out, f, p);
        },
        form);
    // Truncating to the starting size discards the entity id and any partial body, so the caller
    // sees the buffer unchanged on error.
    if (!r) out.resize(start);
    return r;
}

// Only 0 and 1 are named; every other value, such as -1 or 5, maps to the_nether.
tarn::Identifier dimension_identifier(std::int8_t legacy_dimension) {
    switch (legacy_dimension) {
        case 0: return tarn::minecraft_identifier("overworld");
        case 1: return tarn::minecraft_identifier("the_end");
        default: return tarn::minecraft_identifier("the_nether");
    }
}

CodecLogin login_packet_default() { return CodecLogin{}; }

// With dimension 0, the world list, dimension type and world name all become overworld. The two
// byte spans are stored in the optional fields that write_codec emits verbatim.
JoinGamePacket login_packet_with_dimension_nbt(std::int8_t legacy_dimension,
                                               std::span<const std::uint8_t> dimension_codec,
                                               std::span<const std::uint8_t> dimension_nbt) {
    CodecLogin c = login_packet_default();
    const auto id = dimension_identifier(legacy_dimension);
    c.world_names = {id};
    c.dimension_type = id;
    c.world_name = id;
    c.dimension_codec = dimension_codec;
    c.dimension_nbt = dimension_nbt;
    return JoinGamePacket{1, std::move(c)};
}

SpawnInfo default_spawn_info() { return SpawnInfo{}; }

ModernLogin modern_login_default() { return ModernLogin{}; }

// Modern-form counterpart. dimension_type_id keeps its default value, so versions from 1.20.5,
// which send that id, need login_packet_with_dimension_data instead.
JoinGamePacket login_packet_with_dimension_name(std::int8_t legacy_dimension) {
    ModernLogin m = modern_login_default();
    const auto id = dimension_identifier(legacy_dimension);
    m.world_names = {id};
    m.spawn_info.dimension_type = id;
    m.spawn_info.dimension_name = id;
    return JoinGamePacket{1, std::move(m)};
}

JoinGamePacket login_packet_with_dimension_data(std::int8_t legacy_dimension, std::int32_t dimension_type_id) {
    // std::get cannot throw here, because login_packet_with_dimension_name always builds a
    // ModernLogin.
    JoinGamePacket packet = login_packet_with_dimension_name(legacy_dimension);
    std::get<ModernLogin>(packet.form).spawn_info.dimension_type_id = dimension_type_id;
    return packet;
}

}  // namespace minecraft_packets
