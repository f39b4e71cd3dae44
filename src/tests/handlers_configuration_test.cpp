/*
 * Tests the configuration-phase handlers (login acknowledged, known packs, finish configuration)
 * and the dispatcher that routes packets to them. Each test builds a ClientState and a
 * ServerState, calls a handler and inspects the outgoing queue it returns, through describe,
 * packet_at or by draining a registry data stream. A client counts as logged in only once
 * logged_in has stored its profile and set login_succeeded, and the handlers refuse it before
 * that. The cases check which queue each protocol version gets, which core packs are offered, when
 * registry documents are left out, that registry streams build packets only when pulled, and which
 * error kind and message each refusal carries.
 */
#include <gtest/gtest.h>

#include "handlers/configuration.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/forwarding.hpp"
#include "handlers/login/login_acknowledged.hpp"
#include "minecraft_packets/encode.hpp"
#include "tarn_binutils/testing/capture_log.hpp"
#include "tests/handlers_floodgate_test_support.hpp"
#include "tests/handlers_test_support.hpp"

using namespace vellorin;
using namespace vellorin::test_support;
namespace mp = minecraft_packets;
using mp::ConnectionState;
using PV = mp::ProtocolVersion;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Wraps a list of known packs in the serverbound packet, so each case only has to state the packs
// the client claims.
mp::ServerboundKnownPacksPacket packs(std::vector<mp::KnownPack> list) { return {std::move(list)}; }

// Its version "9.9" matches no release, yet the 1.21.5 cases below still leave documents out for
// it, so matching goes by namespace and id, not by version.
const mp::KnownPack kCore{"minecraft", "core", "9.9"};

// Pulls every packet of the stream at `i` (consuming the queue up to it).
std::vector<mp::RegistryDataPacket> drain_stream(server::OutgoingQueue& queue, std::size_t i) {
    // Entries before index i are taken and discarded, so the caller must know that index i holds a
    // stream; otherwise std::get throws std::bad_variant_access.
    for (std::size_t k = 0; k < i; ++k) queue.take();
    auto entry = queue.take();
    auto& source = std::get<std::unique_ptr<server::PacketSource>>(entry);
    std::vector<mp::RegistryDataPacket> out;
    while (auto packet = source->next()) out.push_back(std::get<mp::RegistryDataPacket>(*packet));
    return out;
}

// A client of `version` whose login success has been sent: its profile is stored.
server::ClientState logged_in(PV version) {
    // Builds the client at the given protocol version, then marks it as past login success.
    auto client = client_at(version);
    client.game_profile = server::GameProfile{"player1", tarn::Uuid::offline_player("player1"), std::nullopt};
    // This flag is what the handlers check; RefusedUntilTheLoginSucceeded shows that a stored
    // profile alone is not enough.
    client.login_succeeded = true;
    return client;
}

// The three entries that every accepted login_acknowledged queue starts with: the clientbound
// state switch, the serverbound state switch, then the brand payload at index 2, which
// BrandIsVellorinOnMinecraftBrand encodes.
const std::vector<std::string> kEntry = {"state Clientbound Configuration", "state Serverbound Configuration",
                                         "minecraft:custom_payload"};

}  // namespace

// Before 1.20.2 there is no configuration state, so the handler refuses with a reported warning
// and leaves keep-alives Off.
TEST(LoginAcknowledged, RefusedBefore1_20_2) {
    server_state::ServerState state;
    auto client = logged_in(PV::V1_20);
    auto r = handlers::login_acknowledged(client, state);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, server::HandlerError::Kind::Reported);
    EXPECT_TRUE(r.error().warning);
    EXPECT_EQ(r.error().message, "Configuration state not supported for this version");
    EXPECT_EQ(client.keep_alive_state, server::KeepAliveState::Off);
}

TEST(LoginAcknowledged, RefusedUntilTheLoginSucceeded) {
    // Each case runs what a client can reach before it acknowledges: the handshake's forwarding
    // with an address, and a login start. A profile stored at the handshake is no login success,
    // not even a Floodgate one, which carries its name; nor is a Velocity request still unanswered.
    server_state::ServerState plain;
    // Every state is copied from plain, so the cases differ only in their forwarding and floodgate
    // settings.
    auto legacy = plain;
    legacy.forwarding.method = configuration::ForwardingMethod::Legacy;
    auto floodgate = plain;
    floodgate.floodgate = floodgate_settings();
    auto velocity = plain;
    velocity.forwarding.method = configuration::ForwardingMethod::Modern;
    velocity.forwarding.secret = "secret";
    auto velocity_floodgate = velocity;
    velocity_floodgate.floodgate = floodgate_settings();
    const std::string floodgate_address = std::string("host") + '\0' + payload_of(floodgate_fields("Bedrock", "42"));
    // Three NUL-separated fields: host, an address and a 32-digit hex id.
    const std::string legacy_address =
        std::string("host") + '\0' + "127.0.0.1" + '\0' + "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string what;
        const server_state::ServerState* state;
        std::optional<std::string> address;
        bool login_start;
        bool accepted;
    };
    // A case is accepted only when a login start is handled by a setup that completes the login at
    // once; under modern forwarding the hello leaves a request pending, so the acknowledgement is
    // still refused.
    const Case cases[] = {
        {"nothing before it", &plain, std::nullopt, false, false},
        {"legacy fields at the handshake", &legacy, legacy_address, false, false},
        {"a Floodgate payload at the handshake", &floodgate, floodgate_address, false, false},
        {"a Floodgate payload behind Velocity", &velocity_floodgate, floodgate_address, false, false},
        {"a Floodgate payload behind Velocity, the request unanswered", &velocity_floodgate, floodgate_address, true,
         false},
        {"a Velocity request unanswered", &velocity, std::nullopt, true, false},
        {"a login start", &plain, std::nullopt, true, true},
        {"legacy fields and a login start", &legacy, legacy_address, true, true},
        {"a Floodgate payload and a login start", &floodgate, floodgate_address, true, true},
    };
    for (const auto& c : cases) {
        auto client = client_at(PV::V1_21);
        if (c.address) {
            // The forwarding must succeed here, so that a refusal further on comes from the login
            // state and not from a malformed address.
            ASSERT_TRUE(handlers::apply_handshake_forwarding(client, *c.state, *c.address)) << c.what;
        }
        if (c.login_start) {
            const mp::HelloPacket hello{"p", tarn::Uuid::nil(), std::nullopt};
            ASSERT_TRUE(handlers::handle_packet(hello, client, *c.state)) << c.what;
        }
        auto r = handlers::handle_packet(mp::LoginAcknowledgedPacket{}, client, *c.state);
        ASSERT_EQ(r.has_value(), c.accepted) << c.what;
        // Accepted cases stop here; the contents of their queues are covered by QueuesPerVersion.
        if (c.accepted) continue;
        EXPECT_EQ(r.error().kind, server::HandlerError::Kind::Reported) << c.what;
        EXPECT_TRUE(r.error().warning) << c.what;
        EXPECT_EQ(r.error().message, "Login acknowledged before the login succeeded") << c.what;
        EXPECT_EQ(client.keep_alive_state, server::KeepAliveState::Off) << c.what;
    }
}

TEST(LaterStates, PacketsAreRefusedUntilTheLoginSucceeded) {
    // However a connection came to be in a later state, nothing there is handled without a login.
    server_state::ServerState state;
    struct Case {
        ConnectionState state;
        mp::Packet packet;
    };
    const Case cases[] = {
        {ConnectionState::Configuration, mp::ServerboundKnownPacksPacket{}},
        {ConnectionState::Configuration, mp::ServerboundFinishConfigurationPacket{}},
        {ConnectionState::Play, mp::MovePlayerPosPacket{}},
        {ConnectionState::Play, mp::ChatCommandPacket{"spawn"}},
        {ConnectionState::Play, mp::ServerboundPlayerAbilitiesPacket{}},
    };
    for (const auto& c : cases) {
        const auto what = fmt::format("{} {}", c.state, mp::packet_identifier(c.packet));
        auto client = client_at(PV::V1_21, c.state);
        // Cleared explicitly, so the first call reaches the guard whatever client_at set.
        client.login_succeeded = false;
        auto r = handlers::handle_packet(c.packet, client, state);
        ASSERT_FALSE(r.has_value()) << what;
        EXPECT_EQ(r.error().kind, server::HandlerError::Kind::Reported) << what;
        EXPECT_TRUE(r.error().warning) << what;
        EXPECT_EQ(r.error().message, fmt::format("Packet of the {} state received before the login succeeded", c.state))
            << what;

        client.login_succeeded = true;
        r = handlers::handle_packet(c.packet, client, state);
        // Once logged in, success or a Forwarded error both pass; only the Reported refusal above
        // shows that the guard fired.
        EXPECT_TRUE(r.has_value() || r.error().kind == server::HandlerError::Kind::Forwarded) << what;
    }
}

TEST(LoginAcknowledged, QueuesPerVersion) {
    server_state::ServerState state;
    struct Case {
        PV version;
        std::vector<std::string> rest;
    };
    // 1.20.2 and 1.20.3 get registry data, finish configuration and the play switch at once; from
    // 1.20.5 on, the queue ends at select_known_packs and the data waits for the client's reply.
    const Case cases[] = {
        {PV::V1_20_2, {"minecraft:registry_data", "minecraft:finish_configuration", "state Clientbound Play"}},
        {PV::V1_20_3, {"minecraft:registry_data", "minecraft:finish_configuration", "state Clientbound Play"}},
        {PV::V1_20_5, {"minecraft:select_known_packs"}},
        {PV::V26_4, {"minecraft:select_known_packs"}},
    };
    for (const auto& c : cases) {
        auto client = logged_in(c.version);
        auto queue = handlers::login_acknowledged(client, state);
        ASSERT_TRUE(queue.has_value()) << c.version;
        auto expected = kEntry;
        expected.insert(expected.end(), c.rest.begin(), c.rest.end());
        EXPECT_EQ(describe(*queue), expected) << c.version;
        // Every accepted acknowledgement also moves keep-alives from Off to Requested.
        EXPECT_EQ(client.keep_alive_state, server::KeepAliveState::Requested);
    }
}

TEST(LoginAcknowledged, BrandIsVellorinOnMinecraftBrand) {
    server_state::ServerState state;
    auto client = logged_in(PV::V1_21);
    auto queue = handlers::login_acknowledged(client, state);
    // Index 2 is the brand payload that follows the two state switches in kEntry.
    auto body = mp::encode_packet(std::get<mp::Packet>(queue->at(2)), PV::V1_21);
    ASSERT_TRUE(body.has_value());
    // Each string is preceded by its byte count: 15 for the channel name and 8 for the brand.
    const Bytes expected = {0x01, 15,  'm', 'i', 'n', 'e', 'c', 'r', 'a', 'f', 't', ':', 'b', 'r', 'a', 'n', 'd',
                            8,    'V', 'e', 'l', 'l', 'o', 'r', 'i', 'n'};
    EXPECT_EQ(*body, expected);
}

TEST(LoginAcknowledged, A1_20_2ClientGetsTheCodecOfItsGroup) {
    server_state::ServerState state;
    auto client = logged_in(PV::V1_20_3);
    auto queue = handlers::login_acknowledged(client, state);
    // Index 3 holds the registry data, right after the kEntry prefix.
    const auto& packet = packet_at<mp::RegistryDataPacket>(*queue, 3);
    auto codec = mp::registry_codec_for_version(PV::V1_20_2);
    EXPECT_EQ(packet.form, mp::RegistryDataPacket::Form::Codec);
    // Equal data pointers show that the packet shares the buffer of the stored 1.20.2 codec rather
    // than holding its own bytes.
    EXPECT_EQ(packet.payload.data(), codec->data());
    EXPECT_EQ(packet.payload.size(), codec->size());
}

TEST(LoginAcknowledged, KnownPacksOfferTheReleasesOfTheVersion) {
    server_state::ServerState state;
    struct Case {
        PV version;
        std::vector<std::string> releases;
    };
    // Each version offers one core pack per release that shares its protocol, in release order;
    // for example, 1.20.5 offers 1.20.5 and then 1.20.6.
    const Case cases[] = {
        {PV::V1_20_5, {"1.20.5", "1.20.6"}},
        {PV::V1_21_4, {"1.21.4"}},
        {PV::V1_21_9, {"1.21.9", "1.21.10"}},
        {PV::V26_1, {"26.1", "26.1.1", "26.1.2"}},
        {PV::V26_4, {"26.4-rc-2"}},
    };
    for (const auto& c : cases) {
        auto client = logged_in(c.version);
        auto queue = handlers::login_acknowledged(client, state);
        const auto& offered = packet_at<mp::ClientboundKnownPacksPacket>(*queue, 3).known_packs;
        ASSERT_EQ(offered.size(), c.releases.size()) << c.version;
        for (std::size_t i = 0; i < offered.size(); ++i) {
            EXPECT_EQ(offered[i], (mp::KnownPack{"minecraft", "core", c.releases[i]})) << c.version;
        }
    }
}

TEST(SelectKnownPacks, QueuesTheDataOfTheVersion) {
    struct Case {
        PV version;
        std::vector<std::string> queue;
    };
    // A stream entry comes first; from 1.21.6 on, an update_tags packet follows it before finish
    // configuration.
    const std::vector<std::string> without_tags = {"stream", "minecraft:finish_configuration", "state Clientbound Play"};
    const std::vector<std::string> with_tags = {"stream", "minecraft:update_tags", "minecraft:finish_configuration",
                                                "state Clientbound Play"};
    const Case cases[] = {
        {PV::V1_20_5, without_tags}, {PV::V1_21_5, without_tags}, {PV::V1_21_6, with_tags},
        {PV::V1_21_9, with_tags},    {PV::V26_4, with_tags},
    };
    for (const auto& c : cases) {
        // The handler is called directly, so no login is needed; only the version and the
        // configuration state matter.
        auto client = client_at(c.version, ConnectionState::Configuration);
        auto queue = handlers::select_known_packs(packs({kCore}), client);
        ASSERT_TRUE(queue.has_value()) << c.version;
        EXPECT_EQ(describe(*queue), c.queue) << c.version;
    }
}

TEST(SelectKnownPacks, DocumentsAreLeftOutFrom1_21_5ForClientsWithTheCorePack) {
    struct Case {
        PV version;
        std::vector<mp::KnownPack> client_packs;
        bool omitted;
    };
    // Matching is case-sensitive on namespace and id, the core pack may sit anywhere in the list,
    // and versions before 1.21.5 always receive the documents.
    const Case cases[] = {
        {PV::V1_20_5, {{"minecraft", "core", "1.20.5"}}, false},
        {PV::V1_21_4, {kCore}, false},
        {PV::V1_21_5, {kCore}, true},
        {PV::V1_21_5, {}, false},
        {PV::V1_21_5, {{"minecraft", "Core", "1.21.5"}}, false},
        {PV::V1_21_5, {{"Minecraft", "core", "1.21.5"}}, false},
        {PV::V26_4, {{"other", "pack", "1"}, kCore}, true},
    };
    for (const auto& c : cases) {
        auto client = client_at(c.version, ConnectionState::Configuration);
        auto queue = handlers::select_known_packs(packs(c.client_packs), client);
        ASSERT_TRUE(queue.has_value());
        const auto group = mp::registry_version_group(c.version);
        // The prebuilt packets of the version's group with documents omitted or kept; the stream
        // must hand out these same buffers, packet by packet.
        auto expected = mp::prebuilt_registry_data_packets(group, c.omitted);
        auto sent = drain_stream(*queue, 0);
        ASSERT_EQ(sent.size(), expected->size()) << c.version;
        for (std::size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].payload.data(), (*expected)[i].payload.data()) << c.version << " " << i;
    }
}

TEST(SelectKnownPacks, VersionsOfAGroupGetItsRegistriesAndTags) {
    // 1.21.6, 1.21.7 and 1.21.9 share one group, so each must get the tag data and registry count
    // of 1.21.6.
    for (PV version : {PV::V1_21_6, PV::V1_21_7, PV::V1_21_9}) {
        auto client = client_at(version, ConnectionState::Configuration);
        auto queue = handlers::select_known_packs(packs({}), client);
        // Index 1 is the tags packet, right after the stream at index 0.
        const auto& tags = packet_at<mp::UpdateTagsPacket>(*queue, 1);
        auto expected_tags = mp::secondary_registry_data_for_version(PV::V1_21_6);
        EXPECT_EQ(tags.registries.data(), expected_tags->data()) << version;
        ASSERT_EQ(tags.registries.size(), 2u);
        EXPECT_EQ(tags.registries[0].id, "minecraft:damage_type");
        EXPECT_EQ(tags.registries[1].id, "minecraft:dialog");
        EXPECT_EQ(drain_stream(*queue, 0).size(), mp::registry_data_for_version(PV::V1_21_6)->size());
    }
    // 1.21.11 falls outside that group and gets tag data of its own.
    auto client = client_at(PV::V1_21_11, ConnectionState::Configuration);
    auto queue = handlers::select_known_packs(packs({}), client);
    EXPECT_EQ(packet_at<mp::UpdateTagsPacket>(*queue, 1).registries.data(),
              mp::secondary_registry_data_for_version(PV::V1_21_11)->data());
}

TEST(SelectKnownPacks, The1_20_5StreamSendsFourRegistriesAndLogsEach) {
    auto client = client_at(PV::V1_20_5, ConnectionState::Configuration);
    auto queue = handlers::select_known_packs(packs({}), client);
    // The capture has to exist before draining, because each registry is logged while the stream
    // is pulled, not when it is queued.
    tarn::log::CaptureLog log;
    auto sent = drain_stream(*queue, 0);
    ASSERT_EQ(sent.size(), 4u);
    const std::vector<std::string> ids = {"minecraft:damage_type", "minecraft:dimension_type", "minecraft:wolf_variant",
                                          "minecraft:worldgen/biome"};
    ASSERT_EQ(log.events.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log.events[i].level, tarn::log::Level::Trace);
        EXPECT_EQ(log.events[i].target, "vellorin_lib::handlers::login::login_acknowledged");
        EXPECT_EQ(log.events[i].message, "Sending registry data registry_id=" + ids[i]);
    }
}

TEST(SelectKnownPacks, StreamBuildsNothingUntilPulled) {
    auto client = client_at(PV::V26_1, ConnectionState::Configuration);
    auto queue = handlers::select_known_packs(packs({}), client);
    auto entry = queue->take();
    auto& source = std::get<std::unique_ptr<server::PacketSource>>(entry);
    // A reference dynamic_cast throws std::bad_cast if the source is another type, so this line
    // also asserts the stream's type.
    auto& stream = dynamic_cast<handlers::RegistryDataStream&>(*source);
    const std::size_t total = mp::registry_data_for_version(PV::V26_1)->size();
    EXPECT_EQ(stream.remaining(), total);
    ASSERT_TRUE(stream.next().has_value());
    // One pull uses up exactly one packet, which shows that packets are produced on demand rather
    // than all at construction.
    EXPECT_EQ(stream.remaining(), total - 1);
}

TEST(ConfigurationData, LookupWithoutDataFailsWithItsCode) {
    server::OutgoingQueue queue;
    // 1.8 has no configuration data, so the lookup fails with a Forwarded error whose message is
    // the code alone.
    auto codec = handlers::queue_configuration_data(queue, PV::V1_8, false);
    ASSERT_FALSE(codec.has_value());
    EXPECT_EQ(codec.error().kind, server::HandlerError::Kind::Forwarded);
    EXPECT_EQ(codec.error().message, "REG_014");
}

TEST(FinishConfiguration, StartsTheJoinSequence) {
    server_state::ServerState state;
    auto client = client_at(PV::V1_21, ConnectionState::Configuration);
    auto queue = handlers::finish_configuration(client, state);
    ASSERT_TRUE(queue.has_value());
    // up_to_join trims the queue to its opening steps; the play switch comes first on both sides.
    EXPECT_EQ(up_to_join(describe(*queue)), (std::vector<std::string>{"state Clientbound Play", "state Serverbound Play"}));
}

// Follows one client through the dispatcher in order, from acknowledgement to known packs to
// finish, with the same client carried through each step.
TEST(ConfigurationDispatch, ConfigurationPacketsReachTheirHandlers) {
    server_state::ServerState state;
    auto client = logged_in(PV::V1_21_6);
    auto queue = handlers::handle_packet(mp::LoginAcknowledgedPacket{}, client, state);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(describe(*queue).back(), "minecraft:select_known_packs");
    queue = handlers::handle_packet(packs({kCore}), client, state);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(describe(*queue).front(), "stream");
    queue = handlers::handle_packet(mp::ServerboundFinishConfigurationPacket{}, client, state);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(up_to_join(describe(*queue)).back(), "state Serverbound Play");
}
