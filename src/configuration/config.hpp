#pragma once
// The server configuration: one record read once at start-up from a TOML file, with the
// environment placeholders of the file replaced first. A missing or blank file is replaced by
// the default file and the default record is used.
//
// The record is plain data: every field has its default as its initialiser, so `Config{}` is
// the default record. Tables that the file may write in two forms are variants; the helpers at
// the end tell which form is active.

#include "configuration/config_error.hpp"

#include <tarn_binutils/result.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellorin::configuration {

// ---- forwarding --------------------------------------------------------------------------

struct ModernForwardingConfig {
    bool enabled = false;
    std::string secret;  // HMAC-SHA256 key shared with the proxy; never log it
    friend bool operator==(const ModernForwardingConfig&, const ModernForwardingConfig&) = default;
};

struct BungeeCordForwardingConfig {
    bool enabled = false;
    bool bungee_guard = false;
    std::vector<std::string> tokens;  // never log them
    friend bool operator==(const BungeeCordForwardingConfig&, const BungeeCordForwardingConfig&) = default;
};

// The form with the two sub-tables `velocity` and `bungee_cord`.
struct StructuredForwarding {
    ModernForwardingConfig velocity;
    BungeeCordForwardingConfig bungee_cord;
    friend bool operator==(const StructuredForwarding&, const StructuredForwarding&) = default;
};

enum class ForwardingMethod : std::uint8_t { None, Legacy, BungeeGuard, Modern };

// The form chosen by `method`; `tokens` is used only by BungeeGuard, `secret` only by Modern.
struct TaggedForwarding {
    ForwardingMethod method = ForwardingMethod::None;
    std::vector<std::string> tokens;
    std::string secret;
    friend bool operator==(const TaggedForwarding&, const TaggedForwarding&) = default;
};

using ForwardingConfig = std::variant<StructuredForwarding, TaggedForwarding>;

// The one forwarding mode that either form stands for. Values the mode does not use are dropped.
struct ForwardingMode {
    ForwardingMethod method = ForwardingMethod::None;
    std::vector<std::string> tokens;  // BungeeGuard only
    std::string secret;               // Modern only
    friend bool operator==(const ForwardingMode&, const ForwardingMode&) = default;
};
ForwardingMode forwarding_mode(const ForwardingConfig& forwarding);

// ---- floodgate ---------------------------------------------------------------------------

struct EnabledFloodgateConfig {
    bool enabled = true;
    std::string key_file = "key.pem";
    std::string username_prefix = ".";
    bool replace_spaces = true;
    bool education = false;
    std::string education_username_prefix = "+";
    bool education_uuid_legacy = false;
    friend bool operator==(const EnabledFloodgateConfig&, const EnabledFloodgateConfig&) = default;
};

struct DisabledFloodgateConfig {
    bool enabled = false;
    friend bool operator==(const DisabledFloodgateConfig&, const DisabledFloodgateConfig&) = default;
};

using FloodgateConfig = std::variant<EnabledFloodgateConfig, DisabledFloodgateConfig>;

EnabledFloodgateConfig default_floodgate_config();

// ---- world -------------------------------------------------------------------------------

enum class Dimension : std::uint8_t { Overworld, Nether, End };
std::int8_t legacy_dimension_id(Dimension dimension);        // 0, -1, 1
std::string_view dimension_identifier(Dimension dimension);  // "minecraft:overworld", ...

struct TimeConfig {
    enum class Kind : std::uint8_t { Day, Noon, Night, Midnight, Ticks };
    Kind kind = Kind::Day;
    std::int64_t ticks = 0;  // only for Kind::Ticks

    // The world time at start-up: 1000, 6000, 13000, 18000 or the tick count.
    std::int64_t world_ticks() const;
    friend bool operator==(const TimeConfig&, const TimeConfig&) = default;
};

struct ExperimentalWorldConfig {
    std::int32_t view_distance = 2;
    std::string schematic_file;  // empty: no world file is read
    bool lock_time = false;
    friend bool operator==(const ExperimentalWorldConfig&, const ExperimentalWorldConfig&) = default;
};

struct EnabledBoundariesConfig {
    bool enabled = true;
    std::int32_t min_y = -64;
    std::string teleport_message = "<red>You have reached the bottom of the world.</red>";
    friend bool operator==(const EnabledBoundariesConfig&, const EnabledBoundariesConfig&) = default;
};

struct DisabledBoundariesConfig {
    bool enabled = false;
    friend bool operator==(const DisabledBoundariesConfig&, const DisabledBoundariesConfig&) = default;
};

using BoundariesConfig = std::variant<EnabledBoundariesConfig, DisabledBoundariesConfig>;

struct WorldConfig {
    std::array<double, 3> spawn_position{0.0, 320.0, 0.0};  // always finite
    std::array<float, 2> spawn_rotation{0.0f, 0.0f};        // yaw, pitch; always finite
    Dimension dimension = Dimension::End;
    TimeConfig time{};
    ExperimentalWorldConfig experimental{};
    BoundariesConfig boundaries{EnabledBoundariesConfig{}};
    friend bool operator==(const WorldConfig&, const WorldConfig&) = default;
};

// ---- server list, connection, compression ------------------------------------------------

struct ServerListConfig {
    bool reply_to_status = true;
    std::uint32_t max_players = 20;
    std::string message_of_the_day = "A Vellorin Server";
    bool show_online_player_count = true;
    std::string server_icon = "server-icon.png";
    friend bool operator==(const ServerListConfig&, const ServerListConfig&) = default;
};

// Bounds of `keep_alive_interval_seconds` enforced at load: a period of 0 would spin, and more
// than a day overflows timer arithmetic.
inline constexpr std::uint64_t min_keep_alive_interval_seconds = 1;
inline constexpr std::uint64_t max_keep_alive_interval_seconds = 86400;

struct ConnectionConfig {
    std::uint64_t keep_alive_interval_seconds = 15;
    bool allow_unsupported_versions = false;
    friend bool operator==(const ConnectionConfig&, const ConnectionConfig&) = default;
};

struct CompressionConfig {
    std::int32_t threshold = -1;  // negative: compression off
    std::uint32_t level = 6;      // above 9 acts as 9
    friend bool operator==(const CompressionConfig&, const CompressionConfig&) = default;
};

// ---- tab list, fly, commands -------------------------------------------------------------

struct EnabledTabListMode {
    bool enabled = true;
    std::string header = "<bold>Welcome to Vellorin</bold>";
    std::string footer = "<green>Enjoy your stay!</green>";
    friend bool operator==(const EnabledTabListMode&, const EnabledTabListMode&) = default;
};

struct DisabledTabListMode {
    bool enabled = false;
    friend bool operator==(const DisabledTabListMode&, const DisabledTabListMode&) = default;
};

using TabListMode = std::variant<EnabledTabListMode, DisabledTabListMode>;

struct TabListConfig {
    TabListMode mode{EnabledTabListMode{}};
    bool player_listed = true;
    friend bool operator==(const TabListConfig&, const TabListConfig&) = default;
};

struct FlyConfig {
    bool allow_flight = false;
    bool flying = false;
    float flying_speed = 0.05f;
    friend bool operator==(const FlyConfig&, const FlyConfig&) = default;
};

// Command names as players type them, without the slash. An empty name switches its command off.
struct CommandsConfig {
    std::string spawn = "spawn";
    std::string fly = "fly";
    std::string fly_speed = "flyspeed";
    std::string transfer = "transfer";
    friend bool operator==(const CommandsConfig&, const CommandsConfig&) = default;
};

// ---- boss bar, title ---------------------------------------------------------------------

// The value is the index the boss-bar packet carries.
enum class BossBarColor : std::uint8_t { Pink, Blue, Red, Green, Yellow, Purple, White };

// The value is the index the boss-bar packet carries; `division_notches` gives the count.
enum class BossBarDivision : std::uint8_t { None, Notches6, Notches10, Notches12, Notches20 };
int division_notches(BossBarDivision division);  // 0, 6, 10, 12, 20

struct EnabledBossBarConfig {
    bool enabled = true;
    std::string title = "<bold>Welcome to Vellorin!</bold>";
    float health = 1.0f;  // start-up clamps it to 0.0..1.0
    BossBarColor color = BossBarColor::Pink;
    BossBarDivision division = BossBarDivision::None;
    friend bool operator==(const EnabledBossBarConfig&, const EnabledBossBarConfig&) = default;
};

struct DisabledBossBarConfig {
    bool enabled = false;
    friend bool operator==(const DisabledBossBarConfig&, const DisabledBossBarConfig&) = default;
};

using BossBarConfig = std::variant<EnabledBossBarConfig, DisabledBossBarConfig>;

struct EnabledTitleConfig {
    bool enabled = true;
    std::string title = "<bold>Welcome!</bold>";
    std::string subtitle = "Enjoy your stay";
    std::int32_t fade_in = 10;
    std::int32_t stay = 70;
    std::int32_t fade_out = 20;
    friend bool operator==(const EnabledTitleConfig&, const EnabledTitleConfig&) = default;
};

struct DisabledTitleConfig {
    bool enabled = false;
    friend bool operator==(const DisabledTitleConfig&, const DisabledTitleConfig&) = default;
};

using TitleConfig = std::variant<EnabledTitleConfig, DisabledTitleConfig>;

// ---- the record --------------------------------------------------------------------------

enum class GameMode : std::uint8_t { Survival = 0, Creative = 1, Adventure = 2, Spectator = 3 };

struct Config {
    std::string bind = "0.0.0.0:25565";
    ForwardingConfig forwarding{TaggedForwarding{}};
    FloodgateConfig floodgate{DisabledFloodgateConfig{}};
    WorldConfig world{};
    ServerListConfig server_list{};
    ConnectionConfig connection{};
    std::string welcome_message = "Welcome to Vellorin!";
    std::string action_bar = "Welcome to Vellorin!";
    GameMode default_game_mode = GameMode::Spectator;
    bool hardcore = false;
    CompressionConfig compression{};
    TabListConfig tab_list{};
    bool fetch_player_skins = false;
    bool reduced_debug_info = false;
    FlyConfig fly{};
    bool accept_transfers = false;
    // Off by default, but holding the values of the enabled form (the default file writes them).
    BossBarConfig boss_bar{EnabledBossBarConfig{.enabled = false}};
    TitleConfig title{EnabledTitleConfig{.enabled = false}};
    CommandsConfig commands{};
    friend bool operator==(const Config&, const Config&) = default;
};

Config default_config();

// ---- which form is active ----------------------------------------------------------------
// Each returns the enabled form when the table is switched on (its form is the enabled one and
// `enabled` is true), else null.

const EnabledFloodgateConfig* enabled_floodgate(const FloodgateConfig& floodgate);
const EnabledBoundariesConfig* enabled_boundaries(const BoundariesConfig& boundaries);
const EnabledTabListMode* enabled_tab_list(const TabListMode& mode);
const EnabledBossBarConfig* enabled_boss_bar(const BossBarConfig& boss_bar);
const EnabledTitleConfig* enabled_title(const TitleConfig& title);

// ---- loading -----------------------------------------------------------------------------

// Loads the configuration file at `path`. A missing file (its missing parent directories are
// created) or one that is empty or only white space is replaced by the default file, and the
// default record is returned. Otherwise the environment placeholders are replaced, the text is
// parsed as TOML and read into the record.
tarn::Result<Config, ConfigError> load_configuration(const std::filesystem::path& path);

// Parses a TOML document (placeholders already replaced) and reads it into the record.
tarn::Result<Config, ConfigError> parse_configuration(std::string_view toml_text);

// Writes the default file to `path` (creating or truncating it) and returns the default record.
tarn::Result<Config, ConfigError> save_default_configuration(const std::filesystem::path& path);

// The exact text of the default file.
std::string_view default_configuration_text();

}  // namespace vellorin::configuration
