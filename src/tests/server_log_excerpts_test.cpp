// A text from a file, a client or the environment that a log line or a start-up error quotes is
// escaped and cut to its excerpt, with its full length given, whatever its source.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "configuration/config.hpp"
#include "configuration/env_placeholders.hpp"
#include "handlers/floodgate.hpp"
#include "handlers/play/commands.hpp"
#include "handlers_test_support.hpp"
#include "nbt/tag.hpp"
#include "server/client_state.hpp"
#include "server/logging.hpp"
#include "server/server_address.hpp"
#include "tarn_binutils/testing/capture_log.hpp"
#include "tarn_structures/schematic.hpp"
#include "tarn_text_component/mini_message.hpp"

namespace vellorin {
namespace {

namespace mp = minecraft_packets;

// The messages logged while `f` runs.
std::vector<std::string> logged_by(const std::function<void()>& f) {
    // The capture is made before f runs and read after it, so the lines returned are the ones f
    // logged.
    tarn::log::CaptureLog log;
    f();
    std::vector<std::string> lines;
    for (const auto& event : log.events) lines.push_back(event.message);
    return lines;
}

// The error text of a configuration that does not read.
std::string configuration_error(const std::string& toml) {
    // A configuration that parses gives "read", which carries no length marker, so such a case
    // fails the check below.
    auto config = configuration::parse_configuration(toml);
    return config ? "read" : config.error().to_string();
}

TEST(LogExcerpts, LongOutsideTextsAreEscapedAndCutWithTheirFullLength) {
    // An escape character first, which would colour the console if written as it is; in TOML, a
    // string escape gives it.
    const std::string text = "\x1b" + std::string(99'999, 'x');
    const std::string toml_text = "\\u001b" + std::string(99'999, 'x');
    // The command trees are built so that run_command finds the spawn and transfer commands.
    server_state::ServerState state;
    server_state::build_command_trees(state);
    // Each command runs for a fresh client in the play state with a game profile, so no state is
    // shared between cases.
    const auto player = [] {
        auto client = test_support::client_at(mp::ProtocolVersion::V1_21, mp::ConnectionState::Play);
        client.game_profile = server::GameProfile{"Steve", tarn::Uuid::nil(), std::nullopt};
        return client;
    };
    const auto run = [&](const std::string& command) {
        return logged_by([&] {
            auto client = player();
            server::OutgoingQueue queue;
            handlers::run_command(client, state, command, queue);
        });
    };
    struct Case {
        const char* source;
        std::vector<std::string> lines;
    };
    // Each case either captures what was logged or takes an error's text directly, so every source
    // is checked in the same way.
    const Case cases[] = {
        {"a command", run("spawn " + text)},
        {"a transfer's host", run("transfer " + text)},
        {"a forwarded player name", logged_by([&] {
             server::ClientState client;
             server::set_game_profile(client, server::GameProfile{text, tarn::Uuid::nil(), std::nullopt});
         })},
        {"a configuration text of the wrong type", {configuration_error("hardcore = \"" + toml_text + "\"")}},
        {"a configuration key", {configuration_error("\"" + toml_text + "\" = 1")}},
        {"a configuration name", {configuration_error("[world]\ndimension = \"" + toml_text + "\"")}},
        {"a configuration time", {configuration_error("[world]\ntime = \"" + toml_text + "\"")}},
        {"a placeholder's variable",
         {configuration::EnvPlaceholderError{configuration::EnvPlaceholderError::Cause::NotUnicode, text}.to_string()}},
        {"markup", {tarn::text::parse_mini_message(text + "&").error().message()}},
        {"a close tag", {tarn::text::parse_mini_message("</a></" + text + ">").error().message()}},
        {"a Floodgate key file", {[&] {
             configuration::EnabledFloodgateConfig floodgate;
             floodgate.key_file = text;
             return handlers::floodgate::fmt_floodgate_error(handlers::floodgate::load_floodgate_settings(floodgate).error());
         }()}},
        {"the address to listen on", {server::ServerAddress{text, 25565}.display()}},
        {"the worker threads' setting", {server_state::worker_threads_setting(text.c_str()).error().message}},
        {"a log filter directive", [&] {
             std::vector<std::string> reports;
             server::logging::LevelFilter::build(text + "=", 0, [&](const std::string& line) { reports.push_back(line); });
             return reports;
         }()},
        {"a schematic text where a number belongs", {[&] {
             nbt::NbtList pos{nbt::string_tag(text), nbt::int_tag(0), nbt::int_tag(0)};
             nbt::NbtList elements{nbt::NbtTag(nbt::NbtCompound{{"Pos", nbt::NbtTag(std::move(pos))},
                                                                {"Id", nbt::string_tag("minecraft:chest")}})};
             return tarn::structures::read_schematic_block_entities(std::move(elements), true).error().message();
         }()}},
    };
    // It matches "... (1000NN bytes)", for example "... (100000 bytes)": the excerpt is followed
    // by the text's full length.
    const std::regex full_length("\\.\\.\\. \\(1000[0-9]{2} bytes\\)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Without this, a source that produced no line would pass every check below.
        ASSERT_FALSE(c.lines.empty());
        bool quoted = false;
        for (const auto& line : c.lines) {
            // Each line stays under 1024 bytes, so the 100,000-byte text was cut.
            EXPECT_LT(line.size(), 1024u) << line.substr(0, 300);
            EXPECT_EQ(line.find('\x1b'), std::string::npos) << line.substr(0, 300);
            // Only one line of a case needs the marker; other lines of the same case may be
            // unrelated messages.
            quoted = quoted || std::regex_search(line, full_length);
        }
        EXPECT_TRUE(quoted) << c.lines[0].substr(0, 600);
    }
}

}  // namespace
}  // namespace vellorin
