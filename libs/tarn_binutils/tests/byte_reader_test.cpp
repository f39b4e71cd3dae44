/*
 * Checks ByteReader's decoding against hand-written byte sequences: VarInts and lengths,
 * length-prefixed strings with and without a character limit, big-endian fixed-width values,
 * booleans, raw UUIDs and the rest of the input. Each check covers the error a failure gives and
 * where the reader stands after it. A read that runs out of bytes leaves the position at the end
 * of the input. A VarInt that is too long stops after the sixth byte. A UUID refused for its
 * protocol leaves the position unmoved. ReadText is shown to view text that outlives it and to
 * keep its own copy of a temporary.
 */
#include "tarn_binutils/byte_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tarn_binutils/testing/capture_log.hpp"
#include "tarn_binutils/utf8.hpp"

namespace {

using tarn::BinutilsError;
using tarn::ByteReader;
using Bytes = std::vector<std::uint8_t>;

struct VarIntCase {
    Bytes bytes;
    std::optional<std::int32_t> value;  // none: the read fails with `error`
    const char* error;
    // The reader's position after the read, checked for failures as well as successes.
    std::size_t pos_after;
};

TEST(ReadVarInt, DecodesAndFailsAsSpecified) {
    // Each byte adds its low 7 bits, least significant group first, and its top bit says another
    // byte follows. So 0xAC 0x02 gives 0x2C + (2 << 7) = 300, and 0x08 in the fifth byte lands in
    // bit 31, giving INT32_MIN. A fifth byte with its top bit set makes a sixth be read before the
    // failure.
    const VarIntCase cases[] = {
        {{0x00}, 0, nullptr, 1},
        {{0x01}, 1, nullptr, 1},
        {{0x7F}, 127, nullptr, 1},
        {{0x80, 0x01}, 128, nullptr, 2},
        {{0xAC, 0x02}, 300, nullptr, 2},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x07}, 2147483647, nullptr, 5},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, -1, nullptr, 5},
        // bits 4-6 of the fifth byte are dropped
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, -1, nullptr, 5},
        {{0x80, 0x80, 0x80, 0x80, 0x08}, INT32_MIN, nullptr, 5},
        // only the bytes of the VarInt are taken
        {{0x05, 0x06}, 5, nullptr, 1},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, std::nullopt, "var int too big", 6},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x02}, std::nullopt, "var int too big", 6},
        {{0x80, 0x80, 0x80, 0x80, 0x80}, std::nullopt, "unexpected eof", 5},
        {{0x80, 0x80}, std::nullopt, "unexpected eof", 2},
        {{}, std::nullopt, "unexpected eof", 0},
    };
    for (const auto& c : cases) {
        // Prints the case's bytes alongside any failure inside the loop.
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        ByteReader r(c.bytes);
        auto v = r.read_var_int();
        if (c.value) {
            ASSERT_TRUE(v) << v.error().message();
            EXPECT_EQ(*v, *c.value);
        } else {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error().message(), c.error);
        }
        EXPECT_EQ(r.pos(), c.pos_after);
    }
}

// A negative VarInt is refused as invalid data, and the reader stops at 5, leaving the trailing
// 0x00. A VarInt that is too long keeps its own error.
TEST(ReadLength, RefusesNegativeLengths) {
    {
        Bytes b{0xFF, 0xFF, 0xFF, 0xFF, 0x07};
        ByteReader r(b);
        auto v = r.read_length();
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, 2147483647u);
    }
    {
        Bytes b{0x80, 0x80, 0x80, 0x80, 0x08, 0x00};
        ByteReader r(b);
        auto v = r.read_length();
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().kind(), BinutilsError::Kind::Io);
        EXPECT_EQ(v.error().io_error().kind, tarn::IoErrorKind::InvalidData);
        EXPECT_EQ(v.error().message(), "Invalid length: negative or too large for usize");
        EXPECT_EQ(r.pos(), 5u);
    }
    {
        Bytes b{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        ByteReader r(b);
        auto v = r.read_length();
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().message(), "var int too big");
    }
}

TEST(ReadString, ReadsUtf8AndReplacesInvalidBytes) {
    {
        // Only the 3 declared bytes are taken; 0xFF stays unread at position 4.
        Bytes b{0x03, 'a', 'b', 'c', 0xFF};
        ByteReader r(b);
        auto s = r.read_length_prefixed_string();
        ASSERT_TRUE(s);
        EXPECT_EQ(*s, "abc");
        EXPECT_EQ(r.pos(), 4u);
    }
    {
        Bytes b{0x00};
        ByteReader r(b);
        EXPECT_EQ(*r.read_length_prefixed_string(), "");
    }
    {
        // length 5, only 3 bytes left
        Bytes b{0x05, 'a', 'b', 'c'};
        // A string shorter than its declared length fails with end of input and still moves the
        // reader to the end.
        ByteReader r(b);
        auto s = r.read_length_prefixed_string();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), "unexpected eof");
        EXPECT_EQ(r.pos(), 4u);
    }
    {
        tarn::log::CaptureLog log;
        // The second string declares 2 bytes, 0xC3 0x28, which are not valid UTF-8. The read still
        // succeeds with two U+FFFD characters (EF BF BD each), and one warning gives the length
        // and the index where the string ended. 'y' is left at position 5.
        Bytes b{0x01, 'x', 0x02, 0xC3, 0x28, 'y'};
        ByteReader r(b);
        ASSERT_EQ(*r.read_length_prefixed_string(), "x");
        auto s = r.read_length_prefixed_string();
        ASSERT_TRUE(s);
        EXPECT_EQ(*s, "\xEF\xBF\xBD\xEF\xBF\xBD");
        EXPECT_EQ(r.pos(), 5u);
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_EQ(log.events[0].level, tarn::log::Level::Warn);
        EXPECT_EQ(log.events[0].target, "tarn_binutils::length_prefixed::reader");
        EXPECT_EQ(log.events[0].message, "Invalid string of length 2 ended at index 5");
    }
}

TEST(ReadText, ViewsLastingTextsAndKeepsTemporaryOnes) {
    const std::string lasting(64, 'a');
    // From a string that outlives it, ReadText points at that string's bytes instead of copying
    // them.
    tarn::ReadText viewed = lasting;
    EXPECT_EQ(viewed.view().data(), lasting.data());
    // Built from a temporary, as a packet record in a test is: the text must outlive the statement.
    tarn::ReadText kept = std::string(64, 'b');
    tarn::ReadText moved = std::move(kept);
    tarn::ReadText copied = moved;
    EXPECT_EQ(moved.view(), std::string(64, 'b'));
    EXPECT_EQ(copied.view(), std::string(64, 'b'));
    // A copy has storage of its own, apart from the text it was copied from.
    EXPECT_NE(copied.view().data(), moved.view().data());
}

TEST(ReadString, BoundedReadCountsCharactersAsTheGameDoes) {
    // Limit 4 characters. A character beyond U+FFFF counts twice, an invalid byte once.
    const std::string four_euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";  // 12 bytes
    const std::string two_emoji = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80";                // 8 bytes, 4 units
    struct Case {
        std::string what;
        Bytes bytes;
        bool accepted;
    };
    // Prefixes the text with its declared length as one byte, which is a whole VarInt for any
    // length below 128. The declared length may differ from the bytes that follow.
    auto text = [](std::string_view s, std::size_t declared) {
        Bytes b{static_cast<std::uint8_t>(declared)};
        b.insert(b.end(), s.begin(), s.end());
        return b;
    };
    // With a limit of 4 units, a euro sign is 3 bytes but 1 unit, so 12 bytes pass. Each emoji is
    // 2 units, so "a" plus two emoji makes 5 and is refused. A declared 13 exceeds 4 * 3 = 12.
    const Case cases[] = {
        {"empty", text("", 0), true},
        {"four ASCII", text("abcd", 4), true},
        {"five ASCII", text("abcde", 5), false},
        {"four three-byte characters", text(four_euros, 12), true},
        {"two characters beyond U+FFFF", text(two_emoji, 8), true},
        {"one ASCII and two beyond U+FFFF", text("a" + two_emoji, 9), false},
        {"four invalid bytes", text("\xFF\xFF\xFF\xFF", 4), true},
        {"five invalid bytes", text("\xFF\xFF\xFF\xFF\xFF", 5), false},
        // More than 3 bytes per character is refused from the length, before the bytes arrive.
        {"a length of 13 with nothing after it", text("", 13), false},
    };
    for (const auto& c : cases) {
        ByteReader r(c.bytes);
        auto s = r.read_length_prefixed_string(4);
        ASSERT_EQ(s.has_value(), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(s.error().kind(), BinutilsError::Kind::StringTooLong) << c.what;
            EXPECT_EQ(s.error().message(), "string too long") << c.what;
        }
    }
    // "a" is 1 unit, é 1, the four euro signs 4 and the two emoji 4, so 10.
    EXPECT_EQ(tarn::utf16_length("a\xC3\xA9" + four_euros + two_emoji), 1u + 1u + 4u + 4u);
}

TEST(ReadFixed, ReadsBigEndianAndStopsAtTheEnd) {
    // In order: bool 0x02, i8 0xFF, u16 0x1234, i16 0xFFFE, i32 0x2A, f32 0x3F800000, f64
    // 0x400921FB54442D18 and i64 0x8000000000000001, leaving the single byte 0x07.
    Bytes b{0x02, 0xFF, 0x12, 0x34, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x2A, 0x3F, 0x80, 0x00, 0x00,
            0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18, 0x80, 0, 0, 0, 0, 0, 0, 1, 0x07};
    ByteReader r(b);
    EXPECT_EQ(*r.read_bool(), false);  // 2 is not true
    EXPECT_EQ(*r.read_i8(), -1);
    EXPECT_EQ(*r.read_u16(), 0x1234);
    EXPECT_EQ(*r.read_i16(), -2);
    EXPECT_EQ(*r.read_i32(), 42);
    EXPECT_EQ(*r.read_f32(), 1.0f);
    EXPECT_DOUBLE_EQ(*r.read_f64(), 3.141592653589793);
    EXPECT_EQ(*r.read_i64(), static_cast<std::int64_t>(0x8000000000000001ull));
    // one byte left: a 4-byte read fails and moves to the end
    auto fail = r.read_i32();
    ASSERT_FALSE(fail);
    EXPECT_EQ(fail.error().message(), "unexpected eof");
    // The 0x07 is passed over by the failed read, so read_remaining is empty and stays empty on a
    // second call.
    EXPECT_EQ(r.pos(), r.len());
    EXPECT_TRUE(r.read_remaining().empty());
    EXPECT_TRUE(r.read_remaining().empty());
}

TEST(ReadBool, OnlyOneIsTrue) {
    Bytes b{0x00, 0x01, 0x02, 0xFF};
    ByteReader r(b);
    EXPECT_FALSE(*r.read_bool());
    EXPECT_TRUE(*r.read_bool());
    EXPECT_FALSE(*r.read_bool());
    EXPECT_FALSE(*r.read_bool());
    EXPECT_EQ(r.read_bool().error().message(), "unexpected eof");
}

TEST(ReadUuid, NeedsAProtocolWithRawUuids) {
    Bytes b(17);
    // The bytes run 0x00, 0x11 up to 0xFF, plus one more byte so that the last read has too few.
    for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(i * 0x11);
    ByteReader r(b);
    // 734 is below the first protocol with raw UUIDs, so the read is refused before any byte is
    // taken and the position stays 0.
    auto old = r.read_uuid(734);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().message(), "custom error");
    EXPECT_EQ(r.pos(), 0u);
    auto u = r.read_uuid(735);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->to_string(), "00112233-4455-6677-8899-aabbccddeeff");
    // One byte is left, so this read fails and moves the position to 17.
    auto short_read = r.read_uuid(735);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().message(), "unexpected eof");
    EXPECT_EQ(r.pos(), 17u);
}

TEST(ReadRemaining, TakesEverythingLeft) {
    Bytes b{1, 2, 3};
    ByteReader r(b);
    (void)r.read_u8();
    // The first byte was taken by read_u8, whose result is dropped.
    EXPECT_EQ(r.read_remaining(), (Bytes{2, 3}));
    EXPECT_EQ(r.pos(), 3u);
}

TEST(BinutilsErrorText, FormatsThroughFmt) {
    // Formatting an error through fmt gives the same text that message() returns in the tests
    // above.
    EXPECT_EQ(fmt::format("{}", BinutilsError::var_int_too_big()), "var int too big");
    EXPECT_EQ(fmt::format("{}", BinutilsError::unexpected_eof()), "unexpected eof");
    EXPECT_EQ(fmt::format("{}", BinutilsError::custom()), "custom error");
}

}  // namespace
