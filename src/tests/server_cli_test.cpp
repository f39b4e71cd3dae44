/*
 * Tests parse_cli, which turns an argument vector (program name first) into a CliOutcome. The
 * outcome is of kind Run, Help, Version or Error, holding either the parsed options or text to
 * print. Also tests collect_arguments, which converts argc and argv into that vector or gives an
 * error message. The cases pin down defaults, counting of repeated -v, port bounds, rejection of
 * repeated or stray options, and the exact help, usage and version text.
 */
#include <gtest/gtest.h>

#include "server/cli.hpp"

using vellorin::server::CliOutcome;
using vellorin::server::parse_cli;

namespace {

// Takes the vector by value so the tests can pass braced lists directly.
CliOutcome parse(std::vector<std::string> args) { return parse_cli(args); }

}  // namespace

TEST(Cli, DefaultsWithoutOptions) {
    // Both an empty vector and a lone program name must give the defaults, so the parser must not
    // require an argv[0].
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"/usr/bin/vellorin"}}) {
        auto out = parse(args);
        ASSERT_EQ(out.kind, CliOutcome::Kind::Run);
        EXPECT_EQ(out.cli.verbose, 0);
        EXPECT_EQ(out.cli.config_path, "server.toml");
        EXPECT_FALSE(out.cli.log_path);
        EXPECT_FALSE(out.cli.port);
        EXPECT_FALSE(out.cli.skip_banner);
    }
}

TEST(Cli, AllOptions) {
    auto out = parse({"vellorin", "-c", "a/b.toml", "--log-path", "logs", "-p", "25570", "--skip-banner"});
    ASSERT_EQ(out.kind, CliOutcome::Kind::Run) << out.text;
    EXPECT_EQ(out.cli.config_path, "a/b.toml");
    EXPECT_EQ(out.cli.log_path, "logs");
    EXPECT_EQ(out.cli.port, 25570);
    EXPECT_TRUE(out.cli.skip_banner);
}

TEST(Cli, VerboseCounts) {
    struct Case { std::vector<std::string> args; int expected; };
    std::vector<std::string> many{"vellorin"};
    // Three hundred flags exceed 255, checking that the count stops at 255 rather than growing
    // past it.
    for (int i = 0; i < 300; ++i) many.push_back("-v");
    for (const auto& c : std::vector<Case>{
             {{"vellorin", "-v"}, 1},
             {{"vellorin", "-v", "-v"}, 2},
             {{"vellorin", "-vv"}, 2},
             {{"vellorin", "--verbose", "--verbose"}, 2},
             {{"vellorin", "-vvv"}, 3},
             {many, 255},
         }) {
        auto out = parse(c.args);
        ASSERT_EQ(out.kind, CliOutcome::Kind::Run) << out.text;
        EXPECT_EQ(out.cli.verbose, c.expected) << c.args.size();
    }
}

TEST(Cli, PortZeroAndBounds) {
    EXPECT_EQ(parse({"vellorin", "-p", "0"}).cli.port, 0);
    EXPECT_EQ(parse({"vellorin", "--port", "65535"}).cli.port, 65535);
    // 65536 and -1 fall outside the 16-bit range, abc is not a number, and the empty string is an
    // argument that yields no number.
    for (const char* bad : {"65536", "-1", "abc", ""}) {
        EXPECT_EQ(parse({"vellorin", "-p", bad}).kind, CliOutcome::Kind::Error) << bad;
    }
}

TEST(Cli, Errors) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"vellorin", "--nope"},
             {"vellorin", "stray"},
             {"vellorin", "--skip-banner", "true"},
             {"vellorin", "-c"},
             {"vellorin", "-l"},
             {"vellorin", "-p"},
             {"vellorin", "-c", "a", "-c", "b"},
             {"vellorin", "-p", "1", "--port", "2"},
             {"vellorin", "--skip-banner", "--skip-banner"},
         }) {
        auto out = parse(args);
        EXPECT_EQ(out.kind, CliOutcome::Kind::Error) << args.back();
        EXPECT_FALSE(out.text.empty());
        // The parser's error, then the usage line with the program name.
        EXPECT_NE(out.text.find("\nUsage: vellorin [OPTIONS]\n"), std::string::npos) << out.text;
        EXPECT_NE(out.text.find("--help"), std::string::npos) << out.text;
    }
}

TEST(Cli, HelpAndVersion) {
    for (const char* flag : {"-h", "--help"}) {
        // A full path as the program name checks that the help text shows only its last component.
        auto out = parse({"/opt/bin/vellorin", flag});
        ASSERT_EQ(out.kind, CliOutcome::Kind::Help);
        for (const char* piece : {"vellorin", "--verbose", "--config", "CONFIG_PATH", "server.toml", "--log-path",
                                  "LOG_PATH", "--port", "PORT", "--skip-banner", "Print help", "Print version",
                                  "Enable verbose logging (-v for debug, -vv for trace)", "Port to listen on",
                                  "Whether to skip the banner or not", "Path to the log files",
                                  "Configuration file path"}) {
            EXPECT_NE(out.text.find(piece), std::string::npos) << piece;
        }
        EXPECT_EQ(out.text.find("/opt/bin"), std::string::npos);
    }
    for (const char* flag : {"-V", "--version"}) {
        auto out = parse({"vellorin", flag});
        ASSERT_EQ(out.kind, CliOutcome::Kind::Version);
        EXPECT_EQ(out.text, "vellorin 1.16.0-alpha.2+mc26.4-rc-2\n");
    }
}

TEST(Cli, NullFirstEntrySkippedMakesOptionTheProgramName) {
    // start_app drops null entries, so ["-v"] is what the parser sees: "-v" is the program name.
    auto out = parse({"-v"});
    ASSERT_EQ(out.kind, CliOutcome::Kind::Run);
    EXPECT_EQ(out.cli.verbose, 0);
}

TEST(Cli, CollectArguments) {
    using vellorin::server::collect_arguments;
    // A null argv is reported as an error even with a positive count.
    EXPECT_EQ(collect_arguments(1, nullptr).error(), "Error: argv is null");
    const char* with_null[] = {nullptr, "-v"};
    // Null entries are dropped, so an option can end up in the program-name slot.
    EXPECT_EQ(*collect_arguments(2, with_null), (std::vector<std::string>{"-v"}));
    const char* none[] = {"x"};
    // A count of 0 gives an empty vector without reading argv.
    EXPECT_TRUE(collect_arguments(0, none)->empty());
    const char* bad[] = {"vellorin", "-c", "\xff\xfe"};
    // The bytes 0xFF and 0xFE never occur in UTF-8, so conversion fails. The valid two-byte
    // sequence below passes through unchanged.
    EXPECT_EQ(collect_arguments(3, bad).error(), "Error: Argument not valid UTF-8");
    const char* good[] = {"vellorin", "-c", "caf\xc3\xa9.toml"};
    EXPECT_EQ(collect_arguments(3, good)->back(), "caf\xc3\xa9.toml");
}
