// The player's tab-list entry and the skin fetched for it from a local session service.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "handlers/play/fetch_minecraft_profile.hpp"
#include "handlers/play/join_game.hpp"
#include "https_test_service.hpp"
#include "minecraft_packets/play/tab_list.hpp"

using namespace vellorin;
using handlers::ProfileFetchJob;
using minecraft_packets::PlayerInfoUpdatePacket;
using minecraft_packets::PlayerProperty;
using minecraft_packets::ProtocolVersion;
using test_support::http_reply;
using test_support::TlsTestServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Fixed UUID; kPath holds its compact form, hyphens removed, in the profile path with
// unsigned=false.
const tarn::Uuid kUuid = *tarn::Uuid::parse("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
constexpr const char* kPath = "/session/minecraft/profile/a1b2c3d4e5f64a7b8c9d0e1f2a3b4c5d?unsigned=false";

// Runs a deferred job to its packet on an event loop of its own.
PlayerInfoUpdatePacket run_job(server::DeferredJob& job) {
    asio::io_context context;
    std::optional<minecraft_packets::Packet> packet;
    // The coroutine stores the job's result and context.run returns once it has finished; std::get
    // then requires that result to be a PlayerInfoUpdatePacket.
    asio::co_spawn(context, [&]() -> asio::awaitable<void> { packet.emplace(co_await job.run()); }, asio::detached);
    context.run();
    return std::get<PlayerInfoUpdatePacket>(*packet);
}

TEST(ProfileUrl, IsTheBaseThenThePathOfTheCompactUuid) {
    handlers::SessionService service;
    EXPECT_EQ(handlers::profile_url(service, kUuid), std::string("https://sessionserver.mojang.com") + kPath);
    // Trailing slashes on the configured base are dropped before the path is appended, so no
    // double slash appears.
    service.base_url = "https://127.0.0.1:8443//";
    EXPECT_EQ(handlers::profile_url(service, kUuid), std::string("https://127.0.0.1:8443") + kPath);
}

TEST(SessionServiceFromEnvironment, UnsetOrEmptyVariablesKeepTheDefaults) {
    ::unsetenv(handlers::kSessionServiceUrlVariable);
    ::setenv(handlers::kSessionServiceCaFileVariable, "", 1);
    // An empty CA-file variable counts as unset, leaving ca_file empty, and an unset URL variable
    // keeps the default base. Both variables are unset again at the end so later tests see the
    // defaults.
    auto plain = handlers::session_service_from_environment();
    EXPECT_EQ(plain.base_url, "https://sessionserver.mojang.com");
    EXPECT_FALSE(plain.ca_file);

    ::setenv(handlers::kSessionServiceUrlVariable, "https://127.0.0.1:9", 1);
    ::setenv(handlers::kSessionServiceCaFileVariable, "/tmp/ca.pem", 1);
    auto local = handlers::session_service_from_environment();
    EXPECT_EQ(local.base_url, "https://127.0.0.1:9");
    EXPECT_EQ(local.ca_file, "/tmp/ca.pem");
    ::unsetenv(handlers::kSessionServiceUrlVariable);
    ::unsetenv(handlers::kSessionServiceCaFileVariable);
}

TEST(DeserializeProfile, ReadsEveryPropertyAndRejectsWhatIsNotAProfile) {
    struct Case {
        std::string body;
        std::optional<std::vector<server::ProfileProperty>> expected;  // nothing: an error
    };
    using P = server::ProfileProperty;
    // Arrays nested 30000 deep; deserialize_profile must return an error for such input.
    const std::string deep = std::string(30000, '[') + std::string(30000, ']');
    // Only properties is read, so other members may repeat or be unknown, and a null signature
    // counts as none. A repeated properties, name or signature key, a missing or non-string value,
    // a non-array properties, a top-level array, empty or non-JSON text, trailing text, raw high
    // bytes in a value and excessive nesting are errors.
    const Case cases[] = {
        {R"({"id":"x","name":"Steve","properties":[{"name":"textures","value":"v","signature":"s"}]})",
         std::vector<P>{{"textures", "v", "s"}}},
        {R"({"properties":[{"name":"textures","value":"v"}],"profileActions":[]})", std::vector<P>{{"textures", "v", {}}}},
        {R"({"properties":[{"name":"a","value":"1","signature":null,"extra":5},{"name":"b","value":"2"}]})",
         std::vector<P>{{"a", "1", {}}, {"b", "2", {}}}},
        {R"({"properties":[]})", std::vector<P>{}},
        {R"({"name":"a","name":"b","properties":[]})", std::vector<P>{}},  // ignored members may repeat
        {R"({"properties":[{"name":"textures","value":"v","other":1,"other":2}]})", std::vector<P>{{"textures", "v", {}}}},
        {R"({"properties":[],"properties":[]})", std::nullopt},
        {R"({"properties":[{"name":"textures","name":"textures","value":"v"}]})", std::nullopt},
        {R"({"properties":[{"name":"textures","value":"v","signature":"s","signature":"t"}]})", std::nullopt},
        {R"({"path":"/x","errorMessage":"Not Found"})", std::nullopt},
        {R"({"properties":null})", std::nullopt},
        {R"({"properties":{"name":"textures","value":"v"}})", std::nullopt},
        {R"({"properties":[{"name":"textures"}]})", std::nullopt},
        {R"({"properties":[{"name":"textures","value":7}]})", std::nullopt},
        {R"({"properties":[{"name":1,"value":"v"}]})", std::nullopt},
        {R"({"properties":[{"name":"textures","value":"v","signature":false}]})", std::nullopt},
        {R"({"properties":["textures"]})", std::nullopt},
        {R"([{"properties":[]}])", std::nullopt},
        {"", std::nullopt},
        {"<html>Bad Gateway</html>", std::nullopt},
        {R"({"properties":[]} trailing)", std::nullopt},
        {"{\"properties\":[{\"name\":\"textures\",\"value\":\"\xff\xfe\"}]}", std::nullopt},
        {deep, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 120));
        auto got = handlers::deserialize_profile(c.body);
        // When parsing fails unexpectedly, the error text is printed with the failure.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? "" : got.error());
        if (!got) continue;
        ASSERT_EQ(got->size(), c.expected->size());
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].name, (*c.expected)[i].name);
            EXPECT_EQ((*got)[i].value, (*c.expected)[i].value);
            EXPECT_EQ((*got)[i].signature, (*c.expected)[i].signature);
        }
    }
}

class ProfileFetchTest : public ::testing::Test {
protected:
    // Certificates are made once for the suite and shared by every test; TearDownTestSuite deletes
    // them and clears the pointer.
    static void SetUpTestSuite() { certs_ = new test_support::TestCertificates(); }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }

    // A job aimed at a local TLS server on port, using the suite's CA file, with player_listed
    // false so that the listed action can be checked.
    ProfileFetchJob job_for(std::uint16_t port, bool fetch = true) const {
        ProfileFetchJob job;
        job.name = "Steve";
        job.uuid = kUuid;
        job.fetch_player_skins = fetch;
        job.player_listed = false;
        job.service.base_url = fmt::format("https://127.0.0.1:{}", port);
        job.service.ca_file = certs_->ca.string();
        return job;
    }

    struct Run {
        PlayerInfoUpdatePacket packet;
        Clock::duration elapsed;
    };

    // Runs the job as the dispatcher does: through its deferred entry, on an event loop.
    static Run run(ProfileFetchJob job) {
        auto deferred = handlers::deferred_profile_fetch(std::move(job));
        const auto start = Clock::now();
        // elapsed spans the whole deferred job, so the failure cases can check that it ends
        // quickly.
        auto packet = run_job(*deferred);
        return {std::move(packet), Clock::now() - start};
    }

    static std::vector<PlayerProperty> properties(const PlayerInfoUpdatePacket& packet) {
        // Each packet must hold one entry; at() throws if there is none, failing the test.
        EXPECT_EQ(packet.entries.size(), 1u);
        return packet.entries.at(0).add_player.properties;
    }

    static inline test_support::TestCertificates* certs_ = nullptr;
};

TEST_F(ProfileFetchTest, TheFetchedTexturesPropertyGoesIntoTheEntry) {
    // The answer names another player and holds a cape property and then two textures properties;
    // only the first textures property, with its signature, is kept.
    const std::string answer =
        R"({"id":"a1b2c3d4e5f64a7b8c9d0e1f2a3b4c5d","name":"Other","properties":[)"
        R"({"name":"cape","value":"c"},{"name":"textures","value":"v","signature":"s"},{"name":"textures","value":"w"}]})";
    TlsTestServer server(certs_->server_cert, certs_->server_key, {http_reply(200, answer)});
    auto [packet, elapsed] = run(job_for(server.port()));
    // The job requests the compact-UUID path with HTTP/1.1.
    EXPECT_EQ(server.request_line(), std::string("GET ") + kPath + " HTTP/1.1");
    EXPECT_EQ(properties(packet), (std::vector<PlayerProperty>{{"textures", "v", "s"}}));
    // The player's own name and UUID, not the service's, and the configured listed flag.
    EXPECT_EQ(packet.entries[0].add_player.name, "Steve");
    EXPECT_EQ(packet.entries[0].uuid, kUuid);
    ASSERT_EQ(packet.entries[0].entry_actions.size(), 2u);
    // The second entry action is UpdateListed, carrying the job's player_listed value of false.
    EXPECT_FALSE(std::get<minecraft_packets::player_info_action::UpdateListed>(packet.entries[0].entry_actions[1]).listed);
}

TEST_F(ProfileFetchTest, AHeldPropertyIsSentAndSkinFetchingOffAsksNothing) {
    TlsTestServer server(certs_->server_cert, certs_->server_key,
                         {http_reply(200, R"({"properties":[{"name":"textures","value":"fetched"}]})")});
    // A property already held is sent as is whether fetching is on or off; with fetching off and
    // nothing held the entry has no properties. connections() being 0 shows none of the three runs
    // contacted the server.
    for (bool fetch : {true, false}) {
        auto held = job_for(server.port(), fetch);
        held.property = server::ProfileProperty{"textures", "forwarded", "sig"};
        EXPECT_EQ(properties(run(std::move(held)).packet), (std::vector<PlayerProperty>{{"textures", "forwarded", "sig"}}));
    }
    EXPECT_TRUE(properties(run(job_for(server.port(), false)).packet).empty());
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(ProfileFetchTest, EveryFailureGivesAnEntryWithoutProperty) {
    struct Case {
        const char* name;
        std::string reply;
        bool trusted = true;
    };
    // A 70 KiB value makes the body too large, whether it is sent with or without a length.
    const std::string big_value(70 * 1024, 'v');
    const Case cases[] = {
        {"no textures", http_reply(200, R"({"properties":[{"name":"cape","value":"c"}]})")},
        {"not found", http_reply(404, R"({"path":"/session/minecraft/profile/x","errorMessage":"Not Found"})")},
        {"server error, empty body", http_reply(500, "")},
        {"garbage", http_reply(200, "\x01\x02 garbage")},
        {"not http", "garbage garbage\r\n\r\n"},
        {"oversized", http_reply(200, R"({"properties":[{"name":"textures","value":")" + big_value + "\"}]}")},
        {"oversized without length", http_reply(200, R"({"properties":[{"name":"textures","value":")" + big_value + "\"}]}", true)},
        {"untrusted certificate", http_reply(200, R"({"properties":[{"name":"textures","value":"v"}]})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestServer server(certs_->server_cert, certs_->server_key, {c.reply});
        auto job = job_for(server.port());
        // Swapping in the other CA file makes the server's certificate fail verification.
        if (!c.trusted) job.service.ca_file = certs_->other_ca.string();
        auto result = run(std::move(job));
        EXPECT_TRUE(properties(result.packet).empty());
        EXPECT_EQ(result.packet.entries[0].add_player.name, "Steve");
        // Each failure returns within 3 s, well under the five-second bound.
        EXPECT_LT(result.elapsed, 3s);
    }
    // With nothing listening on the port, the entry likewise comes without properties.
    auto down = run(job_for(test_support::closed_port()));
    EXPECT_TRUE(properties(down.packet).empty());
}

// A service slower than the bound (some 14 s for its answer): the entry comes without property
// after 5 s, and the event loop serves others meanwhile. A fetch that held the loop would hold it
// for all of the 5 s, where a loaded machine delays it for a fraction of a second now and then.
TEST_F(ProfileFetchTest, ASlowServiceIsGivenUpAfterFiveSecondsWithoutHoldingOthers) {
    TlsTestServer server(certs_->server_cert, certs_->server_key,
                         {http_reply(200, R"({"properties":[{"name":"textures","value":"v"}]})"), 100ms});
    asio::io_context context;
    std::optional<minecraft_packets::Packet> packet;
    Clock::duration elapsed{};
    const auto ticking = test_support::run_beside_ticker(context, 50ms, [&]() -> asio::awaitable<void> {
        const auto start = Clock::now();
        packet.emplace(co_await handlers::fetch_profile(job_for(server.port())));
        elapsed = Clock::now() - start;
    });
    ASSERT_TRUE(packet);
    EXPECT_TRUE(properties(std::get<PlayerInfoUpdatePacket>(*packet)).empty());
    // At least 4.9 s shows the five-second bound was waited out, and under 10 s shows the job then
    // ended; ticks late by less than 2.5 s show the loop kept serving the ticker.
    EXPECT_GE(elapsed, 4900ms);
    EXPECT_LT(elapsed, 10s);
    EXPECT_LT(ticking.worst_lateness, 2500ms);
}

TEST(ProfileFetchFor, OnlyFromVersion18ForAProfileWithAUuid) {
    server_state::ServerState state;
    state.fetch_player_skins = false;
    auto client_with = [](ProtocolVersion version, std::optional<tarn::Uuid> uuid) {
        server::ClientState client;
        client.protocol_version = version;
        if (uuid) client.game_profile = server::GameProfile{"Steve", *uuid, std::nullopt};
        return client;
    };
    // No job is made below 1.8, for the nil UUID, or without a profile. Otherwise a job is made
    // even with skin fetching off, giving an entry without properties and the game mode passed in,
    // here 2.
    EXPECT_EQ(handlers::profile_fetch_for(client_with(ProtocolVersion::V1_7_6, kUuid), state, 1), nullptr);
    EXPECT_EQ(handlers::profile_fetch_for(client_with(ProtocolVersion::V1_8, tarn::Uuid::nil()), state, 1), nullptr);
    EXPECT_EQ(handlers::profile_fetch_for(client_with(ProtocolVersion::V1_8, std::nullopt), state, 1), nullptr);

    auto job = handlers::profile_fetch_for(client_with(ProtocolVersion::V1_8, kUuid), state, 2);
    ASSERT_NE(job, nullptr);
    const auto packet = run_job(*job);
    const auto& entry = packet.entries.at(0);
    EXPECT_EQ(entry.add_player.name, "Steve");
    EXPECT_EQ(entry.uuid, kUuid);
    EXPECT_TRUE(entry.add_player.properties.empty());
    EXPECT_EQ(entry.add_player.game_mode, 2u);
}

TEST(ProfileFetchFor, TheJoinsEntryShowsTheGameModeOfItsJoinPacket) {
    // Clients up to 1.19.2 take the player's own game mode (spectator above all) from this entry:
    // it must say what the join packet said, the hardcore flag aside, in every era of that packet.
    struct Case {
        ProtocolVersion version;
        std::uint8_t configured;
        bool hardcore;
        std::uint32_t shown;
    };
    const Case cases[] = {
        {ProtocolVersion::V1_8, 3, false, 3},    {ProtocolVersion::V1_8, 0, false, 0},
        {ProtocolVersion::V1_12_2, 3, true, 3},  {ProtocolVersion::V1_16, 2, true, 2},
        {ProtocolVersion::V1_16_2, 0, false, 0}, {ProtocolVersion::V1_19_1, 3, false, 3},
        {ProtocolVersion::V1_21, 0, false, 0},
    };
    for (const auto& c : cases) {
        server_state::ServerState state;
        // Each case expects the shown mode to equal the configured one, so the hardcore flag never
        // changes the entry.
        state.default_game_mode = c.configured;
        state.hardcore = c.hardcore;
        server::ClientState client;
        client.protocol_version = c.version;
        client.game_profile = server::GameProfile{"Steve", kUuid, std::nullopt};
        server::OutgoingQueue queue;
        ASSERT_TRUE(handlers::join_game(queue, client, state)) << c.version;
        std::unique_ptr<server::DeferredJob> job;
        // join_game queues many entries; the loop takes them in order until the first deferred
        // job, the one whose entry is checked.
        while (!queue.empty() && !job) {
            auto entry = queue.take();
            if (auto* deferred = std::get_if<std::unique_ptr<server::DeferredJob>>(&entry)) job = std::move(*deferred);
        }
        ASSERT_NE(job, nullptr) << c.version;
        EXPECT_EQ(run_job(*job).entries.at(0).add_player.game_mode, c.shown) << c.version;
    }
}

}  // namespace
