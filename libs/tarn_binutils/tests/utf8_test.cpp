/*
 * Checks the result of check_utf8: nothing for valid text, otherwise an error whose message gives
 * the start index of the bad sequence and its length.
 */
#include "tarn_binutils/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CheckUtf8, ReportsWhereAndHowTheTextBreaks) {
    struct Case {
        std::string bytes;
        const char* message;  // null: valid
    };
    // The length counted is the valid start of the sequence: E2 82 followed by 0x28 gives 2 bytes.
    // An overlong C0, a surrogate ED A0 and a lead above F4 each count 1, and a sequence cut off
    // by the end is reported as incomplete instead.
    const Case cases[] = {
        {"plain ascii text, long enough for the fast path", nullptr},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", nullptr},
        {"ab\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xF0\x9F\x98\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"abc\xE2\x82", "incomplete utf-8 byte sequence from index 3"},
        {"\xF0", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto e = tarn::check_utf8(c.bytes);
        if (!c.message) {
            EXPECT_FALSE(e);
        } else {
            ASSERT_TRUE(e);
            EXPECT_EQ(e->message(), c.message);
        }
    }
}

}  // namespace
