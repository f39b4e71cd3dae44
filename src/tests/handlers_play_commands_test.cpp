/*
 * Exercises the play-state command handlers and the lower-boundary check in move_player through a
 * few small helpers. state_with_boundary builds a ServerState with a spawn point, a boundary and
 * its command trees, and player gives a client named Steve in the Play state. run feeds one
 * command text to handlers::run_command and returns only what that call queued. Each test checks
 * the queued packets by identifier through describe and packet_at, the client fields the handlers
 * change (last_y, may_fly, flying, fly_speed), and log lines captured by a CaptureLog. Tests that
 * inspect logging open a CaptureLog of their own inside the fixture's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "handlers/play/commands.hpp"
#include "handlers_test_support.hpp"
#include "tarn_binutils/testing/capture_log.hpp"

namespace vellorin {
namespace {

namespace mp = minecraft_packets;
using mp::ConnectionState;
using PV = mp::ProtocolVersion;
using test_support::client_at;
using test_support::describe;
using test_support::packet_at;
using Strings = std::vector<std::string>;

// Log target expected on command log lines; the spawn test compares it with the captured event's
// target.
constexpr const char* kTarget = "vellorin_lib::handlers::play::commands";

// Only the spawn point and boundary are set, and the command trees are built last on the finished
// state; the tree test reads state.command_tree and command_tree_with_transfer from a state made
// here.
server_state::ServerState state_with_boundary(std::int32_t min_y, std::optional<tarn::text::Component> message) {
    server_state::ServerState state;
    // Spawn at y 64: every teleport these tests expect lands here, which is why last_y reads 64.0
    // after the boundary fires.
    state.spawn_position = {0.5, 64.0, 0.5};
    state.boundaries = server_state::BoundariesSettings{min_y, std::move(message)};
    server_state::build_command_trees(state);
    return state;
}

// Boundary at y 0 with no message, so a boundary teleport queues only the position packet, giving
// the size-1 queues in the case table below.
server_state::ServerState default_state() { return state_with_boundary(0, std::nullopt); }

// Defaults to 1.21 and gives a named profile with the nil UUID; the name Steve appears in the log
// lines the transfer test expects.
server::ClientState player(PV version = PV::V1_21) {
    auto client = client_at(version, ConnectionState::Play);
    client.game_profile = server::GameProfile{"Steve", tarn::Uuid::nil(), std::nullopt};
    return client;
}

// A fresh queue per call, so each result holds only what this one command queued.
server::OutgoingQueue run(server::ClientState& client, const server_state::ServerState& state, std::string_view text) {
    server::OutgoingQueue queue;
    handlers::run_command(client, state, text, queue);
    return queue;
}

// The commands log every command; these tests keep the lines out of the test output.
class Quiet : public ::testing::Test {
    // Lives for the whole test and takes the lines that no inner CaptureLog collects.
    tarn::log::CaptureLog quiet_;
};
using LowerBoundary = Quiet;
using Commands = Quiet;

// ---- lower boundary ------------------------------------------------------------------------

TEST_F(LowerBoundary, ASmallStepAcrossSendsThePlayerBackWithTheMessage) {
    const auto state = state_with_boundary(0, tarn::text::Component{.text = "Back you go"});
    auto client = player(PV::V1_21);
    // From 1.0 to -0.5 is a drop of 1.5 across the boundary at 0, small enough to trigger: the
    // handler queues the position packet at spawn y 64, then the configured message as system chat
    // (not overlay), and records 64 as last_y.
    client.last_y = 1.0;
    auto queue = handlers::move_player(-0.5, client, state);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(describe(*queue), (Strings{"minecraft:player_position", "minecraft:system_chat"}));
    EXPECT_EQ(packet_at<mp::PlayerPositionPacket>(*queue, 0).y, 64.0);
    EXPECT_EQ(packet_at<mp::SystemChatPacket>(*queue, 1).content_json, R"({"text":"Back you go"})");
    EXPECT_FALSE(packet_at<mp::SystemChatPacket>(*queue, 1).overlay);
    EXPECT_EQ(client.last_y, 64.0);
    // Before 1.19 the message is a chat line in the system position.
    auto old_client = player(PV::V1_8);
    old_client.last_y = 0.0;
    // From exactly 0 down to -3.8855 still triggers; on 1.8 the message goes out as the legacy
    // chat packet instead of system_chat.
    auto old_queue = handlers::move_player(-3.8855, old_client, state);
    EXPECT_EQ(describe(*old_queue), (Strings{"minecraft:player_position", "minecraft:legacy_chat_message"}));
    EXPECT_EQ(packet_at<mp::LegacyChatMessagePacket>(*old_queue, 1).position, mp::kChatPositionSystem);
}

TEST_F(LowerBoundary, OnlyASmallStepFromAtOrAboveTriggers) {
    const auto state = default_state();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double previous;
        double y;
        bool teleported;
    };
    const Case cases[] = {
        {"small step across", 1.0, -0.5, true},
        {"from exactly the boundary", 0.0, -1.0, true},
        {"large step across", 5.0, -0.5, false},
        {"already below", -1.0, -2.0, false},
        {"above", 5.0, 4.0, false},
        {"to the boundary itself", 1.0, 0.0, false},
        {"NaN height", 1.0, nan, false},
        {"from NaN", nan, -0.5, false},
        {"to minus infinity", 1.0, -inf, false},
        {"from infinity", inf, -0.5, false},
    };
    for (const auto& c : cases) {
        auto client = player();
        client.last_y = c.previous;
        auto queue = handlers::move_player(c.y, client, state);
        ASSERT_TRUE(queue.has_value()) << c.name;
        EXPECT_EQ(queue->size(), c.teleported ? 1u : 0u) << c.name;
        // Without a teleport the new height becomes last_y; NaN targets are not checked because
        // NaN never compares equal to itself.
        if (!c.teleported && !std::isnan(c.y)) EXPECT_EQ(client.last_y, c.y) << c.name;
    }
}

// The 5.0 to -0.5 drop is too large to trigger but still stores -0.5 as last_y, so each later move
// starts below the boundary and is not a crossing.
TEST_F(LowerBoundary, EveryLaterMoveBelowAfterALargeStepIsLeftAlone) {
    const auto state = default_state();
    auto client = player();
    client.last_y = 5.0;
    EXPECT_TRUE(handlers::move_player(-0.5, client, state)->empty());
    EXPECT_TRUE(handlers::move_player(-1.0, client, state)->empty());
    EXPECT_TRUE(handlers::move_player(-1.5, client, state)->empty());
}

// A default-constructed ServerState sets no boundary: a 101-block drop queues nothing and last_y
// stays 1.0.
TEST_F(LowerBoundary, DisabledKeepsNoHeight) {
    server_state::ServerState state;
    auto client = player();
    client.last_y = 1.0;
    EXPECT_TRUE(handlers::move_player(-100.0, client, state)->empty());
    EXPECT_EQ(client.last_y, 1.0);
}

// ---- commands ------------------------------------------------------------------------------

TEST_F(Commands, SpawnTeleportsAndEveryCommandIsLoggedAsReceived) {
    const auto state = default_state();
    auto client = player();
    // The name holds a terminal escape sequence; the expected log line shows it, and the newline
    // and bell in the command text, written as escapes instead of raw control bytes.
    client.game_profile->name = "St\x1b[31meve";
    tarn::log::CaptureLog log;
    // Words after spawn are ignored; the whole text, escaped, is logged once at Info level.
    auto queue = run(client, state, "spawn now\n\x07");
    EXPECT_EQ(describe(queue), (Strings{"minecraft:player_position"}));
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].level, tarn::log::Level::Info);
    EXPECT_EQ(log.events[0].target, kTarget);
    EXPECT_EQ(log.events[0].message, "St\\u{1b}[31meve issued server command: /spawn now\\n\\u{7}");
}

TEST_F(Commands, UnknownEmptyAndCaseDifferentWordsOnlyLog) {
    const auto state = default_state();
    auto client = player();
    // Each text logs one event yet queues nothing: empty or whitespace-only input, a different
    // letter case, a longer word sharing the prefix, and spawn as a second word all fail to match.
    for (std::string_view text : {"", "   ", "\xE3\x80\x80\t", "Spawn", "spawnx", "help spawn"}) {
        tarn::log::CaptureLog log;
        EXPECT_TRUE(run(client, state, text).empty()) << text;
        EXPECT_EQ(log.events.size(), 1u) << text;
    }
    // Unicode white space separates words.
    EXPECT_EQ(run(client, state, "\xE2\x80\x83spawn\xC2\xA0x").size(), 1u);
}

TEST_F(Commands, FlyTogglesAndUsesTheStoredSpeed) {
    const auto state = default_state();
    auto client = player();
    // The stored speed 0.2 is sent as flying_speed with walking_speed 0.1. The flags are 0x04
    // although client.flying also becomes true; the 0x02 bit appears only when the client had
    // flying set beforehand, as the last check shows.
    client.fly_speed = 0.2f;
    auto on = run(client, state, "fly");
    ASSERT_EQ(describe(on), (Strings{"minecraft:player_abilities"}));
    const auto& first = packet_at<mp::ClientboundPlayerAbilitiesPacket>(on, 0);
    EXPECT_EQ(first.flags, 0x04);
    EXPECT_EQ(first.flying_speed, 0.2f);
    EXPECT_EQ(first.walking_speed, 0.1f);
    EXPECT_TRUE(client.may_fly);
    EXPECT_TRUE(client.flying);
    // Extra words are ignored; the second fly switches off, clearing may_fly and flying, and sends
    // flags 0x00.
    auto off = run(client, state, "fly extra words");
    EXPECT_EQ(packet_at<mp::ClientboundPlayerAbilitiesPacket>(off, 0).flags, 0x00);
    EXPECT_FALSE(client.may_fly);
    EXPECT_FALSE(client.flying);
    // A client that reported flying keeps the flag when flight is switched on.
    client.flying = true;
    EXPECT_EQ(packet_at<mp::ClientboundPlayerAbilitiesPacket>(run(client, state, "fly"), 0).flags, 0x06);
}

TEST_F(Commands, FlySpeedParsesClampsAndStores) {
    const auto state = default_state();
    struct Case {
        const char* text;
        std::optional<float> speed;  // none: nothing sent
    };
    // No argument resets to 0.05. Decimals with a sign, a trailing dot or an exponent are accepted
    // and clamped to 0..1 (2 gives 1.0, -1e60 gives 0.0). NaN, infinities, hex floats, a lone dot,
    // a bare exponent, a float suffix and a double sign are rejected, leaving the queue empty and
    // fly_speed at 0.3.
    const Case cases[] = {
        {"flyspeed", 0.05f},        {"flyspeed 0.5", 0.5f},   {"flyspeed 2", 1.0f},     {"flyspeed -1", 0.0f},
        {"flyspeed +.25", 0.25f},   {"flyspeed 1.", 1.0f},    {"flyspeed 5e-1", 0.5f},  {"flyspeed 1e60", 1.0f},
        {"flyspeed -1e60", 0.0f},   {"flyspeed fast", {}},    {"flyspeed NaN", {}},     {"flyspeed inf", {}},
        {"flyspeed -infinity", {}}, {"flyspeed 0x1p-2", {}},  {"flyspeed .", {}},       {"flyspeed 1e", {}},
        {"flyspeed 0.5f", {}},      {"flyspeed +-1", {}},
    };
    for (const auto& c : cases) {
        auto client = player();
        client.fly_speed = 0.3f;
        auto queue = run(client, state, c.text);
        if (!c.speed) {
            EXPECT_TRUE(queue.empty()) << c.text;
            EXPECT_EQ(client.fly_speed, 0.3f) << c.text;
            continue;
        }
        ASSERT_EQ(queue.size(), 1u) << c.text;
        EXPECT_EQ(packet_at<mp::ClientboundPlayerAbilitiesPacket>(queue, 0).flying_speed, *c.speed) << c.text;
        EXPECT_EQ(client.fly_speed, *c.speed) << c.text;
    }
    auto flying = player();
    // A client that may fly and is flying gets 0x06 when only the speed changes, so flyspeed sends
    // the current ability bits with the new speed.
    flying.may_fly = flying.flying = true;
    EXPECT_EQ(packet_at<mp::ClientboundPlayerAbilitiesPacket>(run(flying, state, "flyspeed 0.1"), 0).flags, 0x06);
}

TEST_F(Commands, TransferFrom1_20_5AndOnlyAWarningBefore) {
    const auto state = default_state();
    auto client = player(PV::V1_20_5);
    {
        tarn::log::CaptureLog log;
        // With no port given, 25565 is used; two events are logged, the command line and then the
        // Info transfer line.
        auto queue = run(client, state, "transfer example.org");
        ASSERT_EQ(describe(queue), (Strings{"minecraft:transfer"}));
        EXPECT_EQ(packet_at<mp::TransferPacket>(queue, 0).host, "example.org");
        EXPECT_EQ(packet_at<mp::TransferPacket>(queue, 0).port, 25565u);
        ASSERT_EQ(log.events.size(), 2u);
        EXPECT_EQ(log.events[1].level, tarn::log::Level::Info);
        EXPECT_EQ(log.events[1].message, "Transferring Steve to example.org:25565");
    }
    // The port is not limited to 16 bits here: 70000 passes through, and a leading plus sign is
    // accepted.
    EXPECT_EQ(packet_at<mp::TransferPacket>(run(client, state, "transfer h 70000"), 0).port, 70000u);
    EXPECT_EQ(packet_at<mp::TransferPacket>(run(client, state, "transfer h +25566"), 0).port, 25566u);
    // A missing host, a non-number, 2147483648 (one past the largest 32-bit signed value), a
    // fraction and a lone minus queue nothing and log only the command.
    for (std::string_view text : {"transfer", "transfer h port", "transfer h 2147483648", "transfer h 1.5", "transfer h -"}) {
        tarn::log::CaptureLog log;
        EXPECT_TRUE(run(client, state, text).empty()) << text;
        EXPECT_EQ(log.events.size(), 1u) << text;
    }
    {
        // On 1.20.3 nothing is queued and a Warn line names the client's version instead.
        auto old = player(PV::V1_20_3);
        tarn::log::CaptureLog log;
        EXPECT_TRUE(run(old, state, "transfer example.org").empty());
        ASSERT_EQ(log.events.size(), 2u);
        EXPECT_EQ(log.events[1].level, tarn::log::Level::Warn);
        EXPECT_EQ(log.events[1].message, "Steve tried to transfer servers on unsupported version 1.20.3");
    }
    {
        tarn::log::CaptureLog log;
        // The host is logged with its control character escaped, like the player name in the spawn
        // test.
        run(client, state, "transfer evil\x1b[2J.org");
        EXPECT_EQ(log.events.back().message, "Transferring Steve to evil\\u{1b}[2J.org:25565");
    }
}

// An empty configured name matches nothing, not even empty input; renaming spawn to fly makes fly
// teleport, so matching goes by the configured strings.
TEST_F(Commands, EmptyConfiguredNamesNeverMatch) {
    auto state = default_state();
    state.commands.fly = "";
    auto client = player();
    EXPECT_TRUE(run(client, state, "fly").empty());
    state.commands.spawn = "fly";
    EXPECT_EQ(describe(run(client, state, "fly")), (Strings{"minecraft:player_position"}));
}

TEST_F(Commands, ChatLinesRunCommandsOnlyAfterASlash) {
    const auto state = default_state();
    // On 1.12.2 a chat line without a slash is plain chat and queues nothing, not even a log line.
    // With a slash the rest runs as a command, an empty line is ignored, and a chat_command packet
    // carries the command text without the slash.
    auto client = player(PV::V1_12_2);
    {
        tarn::log::CaptureLog log;
        EXPECT_TRUE(handlers::chat_message(mp::ChatPacket{"spawn"}, client, state)->empty());
        EXPECT_TRUE(log.events.empty());
    }
    EXPECT_EQ(describe(*handlers::chat_message(mp::ChatPacket{"/spawn"}, client, state)),
              (Strings{"minecraft:player_position"}));
    EXPECT_TRUE(handlers::chat_message(mp::ChatPacket{""}, client, state)->empty());
    EXPECT_EQ(describe(*handlers::chat_command(mp::ChatCommandPacket{"spawn"}, client, state)),
              (Strings{"minecraft:player_position"}));
}

TEST_F(Commands, ALongCommandIsHandledLikeAnyOther) {
    const auto state = default_state();
    auto client = player();
    // A 1048576-digit argument parses as a huge number and clamps to 1.0, so length alone does not
    // reject it.
    std::string text = "flyspeed " + std::string(1 << 20, '1');
    auto queue = run(client, state, text);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(packet_at<mp::ClientboundPlayerAbilitiesPacket>(queue, 0).flying_speed, 1.0f);
}

TEST_F(Commands, ClientAbilitiesKeepTheFlyingBit) {
    auto client = player();
    // Client-sent flags set flying from bit 0x02 alone: 0x02 sets it, 0x05 lacks that bit and
    // clears it. Nothing is queued in reply.
    EXPECT_TRUE(handlers::player_abilities(mp::ServerboundPlayerAbilitiesPacket{0x02}, client)->empty());
    EXPECT_TRUE(client.flying);
    EXPECT_TRUE(handlers::player_abilities(mp::ServerboundPlayerAbilitiesPacket{0x05}, client)->empty());
    EXPECT_FALSE(client.flying);
}

TEST_F(Commands, CommandTreeIsSharedPerVersionGroup) {
    const auto state = default_state();
    // Versions from 1.20.5 on get the tree with transfer (8 nodes), older ones the 5-node tree;
    // each packet's tree equals the one stored in the state, so later versions such as V26_4 share
    // it too.
    const auto old = handlers::command_tree_packet(state, PV::V1_20_3);
    const auto newer = handlers::command_tree_packet(state, PV::V1_20_5);
    EXPECT_EQ(old.tree, state.command_tree);
    EXPECT_EQ(newer.tree, state.command_tree_with_transfer);
    EXPECT_EQ(handlers::command_tree_packet(state, PV::V26_4).tree, newer.tree);
    EXPECT_EQ(old.tree->nodes.size(), 5u);
    EXPECT_EQ(newer.tree->nodes.size(), 8u);
    // Dispatch reaches the handlers.
    auto client = player();
    // handle_packet dispatches a ChatCommandPacket to the same command handling that chat_command
    // uses.
    EXPECT_EQ(describe(*handlers::handle_packet(mp::ChatCommandPacket{"spawn"}, client, state)),
              (Strings{"minecraft:player_position"}));
}

}  // namespace
}  // namespace vellorin
