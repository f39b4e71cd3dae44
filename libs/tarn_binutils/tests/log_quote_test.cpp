#include <gtest/gtest.h>

#include <string>

#include "tarn_binutils/log.hpp"

namespace {

using tarn::log::escape;
using tarn::log::quote;

// Whatever its bytes, a quoted text stays on one line, shows where it starts and ends, and is cut
// by its own length with the full length after the closing quote.
TEST(LogQuote, AnyTextIsQuotedOnOneLineAndCutWithItsLength) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    const std::string e_acute = "\xC3\xA9";  // two bytes
    const Case cases[] = {
        {"Steve", 256, "\"Steve\""},
        {"", 256, "\"\""},
        {" stone", 256, "\" stone\""},
        {"x\n2026-12-17T00:00:00.000000Z  INFO Listening on: 0.0.0.0:1", 256,
         "\"x\\n2026-12-17T00:00:00.000000Z  INFO Listening on: 0.0.0.0:1\""},
        {std::string("a\r\tb\0c", 6), 256, "\"a\\r\\tb\\0c\""},
        {"\x1b[31mred\x07\x7f", 256, "\"\\u{1b}[31mred\\u{7}\\u{7f}\""},
        // C1 controls, the line separator and a right-to-left override are characters of two
        // and three bytes.
        {"\xC2\x9B" "2J\xE2\x80\xA8\xE2\x80\xAE", 256, "\"\\u{9b}2J\\u{2028}\\u{202e}\""},
        {"say \"hi\" \\n", 256, "\"say \\\"hi\\\" \\\\n\""},
        {"caf" + e_acute + " \xF0\x9F\x98\x80", 256, "\"caf" + e_acute + " \xF0\x9F\x98\x80\""},
        // Bytes that are no part of a valid character, an overlong form and a surrogate among them.
        {"a\x80\xFF\xC0\x80\xED\xA0\x80" "b", 256, "\"a\\x80\\xFF\\xC0\\x80\\xED\\xA0\\x80b\""},
        {"a" + std::string(299, '\x80'), 256,
         [] {
             std::string expected = "\"a";
             for (int i = 0; i < 255; ++i) expected += "\\x80";
             return expected + "\"... (300 bytes)";
         }()},
        {"abcd", 4, "\"abcd\""},
        {"abcde", 4, "\"abcd\"... (5 bytes)"},
        {std::string(300000, 'x'), 256, "\"" + std::string(256, 'x') + "\"... (300000 bytes)"},
        // The cut counts the text's bytes, not its escapes, and never cuts a character in two.
        {std::string(5, '\n'), 4, "\"\\n\\n\\n\\n\"... (5 bytes)"},
        {"abc" + e_acute + "f", 4, "\"abc\"... (6 bytes)"},
        {"ab" + e_acute + "f", 4, "\"ab" + e_acute + "\"... (5 bytes)"},
        {"abc\xE2\x80\xA8", 4, "\"abc\"... (6 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.text, "\"", "\"", c.max), c.expected) << c.text.substr(0, 40);
    EXPECT_EQ(quote(std::string(300, 'y')).size(), 258 + std::string("... (300 bytes)").size());
    // Between other quotes, their closing character is the one escaped; bare, only what breaks
    // the line or the escapes.
    EXPECT_EQ(quote("a`\"b", "`", "`"), "`a\\`\"b`");
    EXPECT_EQ(quote("abcde", "`</", ">`", 4), "`</abcd>`... (5 bytes)");
    EXPECT_EQ(quote("a>b", "`</", ">`"), "`</a\\>b>`");
    EXPECT_EQ(escape("say \"hi\"\n\\"), "say \"hi\"\\n\\\\");
}

}  // namespace
