// Loading the configuration file: missing, blank, unreadable and wrong files, and the exact
// default file that replaces a missing or blank one.

#include "configuration/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vellorin::configuration {
namespace {

namespace fs = std::filesystem;

// The default file, line by line.
constexpr std::string_view default_lines[] = {
    "bind = \"0.0.0.0:25565\"",
    "welcome_message = \"Welcome to Vellorin!\"",
    "action_bar = \"Welcome to Vellorin!\"",
    "default_game_mode = \"spectator\"",
    "hardcore = false",
    "fetch_player_skins = false",
    "reduced_debug_info = false",
    "accept_transfers = false",
    "",
    "[forwarding]",
    "method = \"NONE\"",
    "",
    "[floodgate]",
    "enabled = false",
    "",
    "[world]",
    "spawn_position = [",
    "    0.0,",
    "    320.0,",
    "    0.0,",
    "]",
    "spawn_rotation = [",
    "    0.0,",
    "    0.0,",
    "]",
    "dimension = \"end\"",
    "time = \"day\"",
    "",
    "[world.experimental]",
    "view_distance = 2",
    "schematic_file = \"\"",
    "lock_time = false",
    "",
    "[world.boundaries]",
    "enabled = true",
    "min_y = -64",
    "teleport_message = \"<red>You have reached the bottom of the world.</red>\"",
    "",
    "[server_list]",
    "reply_to_status = true",
    "max_players = 20",
    "message_of_the_day = \"A Vellorin Server\"",
    "show_online_player_count = true",
    "server_icon = \"server-icon.png\"",
    "",
    "[connection]",
    "keep_alive_interval_seconds = 15",
    "allow_unsupported_versions = false",
    "",
    "[compression]",
    "threshold = -1",
    "level = 6",
    "",
    "[tab_list]",
    "enabled = true",
    "header = \"<bold>Welcome to Vellorin</bold>\"",
    "footer = \"<green>Enjoy your stay!</green>\"",
    "player_listed = true",
    "",
    "[fly]",
    "allow_flight = false",
    "flying = false",
    "flying_speed = 0.05",
    "",
    "[boss_bar]",
    "enabled = false",
    "title = \"<bold>Welcome to Vellorin!</bold>\"",
    "health = 1.0",
    "color = \"pink\"",
    "division = 0",
    "",
    "[title]",
    "enabled = false",
    "title = \"<bold>Welcome!</bold>\"",
    "subtitle = \"Enjoy your stay\"",
    "fade_in = 10",
    "stay = 70",
    "fade_out = 20",
    "",
    "[commands]",
    "spawn = \"spawn\"",
    "fly = \"fly\"",
    "fly_speed = \"flyspeed\"",
    "transfer = \"transfer\"",
};

// Appends a newline after every line, the last included, so the 84 lines give exactly 84 newlines
// and the file has no empty line at its end.
std::string expected_default_file() {
    std::string text;
    for (std::string_view line : default_lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// Each test gets a fresh temporary directory of its own, so files written by one test are never
// seen by another.
class ConfigLoading : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place and creates the directory; a null result fails the test
    // before any file is touched.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vellorin-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // Owner permissions are added back before removal so that narrowed permissions do not block
    // it; errors go into ec instead of being thrown, and teardown goes on regardless.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    // Binary mode writes the bytes as given, with no newline translation, so blank and
    // byte-order-mark texts reach the loader unchanged.
    static void write(const fs::path& path, std::string_view text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    // Reads the whole file byte for byte, for comparing against the exact expected text.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
};

// Besides matching the text, the table must hold 84 lines and 13 table headers, each right after
// an empty line. A line counts as a header when it starts with "[" and ends with "]"; the lone "]"
// closing an array is excluded. The first line is not a header, so default_lines[i - 1] never
// reads before the array.
TEST_F(ConfigLoading, DefaultFileIsExact) {
    EXPECT_EQ(default_configuration_text(), expected_default_file());
    EXPECT_EQ(std::size(default_lines), 84u);
    std::size_t headers = 0;
    for (std::size_t i = 0; i < std::size(default_lines); ++i) {
        if (default_lines[i].starts_with("[") && default_lines[i].ends_with("]") && default_lines[i] != "]") {
            ++headers;
            EXPECT_EQ(default_lines[i - 1], "");
        }
    }
    EXPECT_EQ(headers, 13u);
}

// The default text must parse back to default_config(), except that title and boss bar, written
// disabled in the file, come back in their Disabled forms; enabled_title must still agree for
// both.
TEST_F(ConfigLoading, DefaultFileReadsBackToTheDefaultSettings) {
    const auto read_back = parse_configuration(default_configuration_text());
    ASSERT_TRUE(read_back.has_value()) << read_back.error().to_string();
    // Title and boss bar come back in their disabled form; both are off either way.
    Config expected = default_config();
    expected.title = DisabledTitleConfig{};
    expected.boss_bar = DisabledBossBarConfig{};
    EXPECT_EQ(*read_back, expected);
    EXPECT_EQ(enabled_title(read_back->title), enabled_title(default_config().title));
}

// Two missing directory levels are created before the default file is written, and the returned
// settings are the defaults themselves.
TEST_F(ConfigLoading, MissingFileCreatesDirectoriesAndWritesTheDefault) {
    const fs::path path = dir_ / "conf" / "a" / "server.toml";
    const auto config = load_configuration(path);
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    EXPECT_EQ(*config, default_config());
    EXPECT_TRUE(fs::is_directory(dir_ / "conf" / "a"));
    EXPECT_EQ(read(path), expected_default_file());
}

TEST_F(ConfigLoading, BlankFileIsOverwrittenWithTheDefault) {
    // Each of these texts, some holding only multi-byte characters, counts as blank: the file is
    // replaced by the default text and the defaults are returned.
    const std::string_view blanks[] = {"", "  \n\t\r\n", "\xE3\x80\x80 \n", "\xC2\x85\xE2\x80\xA8"};
    for (std::string_view blank : blanks) {
        const fs::path path = dir_ / "server.toml";
        write(path, blank);
        const auto config = load_configuration(path);
        ASSERT_TRUE(config.has_value()) << config.error().to_string();
        EXPECT_EQ(*config, default_config());
        EXPECT_EQ(read(path), expected_default_file());
    }
}

// Each of these texts reads as the defaults, yet the file must read back exactly as written.
TEST_F(ConfigLoading, FilesThatAreNotBlankAreLeftAsTheyAre) {
    ::setenv("VELLORIN_TEST_EMPTY", "", 1);
    // A comment, a placeholder that resolves to nothing, a byte-order mark: parsed, not rewritten.
    const std::string_view texts[] = {"# just a comment\n", "${VELLORIN_TEST_EMPTY}", "\xEF\xBB\xBF"};
    for (std::string_view text : texts) {
        const fs::path path = dir_ / "server.toml";
        write(path, text);
        const auto config = load_configuration(path);
        ASSERT_TRUE(config.has_value()) << config.error().to_string();
        EXPECT_EQ(*config, default_config());
        EXPECT_EQ(read(path), text);
    }
    ::unsetenv("VELLORIN_TEST_EMPTY");
}

// The placeholder is replaced before parsing, so the secret read is the environment's value, with
// the variant's middle field empty.
TEST_F(ConfigLoading, ReadsAnExistingFileWithPlaceholders) {
    ::setenv("VELLORIN_TEST_SECRET", "from-env", 1);
    const fs::path path = dir_ / "server.toml";
    write(path, "[forwarding]\nmethod = \"MODERN\"\nsecret = \"${VELLORIN_TEST_SECRET}\"\n");
    const auto config = load_configuration(path);
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    EXPECT_EQ(forwarding_mode(config->forwarding), (ForwardingMode{ForwardingMethod::Modern, {}, "from-env"}));
    ::unsetenv("VELLORIN_TEST_SECRET");
}

// The empty value is substituted first, so the reader sees an empty secret and refuses it. Column
// 10 is the opening quote after "secret = ", which is 9 characters.
TEST_F(ConfigLoading, PlaceholderResolvingToAnEmptySecretIsRefused) {
    ::setenv("VELLORIN_TEST_SECRET", "", 1);
    const fs::path path = dir_ / "server.toml";
    write(path, "[forwarding]\nmethod = \"MODERN\"\nsecret = \"${VELLORIN_TEST_SECRET}\"\n");
    const auto config = load_configuration(path);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().kind, ConfigError::Kind::TomlRead);
    EXPECT_EQ(config.error().to_string(),
              "TOML parse error at line 3, column 10: the Velocity forwarding secret must not be empty: every "
              "forwarded identity could be forged");
    ::unsetenv("VELLORIN_TEST_SECRET");
}

TEST_F(ConfigLoading, PositionsCountTheSubstitutedText) {
    ::setenv("VELLORIN_TEST_LINES", "\"a\"\n\n", 1);
    const fs::path path = dir_ / "server.toml";
    write(path, "bind = ${VELLORIN_TEST_LINES}hardcore = 1\n");
    const auto config = load_configuration(path);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().position, (SourcePosition{3, 12}));
    ::unsetenv("VELLORIN_TEST_LINES");
}

// Each write replaces the same file, and each failure comes from a different stage. Bytes that are
// not UTF-8 fail as Io. A placeholder inside a comment still fails, as Placeholder, because
// substitution does not skip comments. A missing field is a parse error pointing at the table. A
// directory path, or a file where a parent directory must be, fails as Io with the system's
// message.
TEST_F(ConfigLoading, Failures) {
    ::unsetenv("VELLORIN_TEST_UNSET");
    const fs::path path = dir_ / "server.toml";

    write(path, "bind = \"\xFF\"\n");
    auto config = load_configuration(path);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().kind, ConfigError::Kind::Io);
    EXPECT_EQ(config.error().to_string(), "stream did not contain valid UTF-8");

    // The variable was unset at the start of the test, so the lookup fails whatever else the text
    // holds.
    write(path, "# ${VELLORIN_TEST_UNSET}\n");
    config = load_configuration(path);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().kind, ConfigError::Kind::Placeholder);
    EXPECT_EQ(config.error().to_string(), "Missing environment variable: environment variable not found");

    write(path, "[fly]\nallow_flight = true\n");
    config = load_configuration(path);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().to_string(), "TOML parse error at line 1, column 1: missing field `flying`");

    fs::create_directory(dir_ / "dir.toml");
    config = load_configuration(dir_ / "dir.toml");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().kind, ConfigError::Kind::Io);
    EXPECT_EQ(config.error().to_string(), "Is a directory (os error 21)");

    // A regular file where a parent directory should be: the directory can't be created.
    write(dir_ / "file", "x");
    // The loader must create dir_/file/sub, and that fails because dir_/file is a regular file.
    config = load_configuration(dir_ / "file" / "sub" / "server.toml");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().kind, ConfigError::Kind::Io);
    EXPECT_EQ(config.error().to_string(), "Not a directory (os error 20)");
}

// Saving over a 10,000-byte file must leave only the default text, so the write truncates rather
// than overwriting in place.
TEST_F(ConfigLoading, SaveTruncatesALongerFile) {
    const fs::path path = dir_ / "server.toml";
    write(path, std::string(10000, '#'));
    const auto config = save_default_configuration(path);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(*config, default_config());
    EXPECT_EQ(read(path), expected_default_file());
}

}  // namespace
}  // namespace vellorin::configuration
