// What a configuration text reads as: forms, defaults of absent keys and tables, conversions.

#include "configuration/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vellorin::configuration {
namespace {

// Parses a text the test expects to be valid; on an error it fails the test with the text and the
// error's message, then returns a default-constructed Config so the checks after it still have a
// record to compare.
Config parse_ok(std::string_view text) {
    auto result = parse_configuration(text);
    // The ternary keeps error() from being called when the result holds a value. gtest only
    // evaluates the streamed message when the expectation fails.
    EXPECT_TRUE(result.has_value()) << text << "\n-> " << (result ? "" : result.error().to_string());
    // Moves the parsed record out of the result instead of copying it.
    return result ? std::move(*result) : Config{};
}

// Every key and table is optional: a text with no content, or only a comment, gives a record equal
// to default_config().
TEST(ConfigReading, EmptyOrCommentOnlyDocumentIsTheDefaultRecord) {
    EXPECT_EQ(parse_ok(""), default_config());
    EXPECT_EQ(parse_ok("# nothing here\n"), default_config());
}

TEST(ConfigReading, TopLevelValues) {
    // action_bar is set to an empty string to check that an empty value is kept as a value, not
    // read as an absent key.
    const Config c = parse_ok(
        "bind = \"127.0.0.1:25566\"\nwelcome_message = \"<red>Hi\"\naction_bar = \"\"\n"
        "default_game_mode = \"creative\"\nhardcore = true\nfetch_player_skins = true\n"
        "reduced_debug_info = true\naccept_transfers = true\n");
    EXPECT_EQ(c.bind, "127.0.0.1:25566");
    EXPECT_EQ(c.welcome_message, "<red>Hi");
    EXPECT_EQ(c.action_bar, "");
    EXPECT_EQ(c.default_game_mode, GameMode::Creative);
    EXPECT_TRUE(c.hardcore && c.fetch_player_skins && c.reduced_debug_info && c.accept_transfers);
    // A document with no [world] table leaves the world equal to a value-initialised WorldConfig.
    // So the default world and WorldConfig{} agree.
    EXPECT_EQ(c.world, WorldConfig{});  // untouched tables keep their defaults

    // The number is the game mode the join packet sends.
    const std::pair<std::string_view, int> modes[] = {{"survival", 0}, {"creative", 1}, {"adventure", 2}, {"spectator", 3}};
    // Each name is quoted into its own one-line document and the parsed enum is cast to int. For
    // example, "adventure" must give 2.
    for (const auto& [name, number] : modes)
        EXPECT_EQ(static_cast<int>(parse_ok("default_game_mode = \"" + std::string(name) + "\"").default_game_mode), number);
}

// ---- forwarding

struct ForwardingCase {
    std::string_view name;
    std::string_view toml;
    // The mode that forwarding_mode should produce for the text. {} is the value-initialised mode,
    // expected both for an absent table and for method "none".
    ForwardingMode mode;
};

TEST(ConfigReading, ForwardingForms) {
    // Method names are read without regard to case, and keys the chosen method does not use are
    // dropped. When both velocity and bungee_cord are given, they decide instead of method.
    // Velocity enabled gives Modern. Otherwise bungee_cord enabled gives BungeeGuard if
    // bungee_guard is set, and Legacy if not. bungee_cord disabled gives none, even with
    // bungee_guard set. With only velocity given, the tagged method and its top-level secret are
    // used.
    const ForwardingCase cases[] = {
        {"absent table", "", {}},
        {"none", "[forwarding]\nmethod = \"none\"\n", {}},
        {"legacy ignores other keys", "[forwarding]\nmethod = \"LEGACY\"\nsecret = \"s\"\ntokens = [\"t\"]\n",
         {ForwardingMethod::Legacy, {}, {}}},
        {"bungee guard", "[forwarding]\nmethod = \"bungee_guard\"\ntokens = [\"a\", \"b\"]\n",
         {ForwardingMethod::BungeeGuard, {"a", "b"}, {}}},
        {"bungee guard with no tokens", "[forwarding]\nmethod = \"BUNGEE_GUARD\"\ntokens = []\n",
         {ForwardingMethod::BungeeGuard, {}, {}}},
        {"modern", "[forwarding]\nmethod = \"modern\"\nsecret = \"s3cret\"\n", {ForwardingMethod::Modern, {}, "s3cret"}},
        {"structured wins over method",
         "[forwarding]\nmethod = \"MODERN\"\n"
         "velocity = { enabled = false, secret = \"\" }\n"
         "bungee_cord = { enabled = true, bungee_guard = false, tokens = [] }\n",
         {ForwardingMethod::Legacy, {}, {}}},
        {"structured both on is modern",
         "[forwarding.velocity]\nenabled = true\nsecret = \"v\"\n"
         "[forwarding.bungee_cord]\nenabled = true\nbungee_guard = true\ntokens = [\"t\"]\n",
         {ForwardingMethod::Modern, {}, "v"}},
        {"structured guard without legacy is none",
         "[forwarding.velocity]\nenabled = false\nsecret = \"\"\nextra = 1\n"
         "[forwarding.bungee_cord]\nenabled = false\nbungee_guard = true\ntokens = [\"t\"]\n",
         {}},
        {"structured bungee guard",
         "[forwarding.velocity]\nenabled = false\nsecret = \"\"\n"
         "[forwarding.bungee_cord]\nenabled = true\nbungee_guard = true\ntokens = [\"t\"]\n",
         {ForwardingMethod::BungeeGuard, {"t"}, {}}},
        {"half structured falls back to the tagged form",
         "[forwarding]\nmethod = \"MODERN\"\nsecret = \"top\"\n"
         "velocity = { enabled = true, secret = \"inner\" }\n",
         {ForwardingMethod::Modern, {}, "top"}},
    };
    for (const ForwardingCase& c : cases) {
        // Adds the case's name to any failure reported in this iteration.
        SCOPED_TRACE(c.name);
        // Compares the normalised mode, not the stored variant, so tagged and structured texts can
        // expect the same value.
        EXPECT_EQ(forwarding_mode(parse_ok(c.toml).forwarding), c.mode);
    }
}

TEST(ConfigReading, ForwardingKeepsTheFormThatWasRead) {
    const Config c = parse_ok("[forwarding]\nmethod = \"LEGACY\"\n");
    // The record keeps the tagged alternative it was read from; only forwarding_mode turns it into
    // a ForwardingMode.
    ASSERT_TRUE(std::holds_alternative<TaggedForwarding>(c.forwarding));
    EXPECT_EQ(std::get<TaggedForwarding>(c.forwarding).method, ForwardingMethod::Legacy);
}

// ---- floodgate

TEST(ConfigReading, FloodgateForms) {
    {
        // An empty [floodgate] table is enough to select the enabled form, filled with
        // default_floodgate_config(). An absent table, as in default_config(), leaves floodgate
        // off.
        const Config c = parse_ok("[floodgate]\n");
        const auto* f = enabled_floodgate(c.floodgate);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(*f, default_floodgate_config());
        EXPECT_EQ(f->key_file, "key.pem");
        EXPECT_EQ(f->username_prefix, ".");
        EXPECT_EQ(f->education_username_prefix, "+");
        EXPECT_TRUE(f->replace_spaces);
    }
    {
        // enabled = true comes last in the text, so the form is chosen after all the other keys
        // have been seen.
        const Config c = parse_ok(
            "[floodgate]\nkey_file = \"k.bin\"\nusername_prefix = \"*\"\nreplace_spaces = false\neducation = true\n"
            "education_username_prefix = \"#\"\neducation_uuid_legacy = true\nenabled = true\n");
        EXPECT_EQ(std::get<EnabledFloodgateConfig>(c.floodgate),
                  (EnabledFloodgateConfig{true, "k.bin", "*", false, true, "#", true}));
    }
    {
        // With enabled = false the other keys are not checked: a number for key_file and an
        // unknown key still parse.
        const Config c = parse_ok("[floodgate]\nenabled = false\nkey_file = 7\nwhatever = [1]\n");
        EXPECT_TRUE(std::holds_alternative<DisabledFloodgateConfig>(c.floodgate));
        EXPECT_EQ(enabled_floodgate(c.floodgate), nullptr);
    }
    EXPECT_EQ(enabled_floodgate(default_config().floodgate), nullptr);
}

// ---- world

TEST(ConfigReading, WorldDefaultsAndValues) {
    const Config empty_table = parse_ok("[world]\n");
    EXPECT_EQ(empty_table.world, WorldConfig{});
    const WorldConfig& w = empty_table.world;
    EXPECT_EQ(w.spawn_position, (std::array<double, 3>{0.0, 320.0, 0.0}));
    EXPECT_EQ(w.dimension, Dimension::End);
    // The default time gives 1000 ticks, the same as the name "day" in the table below.
    EXPECT_EQ(w.time.world_ticks(), 1000);
    EXPECT_EQ(w.experimental, (ExperimentalWorldConfig{2, "", false}));
    // Boundaries are on by default, so enabled_boundaries returns a value here, with min_y at -64.
    const auto* boundary = enabled_boundaries(w.boundaries);
    ASSERT_NE(boundary, nullptr);
    EXPECT_EQ(boundary->min_y, -64);
    EXPECT_EQ(boundary->teleport_message, "<red>You have reached the bottom of the world.</red>");

    const Config only_dimension = parse_ok("[world]\ndimension = \"overworld\"\n");
    WorldConfig expected;
    expected.dimension = Dimension::Overworld;
    // Setting one key changes only that field; every other world field keeps WorldConfig's
    // default.
    EXPECT_EQ(only_dimension.world, expected);

    // Integers are accepted where floats are stored. The negative time and the negative view
    // distance are kept as read. A disabled boundaries table does not check that its min_y is not
    // a number.
    const Config c = parse_ok(
        "[world]\nspawn_position = [0, 64, 0]\nspawn_rotation = [90, -12.5]\ndimension = \"nether\"\ntime = -500\n"
        "experimental = { view_distance = -3, schematic_file = \"w.schem\", lock_time = true }\n"
        "boundaries = { enabled = false, min_y = \"low\" }\n");
    EXPECT_EQ(c.world.spawn_position, (std::array<double, 3>{0.0, 64.0, 0.0}));
    EXPECT_EQ(c.world.spawn_rotation, (std::array<float, 2>{90.0f, -12.5f}));
    EXPECT_EQ(c.world.dimension, Dimension::Nether);
    // A number for time reads as Kind::Ticks holding that number, and world_ticks returns it
    // unchanged, even when negative.
    EXPECT_EQ(c.world.time, (TimeConfig{TimeConfig::Kind::Ticks, -500}));
    EXPECT_EQ(c.world.time.world_ticks(), -500);
    EXPECT_EQ(c.world.experimental, (ExperimentalWorldConfig{-3, "w.schem", true}));
    EXPECT_TRUE(std::holds_alternative<DisabledBoundariesConfig>(c.world.boundaries));
}

TEST(ConfigReading, SpawnPositionIgnoresElementsPastThree) {
    // Only the first three position elements and the first two rotation elements are converted.
    // The elements after them are ignored whatever their type, such as the string "x" and false.
    const Config c = parse_ok("[world]\nspawn_position = [0, 64, 0, 7, \"x\"]\nspawn_rotation = [1, 2, false]\n");
    EXPECT_EQ(c.world.spawn_position, (std::array<double, 3>{0.0, 64.0, 0.0}));
    EXPECT_EQ(c.world.spawn_rotation, (std::array<float, 2>{1.0f, 2.0f}));
}

TEST(ConfigReading, TimeNamesIgnoreCase) {
    // Names match in any case and map to fixed ticks, for example "NOON" to 6000. Numbers pass
    // through unchanged, down to INT64_MIN, which a TOML integer can hold.
    const std::pair<std::string_view, std::int64_t> cases[] = {
        {"\"day\"", 1000}, {"\"NOON\"", 6000},   {"\"Night\"", 13000}, {"\"Midnight\"", 18000},
        {"0", 0},          {"24000", 24000}, {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& [value, ticks] : cases) {
        SCOPED_TRACE(value);
        // The value is spliced in unquoted, so numbers stay TOML integers while names keep the
        // quotes written in the table.
        EXPECT_EQ(parse_ok("[world]\ntime = " + std::string(value) + "\n").world.time.world_ticks(), ticks);
    }
}

TEST(ConfigReading, DimensionNumbersAndIdentifiers) {
    // The legacy numbers are 0 for the overworld, -1 for the nether and 1 for the end.
    EXPECT_EQ(legacy_dimension_id(Dimension::Overworld), 0);
    EXPECT_EQ(legacy_dimension_id(Dimension::Nether), -1);
    EXPECT_EQ(legacy_dimension_id(Dimension::End), 1);
    EXPECT_EQ(dimension_identifier(Dimension::End), "minecraft:the_end");
    EXPECT_EQ(dimension_identifier(Dimension::Nether), "minecraft:the_nether");
    EXPECT_EQ(dimension_identifier(Dimension::Overworld), "minecraft:overworld");
}

TEST(ConfigReading, BoundaryEnabledForm) {
    // An enabled boundaries table keeps an empty teleport_message as it is, rather than restoring
    // the default message.
    const Config c = parse_ok("[world.boundaries]\nenabled = true\nmin_y = 20\nteleport_message = \"\"\n");
    EXPECT_EQ(std::get<EnabledBoundariesConfig>(c.world.boundaries), (EnabledBoundariesConfig{true, 20, ""}));
}

// ---- server list, connection, compression

TEST(ConfigReading, ServerListConnectionCompression) {
    // 4294967295 is the largest 32-bit unsigned value and must be read without wrapping. Since
    // only threshold is set, compression level stays at its default of 6.
    const Config partial = parse_ok("[server_list]\nmax_players = 4294967295\n[compression]\nthreshold = 256\n");
    ServerListConfig list;
    list.max_players = 4294967295u;
    EXPECT_EQ(partial.server_list, list);
    EXPECT_EQ(partial.compression, (CompressionConfig{256, 6}));
    // With the [connection] table absent, the keep-alive interval is 15 seconds and unsupported
    // versions are refused.
    EXPECT_EQ(partial.connection, (ConnectionConfig{15, false}));

    // Extremes are accepted: a level of 4000000000, above the signed 32-bit range, and a threshold
    // of INT32_MIN.
    const Config full = parse_ok(
        "[server_list]\nreply_to_status = false\nmax_players = 0\nmessage_of_the_day = \"\"\n"
        "show_online_player_count = false\nserver_icon = \"\"\n"
        "[connection]\nallow_unsupported_versions = true\nkeep_alive_interval_seconds = 86400\n"
        "[compression]\nlevel = 4000000000\nthreshold = -2147483648\n");
    EXPECT_EQ(full.server_list, (ServerListConfig{false, 0, "", false, ""}));
    EXPECT_EQ(full.connection, (ConnectionConfig{86400, true}));
    EXPECT_EQ(full.compression, (CompressionConfig{INT32_MIN, 4000000000u}));

    // The smallest positive keep-alive interval, 1, is kept as read.
    EXPECT_EQ(parse_ok("[connection]\nkeep_alive_interval_seconds = 1\nallow_unsupported_versions = false\n")
                  .connection.keep_alive_interval_seconds,
              1u);
}

// ---- tab list, fly, commands

TEST(ConfigReading, TabListForms) {
    const Config enabled =
        parse_ok("[tab_list]\nfooter = \"f\"\nplayer_listed = false\nheader = \"h\"\nenabled = true\n");
    // header and footer go into EnabledTabListMode, while player_listed sits beside the mode in
    // TabListConfig; the text's key order does not matter.
    EXPECT_EQ(enabled.tab_list, (TabListConfig{EnabledTabListMode{true, "h", "f"}, false}));
    ASSERT_NE(enabled_tab_list(enabled.tab_list.mode), nullptr);

    // A disabled tab list ignores the wrong type of header and the unknown key, but still reads
    // player_listed.
    const Config disabled = parse_ok("[tab_list]\nenabled = false\nheader = 3\nextra = true\nplayer_listed = true\n");
    EXPECT_EQ(disabled.tab_list, (TabListConfig{DisabledTabListMode{}, true}));
    EXPECT_EQ(enabled_tab_list(disabled.tab_list.mode), nullptr);

    // The default record has the tab list enabled.
    EXPECT_NE(enabled_tab_list(default_config().tab_list.mode), nullptr);
}

TEST(ConfigReading, FlyAndCommands) {
    const Config c = parse_ok(
        "[fly]\nallow_flight = true\nflying = true\nflying_speed = 1\n"
        "[commands]\nspawn = \"home\"\nfly = \"\"\nfly_speed = \"speed\"\ntransfer = \"server\"\n");
    // The integer flying_speed 1 is stored as the float 1.0f, and an empty command name is kept
    // rather than replaced by "fly".
    EXPECT_EQ(c.fly, (FlyConfig{true, true, 1.0f}));
    EXPECT_EQ(c.commands, (CommandsConfig{"home", "", "speed", "server"}));
    EXPECT_EQ(default_config().commands, (CommandsConfig{"spawn", "fly", "flyspeed", "transfer"}));
    EXPECT_EQ(default_config().fly, (FlyConfig{false, false, 0.05f}));
}

// ---- boss bar, title

TEST(ConfigReading, BossBarForms) {
    // This shared start is completed by each case with its own color and division keys.
    const std::string base = "[boss_bar]\nenabled = true\ntitle = \"\"\nhealth = 1\n";
    const Config c = parse_ok(base + "color = \"purple\"\ndivision = 12\n");
    EXPECT_EQ(std::get<EnabledBossBarConfig>(c.boss_bar),
              (EnabledBossBarConfig{true, "", 1.0f, BossBarColor::Purple, BossBarDivision::Notches12}));

    // These are the only notch counts used. division_notches turns each division back into its
    // count, so the text value and the enum go both ways.
    const std::pair<int, BossBarDivision> divisions[] = {{0, BossBarDivision::None},
                                                         {6, BossBarDivision::Notches6},
                                                         {10, BossBarDivision::Notches10},
                                                         {12, BossBarDivision::Notches12},
                                                         {20, BossBarDivision::Notches20}};
    for (const auto& [notches, division] : divisions) {
        const Config d = parse_ok(base + "color = \"pink\"\ndivision = " + std::to_string(notches) + "\n");
        EXPECT_EQ(std::get<EnabledBossBarConfig>(d.boss_bar).division, division);
        EXPECT_EQ(division_notches(division), notches);
    }
    const std::string_view colours[] = {"pink", "blue", "red", "green", "yellow", "purple", "white"};
    for (std::size_t i = 0; i < std::size(colours); ++i) {
        const Config d = parse_ok(base + "color = \"" + std::string(colours[i]) + "\"\ndivision = 0\n");
        // The colour names are listed in enum order: the cast value equals the index, pink 0
        // through white 6.
        EXPECT_EQ(static_cast<std::size_t>(std::get<EnabledBossBarConfig>(d.boss_bar).color), i);
    }

    // Health is not limited to 1: 2.5 is read unchanged.
    EXPECT_EQ(std::get<EnabledBossBarConfig>(parse_ok("[boss_bar]\nenabled = true\ntitle = \"\"\nhealth = 2.5\n"
                                                      "color = \"red\"\ndivision = 0\n")
                                                 .boss_bar)
                  .health,
              2.5f);
    // When disabled, neither the division 7, which is not among the listed counts, nor "Pink" in
    // another case is checked.
    const Config off = parse_ok("[boss_bar]\nenabled = false\ndivision = 7\ncolor = \"Pink\"\n");
    EXPECT_TRUE(std::holds_alternative<DisabledBossBarConfig>(off.boss_bar));
    EXPECT_EQ(enabled_boss_bar(off.boss_bar), nullptr);
}

TEST(ConfigReading, TitleForms) {
    const Config on = parse_ok(
        "[title]\nfade_out = -1\nstay = 2147483647\nfade_in = -2147483648\nsubtitle = \"\"\ntitle = \"\"\nenabled = true\n");
    // Fade times take the full signed 32-bit range in either direction; the text lists them in
    // another order than the record.
    EXPECT_EQ(std::get<EnabledTitleConfig>(on.title), (EnabledTitleConfig{true, "", "", INT32_MIN, INT32_MAX, -1}));
    EXPECT_NE(enabled_title(on.title), nullptr);

    // A disabled title ignores a number for title and an unknown key.
    const Config off = parse_ok("[title]\nenabled = false\ntitle = 5\nunknown = \"x\"\n");
    EXPECT_TRUE(std::holds_alternative<DisabledTitleConfig>(off.title));
}

TEST(ConfigReading, DefaultRecordHoldsTitleAndBossBarSwitchedOff) {
    const Config c = default_config();
    // enabled_title and enabled_boss_bar return null here even though the record holds the enabled
    // alternatives (the std::get calls below would throw otherwise). So the accessors look at the
    // enabled flag, not only at which alternative is held.
    EXPECT_EQ(enabled_title(c.title), nullptr);
    EXPECT_EQ(enabled_boss_bar(c.boss_bar), nullptr);
    // The values of the enabled forms stay in the record; the default file writes them.
    EXPECT_EQ(std::get<EnabledTitleConfig>(c.title).title, "<bold>Welcome!</bold>");
    EXPECT_EQ(std::get<EnabledBossBarConfig>(c.boss_bar).title, "<bold>Welcome to Vellorin!</bold>");
}

}  // namespace
}  // namespace vellorin::configuration
