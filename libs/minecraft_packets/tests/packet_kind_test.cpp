/*
 * Checks the packet kind table and the two lookups built on it. clientbound_packet_id maps a kind
 * and a version to an optional id; serverbound_packet_kind maps a version, a state and an id back
 * to an optional kind. Versions share ids in groups, so the case tables probe versions at the
 * group edges, and one test requires every supported version to answer exactly as its group's
 * representative does. Other tests pin the text forms of states and directions, the identifier
 * strings, the count of kinds per direction, and how a version value outside the list behaves.
 */
#include "minecraft_packets/connection_state.hpp"
#include "minecraft_packets/packet_ids.hpp"
#include "minecraft_packets/packet_kind.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace minecraft_packets {
namespace {

using K = PacketKind;
using PV = ProtocolVersion;
using CS = ConnectionState;

TEST(ConnectionStateText, DisplayIsLowerCaseAndDebugIsTheVariantName) {
    struct Case {
        CS state;
        std::string_view display;
        std::string_view debug;
    };
    const Case cases[] = {
        {CS::Handshake, "handshake", "Handshake"}, {CS::Status, "status", "Status"},
        {CS::Login, "login", "Login"},             {CS::Configuration, "configuration", "Configuration"},
        {CS::Play, "play", "Play"},                {CS::Transfer, "transfer", "Transfer"},
    };
    for (const auto& c : cases) {
        // fmt formatting gives the lower-case name, while debug_name gives the enumerator's
        // spelling.
        EXPECT_EQ(fmt::format("{}", c.state), c.display);
        EXPECT_EQ(debug_name(c.state), c.debug);
    }
    // A direction formats with its capitalised name both ways.
    EXPECT_EQ(fmt::format("{}", PacketDirection::Clientbound), "Clientbound");
    EXPECT_EQ(debug_name(PacketDirection::Serverbound), "Serverbound");
}

TEST(PacketKinds, SharedIdentifiersAreSeparateKinds) {
    // Each pair shares one identifier string but remains two kinds, so a lookup must go by kind
    // rather than by identifier.
    const std::pair<K, K> pairs[] = {
        {K::ServerboundKnownPacks, K::ClientboundKnownPacks},
        {K::ServerboundFinishConfiguration, K::FinishConfiguration},
        {K::ConfigurationCustomPayload, K::PlayCustomPayload},
        {K::ConfigurationKeepAlive, K::PlayKeepAlive},
        {K::ConfigurationDisconnect, K::PlayDisconnect},
        {K::ClientboundPlayerAbilities, K::ServerboundPlayerAbilities},
    };
    for (auto [a, b] : pairs) {
        EXPECT_NE(a, b);
        EXPECT_EQ(packet_identifier(a), packet_identifier(b));
    }
    // select_known_packs is the identifier that both known-packs kinds share.
    EXPECT_EQ(packet_identifier(K::ClientboundKnownPacks), "minecraft:select_known_packs");
    // The JoinGame kind's identifier is minecraft:login, not a name taken from the kind.
    EXPECT_EQ(packet_identifier(K::JoinGame), "minecraft:login");
    EXPECT_EQ(packet_identifier(K::Intention), "minecraft:intention");
}

TEST(PacketKinds, ThirteenServerboundAndThirtyNineClientbound) {
    int serverbound = 0, clientbound = 0;
    // Walks every value from 0 to kPacketKindCount - 1, so the kinds must be numbered without
    // gaps.
    for (std::size_t i = 0; i < kPacketKindCount; ++i) {
        const auto& info = packet_kind_info(static_cast<K>(i));
        // Every identifier carries the minecraft: namespace.
        EXPECT_TRUE(info.identifier.starts_with("minecraft:"));
        (info.direction == PacketDirection::Serverbound ? serverbound : clientbound)++;
    }
    // The counts add up to 52 kinds, each counted once by its direction.
    EXPECT_EQ(serverbound, 13);
    EXPECT_EQ(clientbound, 39);
}

// Clientbound ids across the groups: every member of a group gets the group's id.
TEST(ClientboundIds, TableOfCases) {
    struct Case {
        K kind;
        PV version;
        std::optional<std::uint32_t> id;
    };
    // Status ids exist even for Unsupported and Any, but login ids do not. nullopt marks a version
    // with no clientbound id for the kind, which also holds for Chat as a serverbound kind.
    // LightUpdate has ids up to 1.17.1, none from 1.18 through 1.20.5, and one again at 1.21.
    const Case cases[] = {
        {K::StatusResponse, PV::Unsupported, 0x00},
        {K::PongResponse, PV::Any, 0x01},
        {K::LoginDisconnect, PV::Unsupported, std::nullopt},
        {K::LoginCompression, PV::V1_7_6, std::nullopt},
        {K::LoginCompression, PV::V1_8, 0x03},
        {K::GameProfile, PV::V1_21, 0x02},
        {K::GameProfile, PV::V1_21_2, std::nullopt},
        {K::LoginFinished, PV::V1_21, std::nullopt},
        {K::LoginFinished, PV::V1_21_2, 0x02},
        {K::FinishConfiguration, PV::V1_20, std::nullopt},
        {K::FinishConfiguration, PV::V1_20_3, 0x02},
        {K::FinishConfiguration, PV::V1_20_5, 0x03},
        {K::JoinGame, PV::V1_12_2, 0x23},
        {K::JoinGame, PV::V1_16_4, 0x24},
        {K::JoinGame, PV::V26_4, 0x33},
        {K::PlayDisconnect, PV::V1_16_2, 0x19},  // 0x1B is another packet there
        {K::PlayDisconnect, PV::V1_16_3, 0x19},
        {K::PlayDisconnect, PV::V1_16_4, 0x19},
        {K::PlayDisconnect, PV::V1_16_1, 0x1A},
        {K::PlayDisconnect, PV::V1_17, 0x1A},
        {K::LightUpdate, PV::V1_13_2, std::nullopt},
        {K::LightUpdate, PV::V1_14, 0x24},
        {K::LightUpdate, PV::V1_17_1, 0x25},
        {K::LightUpdate, PV::V1_18, std::nullopt},
        {K::LightUpdate, PV::V1_20_5, std::nullopt},
        {K::LightUpdate, PV::V1_21, 0x2A},
        {K::LegacySetTitle, PV::V1_7_2, std::nullopt},
        {K::LegacySetTitle, PV::V1_16_4, 0x4F},
        {K::LegacySetTitle, PV::V1_17, std::nullopt},
        {K::SetTitleText, PV::V1_16_4, std::nullopt},
        {K::SetTitleText, PV::V1_17, 0x59},
        {K::PlayerInfoUpdate, PV::V1_12_1, 0x2E},
        {K::PlayerInfoUpdate, PV::V1_12_2, 0x2E},
        {K::PlayerInfoUpdate, PV::V1_12, 0x2D},
        {K::Transfer, PV::V1_21_11, 0x7F},
        {K::Transfer, PV::V26_1, 0x81},
        {K::Transfer, PV::V26_3, 0x84},
        {K::Transfer, PV::V26_4, 0x85},
        {K::Commands, PV::V1_12_2, std::nullopt},
        {K::Commands, PV::V26_4, 0x11},
        {K::Chat, PV::V1_8, std::nullopt},  // serverbound kinds have no clientbound id
        {K::LegacySetTitle, PV::V1_8, 0x45},
        {K::JoinGame, PV::V1_7_6, 0x01},
        {K::JoinGame, PV::V1_16_3, 0x24},
        {K::JoinGame, PV::V1_21_7, 0x2B},
        {K::JoinGame, PV::V1_21_11, 0x30},
        {K::SystemChat, PV::V26_4, 0x7D},
        {K::TabList, PV::V1_7_6, std::nullopt},
        {K::TabList, PV::V1_9_2, 0x48},
        {K::TabList, PV::V1_9_3, 0x47},
        {K::SetDefaultSpawnPosition, PV::V1_16_1, std::nullopt},
        {K::SetDefaultSpawnPosition, PV::V1_16_2, 0x42},
        {K::GameEvent, PV::V1_20_2, std::nullopt},
        {K::GameEvent, PV::V1_20_3, 0x20},
        {K::LevelChunkWithLight, PV::V1_12_2, std::nullopt},
        {K::LevelChunkWithLight, PV::V1_13, 0x22},
        {K::ClientboundPlayerAbilities, PV::V1_7_2, 0x39},
    };
    // c.id is compared as an optional, so a present id must match exactly and an absent one must
    // stay absent.
    for (const auto& c : cases) {
        EXPECT_EQ(clientbound_packet_id(c.kind, c.version), c.id)
            << packet_identifier(c.kind) << " " << c.version;
    }
}

TEST(ServerboundIds, TableOfCases) {
    struct Case {
        PV version;
        CS state;
        std::uint8_t id;
        std::optional<K> kind;
    };
    // Handshake and status ids resolve under any version value, but login ids do not under
    // Unsupported. The Transfer state and unused play ids resolve to no kind.
    const Case cases[] = {
        {PV::Any, CS::Handshake, 0x00, K::Intention},
        {PV::Unsupported, CS::Status, 0x00, K::StatusRequest},
        {PV::Unsupported, CS::Status, 0x01, K::PingRequest},
        {PV::Unsupported, CS::Login, 0x00, std::nullopt},
        {PV::V1_7_2, CS::Login, 0x03, K::LoginAcknowledged},
        {PV::V1_8, CS::Play, 0x06, K::MovePlayerPosRot},
        {PV::V1_8, CS::Play, 0x05, std::nullopt},
        {PV::V1_14, CS::Play, 0x19, K::ServerboundPlayerAbilities},
        {PV::V1_14_4, CS::Play, 0x19, K::ServerboundPlayerAbilities},
        {PV::V1_14, CS::Play, 0x13, std::nullopt},  // the rotation-only movement packet there
        {PV::V1_20_3, CS::Configuration, 0x02, K::ServerboundFinishConfiguration},
        {PV::V1_20_3, CS::Configuration, 0x03, std::nullopt},
        {PV::V1_20_3, CS::Configuration, 0x07, std::nullopt},
        {PV::V1_20_5, CS::Configuration, 0x03, K::ServerboundFinishConfiguration},
        {PV::V1_20_5, CS::Configuration, 0x07, K::ServerboundKnownPacks},
        {PV::V1_19, CS::Play, 0x03, K::ChatCommand},
        {PV::V1_18_2, CS::Play, 0x03, K::Chat},
        {PV::V1_21_4, CS::Play, 0x1C, K::MovePlayerPos},
        {PV::V26_4, CS::Play, 0x1F, K::MovePlayerPosRot},
        {PV::V26_4, CS::Transfer, 0x00, std::nullopt},
        {PV::V26_4, CS::Play, 0x7F, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serverbound_packet_kind(c.version, c.state, c.id), c.kind)
            << c.version << " " << c.state << " " << int(c.id);
    }
}

TEST(PacketIds, EveryVersionUsesTheIdsOfItsGroup) {
    // For each supported version, the group representative must give the same answer for every
    // kind and for every play id from 0x00 to 0x7F.
    for (PV v : supported_protocol_versions()) {
        const PV group = packet_id_version_group(v);
        for (std::size_t k = 0; k < kPacketKindCount; ++k) {
            EXPECT_EQ(clientbound_packet_id(static_cast<K>(k), v), clientbound_packet_id(static_cast<K>(k), group));
        }
        // The bound 0x80 lies below the uint8_t maximum, so the counter reaches it and the loop
        // ends.
        for (std::uint8_t id = 0; id < 0x80; ++id) {
            EXPECT_EQ(serverbound_packet_kind(v, CS::Play, id), serverbound_packet_kind(group, CS::Play, id));
        }
    }
}

TEST(PacketIds, AnUnlistedValueIsTreatedAsUnsupported) {
    // A value that matches no listed version still gets the status ids, gets no login id, and
    // prints as Unsupported.
    const auto unlisted = static_cast<PV>(6);
    EXPECT_EQ(clientbound_packet_id(K::StatusResponse, unlisted), 0x00u);
    EXPECT_EQ(clientbound_packet_id(K::LoginDisconnect, unlisted), std::nullopt);
    EXPECT_EQ(version_name(unlisted), "Unsupported");
}

}  // namespace
}  // namespace minecraft_packets
