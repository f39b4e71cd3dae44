// Server address, client state and keep-alive schedule.
#include <gtest/gtest.h>

#include "server/client_state.hpp"
#include "server/controllable_interval.hpp"
#include "server/server_address.hpp"
#include "tarn_binutils/testing/capture_log.hpp"

using namespace vellorin::server;

TEST(ServerAddress, ParsesBind) {
    struct Case { const char* bind; std::optional<std::uint16_t> port; const char* host; std::uint16_t expected; };
    for (const auto& c : std::vector<Case>{
             {"", {}, "localhost", 25565},
             {"0.0.0.0:25565", {}, "0.0.0.0", 25565},
             {"[::1]:25566", {}, "::1", 25566},
             {"[::1]", {}, "::1", 25565},
             {"[::1]x", {}, "::1", 25565},
             {"[::1]:x", {}, "::1", 25565},
             {"0.0.0.0", {}, "0.0.0.0", 25565},
             {"0.0.0.0:+25570", {}, "0.0.0.0", 25570},
             {"0.0.0.0:65536", {}, "0.0.0.0:65536", 25565},
             {"0.0.0.0:", {}, "0.0.0.0:", 25565},
             {"a::1:25565", {}, "a::1:25565", 25565},
             {":25565", {}, "", 25565},
             {"0.0.0.0:25565", 25570, "0.0.0.0", 25570},
             {"localhost:1", 0, "localhost", 0},
         }) {
        auto a = parse_server_address(c.bind, c.port);
        EXPECT_EQ(a.host, c.host) << c.bind;
        EXPECT_EQ(a.port, c.expected) << c.bind;
    }
    // display joins host and port without brackets.
    EXPECT_EQ(parse_server_address("[::1]:25565", {}).display(), "::1:25565");
}

TEST(GameProfile, NameIsCutToSixteenBytesOutsideCharacters) {
    tarn::Uuid id = tarn::Uuid::from_u64_pair(1, 2);
    // Twenty ASCII bytes are cut to the first sixteen.
    EXPECT_EQ(new_game_profile("abcdefghijklmnopqrst", id, {}).name, "abcdefghijklmnop");
    // 15 ASCII bytes then a two-byte character: the cut would split it, so the name stays whole.
    std::string seventeen = std::string(15, 'a') + "\xC3\xA9";
    EXPECT_EQ(new_game_profile(seventeen, id, {}).name, seventeen);
    EXPECT_EQ(new_game_profile("", id, {}).name, "");
    // A name of exactly sixteen bytes is kept whole.
    EXPECT_EQ(new_game_profile(std::string(16, 'x'), id, {}).name.size(), 16u);
}

TEST(GameProfile, SetKeepsFirstIdentityAndLogsUuid) {
    tarn::log::CaptureLog log;
    ClientState state;
    EXPECT_EQ(player_name(state), "Anonymous");
    auto first = tarn::Uuid::from_u64_pair(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
    // A profile with an empty name logs nothing.
    set_game_profile(state, GameProfile{"", first, ProfileProperty{"textures", "v", "s"}});
    EXPECT_TRUE(log.events.empty());
    // The second profile supplies only the name; the first UUID and property stay.
    set_game_profile(state, GameProfile{"Steve", tarn::Uuid::from_u64_pair(9, 9), {}});
    ASSERT_TRUE(game_profile(state));
    EXPECT_EQ(game_profile(state)->uuid, first);
    EXPECT_EQ(game_profile(state)->property->value, "v");
    EXPECT_EQ(player_name(state), "Steve");
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].level, tarn::log::Level::Info);
    EXPECT_EQ(log.events[0].target, "vellorin_lib::server::client_state");
    // The UUID is logged in hyphenated lowercase hex under the client_state target.
    EXPECT_EQ(log.events[0].message, "UUID of player Steve is 01234567-89ab-cdef-fedc-ba9876543210");
}

TEST(ClientState, Defaults) {
    ClientState s;
    EXPECT_EQ(s.protocol_version, minecraft_packets::ProtocolVersion::Any);
    EXPECT_EQ(s.velocity_message_id, -1);
    EXPECT_FLOAT_EQ(s.fly_speed, 0.05f);
    EXPECT_EQ(s.keep_alive_state, KeepAliveState::Off);
    EXPECT_EQ(s.inbound_state, minecraft_packets::ConnectionState::Handshake);
    EXPECT_EQ(s.outbound_state, minecraft_packets::ConnectionState::Handshake);
}

TEST(ControllableInterval, DelayRule) {
    using namespace std::chrono;
    ControllableInterval interval;
    EXPECT_FALSE(interval.deadline());
    auto t0 = ControllableInterval::Clock::time_point(seconds(100));
    interval.start_at(t0, seconds(15));
    ASSERT_EQ(interval.deadline(), t0);
    // An on-time tick advances the deadline by one period from the old deadline, to t0 + 15 s.
    interval.complete_tick(t0 + milliseconds(5));  // on time: the schedule holds
    EXPECT_EQ(interval.deadline(), t0 + seconds(15));
    interval.complete_tick(t0 + seconds(15) + milliseconds(6));  // late: the schedule moves
    // A tick 6 ms late sets the deadline one period after the completion, 15.006 s + 15 s = t0 +
    // 30.006 s.
    EXPECT_EQ(interval.deadline(), t0 + seconds(30) + milliseconds(6));
    interval.start_at(t0, seconds(2));  // replaces the timer
    EXPECT_EQ(interval.deadline(), t0);
    interval.stop();
    EXPECT_FALSE(interval.running());
    interval.start(seconds(1));
    // start without a time puts the first deadline at or before now.
    EXPECT_LE(*interval.deadline(), ControllableInterval::Clock::now());
}
