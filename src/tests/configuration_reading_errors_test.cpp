// Every way a configuration text is refused: the message and the line and column it points at.

#include "configuration/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vellorin::configuration {
namespace {

// One text the reader must refuse, with the 1-based line and column its error must point at.
// Columns count characters, not bytes: in the "ééé" case the value 1 is at column 46 although it
// is the 49th byte.
struct Case {
    std::string_view name;
    std::string_view toml;
    std::string message;  // empty: the parser's own text, not checked
    std::uint32_t line;
    std::uint32_t column;
};

// The expected names in the order the reader lists them, shared by the two unknown top-level
// cases. A change to the top-level fields or their order must be made here too.
const std::string all_top_level_keys =
    "one of `bind`, `forwarding`, `floodgate`, `world`, `server_list`, `connection`, `welcome_message`, "
    "`action_bar`, `default_game_mode`, `hardcore`, `compression`, `tab_list`, `fetch_player_skins`, "
    "`reduced_debug_info`, `fly`, `accept_transfers`, `boss_bar`, `title`, `commands`";

const Case cases[] = {
    // ---- top level: names, types, order of failures
    {"unknown top-level key", "binds = \"x\"\n", "unknown field `binds`, expected " + all_top_level_keys, 1, 1},
    {"unknown top-level table", "bind = \"a\"\n\n[flying]\nx = 1\n",
     "unknown field `flying`, expected " + all_top_level_keys, 3, 2},
    {"game mode in another case", "default_game_mode = \"Creative\"",
     "unknown variant `Creative`, expected one of `survival`, `creative`, `adventure`, `spectator`", 1, 21},
    {"game mode as a number", "default_game_mode = 3", "invalid type: integer `3`, expected enum GameMode", 1, 21},
    {"boolean as integer", "hardcore = 1", "invalid type: integer `1`, expected a boolean", 1, 12},
    {"boolean as text", "hardcore = \"yes\"", "invalid type: string \"yes\", expected a boolean", 1, 12},
    {"text as integer", "bind = 25565", "invalid type: integer `25565`, expected a string", 1, 8},
    {"text as float", "welcome_message = 1.5", "invalid type: floating point `1.5`, expected a string", 1, 19},
    {"whole float shows its point", "action_bar = 2e0", "invalid type: floating point `2.0`, expected a string", 1, 14},
    {"large float without exponent", "action_bar = 1e20",
     "invalid type: floating point `100000000000000000000.0`, expected a string", 1, 14},
    {"nan", "action_bar = nan", "invalid type: floating point `NaN`, expected a string", 1, 14},
    {"negative infinity", "action_bar = -inf", "invalid type: floating point `-inf`, expected a string", 1, 14},
    {"text as boolean", "bind = false", "invalid type: boolean `false`, expected a string", 1, 8},
    {"text as array", "bind = [1]", "invalid type: sequence, expected a string", 1, 8},
    {"text as inline table", "bind = {}", "invalid type: map, expected a string", 1, 8},
    {"text as date-time", "bind = 1979-05-27", "invalid type: date-time, expected a string", 1, 8},
    {"found text is escaped", "hardcore = \"a\\\"b\\\\c\\nd\\te\\u0001\"",
     "invalid type: string \"a\\\"b\\\\c\\nd\\te\\u{1}\", expected a boolean", 1, 12},
    {"first failure in the file wins", "welcome_message = 1\nbind = 2\n",
     "invalid type: integer `1`, expected a string", 1, 19},
    {"column counts characters", "tab_list = { header = \"ééé\", player_listed = 1 }",
     "invalid type: integer `1`, expected a boolean", 1, 46},
    {"repeated key never reaches the reading", "bind = \"a\"\nbind = \"b\"\n", "", 2, 8},
    {"syntax error", "bind = \"open\n", "", 1, 13},

    // ---- forwarding
    {"empty forwarding table", "[forwarding]\n", "data did not match any variant of untagged enum ForwardingConfig", 1, 1},
    {"forwarding as text", "forwarding = \"NONE\"",
     "data did not match any variant of untagged enum ForwardingConfig", 1, 14},
    {"method in title case", "forwarding = { method = \"None\" }",
     "data did not match any variant of untagged enum ForwardingConfig", 1, 14},
    {"method Modern", "[forwarding]\nmethod = \"Modern\"\nsecret = \"s\"\n",
     "data did not match any variant of untagged enum ForwardingConfig", 1, 1},
    {"method not text", "[forwarding]\nmethod = 1\n",
     "data did not match any variant of untagged enum ForwardingConfig", 1, 1},
    {"modern without secret", "[forwarding]\nmethod = \"MODERN\"\n",
     "data did not match any variant of untagged enum ForwardingConfig", 1, 1},
    {"modern with a number as secret", "[forwarding]\nmethod = \"modern\"\nsecret = 5\n",
     "data did not match any variant of untagged enum ForwardingConfig", 1, 1},
    {"bungee guard without tokens", "[forwarding]\nmethod = \"BUNGEE_GUARD\"\n",
     "data did not match any variant of untagged enum ForwardingConfig", 1, 1},
    {"bungee guard tokens not all text", "[forwarding]\nmethod = \"bungee_guard\"\ntokens = [\"a\", 1]\n",
     "data did not match any variant of untagged enum ForwardingConfig", 1, 1},
    {"structured without tokens", "[forwarding.velocity]\nenabled = false\nsecret = \"s\"\n"
                                  "[forwarding.bungee_cord]\nenabled = true\nbungee_guard = false\n",
     "data did not match any variant of untagged enum ForwardingConfig", 1, 1},
    {"empty modern secret", "[forwarding]\nmethod = \"MODERN\"\nsecret = \"\"\n",
     "the Velocity forwarding secret must not be empty: every forwarded identity could be forged", 3, 10},
    {"empty structured secret",
     "[forwarding]\nvelocity = { enabled = true, secret = \"\" }\n"
     "bungee_cord = { enabled = false, bungee_guard = false, tokens = [] }\n",
     "the Velocity forwarding secret must not be empty: every forwarded identity could be forged", 2, 39},
    {"empty bungee guard token", "[forwarding]\nmethod = \"BUNGEE_GUARD\"\ntokens = [\"good\", \"\"]\n",
     "a BungeeGuard token must not be empty: every forwarded identity could be forged", 3, 19},

    // ---- floodgate
    {"floodgate with an unknown key", "[floodgate]\nkey = \"k.pem\"\n",
     "data did not match any variant of untagged enum FloodgateConfig", 1, 1},
    {"enabled floodgate with an unknown key", "[floodgate]\nenabled = true\nkey = \"k.pem\"\n",
     "data did not match any variant of untagged enum FloodgateConfig", 1, 1},
    {"floodgate with a wrong type", "[floodgate]\nreplace_spaces = \"yes\"\n",
     "data did not match any variant of untagged enum FloodgateConfig", 1, 1},
    {"floodgate enabled not boolean", "[floodgate]\nenabled = \"no\"\n",
     "data did not match any variant of untagged enum FloodgateConfig", 1, 1},
    {"floodgate as a number", "floodgate = 1", "data did not match any variant of untagged enum FloodgateConfig", 1, 13},

    // ---- world
    {"world as a number", "world = 1", "invalid type: integer `1`, expected struct WorldConfig", 1, 9},
    {"unknown world key", "[world]\nspawn = [0, 0, 0]\n",
     "unknown field `spawn`, expected one of `spawn_position`, `spawn_rotation`, `dimension`, `time`, "
     "`experimental`, `boundaries`",
     2, 1},
    {"spawn position too short", "[world]\nspawn_position = [0, 64]\n",
     "invalid length 2, expected a tuple of size 3", 2, 18},
    {"spawn position empty", "[world]\nspawn_position = []\n", "invalid length 0, expected a tuple of size 3", 2, 18},
    {"spawn position not an array", "[world]\nspawn_position = 5\n",
     "invalid type: integer `5`, expected a tuple of size 3", 2, 18},
    {"spawn position element not a number", "[world]\nspawn_position = [0, \"a\", 0]\n",
     "invalid type: string \"a\", expected f64", 2, 22},
    {"spawn position bad element before short length", "[world]\nspawn_position = [true]\n",
     "invalid type: boolean `true`, expected f64", 2, 19},
    {"spawn position nan", "[world]\nspawn_position = [0, nan, 0]\n",
     "invalid value: floating point `NaN`, expected a finite spawn coordinate", 2, 22},
    {"spawn position infinite", "[world]\nspawn_position = [-inf, 0, 0]\n",
     "invalid value: floating point `-inf`, expected a finite spawn coordinate", 2, 19},
    {"spawn rotation too short", "[world]\nspawn_rotation = [90]\n", "invalid length 1, expected a tuple of size 2", 2, 18},
    {"spawn rotation not an array", "[world]\nspawn_rotation = \"north\"\n",
     "invalid type: string \"north\", expected a tuple of size 2", 2, 18},
    {"spawn rotation element not a number", "[world]\nspawn_rotation = [0, false]\n",
     "invalid type: boolean `false`, expected f32", 2, 22},
    {"spawn rotation beyond f32", "[world]\nspawn_rotation = [1e39, 0]\n",
     "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected a finite spawn angle", 2, 19},
    {"spawn rotation inf", "[world]\nspawn_rotation = [0, +inf]\n",
     "invalid value: floating point `inf`, expected a finite spawn angle", 2, 22},
    {"dimension in another case", "[world]\ndimension = \"End\"\n",
     "unknown variant `End`, expected one of `overworld`, `nether`, `end`", 2, 13},
    {"time with a blank", "[world]\ntime = \" day\"\n", "Invalid time config:  day", 2, 8},
    {"time unknown name keeps its case", "[world]\ntime = \"Dusk\"\n", "Invalid time config: Dusk", 2, 8},
    {"time as float", "[world]\ntime = 1.5\n", "data did not match any variant of untagged enum TimeConfigHelper", 2, 8},
    {"time as boolean", "[world]\ntime = true\n", "data did not match any variant of untagged enum TimeConfigHelper", 2, 8},
    {"experimental as a number", "[world]\nexperimental = 1\n",
     "invalid type: integer `1`, expected struct ExperimentalWorldConfig", 2, 16},
    {"experimental missing view distance", "[world.experimental]\nschematic_file = \"w.schem\"\n",
     "missing field `view_distance`", 1, 1},
    {"experimental missing lock time", "[world]\nexperimental = { view_distance = 2, schematic_file = \"\" }\n",
     "missing field `lock_time`", 2, 16},
    {"experimental unknown key", "[world.experimental]\nview_distance = 2\nradius = 3\n",
     "unknown field `radius`, expected one of `view_distance`, `schematic_file`, `lock_time`", 3, 1},
    {"view distance beyond i32", "[world.experimental]\nview_distance = 2147483648\n",
     "invalid value: integer `2147483648`, expected i32", 2, 17},
    {"schematic file not text", "[world.experimental]\nview_distance = 2\nschematic_file = 1\n",
     "invalid type: integer `1`, expected path string", 3, 18},
    {"lock time not boolean", "[world.experimental]\nview_distance = 2\nschematic_file = \"\"\nlock_time = 0\n",
     "invalid type: integer `0`, expected a boolean", 4, 13},
    {"boundaries without teleport message", "[world.boundaries]\nenabled = true\nmin_y = 0\n",
     "data did not match any variant of untagged enum BoundariesConfig", 1, 1},
    {"boundaries without enabled", "[world.boundaries]\nmin_y = 0\nteleport_message = \"\"\n",
     "data did not match any variant of untagged enum BoundariesConfig", 1, 1},
    {"boundaries with an extra key", "[world.boundaries]\nenabled = true\nmin_y = 0\nteleport_message = \"\"\nmax_y = 1\n",
     "data did not match any variant of untagged enum BoundariesConfig", 1, 1},
    {"boundaries as text", "[world]\nboundaries = \"off\"\n",
     "data did not match any variant of untagged enum BoundariesConfig", 2, 14},

    // ---- server list, connection, compression
    {"server list as a number", "server_list = 1", "invalid type: integer `1`, expected struct ServerListConfig", 1, 15},
    {"unknown server list key", "[server_list]\nmotd = \"x\"\n",
     "unknown field `motd`, expected one of `reply_to_status`, `max_players`, `message_of_the_day`, "
     "`show_online_player_count`, `server_icon`",
     2, 1},
    {"max players above u32", "[server_list]\nmax_players = 4294967296\n",
     "invalid value: integer `4294967296`, expected u32", 2, 15},
    {"max players negative", "[server_list]\nmax_players = -1\n", "invalid value: integer `-1`, expected u32", 2, 15},
    {"max players as text", "[server_list]\nmax_players = \"20\"\n", "invalid type: string \"20\", expected u32", 2, 15},
    {"max players as float", "[server_list]\nmax_players = 20.0\n",
     "invalid type: floating point `20.0`, expected u32", 2, 15},
    {"server icon not text", "[server_list]\nserver_icon = false\n",
     "invalid type: boolean `false`, expected path string", 2, 15},
    {"connection without allow_unsupported_versions", "[connection]\nkeep_alive_interval_seconds = 10\n",
     "missing field `allow_unsupported_versions`", 1, 1},
    {"empty connection", "[connection]\n", "missing field `keep_alive_interval_seconds`", 1, 1},
    {"unknown connection key", "[connection]\ntimeout = 1\n",
     "unknown field `timeout`, expected `keep_alive_interval_seconds` or `allow_unsupported_versions`", 2, 1},
    {"keep-alive negative", "[connection]\nkeep_alive_interval_seconds = -1\n",
     "invalid value: integer `-1`, expected u64", 2, 31},
    {"keep-alive zero", "[connection]\nkeep_alive_interval_seconds = 0\nallow_unsupported_versions = false\n",
     "invalid value: integer `0`, expected a keep-alive interval of 1 to 86400 seconds", 2, 31},
    {"keep-alive above a day", "[connection]\nkeep_alive_interval_seconds = 86401\n",
     "invalid value: integer `86401`, expected a keep-alive interval of 1 to 86400 seconds", 2, 31},
    {"connection as date-time", "connection = 1979-05-27T07:32:00Z",
     "invalid type: date-time, expected struct ConnectionConfig", 1, 14},
    {"unknown compression key", "[compression]\nenabled = true\n",
     "unknown field `enabled`, expected `threshold` or `level`", 2, 1},
    {"threshold beyond i32", "[compression]\nthreshold = 2147483648\n",
     "invalid value: integer `2147483648`, expected i32", 2, 13},
    {"level negative", "[compression]\nlevel = -1\n", "invalid value: integer `-1`, expected u32", 2, 9},
    {"compression as text", "compression = \"zlib\"",
     "invalid type: string \"zlib\", expected struct CompressionConfig", 1, 15},

    // ---- tab list
    {"tab list as text", "tab_list = \"x\"", "invalid type: string \"x\", expected struct TabListConfig", 1, 12},
    {"tab list without player_listed", "[tab_list]\nenabled = false\n", "missing field `player_listed`", 1, 1},
    {"tab list with only player_listed", "[tab_list]\nplayer_listed = true\n",
     "data did not match any variant of untagged enum TabListMode", 1, 1},
    {"tab list with an extra key", "[tab_list]\nenabled = true\nheader = \"h\"\nfooter = \"f\"\nplayer_listed = true\nx = 1\n",
     "data did not match any variant of untagged enum TabListMode", 1, 1},
    {"player_listed read at once", "[tab_list]\nplayer_listed = 1\nenabled = 5\n",
     "invalid type: integer `1`, expected a boolean", 2, 17},
    {"player_listed missing comes before the mode", "[tab_list]\nenabled = 5\n", "missing field `player_listed`", 1, 1},

    // ---- fly, commands
    {"fly as boolean", "fly = true", "invalid type: boolean `true`, expected struct FlyConfig", 1, 7},
    {"empty fly", "[fly]\n", "missing field `allow_flight`", 1, 1},
    {"fly with only allow_flight", "[fly]\nallow_flight = true\n", "missing field `flying`", 1, 1},
    {"fly without allow_flight", "[fly]\nflying = true\nflying_speed = 0.1\n", "missing field `allow_flight`", 1, 1},
    {"fly without flying_speed", "[fly]\nallow_flight = true\nflying = false\n", "missing field `flying_speed`", 1, 1},
    {"unknown fly key", "[fly]\nspeed = 1\n", "unknown field `speed`, expected one of `allow_flight`, `flying`, `flying_speed`",
     2, 1},
    {"flying speed as text", "[fly]\nflying_speed = \"fast\"\n", "invalid type: string \"fast\", expected f32", 2, 16},
    {"commands as a number", "commands = 1", "invalid type: integer `1`, expected struct CommandsConfig", 1, 12},
    {"empty commands", "[commands]\n", "missing field `spawn`", 1, 1},
    {"commands with only spawn", "[commands]\nspawn = \"home\"\n", "missing field `fly`", 1, 1},
    {"commands key without underscore", "[commands]\nflyspeed = \"fs\"\n",
     "unknown field `flyspeed`, expected one of `spawn`, `fly`, `fly_speed`, `transfer`", 2, 1},
    {"command name not text", "[commands]\nspawn = 1\n", "invalid type: integer `1`, expected a string", 2, 9},

    // ---- boss bar, title
    {"boss bar division 7",
     "[boss_bar]\nenabled = true\ntitle = \"t\"\nhealth = 1\ncolor = \"pink\"\ndivision = 7\n",
     "data did not match any variant of untagged enum BossBarConfig", 1, 1},
    {"boss bar colour in another case",
     "[boss_bar]\nenabled = true\ntitle = \"t\"\nhealth = 1\ncolor = \"Pink\"\ndivision = 0\n",
     "data did not match any variant of untagged enum BossBarConfig", 1, 1},
    {"boss bar as text", "boss_bar = \"on\"", "data did not match any variant of untagged enum BossBarConfig", 1, 12},
    {"boss bar without enabled", "[boss_bar]\ntitle = \"t\"\n",
     "data did not match any variant of untagged enum BossBarConfig", 1, 1},
    {"title missing fade_out",
     "[title]\nenabled = true\ntitle = \"t\"\nsubtitle = \"s\"\nfade_in = 1\nstay = 2\n",
     "data did not match any variant of untagged enum TitleConfig", 1, 1},
    {"title with an extra key",
     "[title]\nenabled = true\ntitle = \"t\"\nsubtitle = \"s\"\nfade_in = 1\nstay = 2\nfade_out = 3\nsound = 1\n",
     "data did not match any variant of untagged enum TitleConfig", 1, 1},
    {"title fade beyond i32",
     "[title]\nenabled = true\ntitle = \"t\"\nsubtitle = \"s\"\nfade_in = 2147483648\nstay = 2\nfade_out = 3\n",
     "data did not match any variant of untagged enum TitleConfig", 1, 1},
    {"title as text", "title = \"Welcome\"", "data did not match any variant of untagged enum TitleConfig", 1, 9},
    {"title enabled true missing a key, inline", "title = { enabled = true }",
     "data did not match any variant of untagged enum TitleConfig", 1, 9},
};

// Lets GoogleTest name a failing parameter by its name field instead of printing the struct's raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Parameterized over cases; each entry becomes its own test through INSTANTIATE_TEST_SUITE_P
// below.
class ReadingErrors : public ::testing::TestWithParam<Case> {};

// Every case must be a TomlRead error, whether the text fails as TOML syntax or while its values
// are read into the configuration.
TEST_P(ReadingErrors, MessageAndPosition) {
    const Case& c = GetParam();
    // The forwarding cases fix that a method is matched in upper or lower case (MODERN, modern,
    // bungee_guard) but not in title case. An empty secret or token still matches its variant, and
    // is then refused with its own message, pointing at the empty string.
    const auto result = parse_configuration(c.toml);
    ASSERT_FALSE(result.has_value()) << c.toml;
    // Spawn coordinates must be finite f64 values and angles finite f32 values: 1e39 is beyond f32
    // and is refused as a value, not as a type. Time names are refused with the text as written,
    // blanks and case kept, so " day" shows two spaces after the colon.
    const ConfigError& error = result.error();
    EXPECT_EQ(error.kind, ConfigError::Kind::TomlRead);
    // A message, when given, must match whole; an empty one, as for the repeated key and the
    // unclosed string, leaves the parser's wording unchecked. Some cases fix which failure comes
    // first: the earliest in the file; a bad element before a short array's length; and in the tab
    // list, player_listed, wrong or missing, before the enabled field that picks the variant.
    if (!c.message.empty()) {
        EXPECT_EQ(error.message, c.message);
    }
    ASSERT_TRUE(error.position.has_value());
    EXPECT_EQ(error.position->line, c.line);
    EXPECT_EQ(error.position->column, c.column);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so every other
// character of the case name, blanks, commas and hyphens alike, becomes "_"; two names differing
// only in those would give the same test name.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    for (char ch : info.param.name) name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    return name;
}

// Runs MessageAndPosition once for each entry of cases, each test named from its case through
// case_name.
INSTANTIATE_TEST_SUITE_P(Configuration, ReadingErrors, ::testing::ValuesIn(cases), case_name);

TEST(ConfigError, DisplayNamesLineAndColumn) {
    const auto result = parse_configuration("\n\nhardcore = 1\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(),
              "TOML parse error at line 3, column 12: invalid type: integer `1`, expected a boolean");
}

// The repeated key is refused by the parser itself, so only the message's mention of the key is
// checked, not its wording.
TEST(ConfigError, SyntaxErrorKeepsTheParserMessage) {
    const auto result = parse_configuration("bind = \"a\"\nbind = \"b\"\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("bind"), std::string::npos) << result.error().message;
    // What it quotes of the document (here a key holding a tab and a right-to-left override) is
    // escaped like any text from a file.
    const auto repeated = parse_configuration("\"\t\xE2\x80\xAE\" = 1\n\"\t\xE2\x80\xAE\" = 2\n");
    // The search is for the escaped spelling, so a message holding the raw tab or override
    // character fails it.
    ASSERT_FALSE(repeated.has_value());
    EXPECT_NE(repeated.error().message.find("\\t\\u{202e}"), std::string::npos) << repeated.error().message;
}

// Each text holds the secret where the error arises: an unclosed array after it, a method in title
// case that matches no variant, a structured form without its bungee_cord table, and a token list
// with a number in it. The whole displayed message, position prefix included, is searched.
TEST(ConfigError, SecretsNeverShowInMessages) {
    // Whatever is wrong around the secret, the message never repeats it.
    const std::string_view texts[] = {
        "[forwarding]\nmethod = \"MODERN\"\nsecret = \"hunter2\"\nextra = [\n",
        "[forwarding]\nmethod = \"Modern\"\nsecret = \"hunter2\"\n",
        "[forwarding]\nvelocity = { enabled = true, secret = \"hunter2\" }\n",
        "[forwarding]\nmethod = \"BUNGEE_GUARD\"\ntokens = [\"hunter2\", 7]\n",
    };
    for (std::string_view text : texts) {
        const auto result = parse_configuration(text);
        ASSERT_FALSE(result.has_value()) << text;
        // npos means the secret appears nowhere in the displayed message; when it does appear, the
        // message is printed.
        EXPECT_EQ(result.error().to_string().find("hunter2"), std::string::npos) << result.error().to_string();
    }
}

}  // namespace
}  // namespace vellorin::configuration
