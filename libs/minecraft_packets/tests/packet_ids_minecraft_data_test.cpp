// The ids of 26.2 (protocol 776) against minecraft-data's protocol.json for that release, the
// file the block generator also reads (libs/block_data/generator/minecraft-data-26.2).

#include "minecraft_packets/packet_ids.hpp"
#include "minecraft_packets/packet_kind.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <string>

namespace minecraft_packets {
namespace {

using K = PacketKind;
using CS = ConnectionState;

// minecraft-data's name of each kind that 26.2 has; the legacy kinds have none.
struct NamedKind {
    // The kind whose id is checked.
    K kind;
    // The kind's name in minecraft-data. It is searched only within the kind's own state and
    // direction, so names that repeat, such as disconnect or keep_alive, do not clash.
    const char* name;
};

// Each listed kind must have an id in the JSON, and clientbound_packet_id must give the same id at
// 26.2.
constexpr NamedKind kClientbound[] = {
    {K::StatusResponse, "server_info"},
    {K::PongResponse, "ping"},
    {K::CustomQuery, "login_plugin_request"},
    {K::LoginFinished, "success"},
    {K::LoginDisconnect, "disconnect"},
    {K::LoginCompression, "compress"},
    {K::ConfigurationCustomPayload, "custom_payload"},
    {K::ClientboundKnownPacks, "select_known_packs"},
    {K::RegistryData, "registry_data"},
    {K::UpdateTags, "tags"},
    {K::ConfigurationKeepAlive, "keep_alive"},
    {K::FinishConfiguration, "finish_configuration"},
    {K::ConfigurationDisconnect, "disconnect"},
    {K::JoinGame, "login"},
    {K::PlayerPosition, "position"},
    {K::SetDefaultSpawnPosition, "spawn_position"},
    {K::Commands, "declare_commands"},
    {K::GameEvent, "game_state_change"},
    {K::SetChunkCacheCenter, "update_view_position"},
    {K::LevelChunkWithLight, "map_chunk"},
    {K::LightUpdate, "update_light"},
    {K::PlayCustomPayload, "custom_payload"},
    {K::SystemChat, "system_chat"},
    {K::PlayKeepAlive, "keep_alive"},
    {K::PlayDisconnect, "kick_disconnect"},
    {K::SetTime, "update_time"},
    {K::TabList, "playerlist_header"},
    {K::PlayerInfoUpdate, "player_info"},
    {K::SetEntityData, "entity_metadata"},
    {K::BossEvent, "boss_bar"},
    {K::SetTitleText, "set_title_text"},
    {K::SetTitlesAnimation, "set_title_time"},
    {K::SetSubtitleText, "set_title_subtitle"},
    {K::SetActionBarText, "action_bar"},
    {K::Transfer, "transfer"},
    {K::ClientboundPlayerAbilities, "abilities"},
};

// These are checked the other way round, from the JSON id back to a kind.
constexpr NamedKind kServerbound[] = {
    {K::Intention, "set_protocol"},
    {K::StatusRequest, "ping_start"},
    {K::PingRequest, "ping"},
    {K::Hello, "login_start"},
    {K::CustomQueryAnswer, "login_plugin_response"},
    {K::LoginAcknowledged, "login_acknowledged"},
    {K::ServerboundFinishConfiguration, "finish_configuration"},
    {K::ServerboundKnownPacks, "select_known_packs"},
    {K::ChatCommand, "chat_command"},
    {K::Chat, "chat_message"},
    {K::MovePlayerPos, "position"},
    {K::MovePlayerPosRot, "position_look"},
    {K::ServerboundPlayerAbilities, "abilities"},
};

// Maps a state to its top-level key in protocol.json.
const char* state_key(CS state) {
    switch (state) {
        case CS::Handshake: return "handshaking";
        case CS::Status: return "status";
        case CS::Login: return "login";
        case CS::Configuration: return "configuration";
        // Play, Transfer and any other state not listed above all map to play.
        default: return "play";
    }
}

class ProtocolJson : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory comes from the VELLORIN_MCDATA_26_2 macro, joined to the file name as
        // adjacent string literals.
        std::ifstream in(VELLORIN_MCDATA_26_2 "/protocol.json");
        ASSERT_TRUE(in) << "cannot open protocol.json";
        // The JSON is parsed once for the whole suite; a malformed file makes parse throw.
        protocol_ = nlohmann::json::parse(in);
    }

    // The id minecraft-data gives `name` in the state and direction of `kind`.
    static std::optional<std::uint32_t> id_of(K kind, const char* name) {
        // kPacketKinds is indexed by the kind's numeric value and gives the state and direction to
        // search.
        const auto& info = kPacketKinds[static_cast<std::size_t>(kind)];
        const char* direction = info.direction == PacketDirection::Clientbound ? "toClient" : "toServer";
        // Follows the fixed nesting of protocol.json down to the packet type's mappings object,
        // whose keys are ids and whose values are names; at() throws if any level is absent.
        const auto& mappings =
            protocol_.at(state_key(info.state)).at(direction).at("types").at("packet").at(1).at(0).at("type").at(1).at(
                "mappings");
        for (const auto& [id, mapped] : mappings.items())
            if (mapped == name) return static_cast<std::uint32_t>(std::stoul(id, nullptr, 16));
        return std::nullopt;
    }

    // Shared by every test in the suite and filled by SetUpTestSuite before the tests run.
    static inline nlohmann::json protocol_;
};

TEST_F(ProtocolJson, ClientboundIdsOf26_2MatchMinecraftData) {
    for (const auto& [kind, name] : kClientbound) {
        auto expected = id_of(kind, name);
        ASSERT_TRUE(expected) << name;
        // The comparison is against an optional, so a missing id at 26.2 fails as well as a wrong
        // one.
        EXPECT_EQ(clientbound_packet_id(kind, ProtocolVersion::V26_2), expected)
            << packet_identifier(kind) << " (" << name << ")";
    }
}

TEST_F(ProtocolJson, ServerboundIdsOf26_2MatchMinecraftData) {
    for (const auto& [kind, name] : kServerbound) {
        auto expected = id_of(kind, name);
        ASSERT_TRUE(expected) << name;
        const auto state = kPacketKinds[static_cast<std::size_t>(kind)].state;
        // Serverbound ids are looked up by version, state and id, so the check runs from the JSON
        // id back to the kind; the id is narrowed to one byte for the call.
        EXPECT_EQ(serverbound_packet_kind(ProtocolVersion::V26_2, state, static_cast<std::uint8_t>(*expected)), kind)
            << packet_identifier(kind) << " (" << name << ") at " << *expected;
    }
}

}  // namespace
}  // namespace minecraft_packets
