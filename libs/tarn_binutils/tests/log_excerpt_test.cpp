#include <gtest/gtest.h>

#include <string>

#include "tarn_binutils/log.hpp"

namespace {

using tarn::log::excerpt;
using tarn::log::quoted_excerpt;

TEST(LogExcerpt, LongTextsAreCutWithTheirLength) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    const std::string e_acute = "\xC3\xA9";  // two bytes
    const Case cases[] = {
        {"", 4, ""},
        {"abcd", 4, "abcd"},
        {"abcde", 4, "abcd... (5 bytes)"},
        // A character is never cut in two: the excerpt ends before it.
        {"abc" + e_acute + "f", 4, "abc... (6 bytes)"},
        {"ab" + e_acute + "f", 4, "ab" + e_acute + "... (5 bytes)"},
        {std::string(300000, 'x'), 256, std::string(256, 'x') + "... (300000 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(excerpt(c.text, c.max), c.expected) << c.text.size();
    EXPECT_EQ(excerpt(std::string(300, 'y')).size(), 256 + std::string("... (300 bytes)").size());
    // Quoted, the length follows the closing quote.
    EXPECT_EQ(quoted_excerpt("abcd", "`", "`", 4), "`abcd`");
    EXPECT_EQ(quoted_excerpt("abcde", "`</", ">`", 4), "`</abcd>`... (5 bytes)");
}

}  // namespace
