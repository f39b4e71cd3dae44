// Text the TOML library does not survive becomes an ordinary load error before it is parsed;
// text close to it that is valid TOML still passes.

#include "configuration/config.hpp"
#include "configuration/toml_guard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellorin::configuration {
namespace {

// Joins parts copies of "a" with dots, so the key is 2 × parts − 1 characters long: dotted_key(3)
// is "a.a.a", and a parts of 0 or 1 gives "a".
std::string dotted_key(std::size_t parts) {
    std::string key = "a";
    for (std::size_t i = 1; i < parts; ++i) key += ".a";
    return key;
}

// One text the guard must refuse, the message it must give, and the 1-based line and column it
// must point at.
struct Refused {
    const char* name;
    std::string toml;
    std::string message;
    std::uint32_t line;
    std::uint32_t column;
};

// Each text goes through parse_configuration, so the guard's refusal must reach the caller as a
// TomlRead error with a position. For too many parts the column is that of the dot after the 128th
// part: in "[" followed by 129 parts, part i starts at column 2i, so the 128th ends at 256 and the
// dot is at 257; without the bracket the same dot is at 256.
TEST(TomlGuard, RefusedBeforeTheLibrarySeesThem) {
    const std::string header_error = "a table header must start with a key";
    const std::string parts_error = "a key with more than 128 dotted parts is not accepted";
    const std::string feda = "character U+FEDA is not accepted outside strings and comments";
    for (const auto& c : std::vector<Refused>{
             {"open bracket then line end", "[\n", header_error, 1, 2},
             {"open bracket, space, carriage return", "motd = \"x\"\n[ \r\n", header_error, 2, 3},
             {"array-of-tables bracket then line end", "[[\n", header_error, 1, 3},
             {"open bracket then comment", "[# x\n", header_error, 1, 2},
             {"open bracket then dot", "[.a]\n", header_error, 1, 2},
             {"U+FEDA at a line start", "\xEF\xBB\x9A\n", feda, 1, 1},
             {"U+FEFE after a key", "hardcore\xEF\xBB\xBE= true\n", "character U+FEFE is not accepted outside strings and comments", 1, 9},
             {"U+FEDA after a value", "hardcore = true\xEF\xBB\x9A\n", feda, 1, 16},
             {"U+FEDA inside an array", "a = [\n\xEF\xBB\x9A 1]\n", feda, 2, 1},
             {"U+FEDA after a line-ending backslash", "motd = \"\"\"x \\\n  \xEF\xBB\x9A\"\"\"\n", feda, 2, 3},
             {"table header of 129 parts", "[" + dotted_key(129) + "]\n", parts_error, 1, 257},
             {"key of 40,000 parts", dotted_key(40000) + " = 1\n", parts_error, 1, 256},
             {"quoted parts count too", "[" + std::string("\"q\".") + dotted_key(128) + "]\n", parts_error, 1, 259},
             {"inline table key of 200 parts", "x = { " + dotted_key(200) + " = 1 }\n", parts_error, 1, 262},
         }) {
        auto result = parse_configuration(c.toml);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().kind, ConfigError::Kind::TomlRead) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
        // Every case here carries a position, so a missing one ends the test before the optional
        // is read.
        ASSERT_TRUE(result.error().position) << c.name;
        EXPECT_EQ(result.error().position->line, c.line) << c.name;
        EXPECT_EQ(result.error().position->column, c.column) << c.name;
    }
}

// Calls detail::check_toml_text directly, so these pass or fail on the guard alone. All of these
// pass the guard: brackets at a line start inside arrays and multi-line strings, spaced and quoted
// headers, the refused characters inside strings and comments, and exactly 128 parts in a header
// and in a key.
TEST(TomlGuard, ValidTextCloseToItPasses) {
    for (const std::string& text : {
             std::string("a = [\n  [\n    1\n  ],\n  [2],\n]\n[t]\nb = 1\n"),
             std::string("[ t ]\n[\"quoted\"]\n['literal']\n[[list]]\n[[ list ]]\n"),
             std::string("motd = \"\xEF\xBB\x9A\xEF\xBB\xBE\"\nb = '\xEF\xBB\x9A'\n# \xEF\xBB\x9A\n"),
             std::string("motd = \"\"\"\n\xEF\xBB\x9A [\n\"\"\"\nx = '''\n[\n'''\n"),
             std::string("motd = \"\"\"a \\\n  b\"\"\"\ne = \"\\\"[\\\"\"\n"),
             std::string("f = 1.5\nd = 1979-05-27T07:32:00.999Z\n"),
             std::string("[") + dotted_key(128) + "]\n" + dotted_key(128) + " = 1\n",
         }) {
        // An empty result means the guard lets the text through; on failure the text and the
        // guard's message are printed.
        auto refused = detail::check_toml_text(text);
        EXPECT_FALSE(refused) << text << ": " << (refused ? refused->message : "");
    }
}

}  // namespace
}  // namespace vellorin::configuration
