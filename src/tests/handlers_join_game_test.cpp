/*
 * Drives handlers::join_game across protocol versions against a ServerState with every optional
 * feature on, and checks the queue it fills. Each test builds a client with client_at and runs the
 * join. It then reads the result either as the ordered entry names from describe or as one typed
 * packet pulled out with find. The expectations fix several things: which packets each version
 * gets and in what order, where chunk and light streams sit, how the spawn becomes block and chunk
 * numbers, which abilities are sent and stored on the client, and which inputs make the join fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "handlers/play/join_game.hpp"
#include "minecraft_packets/play/join_game.hpp"
#include "minecraft_packets/play/player_state.hpp"
#include "tests/handlers_test_support.hpp"

using namespace vellorin;
using namespace vellorin::test_support;
namespace mp = minecraft_packets;
using mp::ConnectionState;
using PV = mp::ProtocolVersion;

namespace {

// Every optional part of the join switched on.
server_state::ServerState full_state() {
    server_state::ServerState state;
    state.welcome_message = tarn::text::Component{};
    state.action_bar = tarn::text::Component{};
    state.tab_list = server_state::TabListTexts{};
    state.title = server_state::TitleSettings{tarn::text::Component{}, tarn::text::Component{}, 1, 2, 3};
    state.boss_bar = server_state::BossBarSettings{};
    // The spawn at x = z = 1000 lies in chunk 62 on both axes (1000 / 16 = 62.5, rounded down),
    // which ChunkCacheCentreFrom114AroundAFarSpawn relies on.
    state.spawn_position = {1000.0, 64.0, 1000.0};
    return state;
}

// Runs the join into a fresh queue and records a failure as a non-fatal expectation naming the
// version and the error message. The queue is returned even then, so a test that expects failure
// must call handlers::join_game directly, as Failures does.
server::OutgoingQueue join(server::ClientState& client, const server_state::ServerState& state) {
    server::OutgoingQueue queue;
    auto r = handlers::join_game(queue, client, state);
    EXPECT_TRUE(r.has_value()) << client.protocol_version << ": " << (r ? "" : r.error().message);
    return queue;
}

// Returns the first queue entry that is an mp::Packet holding alternative P, or nullptr. Entries
// that are not packets are skipped. Only the first match is seen, so a type queued several times,
// like legacy_set_title, cannot be told apart this way.
template <class P>
const P* find(const server::OutgoingQueue& queue) {
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (const auto* packet = std::get_if<mp::Packet>(&queue.at(i))) {
            if (const auto* p = std::get_if<P>(packet)) return p;
        }
    }
    return nullptr;
}

// Prefix every version shares: both directions switch to Play, then the login packet and the
// player abilities, before anything version-specific.
const std::vector<std::string> kStart = {"state Clientbound Play", "state Serverbound Play", "minecraft:login",
                                         "minecraft:player_abilities"};

// Takes the first list by value so the caller's list is untouched, and returns it with b appended
// in order; nested calls build the longer expected lists below.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(JoinSequence, WhatEachVersionReceives) {
    const auto state = full_state();
    // The title goes out as three packets: three legacy_set_title on older versions, and separate
    // animation, title and subtitle packets on newer ones.
    const std::vector<std::string> legacy_titles = {"minecraft:legacy_set_title", "minecraft:legacy_set_title",
                                                    "minecraft:legacy_set_title"};
    const std::vector<std::string> titles = {"minecraft:set_titles_animation", "minecraft:set_title_text",
                                             "minecraft:set_subtitle_text"};
    struct Case {
        PV version;
        std::vector<std::string> after_start;
    };
    // Each case lists what follows kStart. 1.7.2 stops after set_time. 1.8 adds a second chat
    // packet, entity data, the tab list and titles. 1.12.2 sends legacy_set_title where 1.8 had
    // that chat packet, plus boss_event. 1.13 adds commands and custom_payload, and 1.14 the chunk
    // cache centre. 1.20 leads with the default spawn and uses system chat and the separate title
    // packets. 1.20.2 drops custom_payload, and 1.20.3 adds game_event before the centre.
    const Case cases[] = {
        {PV::V1_7_2, {"minecraft:player_position", "minecraft:legacy_chat_message", "minecraft:set_time"}},
        {PV::V1_8,
         plus({"minecraft:player_position", "minecraft:legacy_chat_message", "minecraft:set_time",
               "minecraft:legacy_chat_message", "minecraft:set_entity_data", "minecraft:tab_list"},
              legacy_titles)},
        {PV::V1_12_2,
         plus(plus({"minecraft:player_position", "minecraft:legacy_chat_message", "minecraft:set_time",
                    "minecraft:legacy_set_title", "minecraft:set_entity_data", "minecraft:tab_list"},
                   legacy_titles),
              {"minecraft:boss_event"})},
        {PV::V1_13,
         plus(plus({"minecraft:player_position", "minecraft:commands", "minecraft:custom_payload",
                    "minecraft:legacy_chat_message", "minecraft:set_time", "minecraft:legacy_set_title",
                    "minecraft:set_entity_data", "minecraft:tab_list"},
                   legacy_titles),
              {"minecraft:boss_event"})},
        {PV::V1_14,
         plus(plus({"minecraft:player_position", "minecraft:commands", "minecraft:custom_payload",
                    "minecraft:legacy_chat_message", "minecraft:set_time", "minecraft:legacy_set_title",
                    "minecraft:set_entity_data", "minecraft:tab_list"},
                   legacy_titles),
              {"minecraft:boss_event", "minecraft:set_chunk_cache_center"})},
        {PV::V1_20,
         plus(plus({"minecraft:set_default_spawn_position", "minecraft:player_position", "minecraft:commands",
                    "minecraft:custom_payload", "minecraft:system_chat", "minecraft:set_time",
                    "minecraft:set_action_bar_text", "minecraft:set_entity_data", "minecraft:tab_list"},
                   titles),
              {"minecraft:boss_event", "minecraft:set_chunk_cache_center"})},
        {PV::V1_20_2,
         plus(plus({"minecraft:set_default_spawn_position", "minecraft:player_position", "minecraft:commands",
                    "minecraft:system_chat", "minecraft:set_time", "minecraft:set_action_bar_text",
                    "minecraft:set_entity_data", "minecraft:tab_list"},
                   titles),
              {"minecraft:boss_event", "minecraft:set_chunk_cache_center"})},
        {PV::V1_20_3,
         plus(plus({"minecraft:set_default_spawn_position", "minecraft:player_position", "minecraft:commands",
                    "minecraft:system_chat", "minecraft:set_time", "minecraft:set_action_bar_text",
                    "minecraft:set_entity_data", "minecraft:tab_list"},
                   titles),
              {"minecraft:boss_event", "minecraft:game_event", "minecraft:set_chunk_cache_center"})},
    };
    for (const auto& c : cases) {
        auto client = client_at(c.version, ConnectionState::Login);
        const auto queue = join(client, state);
        // Stream entries are stripped from the tail only, so a stream anywhere earlier would stay
        // in the list and fail the comparison; their count and place are checked in the next test.
        auto entries = describe(queue);
        // The chunk streams come last, from 1.13.
        while (!entries.empty() && entries.back() == "stream") entries.pop_back();
        EXPECT_EQ(entries, plus(kStart, c.after_start)) << c.version;
    }
}

TEST(JoinSequence, ChunkStreamsFrom113AndLightStreamsFor114To1171) {
    const auto state = full_state();
    // Expected stream counts: none at 1.12.2, one for 1.13.2, two from 1.14 through 1.17.1, and
    // one again from 1.18 on.
    const std::pair<PV, std::size_t> cases[] = {{PV::V1_12_2, 0}, {PV::V1_13_2, 1}, {PV::V1_14, 2},
                                                {PV::V1_17_1, 2}, {PV::V1_18, 1},   {PV::V26_4, 1}};
    for (const auto& [version, streams] : cases) {
        auto client = client_at(version);
        const auto entries = describe(join(client, state));
        // The count alone would allow streams in the middle. Requiring the first stream to sit
        // exactly streams entries before the end also makes them contiguous at the tail. With zero
        // streams, find returns end(), which equals end() minus 0, so the check holds there too.
        EXPECT_EQ(static_cast<std::size_t>(std::count(entries.begin(), entries.end(), "stream")), streams) << version;
        // The streams close the join.
        EXPECT_EQ(std::find(entries.begin(), entries.end(), "stream"), entries.end() - static_cast<std::ptrdiff_t>(streams))
            << version;
    }
}

TEST(JoinSequence, ChunkCacheCentreFrom114AroundAFarSpawn) {
    const auto state = full_state();
    // Every version from 1.14 on sends the centre, here chunk (62, 62) from the spawn at 1000,
    // 1000; 1.13.2 below must send none.
    for (PV v : {PV::V1_14, PV::V1_16, PV::V1_18_2, PV::V1_19, PV::V26_4}) {
        auto client = client_at(v);
        const auto queue = join(client, state);
        const auto* centre = find<mp::SetChunkCacheCenterPacket>(queue);
        ASSERT_NE(centre, nullptr) << v;
        EXPECT_EQ(*centre, (mp::SetChunkCacheCenterPacket{62, 62})) << v;
    }
    auto client = client_at(PV::V1_13_2);
    EXPECT_EQ(find<mp::SetChunkCacheCenterPacket>(join(client, state)), nullptr);
}

TEST(JoinSequence, StoresTheAbilitiesItSends) {
    auto state = full_state();
    // Survival with flying and allow_flight gives flags 0x02 | 0x04 = 0x06 with no 0x08 bit. 0.3
    // is the configured flying speed passed through, and 0.1 fills the packet's last field.
    state.default_game_mode = mp::kSurvival;
    state.flying = true;
    state.allow_flight = true;
    state.flying_speed = 0.3f;
    auto client = client_at(PV::V1_21);
    const auto queue = join(client, state);
    const auto* abilities = find<mp::ClientboundPlayerAbilitiesPacket>(queue);
    ASSERT_NE(abilities, nullptr);
    EXPECT_EQ(*abilities, (mp::ClientboundPlayerAbilitiesPacket{0x06, 0.3f, 0.1f}));
    // The handler also copies the sent abilities into the client, and last_y takes the spawn's y
    // of 64.
    EXPECT_TRUE(client.flying);
    EXPECT_TRUE(client.may_fly);
    EXPECT_EQ(client.fly_speed, 0.3f);
    EXPECT_EQ(client.last_y, 64.0);

    // Creative with flight switched off sends only the 0x08 bit; the client's flying and may_fly
    // follow the state's flags, not the game mode.
    state.flying = false;
    state.allow_flight = false;
    state.default_game_mode = mp::kCreative;
    auto creative = client_at(PV::V1_21);
    EXPECT_EQ(find<mp::ClientboundPlayerAbilitiesPacket>(join(creative, state))->flags, 0x08);
    EXPECT_FALSE(creative.flying);
    EXPECT_FALSE(creative.may_fly);
}

TEST(JoinSequence, SpectatorBecomesCreativeFor17) {
    auto state = full_state();
    state.default_game_mode = mp::kSpectator;
    state.hardcore = true;
    auto old = client_at(PV::V1_7_2);
    const auto queue = join(old, state);
    // 1.7.2 has no spectator mode, so it drops to creative (1) plus the hardcore bit 8, giving 9.
    // The abilities then carry the creative flag 0x08.
    EXPECT_EQ(std::get<mp::LegacyLogin>(find<mp::JoinGamePacket>(queue)->form).game_mode, 1 + 8);
    EXPECT_EQ(find<mp::ClientboundPlayerAbilitiesPacket>(queue)->flags, 0x08);
    auto newer = client_at(PV::V1_8);
    // From 1.8 spectator (3) is kept, still with bit 8 for hardcore (11), both in the legacy form
    // and in the 1.16 codec form.
    EXPECT_EQ(std::get<mp::LegacyLogin>(find<mp::JoinGamePacket>(join(newer, state))->form).game_mode, 3 + 8);
    auto v116 = client_at(PV::V1_16);
    EXPECT_EQ(std::get<mp::CodecLogin>(find<mp::JoinGamePacket>(join(v116, state))->form).game_mode, 3 + 8);
    auto v1162 = client_at(PV::V1_16_2);
    const auto v1162_queue = join(v1162, state);
    const auto& codec = std::get<mp::CodecLogin>(find<mp::JoinGamePacket>(v1162_queue)->form);
    // From 1.16.2 hardcore travels in its own field, so game_mode is plain 3.
    EXPECT_EQ(codec.game_mode, 3);
    EXPECT_TRUE(codec.hardcore);
}

TEST(JoinSequence, SpawnBlockTruncatesWhileTheChunkRoundsDown) {
    auto state = full_state();
    state.spawn_position = {-0.5, 70.0, 31.9};
    auto client = client_at(PV::V1_21_9);
    const auto queue = join(client, state);
    const auto* spawn = find<mp::SetDefaultSpawnPositionPacket>(queue);
    ASSERT_NE(spawn, nullptr);
    // Block coordinates truncate toward zero: -0.5 becomes 0 and 31.9 becomes 31. Chunks round
    // down: floor(-0.5 / 16) = -1 and floor(31.9 / 16) = 1.
    EXPECT_EQ(spawn->block_x, 0);
    EXPECT_EQ(spawn->block_z, 31);
    EXPECT_EQ(*find<mp::SetChunkCacheCenterPacket>(queue), (mp::SetChunkCacheCenterPacket{-1, 1}));
}

TEST(JoinSequence, Failures) {
    auto state = full_state();
    // An unsupported version gets a Reported error marked as a warning, whose message names the
    // version.
    auto unsupported = client_at(PV::Unsupported);
    server::OutgoingQueue queue;
    auto r = handlers::join_game(queue, unsupported, state);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, server::HandlerError::Kind::Reported);
    EXPECT_TRUE(r.error().warning);
    EXPECT_EQ(r.error().message, "Cannot build login packet for version Unsupported");

    // A spawn whose chunk does not fit 32 bits ends the join of a client that gets chunks only.
    state.spawn_position = {1e12, 64.0, 0.0};
    // 1e12 / 16 = 6.25e10, far outside int32, and 1.13 needs x's chunk for its chunk stream, so
    // the join returns the conversion error.
    auto chunks = client_at(PV::V1_13);
    server::OutgoingQueue q2;
    r = handlers::join_game(q2, chunks, state);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Conversion failed: Invalid or out-of-range float");
    EXPECT_EQ(r.error().kind, server::HandlerError::Kind::Reported);
    // 1.12.2 gets neither chunk streams nor a centre, so the same spawn joins without error; join
    // flags any failure.
    auto old = client_at(PV::V1_12_2);
    join(old, state);
    // A NaN coordinate has no chunk either, so a 1.20.5 join fails.
    state.spawn_position = {0.0, 64.0, std::numeric_limits<double>::quiet_NaN()};
    auto nan = client_at(PV::V1_20_5);
    server::OutgoingQueue q3;
    EXPECT_FALSE(handlers::join_game(q3, nan, state).has_value());
}

TEST(JoinSequence, ChunkCoordinates) {
    // chunk_coordinate divides by 16 and rounds down: 15.99 stays in chunk 0, while -0.01 and
    // -16.0 both map to -1 and -16.01 to -2.
    EXPECT_EQ(handlers::chunk_coordinate(0.0), 0);
    EXPECT_EQ(handlers::chunk_coordinate(15.99), 0);
    EXPECT_EQ(handlers::chunk_coordinate(16.0), 1);
    EXPECT_EQ(handlers::chunk_coordinate(-0.01), -1);
    EXPECT_EQ(handlers::chunk_coordinate(-16.0), -1);
    EXPECT_EQ(handlers::chunk_coordinate(-16.01), -2);
    // The result is empty once the chunk leaves int32. 2147483647 * 16 maps to the maximum and
    // -2147483648 * 16 to the minimum exactly, while 2147483648 * 16 is one chunk past the
    // maximum. Infinity has no chunk.
    EXPECT_EQ(handlers::chunk_coordinate(2147483647.0 * 16.0), 2147483647);
    EXPECT_EQ(handlers::chunk_coordinate(2147483648.0 * 16.0), std::nullopt);
    EXPECT_EQ(handlers::chunk_coordinate(-2147483648.0 * 16.0), -2147483648);
    EXPECT_EQ(handlers::chunk_coordinate(std::numeric_limits<double>::infinity()), std::nullopt);
}
