/*
 * Checks the Uuid type: its hyphenated, compact and formatted text, and its two 64-bit halves. It
 * covers the strict parse and the wider parse_text with its exact error messages, the nil value,
 * name-based offline player ids and random version 4 ids.
 */
#include "tarn_binutils/uuid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarn::Uuid;

TEST(Uuid, TextFormsAndParsing) {
    // from_u64_pair takes the most significant half first and lays the 16 bytes out big-endian, so
    // the text reads both numbers' hex digits left to right, in lower case.
    Uuid u = Uuid::from_u64_pair(0x0011223344556677ull, 0x8899AABBCCDDEEFFull);
    EXPECT_EQ(u.to_string(), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(u.to_compact_string(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(fmt::format("{}", u), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(u.most_significant(), 0x0011223344556677ull);
    EXPECT_EQ(u.least_significant(), 0x8899AABBCCDDEEFFull);

    // parse accepts the 32-digit form and the hyphenated form in either letter case, and both give
    // the same value.
    EXPECT_EQ(Uuid::parse("00112233445566778899aabbccddeeff"), u);
    EXPECT_EQ(Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF"), u);
    // Rejected here are empty text, 31 digits, a non-hex last digit, the hyphenated form run on
    // with one extra digit, and a hyphen one place early.
    const char* bad[] = {"", "0011223344556677889aabbccddeeff", "00112233445566778899aabbccddeefg",
                         "00112233-4455-6677-8899aabbccddeeff0", "0011223-34455-6677-8899-aabbccddeeff"};
    // parse's result tests false on failure, and the text is streamed so a failing case names
    // itself.
    for (auto* text : bad) EXPECT_FALSE(Uuid::parse(text)) << text;
    EXPECT_TRUE(Uuid::nil().is_nil());
    EXPECT_FALSE(u.is_nil());
}

TEST(Uuid, ParseTextTakesTheFourStandardForms) {
    const Uuid u = Uuid::from_u64_pair(0x0011223344556677ull, 0x8899AABBCCDDEEFFull);
    // parse_text also takes the braced form and the urn:uuid: prefix, whose letter case does not
    // matter.
    for (const char* text : {"00112233445566778899aabbccddeeff", "00112233-4455-6677-8899-AABBCCDDEEFF",
                             "{00112233-4455-6677-8899-aabbccddeeff}", "urn:uuid:00112233-4455-6677-8899-aabbccddeeff",
                             "URN:UUID:00112233-4455-6677-8899-aabbccddeeff"}) {
        auto parsed = Uuid::parse_text(text);
        // ASSERT ends the test at the first rejected form and prints parse_text's error with it.
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, u) << text;
    }
    struct Case { std::string text; const char* message; };
    // Length is checked before any character, so the braced 32-digit form fails as length 34.
    // Character errors give the zero-based index in the whole text, braces and prefix included,
    // and a non-printable byte is shown as hex.
    for (const auto& c : std::vector<Case>{
             {"", "invalid length: expected 32, 36, 38 or 45 characters, found 0"},
             {"0011223344556677889aabbccddeeff", "invalid length: expected 32, 36, 38 or 45 characters, found 31"},
             {"00112233445566778899aabbccddeefg",
              "invalid character: expected a hexadecimal digit at index 31, found 'g'"},
             {"0011223-34455-6677-8899-aabbccddeeff",
              "invalid character: expected a hexadecimal digit at index 7, found '-'"},
             {"001122334-455-6677-8899-aabbccddeeff", "invalid character: expected '-' at index 8, found '4'"},
             {"[00112233-4455-6677-8899-aabbccddeeff}", "invalid character: expected '{' at index 0, found '['"},
             {"{00112233-4455-6677-8899-aabbccddeeff]", "invalid character: expected '}' at index 37, found ']'"},
             {"urn:uuie:00112233-4455-6677-8899-aabbccddeeff", "invalid prefix: expected \"urn:uuid:\""},
             {"{00112233-4455-6677-8899-aabbccddee\x01" "f}",
              "invalid character: expected a hexadecimal digit at index 35, found byte 0x01"},
             // Braces around the 32-digit form are not one of the forms.
             {"{00112233445566778899aabbccddeeff}", "invalid length: expected 32, 36, 38 or 45 characters, found 34"},
         }) {
        auto parsed = Uuid::parse_text(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.message) << c.text;
    }
}

TEST(Uuid, OfflinePlayerIsNameBasedMd5) {
    // The well-known offline UUID of the name "Notch".
    EXPECT_EQ(Uuid::offline_player("Notch").to_string(), "b50ad385-829d-3141-a216-7e7d7539ba7f");
    // Version 3 is the name-based MD5 kind of UUID.
    EXPECT_EQ(Uuid::offline_player("Notch").version(), 3);
}

TEST(Uuid, RandomIsVersion4) {
    Uuid a = Uuid::random_v4();
    Uuid b = Uuid::random_v4();
    // With 122 random bits, two draws match only by negligible chance.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.version(), 4);
    // The top two bits of byte 8 must be 10, the variant of standard UUIDs.
    EXPECT_EQ(a.bytes[8] & 0xC0, 0x80);
}

}  // namespace
