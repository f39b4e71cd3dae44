#include "nbt/reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "nbt/writer.hpp"
#include "tarn_binutils/testing/aimed_names.hpp"
#include "tarn_binutils/testing/timing.hpp"
#include "tarn_binutils/testing/counted_new.hpp"
#include "tarn_binutils/testing/glibc_blocks.hpp"

namespace {

using nbt::NbtCompound;
using nbt::NbtList;
using nbt::NbtTag;
using Bytes = std::vector<std::uint8_t>;

constexpr nbt::NbtOptions kFile{false, true};  // how the world loader reads

Bytes compress(const Bytes& plain, bool gzip) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&zs, plain.size()) + 32);
    zs.next_in = const_cast<Bytes::value_type*>(plain.data());
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string read_error(const Bytes& bytes, nbt::NbtOptions options = kFile) {
    auto r = nbt::read_nbt_bytes(bytes, options);
    if (r) return "(read)";
    return r.error().message();
}

TEST(ReadNbt, ChoosesPlainZlibOrGzipByTheFirstBytes) {
    const Bytes empty_root{0x0A, 0x00, 0x00, 0x00};
    for (const Bytes& input : {empty_root, compress(empty_root, false), compress(empty_root, true)}) {
        auto r = nbt::read_nbt_bytes(input, kFile);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, NbtTag(NbtCompound{}));
    }
}

TEST(ReadNbt, RoundTripsWhatTheWriterWrites) {
    NbtCompound root;
    root.insert("b", nbt::byte_tag(-3));
    root.insert("s", nbt::short_tag(-300));
    root.insert("i", nbt::int_tag(70000));
    root.insert("l", nbt::long_tag(-5000000000));
    root.insert("f", nbt::float_tag(0.5f));
    root.insert("d", nbt::double_tag(0.1));
    root.insert("ba", nbt::ByteArray{0, 0x80, 0xFF});
    root.insert(std::string("nul\0name", 8), "emoji \xF0\x9F\x98\x80 and \xC3\xA9");
    root.insert("ia", nbt::IntArray{INT32_MIN, 0, INT32_MAX});
    root.insert("la", nbt::LongArray{INT64_MIN, INT64_MAX});
    root.insert("mixed", NbtList{nbt::int_tag(1), NbtTag("x"), NbtCompound{{"k", nbt::byte_tag(1)}}});
    root.insert("nested", NbtCompound{{"list", NbtList{NbtList{}, NbtList{nbt::long_tag(1)}}}});
    Bytes big(100000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    root.insert("big", nbt::ByteArray(big));
    nbt::LongArray longs(20000);
    for (std::size_t i = 0; i < longs.size(); ++i) longs[i] = static_cast<std::int64_t>(i) * 0x0102030405LL;
    root.insert("longs", longs);

    Bytes plain;
    ASSERT_TRUE(nbt::write_nbt(plain, root, kFile));
    for (const Bytes& input : {plain, compress(plain, false), compress(plain, true)}) {
        auto r = nbt::read_nbt_bytes(input, kFile);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, NbtTag(root));
    }
    // Nameless roots read back with the nameless option.
    Bytes nameless;
    ASSERT_TRUE(nbt::write_nbt(nameless, root, {true, true}));
    EXPECT_EQ(*nbt::read_nbt_bytes(nameless, {true, true}), NbtTag(root));
}

TEST(ReadNbt, FailsWithTheKindOfTheFault) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"end byte missing", {0x0A, 0x00, 0x00}, "IO error: failed to fill whole buffer"},
        {"empty file", {}, "IO error: failed to fill whole buffer"},
        {"single 0x1F is plain", {0x1F}, "IO error: failed to fill whole buffer"},
        {"root tag id 0", {0x00, 0x00, 0x00}, "Invalid tag ID: 0"},
        {"entry tag id 13", {0x0A, 0x00, 0x00, 0x0D, 0x00, 0x01, 'a'}, "Invalid tag ID: 13"},
        {"list of 99 with one element", {0x09, 0x00, 0x00, 99, 0, 0, 0, 1}, "Invalid tag ID: 99"},
        {"list count -1", {0x09, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, "Custom error: Invalid list length"},
        {"byte array count -1", {0x07, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, "Custom error: Invalid array length"},
        {"int array count -2", {0x0B, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE}, "Custom error: Invalid int array length"},
        {"long array count min", {0x0C, 0x00, 0x00, 0x80, 0, 0, 0}, "Custom error: Invalid long array length"},
        // Announced lengths far beyond the data fail without reserving them; lengths beyond the
        // reader's limits fail before a byte of them is read.
        {"int array of 2^31-1", {0x0B, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3},
         "Custom error: NBT data is longer than 1073741824 bytes, the reader's limit"},
        {"byte array of 2^31-1", {0x07, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 1},
         "Custom error: NBT data is longer than 1073741824 bytes, the reader's limit"},
        {"long array of 2^31-1", {0x0C, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF},
         "Custom error: NBT data is longer than 1073741824 bytes, the reader's limit"},
        {"list of 2^31-1 lists", {0x09, 0x00, 0x00, 0x09, 0x7F, 0xFF, 0xFF, 0xFF, 0x01},
         "Custom error: NBT data holds more than 16777216 tags, the reader's limit"},
        {"int array of 2^20 with one element", {0x0B, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 1, 2, 3, 4},
         "IO error: failed to fill whole buffer"},
        {"list of 2^20 lists with one element", {0x09, 0x00, 0x00, 0x09, 0x00, 0x10, 0x00, 0x00, 0x01, 0, 0, 0, 0},
         "IO error: failed to fill whole buffer"},
        {"string longer than the data", {0x08, 0x00, 0x00, 0xFF, 0xFF, 'a'}, "IO error: failed to fill whole buffer"},
        {"string not UTF-8", {0x08, 0x00, 0x00, 0x00, 0x02, 0xC3, 0x28},
         "Custom error: UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0"},
        {"string cut inside a character", {0x08, 0x00, 0x00, 0x00, 0x02, 'a', 0xE2},
         "Custom error: UTF-8 error: incomplete utf-8 byte sequence from index 1"},
        {"lone high surrogate", {0x08, 0x00, 0x00, 0x00, 0x03, 0xED, 0xA0, 0xBD},
         "Custom error: UTF-8 error: invalid utf-8 sequence of 3 bytes from index 0"},
        {"lone low surrogate", {0x08, 0x00, 0x00, 0x00, 0x04, 'a', 0xED, 0xB8, 0x80},
         "Custom error: UTF-8 error: invalid utf-8 sequence of 3 bytes from index 1"},
        {"overlong slash", {0x08, 0x00, 0x00, 0x00, 0x02, 0xC0, 0xAF},
         "Custom error: UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0"},
        {"0x78 but not zlib", {0x78, 0x00, 0x01, 0x02, 0x03}, "IO error: corrupt deflate stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.bytes), c.message) << c.what;
}

TEST(ReadNbt, CompressedInputFaults) {
    Bytes plain{0x0A, 0x00, 0x00, 0x01, 0x00, 0x01, 'a', 0x05, 0x00};
    Bytes gz = compress(plain, true);
    Bytes bad_crc = gz;
    bad_crc[bad_crc.size() - 5] ^= 0xFF;  // CRC-32 in the trailer
    EXPECT_EQ(read_error(bad_crc), "IO error: corrupt gzip stream does not have a matching checksum");
    Bytes cut = compress(plain, false);
    cut.resize(4);
    EXPECT_EQ(read_error(cut), "IO error: failed to fill whole buffer");
    Bytes bad_header = gz;
    bad_header[2] = 0x07;  // not deflate
    EXPECT_EQ(read_error(bad_header), "IO error: invalid gzip header");
}

TEST(ReadNbt, ListsAndCompoundsFollowTheReadingRules) {
    // Empty list of an invalid element kind.
    auto empty = nbt::read_nbt_bytes(Bytes{0x09, 0x00, 0x00, 99, 0, 0, 0, 0}, kFile);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, NbtTag(NbtList{}));

    // Wrapped elements are unwrapped with dynamic lists only; a named single entry stays.
    const Bytes wrapped{0x09, 0x00, 0x00, 0x0A, 0, 0, 0, 2,
                        0x03, 0x00, 0x00, 0, 0, 0, 1, 0x00,
                        0x08, 0x00, 0x00, 0x00, 0x01, 'x', 0x00};
    EXPECT_EQ(*nbt::read_nbt_bytes(wrapped, kFile), NbtTag(NbtList{nbt::int_tag(1), NbtTag("x")}));
    EXPECT_EQ(*nbt::read_nbt_bytes(wrapped, {false, false}),
              NbtTag(NbtList{NbtCompound{{"", nbt::int_tag(1)}}, NbtCompound{{"", NbtTag("x")}}}));
    const Bytes named{0x09, 0x00, 0x00, 0x0A, 0, 0, 0, 1, 0x01, 0x00, 0x01, 'a', 0x07, 0x00};
    EXPECT_EQ(*nbt::read_nbt_bytes(named, kFile), NbtTag(NbtList{NbtCompound{{"a", nbt::byte_tag(7)}}}));

    // A repeated name keeps its first place and takes the later value.
    const Bytes repeated{0x0A, 0x00, 0x00, 0x01, 0x00, 0x01, 'a', 0x01, 0x01, 0x00, 0x01, 'b', 0x02,
                         0x01, 0x00, 0x01, 'a', 0x03, 0x00};
    auto r = nbt::read_nbt_bytes(repeated, kFile);
    ASSERT_TRUE(r);
    const auto& c = r->get<NbtCompound>();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c.entries()[0].first, "a");
    EXPECT_EQ(c.entries()[0].second, nbt::byte_tag(3));

    // Bytes after the root are ignored.
    auto trailing = nbt::read_nbt_bytes(Bytes{0x01, 0x00, 0x00, 0x05, 0xDE, 0xAD}, kFile);
    ASSERT_TRUE(trailing);
    EXPECT_EQ(*trailing, nbt::byte_tag(5));

    // Modified UTF-8 reads back as UTF-8; plain 4-byte sequences are accepted too.
    const Bytes strings{0x09, 0x00, 0x00, 0x08, 0, 0, 0, 2,
                        0x00, 0x08, 0xC0, 0x80, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80,
                        0x00, 0x04, 0xF0, 0x9F, 0x98, 0x80};
    EXPECT_EQ(*nbt::read_nbt_bytes(strings, kFile),
              NbtTag(NbtList{NbtTag(std::string("\0\xF0\x9F\x98\x80", 5)), NbtTag("\xF0\x9F\x98\x80")}));
}

TEST(ReadNbt, EveryTruncationOrFlippedByteEndsCleanly) {
    NbtCompound root{{"name", NbtTag("value")},
                     {"list", NbtList{nbt::int_tag(1), nbt::int_tag(2)}},
                     {"arr", nbt::LongArray{1, 2, 3}},
                     {"nested", NbtCompound{{"ba", nbt::ByteArray{1, 2}}, {"f", nbt::float_tag(1.5f)}}}};
    Bytes plain;
    ASSERT_TRUE(nbt::write_nbt(plain, root, kFile));
    for (std::size_t n = 0; n < plain.size(); ++n) {
        Bytes cut(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(read_error(cut), "IO error: failed to fill whole buffer") << n;
    }
    // Corrupted bytes (in the plain and the compressed form) give a value or an error, never a crash.
    const Bytes gz = compress(plain, true);
    for (const Bytes* base : std::array<const Bytes*, 2>{&plain, &gz}) {
        for (std::size_t i = 0; i < base->size(); ++i) {
            for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
                Bytes b = *base;
                b[i] ^= flip;
                (void)nbt::read_nbt_bytes(b, kFile);
            }
        }
    }
}

TEST(ReadNbt, RefusesNestingBeyondTheDepthLimit) {
    Bytes deep{0x09, 0x00, 0x00};
    for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {0x09, 0, 0, 0, 1});
    EXPECT_EQ(read_error(deep), "Custom error: NBT nested deeper than 512 levels");
}

TEST(ReadNbt, BoundsTheTotalWorkOfOneRead) {
    // A root compound holding "l": a list of three lists of three Ints: 1 + 1 + 3 + 9 tags.
    Bytes nested{0x0A, 0x00, 0x00, 0x09, 0x00, 0x01, 'l', 0x09, 0, 0, 0, 3};
    for (int i = 0; i < 3; ++i) {
        nested.insert(nested.end(), {0x03, 0, 0, 0, 3});
        for (int j = 0; j < 3; ++j) nested.insert(nested.end(), {0, 0, 0, static_cast<std::uint8_t>(j)});
    }
    nested.push_back(0x00);
    const Bytes byte_array{0x0A, 0x00, 0x00, 0x07, 0x00, 0x01, 'a', 0, 0, 0, 100, 0x00};
    Bytes empty_root_then_zeros{0x0A, 0x00, 0x00, 0x00};
    empty_root_then_zeros.resize(4096, 0x00);
    // A list of a thousand byte arrays of one byte each.
    Bytes list_of_small_arrays{0x09, 0x00, 0x00, 0x07, 0x00, 0x00, 0x03, 0xE8};
    for (int i = 0; i < 1000; ++i) list_of_small_arrays.insert(list_of_small_arrays.end(), {0, 0, 0, 1, 7});
    // A compound of a hundred Bytes named with 1000 bytes each: about 120 KB in memory, its names
    // (100 KB) counted once (the name index holds positions, not names).
    NbtCompound long_names;
    for (int i = 0; i < 100; ++i) long_names.insert(fmt::format("{:04}", i) + std::string(996, 'n'), nbt::byte_tag(1));
    Bytes long_names_bytes;
    EXPECT_TRUE(nbt::write_nbt(long_names_bytes, NbtTag(long_names), kFile));
    const std::string tags_error = "Custom error: NBT data holds more than 13 tags, the reader's limit";
    struct Case {
        const char* what;
        Bytes bytes;
        nbt::ReadLimits limits;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"tags at the limit", nested, {14, 1000}, "(read)"},
        {"one tag too many", nested, {13, 1000}, tags_error},
        {"a list announcing more elements than the limit leaves", nested, {5, 1000},
         "Custom error: NBT data holds more than 5 tags, the reader's limit"},
        {"an array longer than the bytes left fails before it is read", byte_array, {100, 50},
         "Custom error: NBT data is longer than 50 bytes, the reader's limit"},
        {"bytes at the limit", Bytes{0x0A, 0x00, 0x00, 0x00}, {1, 4}, "(read)"},
        {"zeros inflated after the root count too", compress(empty_root_then_zeros, false), {10, 1000},
         "Custom error: NBT data is longer than 1000 bytes, the reader's limit"},
        // Memory, each block as the allocator holds it (its bytes and an 8-byte header, rounded up
        // to 16, at least 32): the root tag (40 bytes), the reader's lists of gathered entries by
        // depth (room for 8 of 24 bytes: 208), the buffer the name is read into (32), the empty
        // array (no block), the compound's entries as they are gathered (room for 4 of 72 bytes:
        // 304) and as the compound holds them (one entry: 80).
        {"memory at the limit", Bytes{0x0A, 0x00, 0x00, 0x07, 0x00, 0x01, 'a', 0, 0, 0, 0, 0x00}, {100, 1000, 664}, "(read)"},
        {"memory one byte past the limit", Bytes{0x0A, 0x00, 0x00, 0x07, 0x00, 0x01, 'a', 0, 0, 0, 0, 0x00}, {100, 1000, 663},
         "Custom error: NBT data needs more than 663 bytes of memory, the reader's limit"},
        {"an array whose memory passes the limit fails before it is read", byte_array, {100, 1000, 40 + 208 + 32 + 112 - 1},
         "Custom error: NBT data needs more than 391 bytes of memory, the reader's limit"},
        {"a thousand one-byte arrays: 5 bytes each on the wire, 72 in memory", list_of_small_arrays, {2000, 10000, 70000},
         "Custom error: NBT data needs more than 70000 bytes of memory, the reader's limit"},
        {"the same within the memory limit", list_of_small_arrays, {2000, 10000, 75000}, "(read)"},
        {"a large compound's names count once", long_names_bytes, {200, 200000, 125000}, "(read)"},
        {"but they count", long_names_bytes, {200, 200000, 100000},
         "Custom error: NBT data needs more than 100000 bytes of memory, the reader's limit"},
    };
    for (const auto& c : cases) {
        auto r = nbt::read_nbt_bytes(c.bytes, kFile, c.limits);
        EXPECT_EQ(r ? std::string("(read)") : r.error().message(), c.message) << c.what;
    }
}

// What the reader counts against its memory limit bounds what the allocator holds for it at every
// moment (each block with its header and rounding), so a read stopped by the limit has held no more
// than the limit. In lists of compounds of 17, 33 or 65 entries a compound grown entry by entry
// would hold the most room beyond its entries (room for 32, 64 or 128), beside a name index that
// has just begun or doubled. In lists of lists of a thousand one-element arrays every array is a
// block of the allocator's least size, 32 bytes for its 1, 4 or 8. In lists of arrays that the
// allocator maps by itself, each takes whole pages that hold its chunk and 8 bytes more: a page
// beyond its bytes and 16 for one of 135,152 bytes, and a page beyond its chunk for one of 131,049,
// whose chunk reaches 128 KiB though its bytes do not.
TEST(ReadNbt, HoldsNoMoreThanItsMemoryLimit) {
    constexpr std::uint64_t kLimit = 1 << 20;
    constexpr std::uint64_t kMappedLimit = 16 << 20;  // enough arrays for their pages to tell
    const auto compounds = [](int entries) {
        NbtCompound compound;
        for (int i = 0; i < entries; ++i) compound.insert(std::to_string(i), nbt::byte_tag(1));
        return NbtList(2000, NbtTag(compound));
    };
    const auto arrays = [](NbtTag array) { return NbtList(40, NbtTag(NbtList(1000, array))); };
    const auto mapped = [](std::size_t bytes) { return NbtList(kMappedLimit / bytes + 1, NbtTag(nbt::ByteArray(bytes, 1))); };
    struct Case {
        const char* what;
        NbtList list;
        std::size_t mapped_array = 0;  // the bytes of arrays the allocator is to map, under a larger limit
    };
    const Case cases[] = {
        {"compounds of 17 entries", compounds(17)},
        {"compounds of 33 entries", compounds(33)},
        {"compounds of 65 entries", compounds(65)},
        {"one-byte arrays", arrays(NbtTag(nbt::ByteArray{1}))},
        {"one-int arrays", arrays(NbtTag(nbt::IntArray{1}))},
        {"one-long arrays", arrays(NbtTag(nbt::LongArray{1}))},
        {"arrays of 131,049 bytes", mapped(131049), 131049},
        {"arrays of 135,152 bytes", mapped(135152), 135152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes;
        ASSERT_TRUE(nbt::write_nbt(bytes, NbtTag(NbtCompound{{"l", nbt::list_tag(c.list)}}), kFile));
        const auto limit = c.mapped_array != 0 ? kMappedLimit : kLimit;
        std::optional<tarn::testing::MappedBlocks> mapping;
        if (c.mapped_array != 0) mapping.emplace(c.mapped_array);
        const auto held = tarn::testing::block_peak_while([&] {
            auto r = nbt::read_nbt_bytes(bytes, kFile, {std::uint64_t{1} << 24, std::uint64_t{1} << 30, limit});
            EXPECT_EQ(r ? std::string("(read)") : r.error().message(),
                      fmt::format("Custom error: NBT data needs more than {} bytes of memory, the reader's limit", limit));
        });
        EXPECT_LE(held, static_cast<std::int64_t>(limit + 4096));  // and the error's text
    }
}

// One array or list may take what the memory limit leaves: it is held once, never beside a smaller
// room it moves from as it grows. Each here takes 90 % of a 4 MiB limit.
TEST(ReadNbt, OneArrayMayTakeWhatTheLimitLeaves) {
    constexpr std::uint64_t kLimit = 4 << 20;
    constexpr std::size_t kBytes = kLimit * 9 / 10;
    const std::pair<const char*, NbtTag> cases[] = {
        {"bytes", NbtTag(nbt::ByteArray(kBytes, 7))},
        {"ints", NbtTag(nbt::IntArray(kBytes / 4, -7))},
        {"longs", NbtTag(nbt::LongArray(kBytes / 8, 1LL << 40))},
        {"a list of bytes", NbtTag(NbtList(kBytes / sizeof(NbtTag), nbt::byte_tag(7)))},
    };
    for (const auto& [what, value] : cases) {
        SCOPED_TRACE(what);
        const NbtTag root(NbtCompound{{"a", value}});
        Bytes bytes;
        ASSERT_TRUE(nbt::write_nbt(bytes, root, kFile));
        const auto held = tarn::testing::block_peak_while([&] {
            auto r = nbt::read_nbt_bytes(bytes, kFile, {std::uint64_t{1} << 24, std::uint64_t{1} << 30, kLimit});
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(*r, root);
        });
        EXPECT_LE(held, static_cast<std::int64_t>(kLimit));
    }
}

// The growth of the process's peak resident memory while `f` runs (its peak is reset first where
// the system allows).
std::int64_t peak_resident_growth(const std::function<void()>& f) {
    const auto peak = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::int64_t{std::stoll(line.substr(6))} << 10;
        return std::int64_t{0};
    };
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto before = peak();
    f();
    return peak() - before;
}

// A short input announcing a large array or list costs little memory: its room is reserved whole,
// but the room's pages are written only as the elements arrive. Each input announces 128 MiB and
// carries a few bytes of it.
TEST(ReadNbt, AShortInputAnnouncingALargeArrayTouchesLittleOfIt) {
    constexpr std::uint32_t kBytes = 128 << 20;
    const auto announcing = [](std::uint8_t id, std::uint32_t count, std::initializer_list<std::uint8_t> element_id) {
        Bytes bytes{id, 0x00, 0x00};
        bytes.insert(bytes.end(), element_id);
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(count >> shift));
        bytes.insert(bytes.end(), 64, 0x01);
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"bytes", announcing(7, kBytes, {})},
        {"ints", announcing(11, kBytes / 4, {})},
        {"longs", announcing(12, kBytes / 8, {})},
        {"a list of bytes", announcing(9, kBytes / sizeof(NbtTag), {1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto growth = peak_resident_growth([&] {
            auto r = nbt::read_nbt_bytes(c.bytes, kFile, {std::uint64_t{1} << 24, std::uint64_t{1} << 30, std::uint64_t{1} << 30});
            EXPECT_EQ(r ? std::string("(read)") : r.error().message(), "IO error: failed to fill whole buffer");
        });
        // A sanitizer marks the freed room in its shadow, an eighth of the room's size.
        EXPECT_LT(growth, std::int64_t{kBytes} / 4);
    }
}

// A file cannot aim its names at a compound's name index: 8,000 names built to share a slot under
// std::hash (their hashes agree in the low 32 bits) read, and copy as a block entity's data is at
// a join, within a few times the time of 8,000 random names of the same length. Under that fixed
// hash they fill one cluster, and each insertion probes past every name before it.
TEST(ReadNbt, NamesAimedAtTheIndexTakeNoLongerThanRandomOnes) {
    static constexpr std::size_t kNames = 8000;
    const auto file = [](bool aimed) {
        const auto names = tarn::testing::aimed_names(kNames, 16, 0xFFFFFFFF, aimed);
        EXPECT_EQ(names.size(), kNames);
        Bytes bytes{0x0A, 0x00, 0x00};
        for (const auto& name : names) {
            bytes.insert(bytes.end(), {0x01, 0x00, static_cast<std::uint8_t>(name.size())});
            bytes.insert(bytes.end(), name.begin(), name.end());
            bytes.push_back(1);
        }
        bytes.push_back(0x00);
        return bytes;
    };
    const auto seconds = [](const Bytes& bytes) {
        return tarn::testing::fastest_run(3, [&] {
            auto root = nbt::read_nbt_bytes(bytes, kFile);
            ASSERT_TRUE(root) << root.error().message();
            NbtTag copy = *root;
            EXPECT_EQ(copy.get<NbtCompound>().size(), kNames);
        });
    };
    const double random = seconds(file(false));
    const double aimed = seconds(file(true));
    EXPECT_LT(aimed, 4 * random + 0.01) << "random names: " << random << " s";
}

TEST(ReadNbt, AZlibBombOfEmptyCompoundsFailsFast) {
    // A 2^31 - 1 element list of empty compounds, followed by 64 MiB of zeros (every zero an
    // empty compound): about 64 KB compressed.
    Bytes plain{0x09, 0x00, 0x00, 0x0A, 0x7F, 0xFF, 0xFF, 0xFF};
    plain.resize(plain.size() + (std::size_t{64} << 20), 0x00);
    Bytes bomb = compress(plain, false);
    EXPECT_LT(bomb.size(), std::size_t{128} << 10);
    // The control: inflating the whole bomb. The list's count alone is past the limit, so the
    // reader stops at once (a millisecond or so, against a control of about 150 ms); reading
    // the compounds up to the limit would inflate a quarter of the bomb and build 16 million
    // tags, many controls' worth of work.
    Bytes inflated(plain.size());
    uLongf size = static_cast<uLongf>(inflated.size());
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(uncompress(inflated.data(), &size, bomb.data(), static_cast<uLong>(bomb.size())), Z_OK);
    const auto control = std::chrono::steady_clock::now() - start;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_error(bomb), "Custom error: NBT data holds more than 16777216 tags, the reader's limit");
    const auto took = std::chrono::steady_clock::now() - start;
    RecordProperty("control_us", static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(control).count()));
    RecordProperty("read_us", static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    EXPECT_LT(took, control);
}

TEST(ReadNbtFile, ReadsStreamsAndPaths) {
    Bytes plain{0x0A, 0x00, 0x00, 0x03, 0x00, 0x01, 'n', 0, 0, 0, 42, 0x00};
    Bytes gz = compress(plain, true);
    std::istringstream in(std::string(gz.begin(), gz.end()));
    auto r = nbt::read_nbt_file(in, kFile);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, NbtTag(NbtCompound{{"n", nbt::int_tag(42)}}));

    auto path = std::filesystem::temp_directory_path() / ("nbt_reader_test_" + std::to_string(::getpid()) + ".nbt");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(gz.data()), static_cast<std::streamsize>(gz.size()));
    }
    auto from_path = nbt::read_nbt_file(path, kFile);
    std::filesystem::remove(path);
    ASSERT_TRUE(from_path);
    EXPECT_EQ(*from_path, *r);

    auto missing = nbt::read_nbt_file(path, kFile);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "IO error: No such file or directory (os error 2)");
}

}  // namespace
