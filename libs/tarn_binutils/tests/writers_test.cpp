/*
 * Checks the writers that append protocol fields to a byte vector: VarInt and VarLong groups,
 * big-endian fixed-width numbers, length prefixes with their upper limit, and byte-counted strings
 * and identifiers. It also checks the UUID and bit-set forms, which switch on the protocol number.
 * VarInt output is read back through ByteReader, so writer and reader are checked against each
 * other.
 */
#include "tarn_binutils/writers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tarn_binutils/byte_reader.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the raw bytes of the text with no length prefix, for comparing against written strings.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
// a is taken by value so the copy can be extended and returned.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(WriteVarInt, EncodesSevenBitGroups) {
    // Each byte holds 7 bits, lowest group first, with 0x80 set while more follow. For example,
    // 300 is 0b10_0101100, which gives 0x2C | 0x80 = 0xAC, then 0x02. Negative values are written
    // as their unsigned 32-bit pattern, so they always take 5 bytes.
    const std::pair<std::int32_t, Bytes> cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x80, 0x80, 0x01}},
        {2147483647, {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {INT32_MIN, {0x80, 0x80, 0x80, 0x80, 0x08}},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        // The leading 0xAA shows that write_var_int appends rather than overwrites.
        Bytes out{0xAA};
        tarn::write_var_int(out, value);
        EXPECT_EQ(out, concat({0xAA}, expected));
        // var_int_bytes, var_int_size and the reader must all agree with the appended bytes in
        // every case.
        auto vb = tarn::var_int_bytes(value);
        EXPECT_EQ(Bytes(vb.begin(), vb.end()), expected);
        EXPECT_EQ(tarn::var_int_size(value), expected.size());
        tarn::ByteReader r(expected);
        EXPECT_EQ(*r.read_var_int(), value);
    }
}

TEST(WriteVarLong, EncodesUpToTenBytes) {
    Bytes out;
    // A VarLong uses the same groups over 64 bits, so -1 takes ten bytes, and the last holds only
    // the top bit.
    tarn::write_var_long(out, 300);
    tarn::write_var_long(out, -1);
    EXPECT_EQ(out, (Bytes{0xAC, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
}

TEST(WriteFixed, AppendsBigEndian) {
    Bytes out;
    tarn::write_u8(out, 0xFE);
    tarn::write_i8(out, -2);
    tarn::write_bool(out, true);
    tarn::write_u16(out, 0x1234);
    tarn::write_i16(out, -2);
    tarn::write_i32(out, 0x01020304);
    tarn::write_i64(out, -2);
    tarn::write_f32(out, 1.0f);
    tarn::write_f64(out, -2.0);
    // i8 -2 is 0xFE and bool true is 0x01. Floats are their IEEE 754 bit patterns: 1.0f is
    // 0x3F800000 and -2.0 is 0xC000000000000000.
    EXPECT_EQ(out, (Bytes{0xFE, 0xFE, 0x01, 0x12, 0x34, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0, 0, 0, 0, 0, 0}));
}

TEST(WriteLength, RefusesLengthsOfTwoToThe31) {
    Bytes out{0x01};
    // 0x7FFFFFFF is the largest accepted length and is written as a five-byte VarInt.
    EXPECT_TRUE(tarn::write_length(out, 0x7FFFFFFF));
    EXPECT_EQ(out, (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}));
    // 0x80000000 does not fit a signed 32-bit length, so it fails as an Io error of kind
    // InvalidInput.
    auto fail = tarn::write_length(out, 0x80000000u);
    ASSERT_FALSE(fail);
    EXPECT_EQ(fail.error().kind(), tarn::WriteError::Kind::Io);
    EXPECT_EQ(fail.error().io_error().kind, tarn::IoErrorKind::InvalidInput);
    EXPECT_EQ(fail.error().message(), "Length exceeds i32::MAX");
    EXPECT_EQ(fmt::format("{}", fail.error()), "Length exceeds i32::MAX");
    EXPECT_EQ(out.size(), 6u);  // nothing written for the failed field
}

TEST(WriteStrings, PrefixTheByteCount) {
    Bytes out;
    // The prefix counts bytes, not characters: this text is three bytes, so its prefix is 0x03.
    // The empty text writes a lone 0x00.
    ASSERT_TRUE(tarn::write_display_string(out, "h\xC3\xA9"));
    ASSERT_TRUE(tarn::write_display_string(out, ""));
    // A display value is written as its text, so 1234 becomes the prefix 0x04 and the bytes '1',
    // '2', '3', '4'.
    ASSERT_TRUE(tarn::write_display_value(out, 1234));
    EXPECT_EQ(out, (Bytes{0x03, 'h', 0xC3, 0xA9, 0x00, 0x04, '1', '2', '3', '4'}));

    Bytes id;
    // minecraft_identifier supplies the minecraft namespace, and the prefix 0x0F counts the 15
    // bytes of the joined text.
    ASSERT_TRUE(tarn::write_identifier(id, tarn::minecraft_identifier("brand")));
    EXPECT_EQ(id, concat({0x0F}, bytes_of("minecraft:brand")));
    EXPECT_EQ(tarn::minecraft_identifier("plains").to_string(), "minecraft:plains");
    EXPECT_EQ(fmt::format("{}", tarn::Identifier{"velocity", "player_info"}), "velocity:player_info");
}

TEST(WriteVersionedUuid, ChoosesTheFormByProtocol) {
    tarn::Uuid u;
    // The bytes run 0x00, 0x11 up to 0xFF, so every text form is easy to check by eye.
    for (int i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(i * 0x11);
    Bytes p4, p5, p734, p735;
    tarn::write_versioned_uuid(p4, u, 4);
    tarn::write_versioned_uuid(p5, u, 5);
    tarn::write_versioned_uuid(p734, u, 734);
    tarn::write_versioned_uuid(p735, u, 735);
    // Protocol 4 writes the compact 32-character text with prefix 0x20. Protocols 5 through 734
    // write the 36-character hyphenated text with prefix 0x24, and 735 writes the 16 raw bytes.
    EXPECT_EQ(p4, concat({0x20}, bytes_of("00112233445566778899aabbccddeeff")));
    EXPECT_EQ(p5, concat({0x24}, bytes_of("00112233-4455-6677-8899-aabbccddeeff")));
    EXPECT_EQ(p734, p5);
    EXPECT_EQ(p735, Bytes(u.bytes.begin(), u.bytes.end()));
    Bytes raw;
    // write_uuid writes the raw bytes whatever protocol it is given.
    tarn::write_uuid(raw, u, 4);
    EXPECT_EQ(raw, p735);
}

TEST(WriteBitSet, ChoosesTheFormByProtocol) {
    struct Case {
        std::vector<std::uint64_t> words;
        std::int32_t protocol;
        Bytes expected;
    };
    // Up to protocol 776 a set is a VarInt word count followed by each word as 8 big-endian bytes.
    // From 777 it is a VarInt byte count followed by the bytes lowest first, with trailing zero
    // bytes dropped, so 0x3FFFF becomes 0xFF, 0xFF, 0x03. An empty set writes a single 0x00 in
    // both forms, and so does an all-zero set from 777.
    const Case cases[] = {
        {{0x3FFFF}, 776, {0x01, 0, 0, 0, 0, 0, 0x03, 0xFF, 0xFF}},
        {{0x3FFFF}, 777, {0x03, 0xFF, 0xFF, 0x03}},
        {{0}, 776, {0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{0}, 777, {0x00}},
        {{}, 776, {0x00}},
        {{}, 777, {0x00}},
        {{0x01, 0x00}, 777, {0x01, 0x01}},
        {{0x00, 0x80}, 777, {0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {{0xFFFFFFFFFFFFFFFFull}, 777, {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x0102030405060708ull, 0x01}, 764,
         {0x02, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words) + " @" + std::to_string(c.protocol));
        Bytes out;
        ASSERT_TRUE(tarn::write_bit_set(out, c.words, c.protocol));
        EXPECT_EQ(out, c.expected);
    }
}

}  // namespace
