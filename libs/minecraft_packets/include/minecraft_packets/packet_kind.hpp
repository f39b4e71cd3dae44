/*
 * Enumerates every packet kind the server decodes or encodes, with a table, kPacketKinds, that
 * gives each kind its identifier text, its direction and the connection state it belongs to. The
 * enum order is the reference for everything else: the Packet variant is checked against it, and
 * the table must list its rows in the same order, because a lookup indexes the table by the kind's
 * numeric value. The lookups are constexpr, so they can also be used in constant expressions.
 */
#pragma once
// The kinds of packet the server receives or sends, in one list for both directions. Several
// identifiers occur twice (the same packet in two states, or in both directions); they are
// separate kinds with the same identifier text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "minecraft_packets/connection_state.hpp"

namespace minecraft_packets {

// The values run from 0 to 51 with no gaps, and the table and the Packet variant depend on that. A
// new kind needs a table row and a variant alternative at the same position, plus a higher count.
enum class PacketKind : std::uint8_t {
    Intention,
    StatusRequest,
    StatusResponse,
    PingRequest,
    PongResponse,
    Hello,
    LoginAcknowledged,
    CustomQueryAnswer,
    CustomQuery,
    LoginFinished,
    GameProfile,
    LoginDisconnect,
    LoginCompression,
    ServerboundFinishConfiguration,
    ServerboundKnownPacks,
    ConfigurationCustomPayload,
    ClientboundKnownPacks,
    RegistryData,
    UpdateTags,
    ConfigurationKeepAlive,
    FinishConfiguration,
    ConfigurationDisconnect,
    // Named "minecraft:login" in the table, but it belongs to the play state and is sent
    // clientbound, not in the login state.
    JoinGame,
    PlayerPosition,
    MovePlayerPos,
    MovePlayerPosRot,
    ChatCommand,
    Chat,
    SetDefaultSpawnPosition,
    Commands,
    GameEvent,
    SetChunkCacheCenter,
    LevelChunkWithLight,
    LightUpdate,
    PlayCustomPayload,
    SystemChat,
    LegacyChatMessage,
    PlayKeepAlive,
    PlayDisconnect,
    SetTime,
    TabList,
    PlayerInfoUpdate,
    SetEntityData,
    BossEvent,
    SetTitleText,
    SetTitlesAnimation,
    SetSubtitleText,
    LegacySetTitle,
    SetActionBarText,
    Transfer,
    ClientboundPlayerAbilities,
    ServerboundPlayerAbilities,
};

// Must equal the number of enumerators; the table's size comes from it. A table with more rows
// than this fails to compile, while a table with fewer rows leaves its trailing entries empty.
inline constexpr std::size_t kPacketKindCount = 52;

// One table row: the namespaced identifier, who sends the packet, and the state it is exchanged
// in.
struct PacketKindInfo {
    std::string_view identifier;
    PacketDirection direction;
    // For a clientbound kind this is the outbound state, and for a serverbound kind it is the
    // inbound state.
    ConnectionState state;
};

namespace detail {
// Short aliases that keep each table row on a single line.
inline constexpr auto C = PacketDirection::Clientbound;
inline constexpr auto S = PacketDirection::Serverbound;
inline constexpr auto Hs = ConnectionState::Handshake;
inline constexpr auto St = ConnectionState::Status;
inline constexpr auto Lo = ConnectionState::Login;
inline constexpr auto Co = ConnectionState::Configuration;
inline constexpr auto Pl = ConnectionState::Play;

}  // namespace detail

// In the order of PacketKind.
inline constexpr std::array<PacketKindInfo, kPacketKindCount> kPacketKinds{{
    {"minecraft:intention", detail::S, detail::Hs},
    {"minecraft:status_request", detail::S, detail::St},
    {"minecraft:status_response", detail::C, detail::St},
    {"minecraft:ping_request", detail::S, detail::St},
    {"minecraft:pong_response", detail::C, detail::St},
    {"minecraft:hello", detail::S, detail::Lo},
    {"minecraft:login_acknowledged", detail::S, detail::Lo},
    {"minecraft:custom_query_answer", detail::S, detail::Lo},
    {"minecraft:custom_query", detail::C, detail::Lo},
    {"minecraft:login_finished", detail::C, detail::Lo},
    {"minecraft:game_profile", detail::C, detail::Lo},
    {"minecraft:login_disconnect", detail::C, detail::Lo},
    {"minecraft:login_compression", detail::C, detail::Lo},
    {"minecraft:finish_configuration", detail::S, detail::Co},
    {"minecraft:select_known_packs", detail::S, detail::Co},
    {"minecraft:custom_payload", detail::C, detail::Co},
    {"minecraft:select_known_packs", detail::C, detail::Co},
    {"minecraft:registry_data", detail::C, detail::Co},
    {"minecraft:update_tags", detail::C, detail::Co},
    {"minecraft:keep_alive", detail::C, detail::Co},
    {"minecraft:finish_configuration", detail::C, detail::Co},
    {"minecraft:disconnect", detail::C, detail::Co},
    {"minecraft:login", detail::C, detail::Pl},
    {"minecraft:player_position", detail::C, detail::Pl},
    {"minecraft:move_player_pos", detail::S, detail::Pl},
    {"minecraft:move_player_pos_rot", detail::S, detail::Pl},
    {"minecraft:chat_command", detail::S, detail::Pl},
    {"minecraft:chat", detail::S, detail::Pl},
    {"minecraft:set_default_spawn_position", detail::C, detail::Pl},
    {"minecraft:commands", detail::C, detail::Pl},
    {"minecraft:game_event", detail::C, detail::Pl},
    {"minecraft:set_chunk_cache_center", detail::C, detail::Pl},
    {"minecraft:level_chunk_with_light", detail::C, detail::Pl},
    {"minecraft:light_update", detail::C, detail::Pl},
    {"minecraft:custom_payload", detail::C, detail::Pl},
    {"minecraft:system_chat", detail::C, detail::Pl},
    {"minecraft:legacy_chat_message", detail::C, detail::Pl},
    {"minecraft:keep_alive", detail::C, detail::Pl},
    {"minecraft:disconnect", detail::C, detail::Pl},
    {"minecraft:set_time", detail::C, detail::Pl},
    {"minecraft:tab_list", detail::C, detail::Pl},
    {"minecraft:player_info_update", detail::C, detail::Pl},
    {"minecraft:set_entity_data", detail::C, detail::Pl},
    {"minecraft:boss_event", detail::C, detail::Pl},
    {"minecraft:set_title_text", detail::C, detail::Pl},
    {"minecraft:set_titles_animation", detail::C, detail::Pl},
    {"minecraft:set_subtitle_text", detail::C, detail::Pl},
    {"minecraft:legacy_set_title", detail::C, detail::Pl},
    {"minecraft:set_action_bar_text", detail::C, detail::Pl},
    {"minecraft:transfer", detail::C, detail::Pl},
    {"minecraft:player_abilities", detail::C, detail::Pl},
    {"minecraft:player_abilities", detail::S, detail::Pl},
}};



// Identifier, direction and state of a kind.
constexpr const PacketKindInfo& packet_kind_info(PacketKind kind) noexcept {
    auto i = static_cast<std::size_t>(kind);
    // An out-of-range value falls back to row 0 instead of reading past the array. For example,
    // static_cast<PacketKind>(200) yields "minecraft:intention", serverbound, handshake.
    return kPacketKinds[i < kPacketKinds.size() ? i : 0];
}

// "minecraft:..." (static text).
constexpr std::string_view packet_identifier(PacketKind kind) noexcept {
    // The identifier is not unique across kinds. To tell "minecraft:disconnect" in configuration
    // from the one in play, compare the `state` from packet_kind_info.
    return packet_kind_info(kind).identifier;
}

}  // namespace minecraft_packets
