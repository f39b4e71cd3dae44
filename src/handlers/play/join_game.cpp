/*
 * Queues the packets that take a client from login into play, in order: the state change, a join
 * packet in its protocol era's form, abilities, the spawn position and teleport, the command tree
 * and brand, welcome chat, time, then the optional action bar, profile entry, entity data, tab
 * list, titles, boss bar and the chunks around the spawn. Version gates return early, so older
 * clients receive a leading part of this sequence. join_game also stores the announced abilities
 * in the client state for the fly commands to read. An error returned midway leaves the packets
 * queued before it in place.
 */
#include "handlers/play/join_game.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "handlers/play/commands.hpp"
#include "handlers/play/fetch_minecraft_profile.hpp"
#include "handlers/play/player_session.hpp"
#include "handlers/play/send_chunks_circularly.hpp"
#include "minecraft_packets/play/chat.hpp"
#include "minecraft_packets/play/commands.hpp"
#include "minecraft_packets/play/connection.hpp"
#include "minecraft_packets/play/join_game.hpp"
#include "minecraft_packets/play/player_state.hpp"
#include "minecraft_packets/play/tab_list.hpp"
#include "minecraft_packets/registry/registry_data.hpp"
#include "minecraft_packets/version_thresholds.hpp"

namespace vellorin::handlers {
namespace {

namespace mp = minecraft_packets;
using mp::ProtocolVersion;
using PV = ProtocolVersion;
using server::HandlerError;

// Versions at which what the join sends changes.
constexpr PV kSpectatorVersion = PV::V1_8;           // spectator mode exists
constexpr PV kSystemChatVersion = PV::V1_19;         // system chat; spawn position with the join
constexpr PV kCommandTreeVersion = PV::V1_13;        // command tree, brand in play, chunks
constexpr PV kConfigurationBrandVersion = PV::V1_20_2;  // the brand moved to the configuration phase
constexpr PV kActionBarTitleVersion = PV::V1_11;     // the action bar as a title action
constexpr PV kTitlePacketsVersion = PV::V1_17;       // titles and action bar as packets of their own
constexpr PV kBossBarVersion = PV::V1_9;             // the boss bar
constexpr PV kChunkWaitEventVersion = PV::V1_20_3;   // "start waiting for level chunks"
constexpr PV kChunkCacheCentreVersion = PV::V1_14;   // clients keep chunks around the cache centre
// Codec-form ranges.
constexpr PV kCodecLoginVersion = PV::V1_16;
constexpr PV kDimensionNbtVersion = PV::V1_16_2;
constexpr PV kCodecByNameVersion = PV::V1_19;
constexpr PV kModernLoginVersion = PV::V1_20_2;
constexpr PV kDimensionIdLoginVersion = PV::V1_20_5;

constexpr float kWalkingSpeed = 0.1f;
constexpr std::string_view kBrand = "Vellorin";

HandlerError registry_failure(mp::RegistryError e) { return HandlerError::forwarded(mp::registry_error_text(e)); }

// The join game packet in the form of the client's era.
tarn::Result<mp::JoinGamePacket, HandlerError> login_packet(PV p, const server_state::ServerState& state,
                                                            std::uint8_t game_mode) {
    // The three branches cover disjoint version ranges. A version below kOldestVersion matches
    // none of them and reaches the reported error at the end. hardcore_bit adds 8 to the game-mode
    // byte in the forms without a separate flag: survival 0 in hardcore gives 8.
    const auto dimension = mp::dimension_identifier(state.dimension);
    const auto group = mp::registry_version_group(p);
    const std::uint8_t hardcore_bit = state.hardcore ? 8 : 0;
    if (p >= mp::kOldestVersion && p < kCodecLoginVersion) {
        mp::LegacyLogin l;
        l.game_mode = static_cast<std::uint8_t>(game_mode | hardcore_bit);
        l.legacy_dimension = state.dimension;
        l.view_distance = state.view_distance;
        l.reduced_debug_info = state.reduced_debug_info;
        return mp::JoinGamePacket{1, std::move(l)};
    }
    if (p >= kCodecLoginVersion && p < kModernLoginVersion) {
        // The codec depends only on the version group, so versions in one group share it; a lookup
        // failure ends the join with the registry error's text.
        auto codec = mp::registry_codec_for_version(group);
        if (!codec) return tarn::unexpected(registry_failure(codec.error()));
        mp::JoinGamePacket packet;
        // Outside the NBT range, that is 1.16, 1.16.1 and 1.19 up to 1.20.2, all four name fields
        // carry the same dimension identifier.
        if (p >= kDimensionNbtVersion && p < kCodecByNameVersion) {
            auto dimension_nbt = mp::dimension_type_nbt_for_version(group, state.dimension);
            if (!dimension_nbt) return tarn::unexpected(registry_failure(dimension_nbt.error()));
            packet = mp::login_packet_with_dimension_nbt(state.dimension, *codec, *dimension_nbt);
        } else {
            mp::CodecLogin c = mp::login_packet_default();
            c.world_names = {dimension};
            c.dimension_type = dimension;
            c.dimension = dimension;
            c.world_name = dimension;
            c.dimension_codec = *codec;
            packet = mp::JoinGamePacket{1, std::move(c)};
        }
        auto& c = std::get<mp::CodecLogin>(packet.form);
        // 1.16 and 1.16.1 have no hardcore flag: it rides in the game-mode byte.
        c.game_mode = p < kDimensionNbtVersion ? static_cast<std::uint8_t>(game_mode + hardcore_bit) : game_mode;
        c.hardcore = state.hardcore;
        c.view_distance = state.view_distance;
        // The state has no separate simulation distance, so the view distance is used for both.
        c.simulation_distance = state.view_distance;
        c.reduced_debug_info = state.reduced_debug_info;
        return packet;
    }
    if (p >= kModernLoginVersion) {
        mp::JoinGamePacket packet;
        if (p < kDimensionIdLoginVersion) {
            packet = mp::login_packet_with_dimension_name(state.dimension);
        } else {
            auto data = mp::dimension_data_for_version(group, state.dimension);
            if (!data) return tarn::unexpected(registry_failure(data.error()));
            if (data->id < 0) return tarn::unexpected(HandlerError::forwarded("failed to cast int"));
            packet = mp::login_packet_with_dimension_data(state.dimension, data->id);
        }
        auto& m = std::get<mp::ModernLogin>(packet.form);
        // Both fields take the same byte.
        m.spawn_info.game_mode = game_mode;
        m.spawn_info.game_mode_id = game_mode;
        m.hardcore = state.hardcore;
        m.view_distance = state.view_distance;
        m.simulation_distance = state.view_distance;
        m.reduced_debug_info = state.reduced_debug_info;
        return packet;
    }
    return tarn::unexpected(
        HandlerError::reported(fmt::format("Cannot build login packet for version {}", mp::version_name(p)), true));
}

// Truncates toward zero, clamps to the int32 limits and maps NaN to 0: 100.7 gives 100, -0.5 gives
// 0, 1e10 gives 2147483647.
std::int32_t saturating_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// From 1.17, the timing, title and subtitle are separate packets; before that, each is an action
// of the legacy title packet. The timing goes first in both.
void queue_titles(server::OutgoingQueue& queue, const server_state::TitleSettings& title, PV p) {
    if (p >= kTitlePacketsVersion) {
        queue.push_packet(mp::SetTitlesAnimationPacket{title.fade_in, title.stay, title.fade_out});
        if (title.title) queue.push_packet(mp::SetTitleTextPacket{*title.title});
        if (title.subtitle) queue.push_packet(mp::SetSubtitleTextPacket{*title.subtitle});
        return;
    }
    queue.push_packet(
        mp::LegacySetTitlePacket{mp::title_action::SetTimes{{title.fade_in, title.stay, title.fade_out}}});
    if (title.title) queue.push_packet(mp::LegacySetTitlePacket{mp::title_action::SetTitle{*title.title}});
    if (title.subtitle) queue.push_packet(mp::LegacySetTitlePacket{mp::title_action::SetSubtitle{*title.subtitle}});
}

// The action bar has its own packet from 1.17, is a title action from 1.11, and before that is
// sent as legacy_text_json of the text.
void queue_action_bar(server::OutgoingQueue& queue, const tarn::text::Component& text, PV p) {
    if (p >= kTitlePacketsVersion) queue.push_packet(mp::SetActionBarTextPacket{text});
    else if (p >= kActionBarTitleVersion) queue.push_packet(mp::LegacySetTitlePacket{mp::title_action::SetActionBar{text}});
    else queue.push_packet(mp::legacy_text_json(text));
}

}  // namespace

// Multiplying by 0.0625 divides by 16, and floor rounds toward negative infinity: x = -1 lies in
// chunk -1, x = 31.9 in chunk 1. NaN, infinite results and results beyond int32 give nullopt.
std::optional<std::int32_t> chunk_coordinate(double v) {
    const double c = std::floor(v * 0.0625);
    if (!std::isfinite(c) || c < -2147483648.0 || c > 2147483647.0) return std::nullopt;
    return static_cast<std::int32_t>(c);
}

tarn::Result<void, HandlerError> join_game(server::OutgoingQueue& queue, server::ClientState& client,
                                           const server_state::ServerState& state) {
    const PV p = client.protocol_version;
    server::queue_state_change(queue, mp::ConnectionState::Play);

    // 1.7 has no spectator mode.
    std::uint8_t game_mode = state.default_game_mode;
    // The downgraded mode is the one the join packet, the abilities and the profile entry all use.
    if (game_mode == mp::kSpectator && p < kSpectatorVersion) game_mode = mp::kCreative;

    // A failed join packet returns its error, with the state change already queued.
    queue.push_packet(TARN_TRY(login_packet(p, state, game_mode)));

    const bool spectator = game_mode == mp::kSpectator;
    mp::ClientboundPlayerAbilitiesPacket abilities;
    // A spectator is flying and may fly whatever the state says, and instant build is set only in
    // creative: a spectator with allow_flight off still gets the flying and may-fly flags.
    const bool flying = spectator || state.flying;
    const bool may_fly = spectator || state.allow_flight;
    abilities.flags = static_cast<std::uint8_t>((flying ? mp::ClientboundPlayerAbilitiesPacket::kFlying : 0) |
                                                (may_fly ? mp::ClientboundPlayerAbilitiesPacket::kMayFly : 0) |
                                                (game_mode == mp::kCreative ? mp::ClientboundPlayerAbilitiesPacket::kInstantBuild : 0));
    abilities.flying_speed = state.flying_speed;
    abilities.walking_speed = kWalkingSpeed;
    queue.push_packet(abilities);
    // What the client was told, so that the fly commands start from it.
    client.may_fly = may_fly;
    client.flying = flying;
    client.fly_speed = state.flying_speed;

    // From 1.19 the spawn position goes out before the teleport. Its block fields are the
    // saturated integer parts of the position.
    if (p >= kSystemChatVersion) {
        mp::SetDefaultSpawnPositionPacket spawn;
        spawn.dimension = mp::dimension_identifier(state.dimension);
        spawn.x = state.spawn_position[0];
        spawn.y = state.spawn_position[1];
        spawn.z = state.spawn_position[2];
        spawn.block_x = saturating_i32(spawn.x);
        spawn.block_y = saturating_i32(spawn.y);
        spawn.block_z = saturating_i32(spawn.z);
        queue.push_packet(std::move(spawn));
    }

    teleport_to_spawn(client, state, queue);

    if (p >= kCommandTreeVersion) queue.push_packet(command_tree_packet(state, p));
    // The brand goes in the play phase only from 1.13 up to 1.20.2; from 1.20.2 it belongs to the
    // configuration phase.
    if (p >= kCommandTreeVersion && p < kConfigurationBrandVersion) {
        queue.push_packet(mp::PlayCustomPayloadPacket{
            {tarn::minecraft_identifier("brand"), std::vector<std::uint8_t>(kBrand.begin(), kBrand.end())}});
    }

    if (state.welcome_message) queue_chat_message(queue, *state.welcome_message, p);

    queue.push_packet(mp::time_clock_map(static_cast<std::uint64_t>(state.time), !state.lock_time));

    // Clients before kVarIntFieldsVersion stop here: no action bar, profile entry, entity data,
    // tab list, titles, boss bar or chunks.
    if (p < mp::kVarIntFieldsVersion) return {};

    if (state.action_bar) queue_action_bar(queue, *state.action_bar, p);

    // The profile entry is deferred, so the join does not wait on the session service; no job
    // (pre-1.8, or no usable profile) adds nothing.
    if (auto job = profile_fetch_for(client, state, game_mode)) queue.push_deferred(std::move(job));

    queue.push_packet(mp::default_entity_data());

    if (state.tab_list) queue.push_packet(mp::TabListPacket{state.tab_list->header, state.tab_list->footer});

    if (state.title) queue_titles(queue, *state.title, p);

    if (p < kBossBarVersion) return {};

    if (state.boss_bar) {
        const auto& bar = *state.boss_bar;
        // Each join gets a fresh random bar UUID.
        queue.push_packet(mp::BossEventPacket{tarn::Uuid::random_v4(),
                                              mp::boss_event::Add{bar.title, bar.health, bar.colour, bar.division, 0}});
    }

    // Chunks are sent only from 1.13.
    if (p < kCommandTreeVersion) return {};

    if (p >= kChunkWaitEventVersion)
        queue.push_packet(mp::GameEventPacket{mp::GameEventPacket::kLevelChunksLoadStart, 0.0f});

    const auto cx = chunk_coordinate(state.spawn_position[0]);
    const auto cz = chunk_coordinate(state.spawn_position[2]);
    // A spawn coordinate whose chunk is NaN, infinite or beyond int32 fails the join after
    // everything above has been queued.
    if (!cx || !cz) return tarn::unexpected(HandlerError::reported("Conversion failed: Invalid or out-of-range float", true));
    // Clients from 1.14 keep only the chunks within their view of this centre.
    if (p >= kChunkCacheCentreVersion) queue.push_packet(mp::SetChunkCacheCenterPacket{*cx, *cz});

    // The chunk sender's result is the join's result.
    return send_chunks_circularly(queue, p, state, *cx, *cz);
}

}  // namespace vellorin::handlers
