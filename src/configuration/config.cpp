/*
 * Turns configuration values into what the server uses: the error's log text, the one forwarding
 * mode either form stands for, the fixed numbers and identifiers of dimensions, times and boss-bar
 * divisions, and which variant tables are switched on. Each function reads only its argument, so
 * they may be called in any order. Each switch ends with a fallback return for values outside its
 * enumeration, so a cast-in number still yields None, 0, the overworld or 1000.
 */
#include "configuration/config.hpp"

#include <fmt/format.h>

namespace vellorin::configuration {

std::string ConfigError::to_string() const {
    // A TomlRead error without a position, like every other kind, logs its message alone.
    if (kind == Kind::TomlRead && position)
        return fmt::format("TOML parse error at line {}, column {}: {}", position->line, position->column, message);
    return message;
}

Config default_config() { return Config{}; }

EnabledFloodgateConfig default_floodgate_config() { return EnabledFloodgateConfig{}; }

ForwardingMode forwarding_mode(const ForwardingConfig& forwarding) {
    // The tagged form keeps only the value its method uses; for example, a BungeeGuard entry that
    // also sets a secret drops the secret.
    if (const auto* tagged = std::get_if<TaggedForwarding>(&forwarding)) {
        switch (tagged->method) {
            case ForwardingMethod::None: return {};
            case ForwardingMethod::Legacy: return {ForwardingMethod::Legacy, {}, {}};
            case ForwardingMethod::BungeeGuard: return {ForwardingMethod::BungeeGuard, tagged->tokens, {}};
            case ForwardingMethod::Modern: return {ForwardingMethod::Modern, {}, tagged->secret};
        }
        return {};
    }
    const auto& structured = std::get<StructuredForwarding>(forwarding);
    // Velocity is checked first, so with both sub-tables enabled the mode is Modern and
    // bungee_cord's tokens are dropped; bungee_guard counts only when bungee_cord is enabled.
    if (structured.velocity.enabled) return {ForwardingMethod::Modern, {}, structured.velocity.secret};
    if (structured.bungee_cord.enabled) {
        if (structured.bungee_cord.bungee_guard)
            return {ForwardingMethod::BungeeGuard, structured.bungee_cord.tokens, {}};
        return {ForwardingMethod::Legacy, {}, {}};
    }
    return {};
}

std::int8_t legacy_dimension_id(Dimension dimension) {
    switch (dimension) {
        case Dimension::Overworld: return 0;
        case Dimension::Nether: return -1;
        case Dimension::End: return 1;
    }
    return 0;
}

std::string_view dimension_identifier(Dimension dimension) {
    switch (dimension) {
        case Dimension::Overworld: return "minecraft:overworld";
        case Dimension::Nether: return "minecraft:the_nether";
        case Dimension::End: return "minecraft:the_end";
    }
    return "minecraft:overworld";
}

std::int64_t TimeConfig::world_ticks() const {
    switch (kind) {
        case Kind::Day: return 1000;
        case Kind::Noon: return 6000;
        case Kind::Night: return 13000;
        case Kind::Midnight: return 18000;
        // The tick count is returned as written, with no range check here; the other kinds ignore
        // `ticks`.
        case Kind::Ticks: return ticks;
    }
    return 1000;
}

int division_notches(BossBarDivision division) {
    switch (division) {
        case BossBarDivision::None: return 0;
        case BossBarDivision::Notches6: return 6;
        case BossBarDivision::Notches10: return 10;
        case BossBarDivision::Notches12: return 12;
        case BossBarDivision::Notches20: return 20;
    }
    return 0;
}

namespace {
template <class Enabled, class Variant>
const Enabled* enabled_form(const Variant& v) {
    const auto* enabled = std::get_if<Enabled>(&v);
    // Null both for the disabled form and for the enabled form with `enabled` false; the default
    // boss bar, EnabledBossBarConfig{.enabled = false}, gives null.
    return enabled != nullptr && enabled->enabled ? enabled : nullptr;
}
}  // namespace

const EnabledFloodgateConfig* enabled_floodgate(const FloodgateConfig& f) { return enabled_form<EnabledFloodgateConfig>(f); }
const EnabledBoundariesConfig* enabled_boundaries(const BoundariesConfig& b) {
    return enabled_form<EnabledBoundariesConfig>(b);
}
const EnabledTabListMode* enabled_tab_list(const TabListMode& m) { return enabled_form<EnabledTabListMode>(m); }
const EnabledBossBarConfig* enabled_boss_bar(const BossBarConfig& b) { return enabled_form<EnabledBossBarConfig>(b); }
const EnabledTitleConfig* enabled_title(const TitleConfig& t) { return enabled_form<EnabledTitleConfig>(t); }

}  // namespace vellorin::configuration
