/*
 * Checks the handshake handler's protocol-version mapping, its queued state changes and failures,
 * the status reply JSON and packet dispatch. The handshake tests inspect the returned outgoing
 * queue through `state_changes`, along with the protocol version left on the client; the status
 * tests parse the JSON that `status_json` returns.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handlers/dispatch.hpp"
#include "handlers/handshake.hpp"
#include "handlers/status.hpp"
#include "tarn_binutils/testing/capture_log.hpp"

using namespace vellorin;
using minecraft_packets::ConnectionState;
using minecraft_packets::IntentionPacket;
using minecraft_packets::PacketDirection;
using minecraft_packets::ProtocolVersion;
using server::ChangeState;
using server::HandlerError;

namespace {

// Keeps only the ChangeState entries of the queue, in their queued order; comparing the count with
// the queue size shows that nothing else was queued.
std::vector<std::pair<ConnectionState, PacketDirection>> state_changes(const server::OutgoingQueue& queue) {
    std::vector<std::pair<ConnectionState, PacketDirection>> out;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const auto* change = std::get_if<ChangeState>(&queue.at(i));
        if (change) out.emplace_back(change->state, change->direction);
    }
    return out;
}

IntentionPacket intention(std::int32_t protocol, std::int32_t intent) {
    return IntentionPacket{protocol, "localhost", 25565, intent};
}

}  // namespace

// Without `allow`, an unmapped number is Unsupported; with it, 999 maps to the newest version and
// 3 or -5 to the oldest. -1 is Any either way, while -2 stays Unsupported.
TEST(Handshake, ResolvesProtocolVersions) {
    struct Case { std::int32_t number; bool allow; ProtocolVersion expected; };
    for (const auto& c : std::vector<Case>{
             {767, false, ProtocolVersion::V1_21},
             {4, false, ProtocolVersion::V1_7_2},
             {0x40000161, false, ProtocolVersion::V26_4},
             {999, false, ProtocolVersion::Unsupported},
             {999, true, ProtocolVersion::V26_4},
             {3, true, ProtocolVersion::V1_7_2},
             {-5, true, ProtocolVersion::V1_7_2},
             {-1, true, ProtocolVersion::Any},
             {-1, false, ProtocolVersion::Any},
             {-2, true, ProtocolVersion::Unsupported},
         }) {
        EXPECT_EQ(handlers::resolve_protocol_version(c.number, c.allow), c.expected) << c.number << " " << c.allow;
    }
}

// Each state is switched clientbound before serverbound; a transfer first goes to Transfer and
// then on to Login.
TEST(Handshake, QueuesStateChangesOutboundFirst) {
    server_state::ServerState state;
    state.accept_transfers = true;
    using S = ConnectionState;
    constexpr auto C = PacketDirection::Clientbound;
    constexpr auto V = PacketDirection::Serverbound;
    struct Case { std::int32_t intent; std::vector<std::pair<S, PacketDirection>> changes; };
    for (const auto& c : std::vector<Case>{
             {1, {{S::Status, C}, {S::Status, V}}},
             {2, {{S::Login, C}, {S::Login, V}}},
             {3, {{S::Transfer, C}, {S::Transfer, V}, {S::Login, C}, {S::Login, V}}},
         }) {
        server::ClientState client;
        auto result = handlers::handshake(intention(767, c.intent), client, state);
        ASSERT_TRUE(result) << c.intent;
        EXPECT_EQ(state_changes(*result), c.changes) << c.intent;
        // Equal sizes mean the handshake queues no packets, only state changes.
        EXPECT_EQ(result->size(), c.changes.size());
        EXPECT_EQ(client.protocol_version, ProtocolVersion::V1_21);
    }
}

// Protocol 999 resolves to Unsupported; an unknown intent is a warning, while a disabled status
// reply or transfer is a quiet refusal.
TEST(Handshake, Failures) {
    server_state::ServerState state;
    state.reply_to_status = false;
    state.accept_transfers = false;
    struct Case { std::int32_t intent; const char* message; bool warning; };
    for (const auto& c : std::vector<Case>{
             {0, "Unsupported next state 0", true},
             {4, "Unsupported next state 4", true},
             {1, "Ignoring status request", false},
             {3, "Transfers disabled", false},
         }) {
        server::ClientState client;
        auto result = handlers::handshake(intention(999, c.intent), client, state);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, HandlerError::Kind::Reported);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().warning, c.warning);
        // The version is stored before anything can fail.
        EXPECT_EQ(client.protocol_version, ProtocolVersion::Unsupported);
    }
}

// A status handshake logs exactly one event, naming the resolved version.
TEST(Handshake, LogsRequestedVersionName) {
    tarn::log::CaptureLog log;
    server_state::ServerState state;
    server::ClientState client;
    (void)handlers::handshake(intention(767, 1), client, state);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].message, "Client requested protocol version V1_21");
    EXPECT_EQ(log.events[0].target, "vellorin_lib::handlers::handshake");
}

// Checks the fields of the reply taken from the settings, and that an empty player sample is left
// out.
TEST(Status, ReplyFollowsVersionAndSettings) {
    server_state::ServerState state;
    state.max_players = 7;
    state.message_of_the_day.text = "Hello";
    state.online_players->store(3);
    state.favicon = "data:image/png;base64,AAAA";

    auto reply = nlohmann::json::parse(handlers::status_json(ProtocolVersion::V1_21, state));
    EXPECT_EQ(reply["version"]["name"], "1.21");
    EXPECT_EQ(reply["version"]["protocol"], 767);
    EXPECT_EQ(reply["players"]["max"], 7);
    EXPECT_EQ(reply["players"]["online"], 3);
    EXPECT_FALSE(reply["players"].contains("sample"));
    EXPECT_EQ(reply["description"]["text"], "Hello");
    EXPECT_EQ(reply["favicon"], "data:image/png;base64,AAAA");
    EXPECT_EQ(reply["enforces_secure_chat"], false);

    // Unsupported and Any report protocol -1 and the whole supported range as the name.
    for (auto v : {ProtocolVersion::Unsupported, ProtocolVersion::Any}) {
        auto r = nlohmann::json::parse(handlers::status_json(v, state));
        EXPECT_EQ(r["version"]["name"], "Vellorin 1.7.2-26.4-rc-2");
        EXPECT_EQ(r["version"]["protocol"], -1);
    }
    auto newest = nlohmann::json::parse(handlers::status_json(ProtocolVersion::V26_4, state));
    EXPECT_EQ(newest["version"]["protocol"], 1073742177);
    EXPECT_EQ(newest["version"]["name"], "26.4-rc-2");

    // A hidden player count reports 0 online, and with no favicon the key is left out.
    state.show_online_player_count = false;
    state.favicon.reset();
    auto hidden = nlohmann::json::parse(handlers::status_json(ProtocolVersion::V1_8, state));
    EXPECT_EQ(hidden["players"]["online"], 0);
    EXPECT_FALSE(hidden.contains("favicon"));
}

// Pings are echoed with the same payload, negative ones included; a packet kind with no handler
// fails as Forwarded, not Reported.
TEST(Dispatch, PingIsEchoedAndUnhandledKindsAreForwarded) {
    server_state::ServerState state;
    server::ClientState client;
    for (std::int64_t payload : {std::int64_t{42}, std::int64_t{-7}}) {
        auto pong = handlers::handle_packet(minecraft_packets::PingRequestPacket{payload}, client, state);
        ASSERT_TRUE(pong);
        ASSERT_EQ(pong->size(), 1u);
        const auto& packet = std::get<minecraft_packets::Packet>(pong->at(0));
        EXPECT_EQ(std::get<minecraft_packets::PongResponsePacket>(packet).payload, payload);
    }
    // A clientbound kind never has a handler.
    auto unhandled = handlers::handle_packet(minecraft_packets::StatusResponsePacket{"{}"}, client, state);
    ASSERT_FALSE(unhandled);
    EXPECT_EQ(unhandled.error().kind, HandlerError::Kind::Forwarded);
    EXPECT_EQ(unhandled.error().message, "Unhandled packet");
}
