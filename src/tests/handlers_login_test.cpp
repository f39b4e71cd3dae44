/*
 * Tests the login-phase handlers: offline login through handlers::login_start with the compression
 * handshake it may prepend, and proxy forwarding through handlers::velocity_answer and
 * handlers::handle_packet. Results are read as describe name lists, as typed packets via
 * packet_at, and from ClientState fields the handlers write. Forwarding answers are built by hand
 * from a player record, a version byte and an HMAC-SHA256 over both, prepended. Single parts are
 * then altered to reach each rejection. An answer only counts after login_start has made the
 * request.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "handlers/dispatch.hpp"
#include "handlers/login/finish_login.hpp"
#include "handlers/login/login_start.hpp"
#include "handlers/login/velocity.hpp"
#include "tarn_binutils/testing/capture_log.hpp"
#include "tests/handlers_test_support.hpp"

using namespace vellorin;
using namespace vellorin::test_support;
namespace mp = minecraft_packets;
using mp::ConnectionState;
using mp::PacketDirection;
using mp::ProtocolVersion;
using PV = ProtocolVersion;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds a login start packet with an optional client UUID; the third field is always left empty
// here.
mp::HelloPacket hello(std::string name, std::optional<tarn::Uuid> uuid = std::nullopt) {
    return mp::HelloPacket{std::move(name), uuid, std::nullopt};
}

// A fixed non-nil UUID a client or handshake supplies, used to check whether the handler keeps or
// replaces it.
const tarn::Uuid kSentUuid = *tarn::Uuid::parse("11111111-2222-4333-8444-555555555555");

// The two state switches that follow the login success when the server goes straight into Play.
const std::vector<std::string> kJoin = {"state Clientbound Play", "state Serverbound Play"};

// Takes the first list by value and returns it with b appended in order.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(OfflineLogin, UuidIsNameBasedOnOfflinePlayerAndTheName) {
    // offline_uuid must be deterministic, case-sensitive on the name and of UUID version 3. The
    // two literal strings are fixed expected outputs.
    EXPECT_EQ(handlers::offline_uuid("player1").to_string(), "0cb1fa9b-846a-3cda-a1d9-5a9d6939ce14");
    EXPECT_EQ(handlers::offline_uuid("Notch").to_string(), "b50ad385-829d-3141-a216-7e7d7539ba7f");
    EXPECT_EQ(handlers::offline_uuid("player1"), handlers::offline_uuid("player1"));
    EXPECT_NE(handlers::offline_uuid("Player1"), handlers::offline_uuid("player1"));
    EXPECT_EQ(handlers::offline_uuid("player1").version(), 3);
}

TEST(OfflineLogin, QueuesPerVersion) {
    server_state::ServerState state;
    struct Case {
        PV version;
        std::vector<std::string> queue;
    };
    // Before 1.20.2 the success is followed directly by the switch to Play. From 1.20.2 the queue
    // stops at the success, and from 1.21.2 the success packet is login_finished instead of
    // game_profile.
    const Case cases[] = {
        {PV::V1_7_2, plus({"minecraft:game_profile"}, kJoin)},
        {PV::V1_20, plus({"minecraft:game_profile"}, kJoin)},
        {PV::V1_20_2, {"minecraft:game_profile"}},
        {PV::V1_21, {"minecraft:game_profile"}},
        {PV::V1_21_2, {"minecraft:login_finished"}},
        {PV::V26_4, {"minecraft:login_finished"}},
    };
    for (const auto& c : cases) {
        auto client = client_at(c.version);
        auto queue = handlers::login_start(hello("player1"), client, state);
        ASSERT_TRUE(queue.has_value()) << c.version;
        EXPECT_EQ(up_to_join(describe(*queue)), c.queue) << c.version;
        ASSERT_TRUE(client.game_profile.has_value());
        EXPECT_EQ(client.game_profile->name, "player1");
        EXPECT_EQ(client.game_profile->uuid, handlers::offline_uuid("player1"));
        EXPECT_TRUE(client.login_succeeded) << c.version;
        // Before 1.20.2 the keep-alive starts with the join; later with the acknowledgement.
        EXPECT_EQ(client.keep_alive_state, c.version < PV::V1_20_2 ? server::KeepAliveState::Requested
                                                                   : server::KeepAliveState::Off)
            << c.version;
    }
}

TEST(OfflineLogin, LoginSuccessCarriesNameAndUuidWithoutProperties) {
    server_state::ServerState state;
    // Up to 1.21 the success is a GameProfilePacket with no properties and a trailing_flag of 0.
    auto old_client = client_at(PV::V1_21);
    auto queue = handlers::login_start(hello("player1"), old_client, state);
    const auto& profile = packet_at<mp::GameProfilePacket>(*queue, 0);
    EXPECT_EQ(profile.name, "player1");
    EXPECT_EQ(profile.uuid, handlers::offline_uuid("player1"));
    EXPECT_TRUE(profile.properties.empty());
    EXPECT_EQ(profile.trailing_flag, 0);

    auto new_client = client_at(PV::V1_21_2);
    auto a = handlers::login_start(hello("player1"), new_client, state);
    // Calling login_start twice on one client gives two packets whose second_uuid values can be
    // compared.
    auto b = handlers::login_start(hello("player1"), new_client, state);
    const auto& finished = packet_at<mp::LoginFinishedPacket>(*a, 0);
    EXPECT_EQ(finished.name, "player1");
    EXPECT_EQ(finished.uuid, handlers::offline_uuid("player1"));
    EXPECT_TRUE(finished.properties.empty());
    // A fresh random second UUID for each login.
    EXPECT_EQ(finished.second_uuid.version(), 4);
    EXPECT_NE(finished.second_uuid, packet_at<mp::LoginFinishedPacket>(*b, 0).second_uuid);
}

TEST(OfflineLogin, SentUuidIsKeptUnlessNil) {
    server_state::ServerState state;
    struct Case {
        PV version;
        std::optional<tarn::Uuid> sent;
        tarn::Uuid expected;
    };
    // From 1.20.2 a nil UUID counts as none and falls back to the offline UUID. At 1.19.3 the UUID
    // may be absent altogether, with the same fallback. Any other sent UUID is used as is.
    const Case cases[] = {
        {PV::V1_20_2, tarn::Uuid::nil(), handlers::offline_uuid("p")},
        {PV::V1_20_2, kSentUuid, kSentUuid},
        {PV::V1_19_3, std::nullopt, handlers::offline_uuid("p")},
        {PV::V1_19_3, kSentUuid, kSentUuid},
    };
    for (const auto& c : cases) {
        auto client = client_at(c.version);
        ASSERT_TRUE(handlers::login_start(hello("p", c.sent), client, state).has_value());
        EXPECT_EQ(client.game_profile->uuid, c.expected) << c.version;
    }
}

TEST(OfflineLogin, ProfileForwardedAtTheHandshakeWins) {
    server_state::ServerState state;
    const server::ProfileProperty skin{"textures", "v", "s"};

    // Legacy forwarding carries no name: the login start's name fills it in.
    auto legacy = client_at(PV::V1_21);
    // A profile already on the client supplies the UUID, and the random UUID in the login start is
    // ignored. Its empty name is filled with the typed name. Its property stays on the client but
    // is not put into the success packet.
    legacy.game_profile = server::GameProfile{"", kSentUuid, skin};
    auto queue = handlers::login_start(hello("Steve", tarn::Uuid::random_v4()), legacy, state);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(packet_at<mp::GameProfilePacket>(*queue, 0).uuid, kSentUuid);
    EXPECT_EQ(packet_at<mp::GameProfilePacket>(*queue, 0).name, "Steve");
    EXPECT_TRUE(packet_at<mp::GameProfilePacket>(*queue, 0).properties.empty());
    EXPECT_EQ(legacy.game_profile->name, "Steve");
    EXPECT_EQ(legacy.game_profile->property->value, "v");

    // A Floodgate profile keeps its own name.
    auto floodgate = client_at(PV::V1_21);
    // A stored profile with a non-empty name keeps that name over the typed one, both in the
    // packet and on the client.
    floodgate.game_profile = server::GameProfile{".Bedrock", kSentUuid, std::nullopt};
    queue = handlers::login_start(hello("Other"), floodgate, state);
    EXPECT_EQ(packet_at<mp::GameProfilePacket>(*queue, 0).name, ".Bedrock");
    EXPECT_EQ(floodgate.game_profile->name, ".Bedrock");
}

TEST(OfflineLogin, LogsThePlayersUuid) {
    server_state::ServerState state;
    // login_start logs exactly one event, under the client_state target, naming the player and the
    // offline UUID.
    tarn::log::CaptureLog log;
    auto client = client_at(PV::V1_21);
    ASSERT_TRUE(handlers::login_start(hello("player1"), client, state).has_value());
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].target, "vellorin_lib::server::client_state");
    EXPECT_EQ(log.events[0].message, "UUID of player player1 is 0cb1fa9b-846a-3cda-a1d9-5a9d6939ce14");
}

TEST(Compression, PacketAndSwitchComeFromTheSameSettings) {
    server_state::ServerState state;
    state.compression = net::CompressionSettings{256, 6};
    struct Case {
        PV version;
        std::vector<std::string> queue;
    };
    // 1.7.6 gets no compression packet even with settings present. From 1.8 login_compression
    // comes first, then a non-packet entry switching the connection to the same two settings, then
    // the success.
    const Case cases[] = {
        {PV::V1_7_6, plus({"minecraft:game_profile"}, kJoin)},
        {PV::V1_8, plus({"minecraft:login_compression", "compression 256 6", "minecraft:game_profile"}, kJoin)},
        {PV::V1_21_11, {"minecraft:login_compression", "compression 256 6", "minecraft:login_finished"}},
    };
    for (const auto& c : cases) {
        auto client = client_at(c.version);
        auto queue = handlers::login_start(hello("p"), client, state);
        ASSERT_TRUE(queue.has_value());
        EXPECT_EQ(up_to_join(describe(*queue)), c.queue) << c.version;
        if (c.version >= PV::V1_8) {
            EXPECT_EQ(packet_at<mp::LoginCompressionPacket>(*queue, 0).threshold, 256);
        }
    }

    // A threshold of 0 is still sent and applied; only a negative threshold, below, turns
    // compression off.
    state.compression = net::CompressionSettings{0, 1};
    auto client = client_at(PV::V1_8);
    auto queue = handlers::login_start(hello("p"), client, state);
    EXPECT_EQ(packet_at<mp::LoginCompressionPacket>(*queue, 0).threshold, 0);
    EXPECT_EQ(describe(queue->at(1)), "compression 0 1");
}

TEST(Compression, ThresholdBeyond32BitsFailsWithoutLoggingIn) {
    server_state::ServerState state;
    // 2^31 = 2147483648 is one above the largest int32, so narrowing the threshold fails with a
    // Forwarded error. The client gets no profile and login_succeeded stays false.
    state.compression = net::CompressionSettings{std::int64_t{1} << 31, 6};
    auto client = client_at(PV::V1_21);
    auto queue = handlers::login_start(hello("p"), client, state);
    ASSERT_FALSE(queue.has_value());
    EXPECT_EQ(queue.error().kind, server::HandlerError::Kind::Forwarded);
    EXPECT_EQ(queue.error().message, "failed to cast int");
    EXPECT_FALSE(client.game_profile.has_value());
    EXPECT_FALSE(client.login_succeeded);

    // A negative threshold means no compression: neither the packet nor the switch.
    state.compression = net::CompressionSettings{-1, 6};
    // The same client logs in afterwards, since the failed call left it untouched.
    queue = handlers::login_start(hello("p"), client, state);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(describe(*queue), std::vector<std::string>{"minecraft:game_profile"});
}

// ---- Velocity modern forwarding -------------------------------------------------------------

namespace {

// Shared key for the forwarding HMAC; SecretIsNeverLogged checks it never shows up in a log
// message.
constexpr std::string_view kSecret = "s3cr3t-forwarding-key";

// With the Modern method and kSecret set, login_start asks the proxy for the player instead of
// logging in.
server_state::ServerState velocity_state() {
    server_state::ServerState state;
    state.forwarding.method = configuration::ForwardingMethod::Modern;
    state.forwarding.secret = std::string(kSecret);
    return state;
}

// The length goes into a single byte cast from the size, so only the short strings used here keep
// their true length.
void put_string(Bytes& out, std::string_view s) {
    out.push_back(static_cast<std::uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// The forwarded player after the version: address, UUID, name and the properties.
Bytes forwarded_player(std::string_view name, const tarn::Uuid& uuid, std::uint8_t property_count = 0,
                       std::string_view property_name = "textures") {
    // Layout: address string, the 16 UUID bytes, name string, a count byte, then for each property
    // its name, value, a flag byte of 1 and a signature string.
    Bytes out;
    put_string(out, "127.0.0.1");
    out.insert(out.end(), uuid.bytes.begin(), uuid.bytes.end());
    put_string(out, name);
    out.push_back(property_count);
    for (std::uint8_t i = 0; i < property_count; ++i) {
        put_string(out, property_name);
        put_string(out, "skin-value");
        out.push_back(1);
        put_string(out, "skin-signature");
    }
    return out;
}

// Prefixes the body with its 32-byte HMAC-SHA256 under secret, MAC first, then the body. Passing
// another secret yields a well-formed answer that must fail verification.
Bytes signed_answer(Bytes body, std::string_view secret = kSecret) {
    unsigned char mac[32];
    unsigned int size = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), body.data(), body.size(), mac, &size);
    Bytes out(mac, mac + 32);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Puts the forwarding version byte ahead of the player record; 1 is accepted, while 0 and 2 are
// rejected in FailedChecksDisconnectWithTheProxyText.
Bytes with_version(std::uint8_t version, const Bytes& rest) {
    Bytes out{version};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The identity the proxy claims, distinct from kSentUuid and any offline UUID, so a test can tell
// whose identity won.
const tarn::Uuid kForwardedUuid = *tarn::Uuid::parse("069a79f4-44e9-4726-a5be-fca90e38aaf5");

// A client that has sent its login start to a Velocity server.
server::ClientState requested(const server_state::ServerState& state, PV version = PV::V1_21) {
    // login_start under forwarding stores the request's id in client.velocity_message_id; the
    // typed name never reaches the final profile.
    auto client = client_at(version);
    auto queue = handlers::login_start(hello("ignored"), client, state);
    EXPECT_TRUE(queue.has_value());
    return client;
}

mp::CustomQueryAnswerPacket answer_for(const server::ClientState& client, Bytes data) {
    // Echoes the client's outstanding message id with a success flag of true; velocity_answer only
    // looks at answers carrying that id.
    return mp::CustomQueryAnswerPacket{client.velocity_message_id, true, std::move(data)};
}

}  // namespace

TEST(Velocity, LoginStartSendsThePlayerInfoRequest) {
    auto state = velocity_state();
    // 1.13 receives the player_info request with empty data. Its id is stored on the client and
    // differs from kNoVelocityRequest, and no profile or disconnect reason exists until the answer
    // arrives.
    auto client = client_at(PV::V1_13);
    auto queue = handlers::login_start(hello("p"), client, state);
    ASSERT_TRUE(queue.has_value());
    ASSERT_EQ(describe(*queue), std::vector<std::string>{"minecraft:custom_query"});
    const auto& request = packet_at<mp::CustomQueryPacket>(*queue, 0);
    EXPECT_EQ(request.channel.namespace_, "velocity");
    EXPECT_EQ(request.channel.path, "player_info");
    EXPECT_TRUE(request.data.empty());
    EXPECT_EQ(static_cast<std::int32_t>(request.message_id), client.velocity_message_id);
    EXPECT_NE(client.velocity_message_id, handlers::kNoVelocityRequest);
    EXPECT_FALSE(client.game_profile.has_value());
    EXPECT_FALSE(client.disconnect_reason.has_value());
}

TEST(Velocity, ClientsBefore1_13AreDisconnectedWithoutARequest) {
    auto state = velocity_state();
    // Before 1.13 nothing is queued: a disconnect reason is set and the message id keeps its
    // kNoVelocityRequest value, so no answer can match.
    auto client = client_at(PV::V1_12_2);
    auto queue = handlers::login_start(hello("p"), client, state);
    ASSERT_TRUE(queue.has_value());
    EXPECT_TRUE(queue->empty());
    EXPECT_EQ(client.disconnect_reason, "This server is only compatible with Minecraft 1.13 and above.");
    EXPECT_EQ(client.velocity_message_id, handlers::kNoVelocityRequest);
}

TEST(Velocity, SignedAnswerLogsInUnderTheForwardedIdentity) {
    auto state = velocity_state();
    auto client = requested(state);
    // A version 1 body with one textures property, signed with kSecret. The success carries the
    // forwarded name and UUID and sends no properties, while the property is kept on the client's
    // profile.
    auto queue = handlers::velocity_answer(
        answer_for(client, signed_answer(with_version(1, forwarded_player("Forwarded", kForwardedUuid, 1)))), client,
        state);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(describe(*queue), std::vector<std::string>{"minecraft:game_profile"});
    const auto& success = packet_at<mp::GameProfilePacket>(*queue, 0);
    EXPECT_EQ(success.name, "Forwarded");
    EXPECT_EQ(success.uuid, kForwardedUuid);
    EXPECT_TRUE(success.properties.empty());
    ASSERT_TRUE(client.game_profile.has_value());
    ASSERT_TRUE(client.game_profile->property.has_value());
    EXPECT_EQ(client.game_profile->property->name, "textures");
    EXPECT_EQ(client.game_profile->property->signature, "skin-signature");
    EXPECT_FALSE(client.disconnect_reason.has_value());
}

TEST(Velocity, VerifiedAnswerReplacesTheProfileStoredAtTheHandshake) {
    // Floodgate and Velocity at once: the handshake stored a Floodgate profile, then the proxy's
    // signed answer names the player. One identity must come out of it, the proxy's, in the login
    // success and in the stored profile alike.
    auto state = velocity_state();
    auto client = client_at(PV::V1_21_2);
    const auto floodgate_uuid = *tarn::Uuid::parse("00000000-0000-0000-0000-00000000002a");
    client.game_profile = server::GameProfile{".Bedrock", floodgate_uuid, std::nullopt};
    ASSERT_TRUE(handlers::login_start(hello("typed"), client, state).has_value());
    EXPECT_FALSE(client.login_succeeded) << "the request is still unanswered";
    auto queue = handlers::velocity_answer(
        answer_for(client, signed_answer(with_version(1, forwarded_player("Forwarded", kForwardedUuid, 1)))), client,
        state);
    ASSERT_TRUE(queue.has_value());
    ASSERT_EQ(describe(*queue), std::vector<std::string>{"minecraft:login_finished"});
    const auto& success = packet_at<mp::LoginFinishedPacket>(*queue, 0);
    EXPECT_EQ(success.name, "Forwarded");
    EXPECT_EQ(success.uuid, kForwardedUuid);
    ASSERT_TRUE(client.game_profile.has_value());
    EXPECT_EQ(client.game_profile->name, "Forwarded");
    EXPECT_EQ(client.game_profile->uuid, kForwardedUuid);
    ASSERT_TRUE(client.game_profile->property.has_value());
    EXPECT_EQ(client.game_profile->property->name, "textures");
    EXPECT_TRUE(client.login_succeeded);

    // A refused answer leaves nothing that could log the player in.
    auto refused = client_at(PV::V1_21_2);
    refused.game_profile = server::GameProfile{".Bedrock", floodgate_uuid, std::nullopt};
    ASSERT_TRUE(handlers::login_start(hello("typed"), refused, state).has_value());
    // Signed with "wrong", the answer fails verification: nothing is queued, the proxy disconnect
    // text is set and login_succeeded stays false.
    queue = handlers::velocity_answer(
        answer_for(refused, signed_answer(with_version(1, forwarded_player("Forwarded", kForwardedUuid)), "wrong")),
        refused, state);
    ASSERT_TRUE(queue.has_value());
    EXPECT_TRUE(queue->empty());
    EXPECT_EQ(refused.disconnect_reason, "You must connect through a proxy.");
    EXPECT_FALSE(refused.login_succeeded);
}

TEST(Velocity, OnlyOneTexturesPropertyIsKept) {
    auto state = velocity_state();
    struct Case {
        std::uint8_t count;
        std::string_view name;
        bool kept;
    };
    // The property is kept only when exactly one is sent and it is named textures. No property,
    // another name, or two textures properties all leave it empty, though the profile is still
    // set.
    for (const auto& c : {Case{0, "textures", false}, Case{1, "textures", true}, Case{1, "other", false},
                          Case{2, "textures", false}}) {
        auto client = requested(state);
        auto queue = handlers::velocity_answer(
            answer_for(client, signed_answer(with_version(1, forwarded_player("F", kForwardedUuid, c.count, c.name)))),
            client, state);
        ASSERT_TRUE(queue.has_value());
        ASSERT_TRUE(client.game_profile.has_value()) << int(c.count) << c.name;
        EXPECT_EQ(client.game_profile->property.has_value(), c.kept) << int(c.count) << c.name;
    }
}

TEST(Velocity, FailedChecksDisconnectWithTheProxyText) {
    auto state = velocity_state();
    const Bytes good_body = with_version(1, forwarded_player("F", kForwardedUuid));
    // XOR 0x01 on index 31 changes the last MAC byte; on the last byte of the whole answer it
    // changes the body, so the MAC no longer matches.
    Bytes flipped_signature = signed_answer(good_body);
    flipped_signature[31] ^= 0x01;
    Bytes flipped_body = signed_answer(good_body);
    flipped_body.back() ^= 0x01;
    // This shortened body is then signed correctly, so only parsing can reject it.
    Bytes truncated_payload = with_version(1, forwarded_player("F", kForwardedUuid));
    truncated_payload.resize(truncated_payload.size() - 3);  // cut inside the name
    struct Case {
        std::string what;
        Bytes data;
    };
    // With no properties the last body byte is the count, so dropping it leaves the record one
    // byte short. 31 bytes cannot hold the MAC. A valid MAC over an empty body leaves no version
    // byte.
    const Case cases[] = {
        {"wrong secret", signed_answer(good_body, "another-secret")},
        {"changed signature", flipped_signature},
        {"changed body", flipped_body},
        {"empty", {}},
        {"shorter than a signature", Bytes(31, 0)},
        {"signature over nothing", signed_answer({})},
        {"version 2", signed_answer(with_version(2, forwarded_player("F", kForwardedUuid)))},
        {"version 0", signed_answer(with_version(0, forwarded_player("F", kForwardedUuid)))},
        {"truncated payload", signed_answer(truncated_payload)},
        {"no property count", signed_answer(Bytes(good_body.begin(), good_body.end() - 1))},
    };
    // Every rejection ends the same way, with no packets, the same disconnect text and no profile,
    // so the client learns nothing about which check failed.
    for (const auto& c : cases) {
        auto client = requested(state);
        auto queue = handlers::velocity_answer(answer_for(client, c.data), client, state);
        ASSERT_TRUE(queue.has_value()) << c.what;
        EXPECT_TRUE(queue->empty()) << c.what;
        EXPECT_EQ(client.disconnect_reason, "You must connect through a proxy.") << c.what;
        EXPECT_FALSE(client.game_profile.has_value()) << c.what;
    }
}

TEST(Velocity, AnswersForNoOutstandingRequestAreIgnored) {
    auto state = velocity_state();
    const Bytes good = signed_answer(with_version(1, forwarded_player("F", kForwardedUuid)));

    // Another id.
    auto client = requested(state);
    // An id one off the outstanding request is ignored without a disconnect.
    auto queue = handlers::velocity_answer(
        mp::CustomQueryAnswerPacket{client.velocity_message_id + 1, true, good}, client, state);
    ASSERT_TRUE(queue.has_value());
    EXPECT_TRUE(queue->empty());
    EXPECT_FALSE(client.disconnect_reason.has_value());
    EXPECT_FALSE(client.game_profile.has_value());

    // No request sent at all, whatever the id.
    auto fresh = client_at(PV::V1_21);
    // A client that never made a request ignores ids -1 and 0 alike.
    for (std::int32_t id : {-1, 0}) {
        queue = handlers::velocity_answer(mp::CustomQueryAnswerPacket{id, true, good}, fresh, state);
        EXPECT_TRUE(queue->empty());
        EXPECT_FALSE(fresh.game_profile.has_value());
        EXPECT_FALSE(fresh.disconnect_reason.has_value());
    }

    // The same answer twice: accepted once.
    const auto answer = answer_for(client, good);
    // The first call accepts and queues the success and uses the request up, so the identical
    // second call is ignored.
    queue = handlers::velocity_answer(answer, client, state);
    EXPECT_EQ(queue->size(), 1u);
    queue = handlers::velocity_answer(answer, client, state);
    EXPECT_TRUE(queue->empty());

    // A rejected answer uses the request up as well.
    auto rejected = requested(state);
    // 40 zero bytes fail verification. After the disconnect reason is cleared, even a good answer
    // with the same id is ignored, since the rejection consumed the request.
    const auto bad = answer_for(rejected, Bytes(40, 0));
    EXPECT_TRUE(handlers::velocity_answer(bad, rejected, state)->empty());
    rejected.disconnect_reason.reset();
    EXPECT_TRUE(handlers::velocity_answer(answer_for(rejected, good), rejected, state)->empty());
    EXPECT_FALSE(rejected.game_profile.has_value());

    // Without Velocity forwarding the answer is not looked at.
    server_state::ServerState offline;
    auto other = requested(velocity_state());
    // The request was made under forwarding, but the answer is handled with a state that has
    // forwarding off, which ignores it.
    EXPECT_TRUE(handlers::velocity_answer(answer_for(other, good), other, offline)->empty());
    EXPECT_FALSE(other.game_profile.has_value());
}

TEST(Velocity, AnswerFollowsTheLoginRoadOfTheVersion) {
    auto state = velocity_state();
    // With compression on, the answer takes the same route as an offline login of that version:
    // compression packet and switch, then login_finished for 1.21.2, or game_profile plus the Play
    // switch for 1.13.
    state.compression = net::CompressionSettings{64, 1};
    const Bytes good = signed_answer(with_version(1, forwarded_player("F", kForwardedUuid)));
    auto modern = requested(state, PV::V1_21_2);
    EXPECT_EQ(up_to_join(describe(*handlers::velocity_answer(answer_for(modern, good), modern, state))),
              (std::vector<std::string>{"minecraft:login_compression", "compression 64 1", "minecraft:login_finished"}));
    auto old = requested(state, PV::V1_13);
    EXPECT_EQ(up_to_join(describe(*handlers::velocity_answer(answer_for(old, good), old, state))),
              plus({"minecraft:login_compression", "compression 64 1", "minecraft:game_profile"}, kJoin));
}

TEST(Velocity, SignatureCheck) {
    const Bytes body = with_version(1, forwarded_player("F", kForwardedUuid));
    const Bytes good = signed_answer(body);
    EXPECT_TRUE(handlers::velocity_signature_valid(good, kSecret));
    EXPECT_FALSE(handlers::velocity_signature_valid(good, "s3cr3t-forwarding-kez"));
    // The first 31 bytes alone cannot hold the 32-byte MAC.
    EXPECT_FALSE(handlers::velocity_signature_valid(Bytes(good.begin(), good.begin() + 31), kSecret));
    // Flipping the top bit of the first, a middle or the last MAC byte must each fail.
    for (std::size_t i : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
        Bytes changed = good;
        changed[i] ^= 0x80;
        EXPECT_FALSE(handlers::velocity_signature_valid(changed, kSecret)) << i;
    }
    // An empty secret is a key like any other.
    EXPECT_TRUE(handlers::velocity_signature_valid(signed_answer(body, ""), ""));
    EXPECT_FALSE(handlers::velocity_signature_valid(signed_answer(body, ""), kSecret));
}

TEST(Velocity, SecretIsNeverLogged) {
    auto state = velocity_state();
    tarn::log::CaptureLog log;
    auto client = requested(state);
    (void)handlers::velocity_answer(
        answer_for(client, signed_answer(with_version(1, forwarded_player("F", kForwardedUuid)))), client, state);
    auto rejected = requested(state);
    (void)handlers::velocity_answer(answer_for(rejected, signed_answer({1}, "wrong")), rejected, state);
    for (const auto& e : log.events) EXPECT_EQ(e.message.find(kSecret), std::string::npos) << e.message;
}

TEST(Velocity, ReadsTheForwardedPlayer) {
    const Bytes data = forwarded_player("Name", kForwardedUuid, 1);
    // read_forwarded_player_info takes the record without MAC or version byte.
    tarn::ByteReader in(data);
    auto info = handlers::read_forwarded_player_info(in);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->client_address, "127.0.0.1");
    EXPECT_EQ(info->uuid, kForwardedUuid);
    EXPECT_EQ(info->user_name, "Name");
    ASSERT_TRUE(info->property.has_value());
    EXPECT_EQ(info->property->value, "skin-value");

    // The address string takes 10 bytes and the UUID the next 16, so cut 5 falls inside the
    // address, cut 20 inside the UUID, and size - 1 on the last signature byte. Each must fail
    // with unexpected eof.
    for (std::size_t cut : {std::size_t{5}, std::size_t{20}, data.size() - 1}) {
        const Bytes partial(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
        tarn::ByteReader short_in(partial);
        auto r = handlers::read_forwarded_player_info(short_in);
        ASSERT_FALSE(r.has_value()) << cut;
        EXPECT_EQ(r.error().message(), "unexpected eof") << cut;
    }
}

TEST(LoginDispatch, LoginPacketsReachTheirHandlers) {
    auto state = velocity_state();
    auto client = client_at(PV::V1_21);
    // handle_packet gives the same results as login_start for a HelloPacket, a single custom
    // query, and as velocity_answer for the matching answer, a game_profile success.
    auto queue = handlers::handle_packet(hello("p"), client, state);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(describe(*queue), std::vector<std::string>{"minecraft:custom_query"});
    queue = handlers::handle_packet(
        mp::CustomQueryAnswerPacket{client.velocity_message_id, true,
                                    signed_answer(with_version(1, forwarded_player("F", kForwardedUuid)))},
        client, state);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(describe(*queue), std::vector<std::string>{"minecraft:game_profile"});
}
