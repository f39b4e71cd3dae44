#pragma once
// The join game packet: the first packet of the world, in one of three forms by era.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "tarn_binutils/identifier.hpp"
#include "tarn_binutils/writers.hpp"

namespace minecraft_packets {

// Game-mode numbers.
inline constexpr std::uint8_t kSurvival = 0;
inline constexpr std::uint8_t kCreative = 1;
inline constexpr std::uint8_t kAdventure = 2;
inline constexpr std::uint8_t kSpectator = 3;

// Where the player died, with the position as doubles (written before 26.3).
struct DeathLocation {
    tarn::Identifier dimension;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    friend bool operator==(const DeathLocation&, const DeathLocation&) = default;
};

// Where the player died, with the block position (written from 26.3).
struct BlockDeathLocation {
    tarn::Identifier dimension;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    friend bool operator==(const BlockDeathLocation&, const BlockDeathLocation&) = default;
};

// 1.7.2 to 1.15.2: a numeric dimension and a level type.
struct LegacyLogin {
    std::string level_type = "default";
    std::int64_t hashed_seed = 0;
    std::int32_t view_distance = 10;
    bool reduced_debug_info = false;
    bool enable_respawn_screen = true;
    std::uint8_t game_mode = 0;  // hardcore adds 8
    std::int8_t legacy_dimension = 0;
    std::uint8_t difficulty = 0;
    std::uint8_t max_players = 1;
    friend bool operator==(const LegacyLogin&, const LegacyLogin&) = default;
};

// 1.16 to 1.20.1: world names, the registry codec and the dimension. The documents are views of
// the shared registry data (already in network NBT) and are written as they are.
struct CodecLogin {
    std::optional<DeathLocation> death_location;
    std::vector<tarn::Identifier> world_names{tarn::minecraft_identifier("overworld")};
    tarn::Identifier dimension_type = tarn::minecraft_identifier("overworld");  // from 1.19
    tarn::Identifier dimension = tarn::minecraft_identifier("overworld");       // 1.16 and 1.16.1
    tarn::Identifier world_name = tarn::minecraft_identifier("overworld");
    std::optional<std::span<const std::uint8_t>> dimension_codec;
    std::optional<std::span<const std::uint8_t>> dimension_nbt;  // 1.16.2 to 1.18.2
    std::int64_t hashed_seed = 0;
    std::int32_t max_players = 1;  // an unsigned byte for 1.16 and 1.16.1
    std::int32_t view_distance = 10;
    std::int32_t simulation_distance = 10;
    std::int32_t portal_cooldown = 0;
    bool hardcore = false;
    bool reduced_debug_info = false;
    bool enable_respawn_screen = true;
    bool is_debug = false;
    bool is_flat = true;
    std::uint8_t game_mode = kSpectator;
    std::int8_t previous_game_mode = -1;
};

// The spawn information of the modern form. Game mode and death location exist twice: the byte
// and floating-point forms before 26.3, the VarInt and block forms from 26.3.
struct SpawnInfo {
    std::optional<DeathLocation> death_location;
    tarn::Identifier dimension_type = tarn::minecraft_identifier("overworld");  // before 1.20.5
    tarn::Identifier dimension_name = tarn::minecraft_identifier("overworld");
    std::optional<BlockDeathLocation> death_location_block;
    std::optional<std::int32_t> previous_game_mode_opt;
    std::int64_t hashed_seed = 0;
    std::int32_t dimension_type_id = 0;  // from 1.20.5
    std::int32_t game_mode_id = kSpectator;
    std::int32_t portal_cooldown = 0;
    std::int32_t sea_level = 63;  // from 1.21.2
    bool is_debug = false;
    bool is_flat = true;
    std::uint8_t game_mode = kSpectator;
    std::int8_t previous_game_mode = -1;
    friend bool operator==(const SpawnInfo&, const SpawnInfo&) = default;
};

// 1.20.2 and later.
struct ModernLogin {
    SpawnInfo spawn_info;
    std::vector<tarn::Identifier> world_names{tarn::minecraft_identifier("overworld")};
    std::int32_t max_players = 1;
    std::int32_t view_distance = 10;
    std::int32_t simulation_distance = 10;
    bool hardcore = false;
    bool reduced_debug_info = false;
    bool enable_respawn_screen = true;
    bool do_limited_crafting = false;
    std::uint8_t extra_byte = 0;  // from 26.2
    bool enforces_secure_chat = true;  // from 1.20.5
    friend bool operator==(const ModernLogin&, const ModernLogin&) = default;
};

struct JoinGamePacket {
    static constexpr PacketKind kind = PacketKind::JoinGame;

    std::int32_t entity_id = 1;
    std::variant<LegacyLogin, CodecLogin, ModernLogin> form;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// The dimension's identifier from its legacy number: 0 the overworld, 1 the end, else the nether.
tarn::Identifier dimension_identifier(std::int8_t legacy_dimension);

// The codec form with its defaults.
CodecLogin login_packet_default();
// The codec form of 1.16.2 to 1.18.2 for a dimension, carrying the two documents.
JoinGamePacket login_packet_with_dimension_nbt(std::int8_t legacy_dimension,
                                               std::span<const std::uint8_t> dimension_codec,
                                               std::span<const std::uint8_t> dimension_nbt);
SpawnInfo default_spawn_info();
ModernLogin modern_login_default();
// The modern form for a dimension named by its identifier (1.20.2, 1.20.3).
JoinGamePacket login_packet_with_dimension_name(std::int8_t legacy_dimension);
// The modern form for a dimension with its registry id (1.20.5 on).
JoinGamePacket login_packet_with_dimension_data(std::int8_t legacy_dimension, std::int32_t dimension_type_id);

}  // namespace minecraft_packets
