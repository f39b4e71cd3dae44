/*
 * Tests build_server_state, which turns a Config into the server's runtime state or into a
 * StartupError carrying a kind and a message. Each case starts from base_config in its own
 * TempDir, changes a few fields, and checks derived values, exact error texts, or log lines
 * gathered by a CaptureLog that is alive during the build. The last test covers
 * worker_threads_setting and how start-up reads VELLORIN_WORKER_THREADS from the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "server_state/server_state.hpp"
#include "tarn_binutils/testing/capture_log.hpp"
#include "tarn_structures/world.hpp"

using namespace vellorin;
using configuration::Config;
using server_state::build_server_state;
using server_state::StartupError;

namespace {

// A scratch directory is created on construction and removed with all its contents on destruction.
// write stores a file in it and returns the file's full path.
struct TempDir {
    // The process id and a static counter that grows with each instance keep the directories of
    // one run and of parallel runs apart.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vellorin-state-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(path / name, std::ios::binary) << content;
        return (path / name).string();
    }
    static inline int counter = 0;
};

Config base_config(const TempDir& dir) {
    Config c;
    // The icon path names a file that is never written; DefaultsAndDerivedValues expects this to
    // give no favicon rather than an error.
    c.server_list.server_icon = (dir.path / "missing.png").string();
    return c;
}

configuration::EnabledFloodgateConfig floodgate_table(std::string key_file) {
    configuration::EnabledFloodgateConfig f;
    f.key_file = std::move(key_file);
    return f;
}

}  // namespace

TEST(BuildServerState, DefaultsAndDerivedValues) {
    TempDir dir;
    auto config = base_config(dir);
    // Level 12 is expected to come out as 9, a negative view distance as 0, and Night as time
    // 13000.
    config.compression = {256, 12};
    config.world.experimental.view_distance = -3;
    config.world.time = {configuration::TimeConfig::Kind::Night, 0};
    config.welcome_message = "";
    config.action_bar = "";
    config.server_list.message_of_the_day = "";
    auto state = build_server_state(config);
    ASSERT_TRUE(state) << state.error().message;
    ASSERT_TRUE(state->compression);
    EXPECT_EQ(state->compression->threshold, 256);
    EXPECT_EQ(state->compression->level, 9);
    EXPECT_EQ(state->view_distance, 0);
    EXPECT_EQ(state->time, 13000);
    // Empty welcome and action-bar texts become absent, while an empty message of the day stays
    // present as empty text.
    EXPECT_FALSE(state->welcome_message);
    EXPECT_FALSE(state->action_bar);
    EXPECT_EQ(state->message_of_the_day.text, "");
    EXPECT_FALSE(state->favicon);
    EXPECT_FALSE(state->boss_bar);  // the default has `enabled` false
    EXPECT_FALSE(state->title);
    EXPECT_EQ(state->dimension, 1);
    EXPECT_EQ(state->default_game_mode, 3);
    EXPECT_EQ(state->online_players->load(), 0u);

    // A negative threshold turns compression off altogether.
    config.compression.threshold = -1;
    EXPECT_FALSE(build_server_state(config)->compression);
}

TEST(BuildServerState, SpawnAgainstMinimumY) {
    TempDir dir;
    auto config = base_config(dir);
    config.world.spawn_position = {0.0, 10.0, 0.0};
    // Spawn Y 10 against minimum Y 10 passes and 11 fails, so a spawn exactly at the minimum is
    // allowed.
    config.world.boundaries = configuration::EnabledBoundariesConfig{true, 10, ""};
    auto equal = build_server_state(config);
    ASSERT_TRUE(equal);
    // An empty teleport message is expected to give no message at all.
    EXPECT_FALSE(equal->boundaries->teleport_message);
    config.world.boundaries = configuration::EnabledBoundariesConfig{true, 11, ""};
    auto below = build_server_state(config);
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().message, "the configured spawn position Y is below the configured minimum Y position");
}

TEST(BuildServerState, FloodgateChecks) {
    TempDir dir;
    // The 16-byte file is accepted as a key; the 32-byte one must fail with its size in the
    // message.
    auto key16 = dir.write("key16", std::string(16, 'k'));
    auto key32 = dir.write("key32", std::string(32, 'k'));
    struct Case { configuration::EnabledFloodgateConfig config; const char* message; };
    auto long_prefix = floodgate_table(key16);
    // 17 bytes is one over the limit, and the 16-byte ok_prefix shows the limit itself passes.
    long_prefix.username_prefix = std::string(17, 'p');
    auto ok_prefix = floodgate_table(key16);
    ok_prefix.username_prefix = std::string(16, 'p');
    auto nul_prefix = floodgate_table(key16);
    // The length argument keeps the embedded NUL; without it the string would end at "a".
    nul_prefix.education_username_prefix = std::string("a\0b", 3);
    for (const auto& c : std::vector<Case>{
             {ok_prefix, nullptr},
             {long_prefix, "Floodgate configuration error: Floodgate username prefix must be at most 16 bytes"},
             {nul_prefix, "Floodgate configuration error: Education username prefix must not contain NUL bytes"},
             {floodgate_table(key32),
              "Floodgate configuration error: Floodgate key must contain exactly 16 raw AES-128 bytes, got 32 bytes"},
         }) {
        auto config = base_config(dir);
        config.floodgate = c.config;
        auto state = build_server_state(config);
        if (!c.message) {
            ASSERT_TRUE(state) << state.error().message;
            // The key must hold the file's raw bytes, so its first byte is the 'k' that was
            // written.
            EXPECT_EQ(state->floodgate->key[0], 'k');
        } else {
            ASSERT_FALSE(state);
            EXPECT_EQ(state.error().message, c.message);
        }
    }
    auto config = base_config(dir);
    config.floodgate = floodgate_table((dir.path / "absent.pem").string());
    auto missing = build_server_state(config);
    ASSERT_FALSE(missing);
    // rfind from position 0 tests only the prefix, because the rest of the message depends on the
    // path and the OS error.
    EXPECT_EQ(missing.error().message.rfind("Floodgate configuration error: Failed to read Floodgate key '", 0), 0u)
        << missing.error().message;
}

TEST(BuildServerState, IconAndStatusSizeWarning) {
    TempDir dir;
    auto config = base_config(dir);
    config.server_list.server_icon = dir.write("icon.png", "abc");
    auto state = build_server_state(config);
    ASSERT_TRUE(state);
    // The three bytes "abc" encode to the four characters "YWJj" after the data-URL prefix.
    EXPECT_EQ(state->favicon, "data:image/png;base64,YWJj");

    config.server_list.server_icon = dir.path.string();  // a directory
    auto directory = build_server_state(config);
    ASSERT_FALSE(directory);
    // A directory as the icon path is an Io error, not a missing icon.
    EXPECT_EQ(directory.error().kind, StartupError::Kind::Io);

    tarn::log::CaptureLog log;
    // 30,000 bytes become 40,000 base64 characters, above 32767, so the build must still succeed
    // but log a warning that names that limit.
    config.server_list.server_icon = dir.write("big.png", std::string(30000, 'x'));
    ASSERT_TRUE(build_server_state(config));
    bool warned = false;
    for (const auto& e : log.events) warned |= e.level == tarn::log::Level::Warn && e.message.find("32767") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST(BuildServerState, MarkupAndOptionalTables) {
    TempDir dir;
    auto config = base_config(dir);
    // A title whose texts are both empty is expected to be dropped.
    config.title = configuration::EnabledTitleConfig{true, "", "", 1, 2, 3};
    config.boss_bar = configuration::EnabledBossBarConfig{true, "", 3.0f, configuration::BossBarColor::Red,
                                                          configuration::BossBarDivision::Notches12};
    auto state = build_server_state(config);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->title);
    ASSERT_TRUE(state->boss_bar);
    // Health 3.0 is clamped to 1.0, and the colour and division enums map to the numbers 2 and 3.
    EXPECT_FLOAT_EQ(state->boss_bar->health, 1.0f);
    EXPECT_EQ(state->boss_bar->colour, 2);
    EXPECT_EQ(state->boss_bar->division, 3);

    config.server_list.message_of_the_day = "<red>a & b</red>";
    auto bad = build_server_state(config);
    ASSERT_FALSE(bad);
    // The error must begin with the parser prefix and end by quoting the input.
    EXPECT_EQ(bad.error().message.rfind("Failed to parse MiniMessage: ", 0), 0u) << bad.error().message;
    EXPECT_NE(bad.error().message.find(". Input: <red>a & b</red>"), std::string::npos);
}

TEST(BuildServerState, ForwardingLines) {
    TempDir dir;
    tarn::log::CaptureLog log;
    auto config = base_config(dir);
    config.forwarding = configuration::TaggedForwarding{configuration::ForwardingMethod::Modern, {}, "s3cret"};
    auto state = build_server_state(config);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->forwarding.method, configuration::ForwardingMethod::Modern);
    bool logged = false;
    for (const auto& e : log.events) {
        logged |= e.message == "Enabling modern forwarding";
        // The forwarding secret must appear in no captured line, even though the enabling line is
        // logged.
        EXPECT_EQ(e.message.find("s3cret"), std::string::npos);
    }
    EXPECT_TRUE(logged);
}

// The view distance is clamped to the game's own maximum, with a line naming both values; a
// value in range passes unchanged and silently.
TEST(BuildServerState, ViewDistanceClampedToTheGamesMaximum) {
    TempDir dir;
    auto config = base_config(dir);
    struct Case {
        std::int32_t configured;
        std::int32_t used;
        bool warned;
    };
    // INT32_MAX sits beside the values just over 32, so any configured value above 32 ends at 32
    // with the same warning.
    for (const Case c : {Case{32, 32, false}, Case{33, 32, true}, Case{10000, 32, true},
                         Case{std::numeric_limits<std::int32_t>::max(), 32, true}}) {
        // A fresh capture for each case keeps a warning from an earlier case from counting.
        tarn::log::CaptureLog log;
        config.world.experimental.view_distance = c.configured;
        auto state = build_server_state(config);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->view_distance, c.used) << c.configured;
        bool warned = false;
        for (const auto& e : log.events)
            warned |= e.level == tarn::log::Level::Warn &&
                      e.message == fmt::format("The configured view_distance {} is above the game's maximum; using 32",
                                               c.configured);
        EXPECT_EQ(warned, c.warned) << c.configured;
    }
}

TEST(BuildServerState, WorldFromTheConfiguredSchematic) {
    TempDir dir;
    {
        // No file named: no world, nothing read, no loading lines.
        tarn::log::CaptureLog log;
        auto state = build_server_state(base_config(dir));
        ASSERT_TRUE(state);
        EXPECT_EQ(state->world, nullptr);
        for (const auto& e : log.events) EXPECT_EQ(e.message.find("Loading"), std::string::npos) << e.message;
    }
    {
        // An uncompressed version-2 schematic of one stone block.
        const std::string nbt{
            "\x0a\x00\x00"
            "\x03\x00\x07Version\x00\x00\x00\x02"
            "\x02\x00\x05Width\x00\x01"
            "\x02\x00\x06Height\x00\x01"
            "\x02\x00\x06Length\x00\x01"
            "\x0a\x00\x07Palette\x03\x00\x0fminecraft:stone\x00\x00\x00\x00\x00"
            "\x07\x00\x09" "BlockData\x00\x00\x00\x01\x00"
            "\x00",
            100};
        auto config = base_config(dir);
        config.world.experimental.schematic_file = dir.write("one.schem", nbt);
        auto state = build_server_state(std::move(config));
        ASSERT_TRUE(state) << state.error().message;
        ASSERT_NE(state->world, nullptr);
        // One block is expected to fill one chunk of width and one section.
        EXPECT_EQ(state->world->width_chunks, 1);
        EXPECT_EQ(state->world->sections.size(), 1u);
    }
    {
        auto config = base_config(dir);
        config.world.experimental.schematic_file = (dir.path / "missing.schem").string();
        auto state = build_server_state(std::move(config));
        ASSERT_FALSE(state);
        // A missing schematic is a World error that carries the decoder's IO text unchanged.
        EXPECT_EQ(state.error().kind, StartupError::Kind::World);
        EXPECT_EQ(state.error().message, "Error decoding NBT data: IO error: No such file or directory (os error 2)");
    }
}

TEST(BuildServerState, WorkerThreadsComeFromTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        std::optional<unsigned> threads;
    };
    // Unset gives success with no value, meaning no override, and leading zeros are read as
    // decimal, so "0012" is 12.
    const std::vector<Case> good = {{nullptr, std::nullopt}, {"1", 1u}, {"8", 8u}, {"0012", 12u}, {"4096", 4096u}};
    for (const auto& c : good) {
        auto setting = server_state::worker_threads_setting(c.value);
        ASSERT_TRUE(setting) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(*setting, c.threads);
    }
    // Empty text, zero, signs, spaces, decimals, words, 4097 and a value beyond any integer type
    // are all refused with the same message.
    for (const char* value : {"", "0", "-1", "+2", " 2", "2 ", "2.0", "two", "4097", "99999999999999999999"}) {
        auto setting = server_state::worker_threads_setting(value);
        ASSERT_FALSE(setting) << value;
        EXPECT_EQ(setting.error().kind, StartupError::Kind::WorkerThreads);
        EXPECT_EQ(setting.error().message,
                  fmt::format("VELLORIN_WORKER_THREADS must be a whole number from 1 to 4096, not \"{}\"", value));
    }

    // Start-up refuses a bad value, with or without a world to load.
    TempDir dir;
    auto config = base_config(dir);
    const char* before = std::getenv("VELLORIN_WORKER_THREADS");
    // The previous value is saved so the variable can be restored after both builds.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("VELLORIN_WORKER_THREADS", "none", 1);
    auto state = build_server_state(config);
    ::setenv("VELLORIN_WORKER_THREADS", "2", 1);
    auto two = build_server_state(config);
    // The environment is restored before any ASSERT, because a failing ASSERT returns early and
    // would leave "2" set for later tests.
    if (saved) ::setenv("VELLORIN_WORKER_THREADS", saved->c_str(), 1);
    else ::unsetenv("VELLORIN_WORKER_THREADS");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message, "VELLORIN_WORKER_THREADS must be a whole number from 1 to 4096, not \"none\"");
    EXPECT_TRUE(two);
}
