/*
 * Checks the byte encodings the NBT writer produces, the options it takes from a protocol number,
 * its list and string rules, and `payload_size`, which measures a tag without writing it; the
 * compound's ordering and name lookup and the error texts are tested here too. The `network`
 * helper writes through `write_network_nbt`, so each protocol's options show up only in the bytes.
 * The other tests call `write_nbt` with explicit `NbtOptions`, most with `{true, false}`, which
 * writes the root without a name.
 */
#include "nbt/writer.hpp"

#include <gtest/gtest.h>

#include "tarn_binutils/testing/bytes.hpp"

#include <string>
#include <vector>

namespace {

using nbt::NbtCompound;
using nbt::NbtList;
using nbt::NbtTag;
using tarn::testing::Bytes;
using tarn::testing::concat;

// Returns whatever the writer left in the buffer even when the write fails; a failure shows up
// only as the EXPECT, so callers compare against bytes from a successful write.
Bytes network(const NbtTag& tag, std::int32_t protocol) {
    Bytes out;
    auto r = nbt::write_network_nbt(tag, out, protocol);
    EXPECT_TRUE(r);
    return out;
}

// Protocols up to 763 give `{false, false}`, 764 through 769 give `{true, false}`, and 770 and any
// larger number, such as 0x40000161, give `{true, true}`.
TEST(NetworkOptions, FollowTheProtocol) {
    const std::pair<std::int32_t, nbt::NbtOptions> cases[] = {
        {4, {false, false}}, {763, {false, false}}, {764, {true, false}},
        {769, {true, false}}, {770, {true, true}}, {0x40000161, {true, true}},
    };
    for (const auto& [protocol, options] : cases) EXPECT_EQ(nbt::network_options(protocol), options) << protocol;
}

// At 763 the root carries an empty name as two zero length bytes before its end byte; from 764
// those two bytes are gone. Only the root loses its name, since the entry "a" is still written as
// id, length 0x0001, name and value.
TEST(WriteNetworkNbt, NamesTheRootOnlyBefore1_20_2) {
    EXPECT_EQ(network(NbtCompound{}, 763), (Bytes{0x0A, 0x00, 0x00, 0x00}));
    EXPECT_EQ(network(NbtCompound{}, 764), (Bytes{0x0A, 0x00}));
    EXPECT_EQ(network(NbtCompound{{"a", nbt::byte_tag(1)}}, 764), (Bytes{0x0A, 0x01, 0x00, 0x01, 0x61, 0x01, 0x00}));
}

TEST(WriteNbt, WritesEveryKind) {
    NbtCompound c;
    c.insert("b", nbt::byte_tag(-1));
    c.insert("s", nbt::short_tag(0x0102));
    c.insert("i", nbt::int_tag(-2));
    c.insert("l", nbt::long_tag(1));
    c.insert("f", nbt::float_tag(1.0f));
    c.insert("d", nbt::double_tag(-2.0));
    c.insert("ba", nbt::ByteArray{1, 0xFF});
    c.insert("t", "hi");
    c.insert("li", NbtList{nbt::short_tag(7)});
    c.insert("c", NbtCompound{});
    c.insert("ia", nbt::IntArray{1, -1});
    c.insert("la", nbt::LongArray{2});
    Bytes out;
    // With the nameless root the output opens with the bare 0x0A. Each entry is an id, a
    // big-endian 2-byte name length, the name and a big-endian payload, for example 1.0f as 3F 80
    // 00 00 and -2.0 as C0 00 followed by six zeros.
    ASSERT_TRUE(nbt::write_nbt(out, c, nbt::NbtOptions{true, false}));
    Bytes expected = concat({
        {0x0A},
        {0x01, 0x00, 0x01, 'b', 0xFF},
        {0x02, 0x00, 0x01, 's', 0x01, 0x02},
        {0x03, 0x00, 0x01, 'i', 0xFF, 0xFF, 0xFF, 0xFE},
        {0x04, 0x00, 0x01, 'l', 0, 0, 0, 0, 0, 0, 0, 1},
        {0x05, 0x00, 0x01, 'f', 0x3F, 0x80, 0x00, 0x00},
        {0x06, 0x00, 0x01, 'd', 0xC0, 0x00, 0, 0, 0, 0, 0, 0},
        {0x07, 0x00, 0x02, 'b', 'a', 0, 0, 0, 2, 0x01, 0xFF},
        {0x08, 0x00, 0x01, 't', 0x00, 0x02, 'h', 'i'},
        {0x09, 0x00, 0x02, 'l', 'i', 0x02, 0, 0, 0, 1, 0x00, 0x07},
        {0x0A, 0x00, 0x01, 'c', 0x00},
        {0x0B, 0x00, 0x02, 'i', 'a', 0, 0, 0, 2, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x0C, 0x00, 0x02, 'l', 'a', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2},
        {0x00},
    });
    EXPECT_EQ(out, expected);
    // Measured without writing: everything after the root's id.
    EXPECT_EQ(nbt::payload_size(c), out.size() - 1);
}

TEST(NbtCompound, KeepsFirstInsertionPlace) {
    NbtCompound c;
    c.insert("x", nbt::int_tag(1));
    c.insert("y", nbt::int_tag(2));
    // Inserting an existing name replaces its value where it stands instead of appending a second
    // entry.
    c.insert("x", nbt::int_tag(3));
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c.entries()[0].first, "x");
    EXPECT_EQ(c.entries()[0].second, nbt::int_tag(3));
    // Large compounds behave the same with their name index.
    NbtCompound big;
    // A hundred entries is well above the size at which a compound keeps a name index, so the same
    // replace-in-place rule is checked through the index.
    for (int i = 0; i < 100; ++i) big.insert(fmt::format("k{}", i), nbt::int_tag(i));
    big.insert("k5", nbt::int_tag(-5));
    EXPECT_EQ(big.size(), 100u);
    EXPECT_EQ(big.entries()[5].second, nbt::int_tag(-5));
    NbtCompound copy = big;
    EXPECT_EQ(*copy.find("k99"), nbt::int_tag(99));
    EXPECT_TRUE(copy.erase("k0"));
    EXPECT_EQ(copy.find("k0"), nullptr);
    EXPECT_EQ(*copy.find("k50"), nbt::int_tag(50));
    // After `erase("k0")` shifted the entries down, "k10" sits at index 9. `swap_remove` returns
    // the removed value and moves the last entry, "k99", into its slot.
    EXPECT_EQ(copy.swap_remove("k10"), nbt::int_tag(10));
    EXPECT_EQ(copy.entries()[9].first, "k99");  // the last entry took its place
    // A name that is already gone gives a false result rather than throwing.
    EXPECT_FALSE(copy.swap_remove("k10"));
    // Every name left is found at its place, down to below the size that keeps an index.
    while (copy.size() > 8) {
        // Each round checks that `find` returns the address of the entry inside `entries()`. This
        // proves the index follows the entry that each swap moved.
        for (const auto& [name, value] : copy.entries()) ASSERT_EQ(copy.find(name), &value) << name;
        const std::string first = copy.entries().front().first;
        ASSERT_TRUE(copy.swap_remove(first));
        ASSERT_EQ(copy.find(first), nullptr);
    }
}

TEST(WriteNbt, Lists) {
    // Heterogeneous: refused before 1.21.5, wrapped from 1.21.5 on; the buffer is untouched.
    NbtList mixed{nbt::int_tag(1), NbtTag("x")};
    Bytes out{0xEE};
    // Protocol 769 has no dynamic lists, so the mixed list fails with kind `Nbt`, and the buffer
    // still holds only its earlier 0xEE byte.
    EXPECT_EQ(nbt::write_network_nbt(mixed, out, 769).error().kind(), tarn::WriteError::Kind::Nbt);
    EXPECT_EQ(out, Bytes{0xEE});
    Bytes direct;
    auto err = nbt::write_nbt(direct, mixed, nbt::NbtOptions{true, false});
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message(),
              "Custom error: Heterogeneous lists are not supported in binary NBT unless dynamic_lists option is enabled");
    EXPECT_TRUE(direct.empty());
    // At 770 the list is written as a list of compounds (0x0A) with a count of 2. Each element is
    // wrapped in a compound whose single entry has an empty name, followed by an end byte.
    EXPECT_EQ(network(mixed, 770), concat({{0x09, 0x0A, 0x00, 0x00, 0x00, 0x02},
                                          {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
                                          {0x08, 0x00, 0x00, 0x00, 0x01, 0x78, 0x00}}));

    // A compound element of a mixed list is written as itself.
    NbtList with_compound{NbtCompound{{"a", nbt::byte_tag(2)}}, nbt::byte_tag(1)};
    // Only the byte element is wrapped; the compound element is written bare.
    EXPECT_EQ(network(with_compound, 770),
              concat({{0x09, 0x0A, 0, 0, 0, 2}, {0x01, 0x00, 0x01, 'a', 0x02, 0x00}, {0x01, 0x00, 0x00, 0x01, 0x00}}));

    // Compounds of different shapes are one kind.
    NbtList shapes{NbtCompound{{"a", nbt::byte_tag(1)}}, NbtCompound{}};
    Bytes expected = concat({{0x09, 0x0A, 0, 0, 0, 2}, {0x01, 0x00, 0x01, 'a', 0x01, 0x00}, {0x00}});
    EXPECT_EQ(network(shapes, 764), expected);
    EXPECT_EQ(network(shapes, 770), expected);

    // An empty list is written with element id 0 and a count of 0.
    EXPECT_EQ(network(NbtList{}, 770), (Bytes{0x09, 0, 0, 0, 0, 0}));

    // Measured: a list of one kind as written, a mixed one never above its wrapped form.
    EXPECT_EQ(nbt::payload_size(shapes), expected.size() - 1);
    EXPECT_EQ(nbt::payload_size(NbtList{}), 5u);
    // 12 = 5 for the element id and count, 4 for the Int, and 3 for "x" (its 2-byte length and one
    // byte). The measure takes bare element payloads, while the wrapped form written at 770 is 20
    // bytes.
    EXPECT_EQ(nbt::payload_size(mixed), 5u + 4 + 3);
    EXPECT_LT(nbt::payload_size(mixed), network(mixed, 770).size() - 1);
}

TEST(WriteNbt, StringsAreModifiedUtf8WithTheLimitOnTheirEncodedLength) {
    struct Case {
        std::string text;
        Bytes payload;
    };
    // NUL becomes C0 80, and each supplementary character becomes two 3-byte surrogate encodings,
    // so its 4 UTF-8 bytes grow to 6.
    const Case cases[] = {
        {"a", {0x00, 0x01, 'a'}},
        {"\xC3\xA9", {0x00, 0x02, 0xC3, 0xA9}},
        {std::string("a\0b", 3), {0x00, 0x04, 'a', 0xC0, 0x80, 'b'}},
        // U+1F600 as the surrogates D83D DE00
        {"\xF0\x9F\x98\x80", {0x00, 0x06, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}},
        // U+10000 and U+10FFFF, the ends of the supplementary planes
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         {0x00, 0x0C, 0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80, 0xED, 0xAF, 0xBF, 0xED, 0xBF, 0xBF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes out;
        ASSERT_TRUE(nbt::write_nbt(out, NbtTag(c.text), nbt::NbtOptions{true, false}));
        EXPECT_EQ(out, concat({{0x08}, c.payload}));
        // `modified_utf8_size` counts only the encoded text, without the 2-byte length prefix.
        EXPECT_EQ(nbt::modified_utf8_size(c.text) + 2, c.payload.size());
        EXPECT_EQ(nbt::payload_size(NbtTag(c.text)), c.payload.size());
    }
    // Names take the same form.
    Bytes named;
    ASSERT_TRUE(nbt::write_nbt(named, NbtCompound{{std::string("\0", 1), nbt::byte_tag(1)}}, {true, false}));
    EXPECT_EQ(named, (Bytes{0x0A, 0x01, 0x00, 0x02, 0xC0, 0x80, 0x01, 0x00}));
    EXPECT_EQ(nbt::payload_size(NbtCompound{{std::string("\0", 1), nbt::byte_tag(1)}}), named.size() - 1);

    const char* too_large = "Custom error: String too large (exceeds 65535 bytes)";
    Bytes out;
    // The limit is 65535 encoded bytes: 65535 'a' fits and gives 1 + 2 + 65535 bytes, while 65536
    // fails.
    EXPECT_TRUE(nbt::write_nbt(out, NbtTag(std::string(65535, 'a')), {true, false}));
    EXPECT_EQ(out.size(), 1u + 2 + 65535);
    out.clear();
    EXPECT_EQ(nbt::write_nbt(out, NbtTag(std::string(65536, 'a')), {true, false}).error().message(), too_large);
    // 21845 emoji are 87380 UTF-8 bytes but 131070 modified UTF-8 bytes.
    std::string emoji;
    // 10923 × 6 = 65538 encoded bytes is over the limit, although the UTF-8 form is only 43692
    // bytes.
    for (int i = 0; i < 10923; ++i) emoji += "\xF0\x9F\x98\x80";  // 65538 encoded bytes
    EXPECT_EQ(nbt::write_nbt(out, NbtTag(emoji), {true, false}).error().message(), too_large);
    std::string zeros(32768, '\0');  // 65536 encoded bytes
    // 32768 NULs encode as two bytes each, 65536 in all, so the limit applies to names as well as
    // values.
    EXPECT_EQ(nbt::write_nbt(out, NbtCompound{{zeros, nbt::byte_tag(0)}}, {true, false}).error().message(), too_large);
    // Neither failed write appended anything after the clear.
    EXPECT_TRUE(out.empty());
}

TEST(NbtErrorText, EveryKind) {
    using nbt::NbtError;
    const std::pair<NbtError, const char*> cases[] = {
        {NbtError::io(tarn::IoError{tarn::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"}),
         "IO error: failed to fill whole buffer"},
        {NbtError::utf8("incomplete utf-8 byte sequence from index 0"),
         "UTF-8 error: incomplete utf-8 byte sequence from index 0"},
        {NbtError::invalid_tag_id(13), "Invalid tag ID: 13"},
        {NbtError::unexpected_tag(10, 9), "Unexpected tag: expected 10, found 9"},
        {NbtError::eof(), "Unexpected EOF"},
        {NbtError::custom("List too large"), "Custom error: List too large"},
        {NbtError::trailing_bytes(), "Trailing bytes"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.message(), text);
        // Formatting the error through fmt must produce the same text as `message()`.
        EXPECT_EQ(fmt::format("{}", error), text);
    }
}

}  // namespace
