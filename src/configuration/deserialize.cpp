/*
 * Maps a parsed TOML table onto the Config record, one Field per key: each Field pairs a key name
 * with a reader that checks the node and stores the result into a place in the record being built.
 * deserialize_config starts from default_config() and hands its field list to read_struct. Nested
 * tables get their own field lists, built over the matching sub-record. Sections that have an
 * enabled and a disabled shape go through read_switchable, which tries the enabled form first.
 * Forwarding is tried as the structured shape, then as the tagged shape, and the result is then
 * checked for an empty secret or token. Readers capture their targets by reference, so each Field
 * array must not outlive the record it writes into.
 */
#include "configuration/deserialize.hpp"

#include <cmath>

#include "tarn_binutils/log.hpp"

namespace vellorin::configuration::detail {

namespace {

using Fields = std::span<const Field>;

// Index order in each name table is the enum's order: name_field casts the matched index straight
// to the enum, so moving an entry changes which value a name means.
constexpr std::string_view game_mode_names[] = {"survival", "creative", "adventure", "spectator"};
constexpr std::string_view dimension_names[] = {"overworld", "nether", "end"};
// Seven colour names; as above, a name's position is the value it becomes.
constexpr std::string_view boss_bar_color_names[] = {"pink", "blue", "red", "green", "yellow", "purple", "white"};
// Pairs per method, in the order of ForwardingMethod.
constexpr std::string_view forwarding_method_names[] = {"NONE",         "none",         "LEGACY", "legacy",
                                                        "BUNGEE_GUARD", "bungee_guard", "MODERN", "modern"};

// ---- field readers that store into a place -------------------------------------------------

Field string_field(std::string_view name, std::string& out, std::string_view expected = "a string") {
    // `out` is captured by reference, so the target string must still be alive when the Field is
    // used; `expected` is a view captured by value, so the text it refers to must outlive the
    // Field too.
    return {name, [&out, expected](const toml::node& v) -> ReadStatus {
                // TARN_TRY hands a failed read back as this field's status, so `out` is assigned
                // only after a successful read.
                out = TARN_TRY(read_string(v, expected));
                return {};
            }};
}

// Reads exactly like a string field; only the expected description given to read_string differs.
Field path_field(std::string_view name, std::string& out) { return string_field(name, out, "path string"); }

Field bool_field(std::string_view name, bool& out) {
    return {name, [&out](const toml::node& v) -> ReadStatus {
                out = TARN_TRY(read_bool(v));
                return {};
            }};
}

// `width` names the integer type for read_int, such as "i32" or "u8", alongside the C++ type T.
template <std::integral T>
Field int_field(std::string_view name, T& out, std::string_view width) {
    return {name, [&out, width](const toml::node& v) -> ReadStatus {
                out = TARN_TRY(read_int<T>(v, width));
                return {};
            }};
}

Field f32_field(std::string_view name, float& out) {
    return {name, [&out](const toml::node& v) -> ReadStatus {
                out = TARN_TRY(read_f32(v));
                return {};
            }};
}

// The `enabled` key is checked by read_enabled rather than stored; every caller in this file
// passes true for `required`.
Field enabled_field(bool required) {
    return {"enabled", [required](const toml::node& v) { return read_enabled(v, required); }};
}

// `names` is captured by reference and must have static lifetime, as the name tables above do;
// `out` receives the matched index cast to E.
template <class E, std::size_t N>
Field name_field(std::string_view name, E& out, const std::string_view (&names)[N], std::string_view non_text) {
    return {name, [&out, &names, non_text](const toml::node& v) -> ReadStatus {
                out = static_cast<E>(TARN_TRY(read_name(v, names, non_text)));
                return {};
            }};
}

// ---- switchable tables ---------------------------------------------------------------------

enum class Form : std::uint8_t { Enabled, Disabled, Neither };

// Tries the enabled form (its fields include `enabled`, unknown keys rejected), then the
// disabled form. The enabled form's fields write into the caller's record, which the caller
// discards unless Form::Enabled comes back.
Form read_switchable(const toml::node& value, Fields enabled_fields, AbsentKeys enabled_absent) {
    // A non-table fits neither form; the caller builds the untagged failure.
    const auto* table = value.as_table();
    if (table == nullptr) return Form::Neither;
    // Entries are gathered once, in file order, and shared by both attempts, so the disabled form
    // sees the same keys the enabled form was given.
    const std::vector<Entry> entries = entries_in_file_order(*table);
    // Because unknown keys are rejected here, a table in the disabled shape fails this attempt and
    // falls through. A failed attempt may have written some fields into the caller's record
    // already.
    if (read_entries(entries, position_of(value), enabled_fields, UnknownKeys::Reject, enabled_absent))
        return Form::Enabled;
    if (read_disabled_form(entries, position_of(value))) return Form::Disabled;
    return Form::Neither;
}

// ---- forwarding ----------------------------------------------------------------------------

bool read_structured_forwarding(const toml::node& value, StructuredForwarding& out) {
    // Both sub-tables require every key and ignore unknown ones. Writes land in `out` even when a
    // later key fails, which is why read_forwarding passes a fresh local.
    const Field velocity[] = {bool_field("enabled", out.velocity.enabled), string_field("secret", out.velocity.secret)};
    const Field bungee_cord[] = {
        bool_field("enabled", out.bungee_cord.enabled),
        bool_field("bungee_guard", out.bungee_cord.bungee_guard),
        {"tokens",
         [&out](const toml::node& v) -> ReadStatus {
             // The whole list replaces any earlier tokens rather than appending to them.
             out.bungee_cord.tokens = TARN_TRY(read_string_list(v));
             return {};
         }},
    };
    // The outer table also requires both `velocity` and `bungee_cord`. A table in the tagged
    // shape, keyed by `method`, lacks them, fails here and is then tried by
    // read_tagged_forwarding.
    const Field fields[] = {
        {"velocity",
         [&](const toml::node& v) {
             return read_struct(v, "ModernForwardingConfig", velocity, UnknownKeys::Ignore, AbsentKeys::Required);
         }},
        {"bungee_cord",
         [&](const toml::node& v) {
             return read_struct(v, "BungeeCordForwardingConfig", bungee_cord, UnknownKeys::Ignore,
                                AbsentKeys::Required);
         }},
    };
    // Only success matters here; the failure message is dropped, because read_forwarding reports a
    // single untagged failure when both shapes fail.
    return read_struct(value, "StructuredForwarding", fields, UnknownKeys::Ignore, AbsentKeys::Required).has_value();
}

// Reads the tagged shape by hand. Only `method` and the one key that method needs are looked at,
// other keys are ignored, and any problem just returns false.
bool read_tagged_forwarding(const toml::node& value, TaggedForwarding& out) {
    const auto* table = value.as_table();
    if (table == nullptr) return false;
    const toml::node* method = table->get("method");
    if (method == nullptr) return false;
    // Each method name is accepted in its upper-case or lower-case spelling; anything else, or a
    // non-string, gives no index.
    const auto index = read_name(*method, forwarding_method_names, "variant identifier");
    if (!index) return false;
    // Names come in pairs, so halving the index gives the method: "bungee_guard" sits at index 5,
    // and 5 / 2 = 2, the third method.
    out.method = static_cast<ForwardingMethod>(*index / 2);
    // BungeeGuard needs `tokens` and Modern needs `secret`; the other methods need no further key.
    if (out.method == ForwardingMethod::BungeeGuard) {
        const toml::node* tokens = table->get("tokens");
        if (tokens == nullptr) return false;
        auto list = read_string_list(*tokens);
        if (!list) return false;
        out.tokens = std::move(*list);
    } else if (out.method == ForwardingMethod::Modern) {
        const toml::node* secret = table->get("secret");
        if (secret == nullptr) return false;
        auto text = read_string(*secret);
        if (!text) return false;
        out.secret = std::move(*text);
    }
    return true;
}

// Refuses forwarding settings that would let anyone forge a forwarded identity. The messages
// never show a secret or token.
ReadStatus check_forwarding(const toml::node& value, const ForwardingConfig& config) {
    // forwarding_mode flattens either shape into one method with its secret and tokens, so the
    // checks below need not care which shape was read.
    const ForwardingMode mode = forwarding_mode(config);
    const bool structured = std::holds_alternative<StructuredForwarding>(config);
    const toml::node_view<const toml::node> table(value);
    if (mode.method == ForwardingMethod::Modern && mode.secret.empty()) {
        // The failure points at the secret node when it can be found in the shape that was read;
        // otherwise it points at the whole forwarding table.
        const toml::node* secret = structured ? table["velocity"]["secret"].node() : table["secret"].node();
        return tarn::unexpected(failure(secret ? *secret : value,
                                        "the Velocity forwarding secret must not be empty: every forwarded "
                                        "identity could be forged"));
    }
    if (mode.method == ForwardingMethod::BungeeGuard) {
        const toml::array* tokens =
            (structured ? table["bungee_cord"]["tokens"] : table["tokens"]).as_array();
        // Only the first empty token is reported. Its index picks the same element from the TOML
        // array, so tokens = ["a", ""] points at element 1.
        for (std::size_t i = 0; i < mode.tokens.size(); ++i) {
            if (!mode.tokens[i].empty()) continue;
            const toml::node* token = tokens && i < tokens->size() ? tokens->get(i) : nullptr;
            return tarn::unexpected(failure(token ? *token : value,
                                            "a BungeeGuard token must not be empty: every forwarded identity "
                                            "could be forged"));
        }
    }
    return {};
}

ReadResult<ForwardingConfig> read_forwarding(const toml::node& value) {
    ForwardingConfig config;
    // The structured shape wins: a table with `velocity`, `bungee_cord` and also `method` is read
    // as structured.
    if (StructuredForwarding structured; read_structured_forwarding(value, structured)) {
        config = std::move(structured);
    } else if (TaggedForwarding tagged; read_tagged_forwarding(value, tagged)) {
        config = std::move(tagged);
    } else {
        return tarn::unexpected(untagged_failure(value, "ForwardingConfig"));
    }
    // The check runs on the original node after a shape was read, so a failure can point at the
    // offending key.
    TARN_TRY(check_forwarding(value, config));
    return config;
}

// ---- floodgate -----------------------------------------------------------------------------

ReadResult<FloodgateConfig> read_floodgate(const toml::node& value) {
    // Starts from the default floodgate values and reads with AbsentKeys::Default, so keys left
    // out keep those defaults. The other switchable sections in this file start from a
    // default-constructed record and require every key.
    EnabledFloodgateConfig enabled = default_floodgate_config();
    const Field fields[] = {
        enabled_field(true),
        path_field("key_file", enabled.key_file),
        string_field("username_prefix", enabled.username_prefix),
        bool_field("replace_spaces", enabled.replace_spaces),
        bool_field("education", enabled.education),
        string_field("education_username_prefix", enabled.education_username_prefix),
        bool_field("education_uuid_legacy", enabled.education_uuid_legacy),
    };
    switch (read_switchable(value, fields, AbsentKeys::Default)) {
        case Form::Enabled: return FloodgateConfig{std::move(enabled)};
        case Form::Disabled: return FloodgateConfig{DisabledFloodgateConfig{}};
        case Form::Neither: break;
    }
    return tarn::unexpected(untagged_failure(value, "FloodgateConfig"));
}

// ---- world ---------------------------------------------------------------------------------

// A fixed-size tuple of numbers; elements past the size are not read. Non-finite values are
// refused: they would pass every check and then break each join.
template <class T, std::size_t N>
ReadStatus read_number_tuple(const toml::node& value, std::array<T, N>& out, ReadResult<T> (*read)(const toml::node&),
                             std::string_view finite_expected) {
    // Used by both the type failure and the length failure, for example "a tuple of size 3".
    const std::string size = "a tuple of size " + std::to_string(N);
    const auto* array = value.as_array();
    if (array == nullptr) return tarn::unexpected(invalid_type(value, size));
    for (std::size_t i = 0; i < N; ++i) {
        // A short array is reported with the index reached: two elements for N = 3 fail at i = 2
        // with "invalid length 2, expected a tuple of size 3". Elements past N are never looked
        // at.
        if (i >= array->size())
            return tarn::unexpected(failure(value, "invalid length " + std::to_string(i) + ", expected " + size));
        const toml::node& element = *array->get(i);
        // Elements are stored as they pass, so a failure partway through leaves the earlier
        // elements changed.
        out[i] = TARN_TRY(read(element));
        // NaN and the infinities are refused at the element's own position, using the caller's
        // wording.
        if (!std::isfinite(out[i])) return tarn::unexpected(invalid_value(element, finite_expected));
    }
    return {};
}

ReadResult<TimeConfig> read_time(const toml::node& value) {
    if (const auto* s = value.as_string()) {
        // Only ASCII letters can lower-case to the names, so ASCII lower-casing decides alike.
        std::string lower = s->get();
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Each named time carries 0 ticks; Ticks comes only from an integer.
        static constexpr std::pair<std::string_view, TimeConfig::Kind> names[] = {
            {"day", TimeConfig::Kind::Day},
            {"noon", TimeConfig::Kind::Noon},
            {"night", TimeConfig::Kind::Night},
            {"midnight", TimeConfig::Kind::Midnight},
        };
        // Matching is exact after lower-casing, so "Noon" and "NOON" both read as noon, but "
        // noon" with a leading space does not.
        for (const auto& [name, kind] : names)
            if (lower == name) return TimeConfig{kind, 0};
        // The user's text is escaped before it is put into the message.
        return tarn::unexpected(failure(value, "Invalid time config: " + tarn::log::escape(s->get())));
    }
    // Any integer is taken as a tick count, negative ones included; no range is checked here.
    if (const auto* i = value.as_integer()) return TimeConfig{TimeConfig::Kind::Ticks, i->get()};
    // A value that is neither a string nor an integer is reported as an untagged failure.
    return tarn::unexpected(untagged_failure(value, "TimeConfigHelper"));
}

ReadResult<BoundariesConfig> read_boundaries(const toml::node& value) {
    EnabledBoundariesConfig enabled;
    const Field fields[] = {
        enabled_field(true),
        int_field("min_y", enabled.min_y, "i32"),
        string_field("teleport_message", enabled.teleport_message),
    };
    // Unlike floodgate, every enabled key is required here.
    switch (read_switchable(value, fields, AbsentKeys::Required)) {
        case Form::Enabled: return BoundariesConfig{std::move(enabled)};
        case Form::Disabled: return BoundariesConfig{DisabledBoundariesConfig{}};
        case Form::Neither: break;
    }
    return tarn::unexpected(untagged_failure(value, "BoundariesConfig"));
}

ReadStatus read_world(const toml::node& value, WorldConfig& world) {
    // The experimental section requires all three of its keys, while the world table itself lets
    // absent keys keep their defaults.
    const Field experimental[] = {
        int_field("view_distance", world.experimental.view_distance, "i32"),
        path_field("schematic_file", world.experimental.schematic_file),
        bool_field("lock_time", world.experimental.lock_time),
    };
    const Field fields[] = {
        {"spawn_position",
         [&](const toml::node& v) {
             // The position is read as f64 and the rotation as f32; both refuse non-finite values.
             return read_number_tuple(v, world.spawn_position, &read_f64, "a finite spawn coordinate");
         }},
        {"spawn_rotation",
         [&](const toml::node& v) {
             return read_number_tuple(v, world.spawn_rotation, &read_f32, "a finite spawn angle");
         }},
        name_field("dimension", world.dimension, dimension_names, "enum Dimension"),
        {"time",
         [&](const toml::node& v) -> ReadStatus {
             world.time = TARN_TRY(read_time(v));
             return {};
         }},
        {"experimental",
         [&](const toml::node& v) {
             return read_struct(v, "ExperimentalWorldConfig", experimental, UnknownKeys::Reject, AbsentKeys::Required);
         }},
        {"boundaries",
         [&](const toml::node& v) -> ReadStatus {
             world.boundaries = TARN_TRY(read_boundaries(v));
             return {};
         }},
    };
    // Unknown keys in the world table are refused; absent ones keep whatever `world` already held.
    return read_struct(value, "WorldConfig", fields, UnknownKeys::Reject, AbsentKeys::Default);
}

// ---- server list, connection, compression --------------------------------------------------

ReadStatus read_server_list(const toml::node& value, ServerListConfig& out) {
    const Field fields[] = {
        bool_field("reply_to_status", out.reply_to_status),
        int_field("max_players", out.max_players, "u32"),
        string_field("message_of_the_day", out.message_of_the_day),
        bool_field("show_online_player_count", out.show_online_player_count),
        path_field("server_icon", out.server_icon),
    };
    // Absent keys keep what `out` held before the call; deserialize_config passes in the section
    // of the default record.
    return read_struct(value, "ServerListConfig", fields, UnknownKeys::Reject, AbsentKeys::Default);
}

ReadStatus read_connection(const toml::node& value, ConnectionConfig& out) {
    const Field fields[] = {
        {"keep_alive_interval_seconds",
         [&out](const toml::node& v) -> ReadStatus {
             // Read as u64 first, so the range check below sees the true value; values outside u64
             // fail inside read_int.
             const std::uint64_t seconds = TARN_TRY(read_int<std::uint64_t>(v, "u64"));
             // Both bounds are inclusive, and `out` is written only once the value is in range.
             if (seconds < min_keep_alive_interval_seconds || seconds > max_keep_alive_interval_seconds)
                 return tarn::unexpected(invalid_value(v, "a keep-alive interval of 1 to 86400 seconds"));
             out.keep_alive_interval_seconds = seconds;
             return {};
         }},
        bool_field("allow_unsupported_versions", out.allow_unsupported_versions),
    };
    // Both keys are required whenever the connection table is present.
    return read_struct(value, "ConnectionConfig", fields, UnknownKeys::Reject, AbsentKeys::Required);
}

ReadStatus read_compression(const toml::node& value, CompressionConfig& out) {
    const Field fields[] = {
        int_field("threshold", out.threshold, "i32"),
        int_field("level", out.level, "u32"),
    };
    // Either key may be left out, keeping the value `out` already held.
    return read_struct(value, "CompressionConfig", fields, UnknownKeys::Reject, AbsentKeys::Default);
}

// ---- tab list, fly, commands ---------------------------------------------------------------

ReadResult<TabListConfig> read_tab_list(const toml::node& value) {
    // Read by hand because player_listed sits in the same table as the mode's keys: it is taken
    // out first, and the remaining keys are read as the mode.
    const auto* table = value.as_table();
    if (table == nullptr) return tarn::unexpected(invalid_type(value, "struct TabListConfig"));
    TabListConfig out;
    bool player_listed_seen = false;
    std::vector<Entry> rest;
    for (const Entry& entry : entries_in_file_order(*table)) {
        if (entry.key->str() == "player_listed") {
            // A non-bool player_listed ends the read at once with its own failure.
            out.player_listed = TARN_TRY(read_bool(*entry.value));
            player_listed_seen = true;
        } else {
            rest.push_back(entry);
        }
    }
    // player_listed is required whichever mode follows.
    if (!player_listed_seen) return tarn::unexpected(failure(value, "missing field `player_listed`"));

    EnabledTabListMode enabled;
    const Field fields[] = {
        enabled_field(true),
        string_field("header", enabled.header),
        string_field("footer", enabled.footer),
    };
    // The remaining entries must fit the enabled form exactly, with unknown keys rejected;
    // otherwise they are tried as the disabled form.
    if (read_entries(rest, position_of(value), fields, UnknownKeys::Reject, AbsentKeys::Required)) {
        out.mode = std::move(enabled);
    } else if (read_disabled_form(rest, position_of(value))) {
        out.mode = DisabledTabListMode{};
    } else {
        return tarn::unexpected(untagged_failure(value, "TabListMode"));
    }
    return out;
}

ReadStatus read_fly(const toml::node& value, FlyConfig& out) {
    const Field fields[] = {
        bool_field("allow_flight", out.allow_flight),
        bool_field("flying", out.flying),
        f32_field("flying_speed", out.flying_speed),
    };
    return read_struct(value, "FlyConfig", fields, UnknownKeys::Reject, AbsentKeys::Required);
}

ReadStatus read_commands(const toml::node& value, CommandsConfig& out) {
    const Field fields[] = {
        string_field("spawn", out.spawn),
        string_field("fly", out.fly),
        string_field("fly_speed", out.fly_speed),
        string_field("transfer", out.transfer),
    };
    return read_struct(value, "CommandsConfig", fields, UnknownKeys::Reject, AbsentKeys::Required);
}

// ---- boss bar, title -----------------------------------------------------------------------

ReadResult<BossBarDivision> read_division(const toml::node& value) {
    // Read as u8 first, so values above 255 fail in read_int before the notch check.
    const std::uint8_t notches = TARN_TRY(read_int<std::uint8_t>(value, "u8"));
    // Only 0, 6, 10, 12 and 20 are valid; 7 gives "Invalid value for BossBarDivision: 7".
    switch (notches) {
        case 0: return BossBarDivision::None;
        case 6: return BossBarDivision::Notches6;
        case 10: return BossBarDivision::Notches10;
        case 12: return BossBarDivision::Notches12;
        case 20: return BossBarDivision::Notches20;
        default: break;
    }
    return tarn::unexpected(failure(value, "Invalid value for BossBarDivision: " + std::to_string(notches)));
}

ReadResult<BossBarConfig> read_boss_bar(const toml::node& value) {
    EnabledBossBarConfig enabled;
    const Field fields[] = {
        enabled_field(true),
        string_field("title", enabled.title),
        f32_field("health", enabled.health),
        name_field("color", enabled.color, boss_bar_color_names, "enum BossBarColor"),
        {"division",
         [&enabled](const toml::node& v) -> ReadStatus {
             enabled.division = TARN_TRY(read_division(v));
             return {};
         }},
    };
    switch (read_switchable(value, fields, AbsentKeys::Required)) {
        case Form::Enabled: return BossBarConfig{std::move(enabled)};
        case Form::Disabled: return BossBarConfig{DisabledBossBarConfig{}};
        case Form::Neither: break;
    }
    return tarn::unexpected(untagged_failure(value, "BossBarConfig"));
}

ReadResult<TitleConfig> read_title(const toml::node& value) {
    EnabledTitleConfig enabled;
    const Field fields[] = {
        enabled_field(true),
        string_field("title", enabled.title),
        string_field("subtitle", enabled.subtitle),
        int_field("fade_in", enabled.fade_in, "i32"),
        int_field("stay", enabled.stay, "i32"),
        int_field("fade_out", enabled.fade_out, "i32"),
    };
    // As with the boss bar, all six enabled keys are required.
    switch (read_switchable(value, fields, AbsentKeys::Required)) {
        case Form::Enabled: return TitleConfig{std::move(enabled)};
        case Form::Disabled: return TitleConfig{DisabledTitleConfig{}};
        case Form::Neither: break;
    }
    return tarn::unexpected(untagged_failure(value, "TitleConfig"));
}

// Adapts a reader that returns its record to a field that stores it.
template <class T>
Field value_field(std::string_view name, T& out, ReadResult<T> (*read)(const toml::node&)) {
    // `read` is a plain function pointer, captured by value; only `out` is held by reference.
    return {name, [&out, read](const toml::node& v) -> ReadStatus {
                out = TARN_TRY(read(v));
                return {};
            }};
}

// Adapts a reader that fills a record in place, so absent keys inside that section keep the values
// the record already held.
template <class T>
Field record_field(std::string_view name, T& out, ReadStatus (*read)(const toml::node&, T&)) {
    return {name, [&out, read](const toml::node& v) { return read(v, out); }};
}

}  // namespace

ReadResult<Config> deserialize_config(const toml::table& root) {
    // Every field writes into this default record in place, so keys absent from the root keep
    // their default values.
    Config config = default_config();
    const Field fields[] = {
        string_field("bind", config.bind),
        value_field("forwarding", config.forwarding, &read_forwarding),
        value_field("floodgate", config.floodgate, &read_floodgate),
        record_field("world", config.world, &read_world),
        record_field("server_list", config.server_list, &read_server_list),
        record_field("connection", config.connection, &read_connection),
        string_field("welcome_message", config.welcome_message),
        string_field("action_bar", config.action_bar),
        name_field("default_game_mode", config.default_game_mode, game_mode_names, "enum GameMode"),
        bool_field("hardcore", config.hardcore),
        record_field("compression", config.compression, &read_compression),
        value_field("tab_list", config.tab_list, &read_tab_list),
        bool_field("fetch_player_skins", config.fetch_player_skins),
        bool_field("reduced_debug_info", config.reduced_debug_info),
        record_field("fly", config.fly, &read_fly),
        bool_field("accept_transfers", config.accept_transfers),
        value_field("boss_bar", config.boss_bar, &read_boss_bar),
        value_field("title", config.title, &read_title),
        record_field("commands", config.commands, &read_commands),
    };
    // Unknown root keys are refused. On the first failure that failure is returned and the partly
    // filled record is dropped.
    TARN_TRY(read_struct(root, "Config", fields, UnknownKeys::Reject, AbsentKeys::Default));
    return config;
}

}  // namespace vellorin::configuration::detail
