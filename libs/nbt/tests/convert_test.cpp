/*
 * Checks the conversions between JSON and NBT. json_to_nbt is tested on the kinds it picks for
 * numbers and arrays, the order of compound entries, and its refusal of null and of deep nesting.
 * json_text_to_nbt is tested on which lines it converts between JSON text and NBT compounds and
 * which it keeps unchanged. least_json_text_size is compared against real JSON dumps, including
 * where its count stops early. nbt_to_json and nbt_to_generic_value are checked for how they
 * render each kind.
 */
#include "nbt/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using nbt::NbtCompound;
using nbt::NbtList;
using nbt::NbtTag;
using json = nlohmann::json;

std::string repeat(std::string_view part, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
}

// gtest builds the streamed message only when the check fails, so r.error() is read only on
// failure. A default NbtTag is returned then, so the caller's comparison still runs.
NbtTag from_text(const char* text) {
    auto r = nbt::json_to_nbt(json::parse(text));
    EXPECT_TRUE(r) << text << ": " << r.error().message();
    return r ? *r : NbtTag();
}

TEST(JsonToNbt, NumbersTakeTheSmallestFittingKind) {
    // Each integer boundary sits right at a kind's edge: 127 stays a byte while 128 becomes a
    // short, 32768 an int and 2147483648 a long. Among fractions, 0.5 and 1.0 are expected as
    // floats, while 0.1 and 1e30 are expected as doubles.
    const std::pair<const char*, NbtTag> cases[] = {
        {"127", nbt::byte_tag(127)},
        {"-128", nbt::byte_tag(-128)},
        {"128", nbt::short_tag(128)},
        {"-129", nbt::short_tag(-129)},
        {"32768", nbt::int_tag(32768)},
        {"2147483648", nbt::long_tag(2147483648LL)},
        {"-9223372036854775808", nbt::long_tag(INT64_MIN)},
        {"9223372036854775807", nbt::long_tag(INT64_MAX)},
        // 2^63 and above become floats; 2^64 - 1 rounds to 2^64, which a float holds
        {"18446744073709551615", nbt::float_tag(18446744073709551616.0f)},
        {"0.5", nbt::float_tag(0.5f)},
        {"1.0", nbt::float_tag(1.0f)},
        {"0.1", nbt::double_tag(0.1)},
        {"1e30", nbt::double_tag(1e30)},
        {"1e300", nbt::double_tag(1e300)},
        {"true", nbt::byte_tag(1)},
        {"false", nbt::byte_tag(0)},
        {"\"hi\"", NbtTag("hi")},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(from_text(text), expected) << text;
}

TEST(JsonToNbt, ArraysAndObjects) {
    // An all-integer array takes the array kind its widest element needs, and -1 is expected in a
    // ByteArray as 0xFF. Empty, mixed or non-numeric arrays become Lists, and so does one with an
    // element above the long range, since that element turns into a float.
    const std::pair<const char*, NbtTag> cases[] = {
        {"[1, 2, 3]", nbt::ByteArray{1, 2, 3}},
        {"[-1, 127]", nbt::ByteArray{0xFF, 127}},
        {"[1, 300]", nbt::IntArray{1, 300}},
        {"[1, 3000000000]", nbt::LongArray{1, 3000000000LL}},
        {"[]", NbtList{}},
        {"[1, 2.5]", NbtList{nbt::byte_tag(1), nbt::float_tag(2.5f)}},
        {"[1, \"a\"]", NbtList{nbt::byte_tag(1), NbtTag("a")}},
        {"[1, 9223372036854775808]", NbtList{nbt::byte_tag(1), nbt::float_tag(9223372036854775808.0f)}},
        {"[[1], {}]", NbtList{nbt::ByteArray{1}, NbtCompound{}}},
        // members in name order; a repeated name keeps its last value
        {R"({"b": 1, "a": 2, "b": 3})", NbtCompound{{"a", nbt::byte_tag(2)}, {"b", nbt::byte_tag(3)}}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(from_text(text), expected) << text;
    // Although "b" comes first in the JSON text, the compound's first entry is "a".
    auto first = from_text(R"({"b": 1, "a": 2})");
    EXPECT_EQ(first.get<NbtCompound>().entries().front().first, "a");
}

TEST(JsonToNbt, NullFailsAnywhere) {
    // A null is refused at any depth, with the same message each time.
    for (const char* text : {"null", "[1, null]", R"({"a": {"b": [null]}})"}) {
        auto r = nbt::json_to_nbt(json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), "Custom error: JSON null is not supported in NBT");
    }
    json deep = 1;
    // Each level pairs the inner value with a string, so every level is a List rather than an
    // array, giving 1000 nested Lists.
    for (int i = 0; i < 1000; ++i) deep = json::array({std::move(deep), "x"});
    EXPECT_EQ(nbt::json_to_nbt(deep).error().message(), "Custom error: JSON nested too deeply for NBT");
}

TEST(JsonTextToNbt, BringsLinesIntoTheWantedForm) {
    // With no line given, the two flag settings give an empty String and the quoted empty JSON
    // string respectively.
    EXPECT_EQ(*nbt::json_text_to_nbt(false, nullptr, true), NbtTag(""));
    EXPECT_EQ(*nbt::json_text_to_nbt(true, nullptr, false), NbtTag("\"\""));

    // The spaces around the object do not stop it from being parsed into a compound, yet with the
    // last flag false the line comes back unchanged.
    NbtTag json_line(R"( {"text": "hi"} )");
    EXPECT_EQ(*nbt::json_text_to_nbt(false, &json_line, false), json_line);
    EXPECT_EQ(*nbt::json_text_to_nbt(false, &json_line, true), NbtTag(NbtCompound{{"text", NbtTag("hi")}}));

    // A String that is not a lone JSON object, whether plain text, an object with trailing text,
    // blank, or prefixed by a byte order mark, comes back unchanged, and so does a tag that is not
    // a String.
    const NbtTag kept[] = {NbtTag("hello"), NbtTag("{\"a\": 1} trailing"), NbtTag("  "), nbt::int_tag(3),
                           NbtTag("\xEF\xBB\xBF\"bom\"")};
    for (const auto& line : kept) EXPECT_EQ(*nbt::json_text_to_nbt(false, &line, true), line);

    // A null wrapped in whitespace is parsed and refused, rather than being kept as text.
    NbtTag null_line("\r\n\tnull ");
    EXPECT_EQ(nbt::json_text_to_nbt(false, &null_line, true).error().message(),
              "Custom error: JSON null is not supported in NBT");

    NbtTag nbt_line(NbtCompound{{"text", NbtTag("hi")}, {"bold", nbt::byte_tag(1)}});
    EXPECT_EQ(*nbt::json_text_to_nbt(true, &nbt_line, true), nbt_line);
    // The expected JSON text is compact and has its names sorted, not in insertion order.
    EXPECT_EQ(*nbt::json_text_to_nbt(true, &nbt_line, false), NbtTag(R"({"bold":1,"text":"hi"})"));
}

TEST(NbtToJson, EveryKind) {
    // The entries are inserted in reverse name order, yet the dump lists them by name. Infinity
    // becomes null, and the byte 0xFF comes out as 255.
    NbtCompound c;
    c.insert("z", nbt::float_tag(0.5f));
    c.insert("y", nbt::double_tag(std::numeric_limits<double>::infinity()));
    c.insert("x", nbt::ByteArray{0xFF, 1});
    c.insert("w", nbt::IntArray{-1});
    c.insert("v", nbt::LongArray{INT64_MIN});
    c.insert("u", NbtList{nbt::short_tag(-2), NbtTag("s")});
    c.insert("t", nbt::long_tag(-7));
    EXPECT_EQ(nbt::nbt_to_json(c).dump(),
              R"({"t":-7,"u":[-2,"s"],"v":[-9223372036854775808],"w":[-1],"x":[255,1],"y":null,"z":0.5})");
}

// The least count of a line's JSON text is never above the text's bytes, exact where every number
// takes one digit and no byte is escaped, and stops soon after its limit; a line whose text passes
// a String fails to convert, whether its count tells so or only its text does.
TEST(JsonTextToNbt, ALineTooLongAsJsonTextFails) {
    NbtCompound exact;
    exact.insert("text", NbtTag("ab"));
    exact.insert("extra", NbtList{NbtTag(NbtCompound{}), NbtTag(NbtList{}), nbt::byte_tag(1)});
    exact.insert("a", nbt::ByteArray{1, 2});
    exact.insert("b", nbt::IntArray{});
    const NbtTag exact_tag(exact);
    // Every number here has one digit and nothing needs escaping, so the count equals the dumped
    // size exactly.
    EXPECT_EQ(nbt::least_json_text_size(exact_tag, 1000), nbt::nbt_to_json(exact_tag).dump().size());
    // Multi-digit numbers, 0.1, NaN, an escaped quote and a control byte all make the real text
    // longer than the count. The replace handler lets the dump cope with the invalid 0xFF byte.
    const NbtTag loose[] = {NbtTag(NbtCompound{{"n", nbt::long_tag(-1234567890123)}, {"d", nbt::double_tag(0.1)},
                                                {"f", nbt::float_tag(NAN)}, {"q", NbtTag("\"\xff\x01")}}),
                            NbtTag(nbt::LongArray{INT64_MIN, 10})};
    for (const NbtTag& tag : loose)
        EXPECT_LT(nbt::least_json_text_size(tag, 1000), nbt::nbt_to_json(tag).dump(-1, ' ', false, json::error_handler_t::replace).size());
    // 20,000 Strings count 80,001 bytes in all (the brackets and commas of a List count at once,
    // then 3 bytes a String); the count looks at no element after the one that takes it past its
    // limit: the 3,333rd of the first List here.
    const NbtTag wide(NbtList(20'000, NbtTag("x")));
    EXPECT_EQ(nbt::least_json_text_size(wide, 100'000), 80'001u);
    // With a limit of 100, the List's own brackets and commas, 20,001 bytes, already pass it, so
    // no String is counted.
    EXPECT_EQ(nbt::least_json_text_size(wide, 100), 20'001u);
    // Here 3 + 20,001 + 3 × 3,332 equals 30,000, which is not past the limit. The 3,333rd String
    // brings it to 30,003, and the second List is never looked at.
    EXPECT_EQ(nbt::least_json_text_size(NbtTag(NbtList{wide, wide}), 30'000), 3 + 20'001 + 3 * 3'333u);

    const std::string too_large = "Custom error: Text component too large as JSON text (exceeds 65535 bytes)";
    struct Case {
        const char* what;
        NbtTag line;
        bool converts;
    };
    const Case cases[] = {
        {"65,533 bytes of text", NbtTag(std::string(65'533, 'a')), true},  // 65,535 with its quotes
        {"65,534 bytes of text", NbtTag(std::string(65'534, 'a')), false},
        {"counted past a String", NbtTag(nbt::ByteArray(40'000, 1)), false},  // 80,001 at least
        {"long only as text", NbtTag(nbt::ByteArray(30'000, 200)), false},  // 60,001 counted, 120,001 as text
        // 64,002 bytes of UTF-8, 96,002 of modified UTF-8: a character beyond 16 bits takes 6.
        {"long only in modified UTF-8", NbtTag(repeat("\xF0\x9F\x98\x80", 16'000)), false},
    };
    for (const Case& c : cases) {
        // The first flag true and the last false asks for the NBT line to be turned into JSON
        // text, as in the compound case above.
        auto r = nbt::json_text_to_nbt(true, &c.line, false);
        EXPECT_EQ(r.has_value(), c.converts) << c.what;
        if (!r) {
            EXPECT_EQ(r.error().message(), too_large) << c.what;
        }
    }
}

TEST(NbtToGenericValue, KeepsWidthsAndOrder) {
    using G = nbt::GenericValue;
    NbtCompound c;
    c.insert("b", nbt::byte_tag(1));
    c.insert("a", NbtList{nbt::short_tag(2), nbt::float_tag(1.5f)});
    c.insert("ia", nbt::IntArray{3});
    c.insert("ba", nbt::ByteArray{4});
    c.insert("la", nbt::LongArray{5});
    c.insert("s", NbtTag("t"));
    c.insert("d", nbt::double_tag(2.5));
    c.insert("i", nbt::int_tag(6));
    c.insert("l", nbt::long_tag(7));
    // The map keeps insertion order, so b comes before a, and every number keeps its width. A
    // ByteArray becomes Bytes, while Int and Long arrays become sequences of their element width.
    G expected{G::Map{
        {G{std::string("b")}, G{std::int8_t{1}}},
        {G{std::string("a")}, G{G::Seq{G{std::int16_t{2}}, G{1.5f}}}},
        {G{std::string("ia")}, G{G::Seq{G{std::int32_t{3}}}}},
        {G{std::string("ba")}, G{G::Bytes{4}}},
        {G{std::string("la")}, G{G::Seq{G{std::int64_t{5}}}}},
        {G{std::string("s")}, G{std::string("t")}},
        {G{std::string("d")}, G{2.5}},
        {G{std::string("i")}, G{std::int32_t{6}}},
        {G{std::string("l")}, G{std::int64_t{7}}},
    }};
    EXPECT_EQ(nbt::nbt_to_generic_value(c), expected);
}

}  // namespace
