/*
 * Tests how schematic roots are read: read_schematic either picks the version-3 form, found under
 * "Schematic", or the version-2 form built from root keys, or fails with one fixed message
 * whatever the cause. It also tests what schematic_blocks hands the loader, the var-int decoder
 * behind block and biome data, and the reading and finding of block-entity lists. Each case starts
 * from a minimal valid compound built by v2_keys or v3_schematic. The with helper then edits a
 * copy of it. outcome and read_entities_error reduce each result to one string, so the tables
 * compare plain text.
 */
#include "tarn_structures/schematic.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nbt/reader.hpp"
#include "nbt/writer.hpp"
#include "tarn_binutils/testing/aimed_names.hpp"
#include "tarn_binutils/testing/timing.hpp"

namespace tarn::structures {
namespace {

using nbt::NbtCompound;
using nbt::NbtList;
using nbt::NbtTag;

// The only text a failed choice between the two forms yields, so a case cannot tell which form,
// key or value failed.
const std::string kNoVariant = "Custom error: data did not match any variant of untagged enum SchematicFile";

// Wraps raw bytes as a ByteArray tag; used for block and biome data, and for texts given as bytes
// to check that they are decoded as UTF-8.
NbtTag bytes(std::vector<std::uint8_t> b) { return NbtTag(nbt::ByteArray(std::move(b))); }

// Minimal valid version-2 root: 2 x 1 x 1 = 2 blocks, a two-entry palette, and BlockData of one
// single-byte var-int per block (0 and 1).
NbtCompound v2_keys() {
    return NbtCompound{{"Version", nbt::int_tag(2)},
                       {"Width", nbt::short_tag(2)},
                       {"Height", nbt::short_tag(1)},
                       {"Length", nbt::short_tag(1)},
                       {"Palette", NbtTag(NbtCompound{{"minecraft:air", nbt::int_tag(0)}, {"minecraft:stone", nbt::int_tag(1)}})},
                       {"BlockData", bytes({0, 1})}};
}

// Minimal valid version-3 body: 1 x 1 x 3 = 3 blocks, one palette entry and three zero bytes of
// data; it reads only when wrapped by v3_root.
NbtCompound v3_schematic() {
    return NbtCompound{{"Version", nbt::int_tag(3)},
                       {"DataVersion", nbt::int_tag(3700)},
                       {"Width", nbt::short_tag(1)},
                       {"Height", nbt::short_tag(1)},
                       {"Length", nbt::short_tag(3)},
                       {"Blocks", NbtTag(NbtCompound{{"Palette", NbtTag(NbtCompound{{"minecraft:dirt", nbt::int_tag(0)}})},
                                                     {"Data", bytes({0, 0, 0})}})}};
}

// Version 3 keeps everything under a root key "Schematic"; without this wrapper the body is judged
// as version 2 keys.
NbtTag v3_root(NbtCompound schematic) { return NbtTag(NbtCompound{{"Schematic", NbtTag(std::move(schematic))}}); }

// Takes the compound by value, so each case edits its own copy and the base builders stay
// unchanged.
template <class F>
NbtCompound with(NbtCompound c, F&& change) {
    change(c);
    return c;
}

// Collapses a read into "v3", "v2" or the error text, so every case row compares one string.
std::string outcome(NbtTag root) {
    auto r = read_schematic(std::move(root));
    if (!r) return r.error().message();
    // Any alternative other than SchematicV3Wrapper is reported as "v2".
    return std::holds_alternative<SchematicV3Wrapper>(*r) ? "v3" : "v2";
}

TEST(ReadSchematic, ChoosesTheFormOrFailsWithOneText) {
    struct Case {
        const char* what;
        NbtTag root;
        std::string expected;
    };
    // Traces for the data cases: with 2 blocks, bytes {0, 1, 0x80} give two values and the cut
    // 0x80 is never decoded, but {0x80} alone cuts the first value. A List holding 256 fails even
    // after two good values, because the list's element kind is checked across all its elements. A
    // cut BiomeData fails because biome data is checked whole.
    const std::vector<Case> cases = {
        {"version 3", v3_root(v3_schematic()), "v3"},
        {"version 2", NbtTag(v2_keys()), "v2"},
        {"version 3 beside version 2 keys", NbtTag(with(v2_keys(), [](auto& c) { c.insert("Schematic", NbtTag(v3_schematic())); })), "v3"},
        {"a bad Schematic falls back to good version 2 keys",
         NbtTag(with(v2_keys(), [](auto& c) { c.insert("Schematic", nbt::int_tag(1)); })), "v2"},
        {"empty root", NbtTag(NbtCompound{}), kNoVariant},
        {"root not a compound", nbt::int_tag(3), kNoVariant},
        {"version 3 without DataVersion", v3_root(with(v3_schematic(), [](auto& c) { c.erase("DataVersion"); })), kNoVariant},
        {"version 3 without Blocks", v3_root(with(v3_schematic(), [](auto& c) { c.erase("Blocks"); })), kNoVariant},
        {"Biomes without Data",
         v3_root(with(v3_schematic(), [](auto& c) { c.insert("Biomes", NbtTag(NbtCompound{{"Palette", NbtTag(NbtCompound{})}})); })),
         kNoVariant},
        {"Width as Short -1", NbtTag(with(v2_keys(), [](auto& c) { c.insert("Width", nbt::short_tag(-1)); })), kNoVariant},
        {"Width as Int 300", NbtTag(with(v2_keys(), [](auto& c) { c.insert("Width", nbt::int_tag(300)); })), "v2"},
        {"Width as Long 65536", NbtTag(with(v2_keys(), [](auto& c) { c.insert("Width", nbt::long_tag(65536)); })), kNoVariant},
        {"Width as Float", NbtTag(with(v2_keys(), [](auto& c) { c.insert("Width", nbt::float_tag(2)); })), kNoVariant},
        {"Version as a Long beyond 32 bits", NbtTag(with(v2_keys(), [](auto& c) { c.insert("Version", nbt::long_tag(1LL << 40)); })),
         kNoVariant},
        {"version 2 without Palette", NbtTag(with(v2_keys(), [](auto& c) { c.erase("Palette"); })), kNoVariant},
        {"version 2 without BlockData", NbtTag(with(v2_keys(), [](auto& c) { c.erase("BlockData"); })), kNoVariant},
        {"palette value a String",
         NbtTag(with(v2_keys(), [](auto& c) { c.insert("Palette", NbtTag(NbtCompound{{"minecraft:air", NbtTag("0")}})); })),
         kNoVariant},
        {"BlockData as IntArray", NbtTag(with(v2_keys(), [](auto& c) { c.insert("BlockData", NbtTag(nbt::IntArray{1, 2})); })), "v2"},
        {"BlockData as a List holding Byte -1",
         NbtTag(with(v2_keys(), [](auto& c) { c.insert("BlockData", NbtTag(NbtList{nbt::byte_tag(-1)})); })), kNoVariant},
        {"BlockData cut inside a value", NbtTag(with(v2_keys(), [](auto& c) { c.insert("BlockData", bytes({0x80})); })), kNoVariant},
        {"BlockData cut inside a value after one per block (a surplus is not decoded)",
         NbtTag(with(v2_keys(), [](auto& c) { c.insert("BlockData", bytes({0, 1, 0x80})); })), "v2"},
        {"Blocks Data with a bad fifth byte after one per block",
         v3_root(with(v3_schematic(), [](auto& c) {
             // Reaches into the copied Blocks compound to replace its Data; `template` is needed
             // because c has a dependent type inside the generic lambda.
             c.find("Blocks")->template get<NbtCompound>().insert("Data", bytes({0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80}));
         })),
         "v3"},
        {"BlockData a List holding 256 after one per block: the kind is checked whole",
         NbtTag(with(v2_keys(), [](auto& c) { c.insert("BlockData", NbtTag(NbtList{nbt::int_tag(0), nbt::int_tag(1), nbt::int_tag(256)})); })),
         kNoVariant},
        {"BiomeData cut inside a value (biome data is checked whole)",
         NbtTag(with(v2_keys(), [](auto& c) { c.insert("BiomeData", bytes({0, 0, 0x80})); })), kNoVariant},
        {"BiomeData as a LongArray", NbtTag(with(v2_keys(), [](auto& c) { c.insert("BiomeData", NbtTag(nbt::LongArray{1, 2})); })), "v2"},
        {"Offset as IntArray", NbtTag(with(v2_keys(), [](auto& c) { c.insert("Offset", NbtTag(nbt::IntArray{1, 2, 3})); })), "v2"},
        {"Offset as ByteArray", NbtTag(with(v2_keys(), [](auto& c) { c.insert("Offset", bytes({1, 2, 3})); })), kNoVariant},
        {"Offset of two numbers", NbtTag(with(v2_keys(), [](auto& c) { c.insert("Offset", NbtTag(nbt::IntArray{1, 2})); })), kNoVariant},
        {"Metadata Date a String",
         NbtTag(with(v2_keys(), [](auto& c) { c.insert("Metadata", NbtTag(NbtCompound{{"Date", NbtTag("today")}})); })), kNoVariant},
        {"Metadata Name as UTF-8 bytes",
         NbtTag(with(v2_keys(), [](auto& c) { c.insert("Metadata", NbtTag(NbtCompound{{"Name", bytes({'h', 'i'})}})); })), "v2"},
        {"Metadata Name as bytes that are not UTF-8",
         NbtTag(with(v2_keys(), [](auto& c) { c.insert("Metadata", NbtTag(NbtCompound{{"Name", bytes({0xFF})}})); })), kNoVariant},
        {"Metadata texts as long as an identifier may be", NbtTag(with(v2_keys(), [](auto& c) {
             // Boundary case: exactly kMaxIdentifierBytes is accepted as a String, as a ByteArray
             // and as a list element; the next three cases go one byte over.
             c.insert("Metadata", NbtTag(NbtCompound{{"Name", NbtTag(std::string(kMaxIdentifierBytes, 'n'))},
                                                     {"Author", bytes(std::vector<std::uint8_t>(kMaxIdentifierBytes, 'a'))},
                                                     {"RequiredMods", NbtTag(NbtList{NbtTag(std::string(kMaxIdentifierBytes, 'm'))})}}));
         })),
         "v2"},
        {"Metadata Name longer than any identifier", NbtTag(with(v2_keys(), [](auto& c) {
             // One byte over the limit, given as a byte array, so the length is checked on bytes
             // as well as on Strings.
             c.insert("Metadata", NbtTag(NbtCompound{{"Name", bytes(std::vector<std::uint8_t>(kMaxIdentifierBytes + 1, 'n'))}}));
         })),
         kNoVariant},
        {"Metadata Author longer than any identifier", NbtTag(with(v2_keys(), [](auto& c) {
             c.insert("Metadata", NbtTag(NbtCompound{{"Author", NbtTag(std::string(kMaxIdentifierBytes + 1, 'a'))}}));
         })),
         kNoVariant},
        {"a required mod longer than any identifier", NbtTag(with(v2_keys(), [](auto& c) {
             // The first mod "a" is fine and only the second is too long, so every element of
             // RequiredMods is checked.
             c.insert("Metadata", NbtTag(NbtCompound{{"RequiredMods", NbtTag(NbtList{NbtTag("a"), NbtTag(std::string(kMaxIdentifierBytes + 1, 'm'))})}}));
         })),
         kNoVariant},
        {"a version-3 Schematic failing after its palette was read leaves version 2 keys whole",
         NbtTag(with(v2_keys(), [](auto& c) { c.insert("Schematic", NbtTag(with(v3_schematic(), [](auto& s) { s.erase("DataVersion"); }))); })),
         "v2"},
        {"Entities a Compound", NbtTag(with(v2_keys(), [](auto& c) { c.insert("Entities", NbtTag(NbtCompound{})); })), kNoVariant},
        {"BiomePalette an Int", NbtTag(with(v2_keys(), [](auto& c) { c.insert("BiomePalette", nbt::int_tag(1)); })), kNoVariant},
        {"unknown keys at any level are passed over",
         v3_root(with(v3_schematic(), [](auto& c) {
             // An unknown key at the schematic level and one inside Blocks, both of types no known
             // key has.
             c.insert("Whatever", nbt::float_tag(1));
             c.find("Blocks")->template get<NbtCompound>().insert("Extra", NbtTag("x"));
         })),
         "v3"},
        {"Width is case-sensitive", NbtTag(with(v2_keys(), [](auto& c) {
             // The correct-case key is removed first, so only the lower-case "width" remains and
             // the required Width is missing.
             c.erase("Width");
             c.insert("width", nbt::int_tag(2));
         })),
         kNoVariant},
    };
    // The case description is streamed into the failure, so a failing row names itself.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.root), c.expected) << c.what;
}

// schematic_blocks gives the same fields for both forms: dimensions, palette, decoded data,
// palette_max and an optional data version.
TEST(ReadSchematic, GivesTheLoaderWhatItBuildsFrom) {
    // PaletteMax is taken as given, even with a palette of only 2 entries.
    auto v2 = read_schematic(NbtTag(with(v2_keys(), [](auto& c) { c.insert("PaletteMax", nbt::int_tag(2000000000)); })));
    ASSERT_TRUE(v2);
    SchematicBlocks b = schematic_blocks(*v2);
    EXPECT_EQ(b.width, 2);
    EXPECT_EQ(b.palette_max, 2000000000);
    // Version 2 has no DataVersion key, so the field is empty rather than zero.
    EXPECT_EQ(b.data_version, std::nullopt);
    EXPECT_EQ(*b.data, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(*b.palette, (PaletteMap{{"minecraft:air", 0}, {"minecraft:stone", 1}}));

    auto v2_plain = read_schematic(NbtTag(v2_keys()));
    ASSERT_TRUE(v2_plain);
    // Without a PaletteMax key, palette_max is 0 rather than the palette's size.
    EXPECT_EQ(schematic_blocks(*v2_plain).palette_max, 0);

    auto v3 = read_schematic(v3_root(v3_schematic()));
    ASSERT_TRUE(v3);
    b = schematic_blocks(*v3);
    EXPECT_EQ(b.length, 3);
    EXPECT_EQ(b.data_version, 3700);
    // Three values, one per block for 1 x 1 x 3.
    EXPECT_EQ(b.data->size(), 3u);
}

// A file cannot aim its palette keys at the tables reading builds: 8,000 keys whose whole
// std::hash is equal read (into the palette compound, then the palette) within a few times the
// time of 8,000 random keys of the same length.
TEST(ReadSchematic, PaletteKeysAimedAtAHashReadAsFastAsRandomOnes) {
    // Builds a version-2 file whose palette holds 8,000 keys of 16 bytes, aimed or random, and
    // returns the time of the fastest of three reads. Each read covers both NBT parsing and
    // read_schematic.
    const auto seconds = [](bool aimed) {
        NbtCompound palette;
        for (auto& key : tarn::testing::aimed_names(8000, 16, ~std::uint64_t{0}, aimed)) palette.insert(std::move(key), nbt::int_tag(0));
        // insert would merge duplicate names, so this count confirms 8,000 distinct keys.
        EXPECT_EQ(palette.size(), 8000u);
        NbtCompound keys = v2_keys();
        keys.insert("Palette", NbtTag(std::move(palette)));
        std::vector<std::uint8_t> file;
        // Writing happens outside the timed runs, so only reading is measured.
        EXPECT_TRUE(nbt::write_nbt(file, NbtTag(std::move(keys)), nbt::NbtOptions{}));
        return tarn::testing::fastest_run(3, [&] {
            auto root = nbt::read_nbt_bytes(file, nbt::NbtOptions{});
            ASSERT_TRUE(root);
            auto schematic = read_schematic(std::move(*root));
            ASSERT_TRUE(schematic);
            // The palette keeps all 8,000 keys, so no key was dropped to save time.
            EXPECT_EQ(schematic_blocks(*schematic).palette->size(), 8000u);
        });
    };
    const double random = seconds(false);
    const double aimed = seconds(true);
    // The bound is 4 times the random time plus 10 ms of slack. For random = 0.002 s, aimed must
    // stay under 0.018 s; the added slack keeps very short runs from failing on noise.
    EXPECT_LT(aimed, 4 * random + 0.01) << "random keys: " << random << " s";
}

TEST(ReadSchematic, DecodesOneValuePerBlockAndKeepsNoUnusedBulk) {
    // 2 x 1 x 1 blocks with ten values of block data, a thousand entities and biome values: the
    // data keeps two values; entities and biomes are counted, not kept.
    std::vector<std::uint8_t> data(10, 1);
    // Captures by reference because the block data vector lives outside the lambda.
    auto root = with(v2_keys(), [&](auto& c) {
        c.insert("BlockData", bytes(data));
        // A LongArray of 1000 values stands for 1000 entities; only their count is expected back.
        c.insert("Entities", NbtTag(nbt::LongArray(1000, 7)));
        c.insert("BiomeData", bytes(std::vector<std::uint8_t>(1000, 0)));
    });
    // Copies root into a fresh tag; root is not used again.
    auto v2 = read_schematic(NbtTag(root));
    ASSERT_TRUE(v2);
    // Ten bytes of 1 with only 2 blocks: exactly two values are decoded.
    EXPECT_EQ(*schematic_blocks(*v2).data, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(std::get<SchematicV2>(*v2).entity_count, 1000u);
    EXPECT_EQ(std::get<SchematicV2>(*v2).biome_data_count, 1000u);

    auto v3 = read_schematic(v3_root(with(v3_schematic(), [](auto& c) {
        // Version 3 Data given as a List of 9 Bytes for 3 blocks: three values are kept.
        c.find("Blocks")->template get<NbtCompound>().insert("Data", NbtTag(NbtList(9, nbt::byte_tag(0))));
        // An empty biome palette is accepted; the three data bytes are only counted.
        c.insert("Biomes", NbtTag(NbtCompound{{"Palette", NbtTag(NbtCompound{})}, {"Data", bytes({1, 2, 3})}}));
    })));
    ASSERT_TRUE(v3);
    EXPECT_EQ(schematic_blocks(*v3).data->size(), 3u);
    EXPECT_EQ(std::get<SchematicV3Wrapper>(*v3).schematic.biomes->data_count, 3u);
}

// Traces: {0x80, 0x01} is 0 + (1 << 7) = 128. Four 0xFF bytes give 28 one bits, and 0x0F << 28
// fills bits 28 to 31, so the value is 0xFFFFFFFF = -1. 0x08 << 28 = 0x80000000 = INT32_MIN.
// {0x01, 0x80} fails because its second value never ends, and five 0x80 bytes fail because the
// fifth still asks for more.
TEST(DecodeVarIntArray, ReadsSignedValuesOfUpToFiveBytes) {
    struct Case {
        std::vector<std::uint8_t> in;
        std::optional<std::vector<std::int32_t>> out;
    };
    const std::vector<Case> cases = {
        {{}, std::vector<std::int32_t>{}},
        {{0x80, 0x01}, std::vector<std::int32_t>{128}},
        {{0x05, 0x80, 0x01, 0x00}, std::vector<std::int32_t>{5, 128, 0}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, std::vector<std::int32_t>{-1}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, std::vector<std::int32_t>{-1}},  // bits past 32 are dropped
        {{0x80, 0x80, 0x80, 0x80, 0x08}, std::vector<std::int32_t>{INT32_MIN}},
        {{0x01, 0x80}, std::nullopt},
        {{0x80, 0x80, 0x80, 0x80, 0x80}, std::nullopt},
    };
    // Called without a limit, so every byte must belong to a complete value.
    for (const auto& c : cases) EXPECT_EQ(decode_var_int_array(c.in.data(), c.in.size()), c.out);
}

// With a limit, decoding stops once that many values are read, and the bytes after them are never
// examined. Fewer values than asked for is not an error ({0x05} with 3 gives {5}), but a value cut
// before the limit is.
TEST(DecodeVarIntArray, StopsAfterTheValuesAskedFor) {
    struct Case {
        std::vector<std::uint8_t> in;
        std::uint64_t max_values;
        std::optional<std::vector<std::int32_t>> out;
    };
    const std::vector<Case> cases = {
        {{0x05, 0x80, 0x01, 0x00}, 2, std::vector<std::int32_t>{5, 128}},
        {{0x05, 0x80}, 1, std::vector<std::int32_t>{5}},                          // the cut value is not read
        {{0x05, 0x80, 0x80, 0x80, 0x80, 0x80}, 1, std::vector<std::int32_t>{5}},  // nor a bad fifth byte
        {{0x05, 0x80}, 2, std::nullopt},
        {{0x05}, 3, std::vector<std::int32_t>{5}},
        {{0x05}, 0, std::vector<std::int32_t>{}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_var_int_array(c.in.data(), c.in.size(), c.max_values), c.out);
}

// "(read)" marks success, so success and error texts share one string column.
std::string read_entities_error(NbtList elements, bool version3) {
    auto r = read_schematic_block_entities(std::move(elements), version3);
    return r ? "(read)" : r.error().message();
}

// Wraps a block-entity compound as a list element.
NbtTag entity(NbtCompound c) { return NbtTag(std::move(c)); }

// Each bad element sits between two good ones. The first bad element alone decides the message,
// and elements after it are not reached.
TEST(ReadSchematicBlockEntities, FailsWithTheFirstBadElement) {
    const NbtTag good = entity({{"Pos", NbtTag(nbt::IntArray{1, 2, 3})}, {"Id", NbtTag("minecraft:sign")}});
    struct Case {
        const char* what;
        NbtTag element;
        std::string message;
    };
    // The texts show how values are quoted. Strings are quoted with their quotes and backslashes
    // escaped, Longs print in full, and a Pos of Byte and Long elements is accepted while Doubles
    // and out-of-range Longs are not.
    const std::vector<Case> cases = {
        {"not a compound", nbt::int_tag(1), "Custom error: Expected schematic compound"},
        {"no Pos", entity({{"Id", NbtTag("a")}}), "Custom error: Missing block entity Pos"},
        {"no Id", entity({{"Pos", NbtTag(nbt::IntArray{1, 2, 3})}}), "Custom error: Missing block entity Id"},
        {"Pos an Int", entity({{"Pos", nbt::int_tag(5)}, {"Id", NbtTag("a")}}),
         "Custom error: invalid type: integer `5`, expected a sequence"},
        {"Pos a Compound", entity({{"Pos", NbtTag(NbtCompound{})}, {"Id", NbtTag("a")}}),
         "Custom error: invalid type: map, expected a sequence"},
        {"Pos of Doubles", entity({{"Pos", NbtTag(NbtList{nbt::double_tag(1), nbt::double_tag(2)})}, {"Id", NbtTag("a")}}),
         "Custom error: invalid type: floating point `1.0`, expected i32"},
        {"Pos of Strings", entity({{"Pos", NbtTag(NbtList{NbtTag("a\"b\\")})}, {"Id", NbtTag("a")}}),
         "Custom error: invalid type: string \"a\\\"b\\\\\", expected i32"},
        {"Pos with a huge Long", entity({{"Pos", NbtTag(nbt::LongArray{1, 5000000000})}, {"Id", NbtTag("a")}}),
         "Custom error: invalid value: integer `5000000000`, expected i32"},
        {"Pos with a negative Long", entity({{"Pos", NbtTag(NbtList{nbt::long_tag(-9223372036854775807LL - 1)})}, {"Id", NbtTag("a")}}),
         "Custom error: invalid value: integer `-9223372036854775808`, expected i32"},
        {"Pos a Byte", entity({{"Pos", nbt::byte_tag(-3)}, {"Id", NbtTag("a")}}),
         "Custom error: invalid type: integer `-3`, expected a sequence"},
        {"Id an Int", entity({{"Pos", NbtTag(nbt::IntArray{})}, {"Id", nbt::int_tag(7)}}),
         "Custom error: invalid type: integer `7`, expected a string"},
        {"Id bytes not UTF-8", entity({{"Pos", NbtTag(nbt::IntArray{})}, {"Id", bytes({0xC3})}}),
         "Custom error: invalid value: byte array, expected a string"},
        {"Id bytes longer than any identifier",
         entity({{"Pos", NbtTag(nbt::IntArray{})}, {"Id", bytes(std::vector<std::uint8_t>(kMaxIdentifierBytes + 1, 'c'))}}),
         fmt::format("Custom error: invalid length {}, expected an identifier of at most {} bytes", kMaxIdentifierBytes + 1,
                     kMaxIdentifierBytes)},
        {"Id text longer than any identifier",
         entity({{"Pos", NbtTag(nbt::IntArray{})}, {"Id", NbtTag(std::string(60000, 'c'))}}),
         fmt::format("Custom error: invalid length 60000, expected an identifier of at most {} bytes", kMaxIdentifierBytes)},
        {"Data not a compound (version 3)", entity({{"Pos", NbtTag(nbt::IntArray{})}, {"Id", NbtTag("a")}, {"Data", NbtTag("x")}}),
         "Custom error: Expected block entity Data compound"},
    };
    for (const auto& c : cases) {
        // Read as version 3, so the Data-compound case applies.
        EXPECT_EQ(read_entities_error(NbtList{good, c.element, good}, true), c.message) << c.what;
    }
    EXPECT_EQ(read_entities_error(NbtList{good, good}, true), "(read)");
    // An Id of exactly kMaxIdentifierBytes is accepted.
    EXPECT_EQ(read_entities_error(NbtList{entity({{"Pos", NbtTag(nbt::IntArray{})}, {"Id", NbtTag(std::string(kMaxIdentifierBytes, 'c'))}})}, true),
              "(read)");
}

// Floats are written in decimal, never with an exponent, with the fewest digits that give the
// same number back, and ".0" when there is no fraction; a Float is widened first.
TEST(ReadSchematicBlockEntities, FloatsInErrorsAreDecimal) {
    struct Case {
        NbtTag value;
        std::string text;
    };
    // Traces: 0.1f widened to double is 0.100000001490116..., and the shortest text that gives
    // that double back is "0.10000000149011612". The float nearest 3e10 is 30000001024.
    const std::vector<Case> cases = {
        {nbt::double_tag(1e20), "100000000000000000000.0"},
        {nbt::double_tag(-1e20), "-100000000000000000000.0"},
        {nbt::double_tag(1.5e300), "15" + std::string(299, '0') + ".0"},
        {nbt::double_tag(1e-7), "0.0000001"},
        {nbt::double_tag(2.5), "2.5"},
        {nbt::double_tag(-0.0), "-0.0"},
        {nbt::double_tag(123456789012.0), "123456789012.0"},
        {nbt::float_tag(0.1f), "0.10000000149011612"},
        {nbt::float_tag(3e10f), "30000001024.0"},
        {nbt::float_tag(16777216.0f), "16777216.0"},
    };
    for (const auto& c : cases) {
        // The same value as a Pos element gives "expected i32".
        EXPECT_EQ(read_entities_error(NbtList{entity({{"Pos", NbtTag(NbtList{c.value})}, {"Id", NbtTag("a")}})}, false),
                  fmt::format("Custom error: invalid type: floating point `{}`, expected i32", c.text))
            << c.text;
        // The same value as Id gives "expected a string", so both paths format floats alike.
        EXPECT_EQ(read_entities_error(NbtList{entity({{"Pos", NbtTag(nbt::IntArray{})}, {"Id", c.value}})}, false),
                  fmt::format("Custom error: invalid type: floating point `{}`, expected a string", c.text))
            << c.text;
    }
}

// Version 3: Id may be UTF-8 bytes, Pos may be a List of mixed integer kinds, and a missing Data
// gives an empty compound.
TEST(ReadSchematicBlockEntities, TakesDataWhereEachFormKeepsIt) {
    auto v3 = read_schematic_block_entities(
        NbtList{entity({{"Pos", NbtTag(nbt::IntArray{1, 2, 3})}, {"Id", bytes({'s', 'k', 'u', 'l', 'l'})}}),
                entity({{"Pos", NbtTag(NbtList{nbt::byte_tag(4), nbt::long_tag(5)})},
                        {"Id", NbtTag("chest")},
                        {"Data", NbtTag(NbtCompound{{"Items", NbtTag(NbtList{})}})}})},
        true);
    ASSERT_TRUE(v3) << v3.error().message();
    ASSERT_EQ(v3->size(), 2u);
    EXPECT_EQ((*v3)[0].pos, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ((*v3)[0].id, "skull");
    EXPECT_EQ((*v3)[0].data, NbtTag(NbtCompound{}));
    EXPECT_EQ((*v3)[1].pos, (std::vector<std::int32_t>{4, 5}));
    EXPECT_EQ((*v3)[1].data, NbtTag(NbtCompound{{"Items", NbtTag(NbtList{})}}));

    // Version 2: the element itself without Pos and Id; each removal moves the last entry into
    // the freed place.
    auto v2 = read_schematic_block_entities(NbtList{entity({{"Pos", NbtTag(nbt::IntArray{1, 2, 3})},
                                                            {"Id", NbtTag("minecraft:sign")},
                                                            {"GlowingText", nbt::byte_tag(1)},
                                                            {"Color", NbtTag("red")}})},
                                            false);
    ASSERT_TRUE(v2);
    // Trace: the entries start as Pos, Id, GlowingText, Color. Removing Pos moves Color to the
    // front, giving Color, Id, GlowingText. Removing Id moves GlowingText into its place, giving
    // Color, GlowingText.
    EXPECT_EQ((*v2)[0].data, NbtTag(NbtCompound{{"Color", NbtTag("red")}, {"GlowingText", nbt::byte_tag(1)}}));
}

TEST(TakeSchematicBlockEntities, FindsTheListOfEachLayout) {
    const NbtList one{entity({{"Pos", NbtTag(nbt::IntArray{0, 0, 0})}, {"Id", NbtTag("a")}})};
    struct Case {
        const char* what;
        NbtTag root;
        std::string outcome;  // "<count> v3|v2" or the error
    };
    // Builds a version-3 root whose Blocks compound gets the given extra entries.
    const auto blocks_with = [&](NbtCompound extra) {
        return v3_root(with(v3_schematic(), [&](auto& c) {
            for (const auto& [key, value] : extra) c.find("Blocks")->template get<NbtCompound>().insert(key, value);
        }));
    };
    const std::vector<Case> cases = {
        {"root not a compound", NbtTag(NbtList{}), "Custom error: Expected schematic compound"},
        {"Schematic not a compound", NbtTag(NbtCompound{{"Schematic", nbt::int_tag(1)}}), "Custom error: Expected schematic compound"},
        {"no Blocks", v3_root(with(v3_schematic(), [](auto& c) { c.erase("Blocks"); })), "Custom error: Missing Blocks compound"},
        {"Blocks not a compound", v3_root(with(v3_schematic(), [](auto& c) { c.insert("Blocks", nbt::int_tag(1)); })),
         "Custom error: Expected schematic compound"},
        {"version 3 without a list", v3_root(v3_schematic()), "0 v3"},
        {"version 3 BlockEntities", blocks_with({{"BlockEntities", NbtTag(one)}}), "1 v3"},
        {"version 2 TileEntities", NbtTag(with(v2_keys(), [&](auto& c) { c.insert("TileEntities", NbtTag(one)); })), "1 v2"},
        {"BlockEntities wins over TileEntities",
         NbtTag(with(v2_keys(), [&](auto& c) {
             c.insert("TileEntities", NbtTag(one));
             c.insert("BlockEntities", NbtTag(NbtList{}));
         })),
         "0 v2"},
        {"a bad BlockEntities is not replaced by a good TileEntities",
         NbtTag(with(v2_keys(), [&](auto& c) {
             c.insert("TileEntities", NbtTag(one));
             c.insert("BlockEntities", NbtTag(NbtCompound{}));
         })),
         "Custom error: Expected BlockEntities list"},
        {"TileEntities an Int", NbtTag(with(v2_keys(), [](auto& c) { c.insert("TileEntities", nbt::int_tag(1)); })),
         "Custom error: Expected BlockEntities list"},
    };
    // Cases are taken by value, so each call works on a root of its own.
    for (auto c : cases) {
        auto r = take_schematic_block_entities(c.root);
        // Formats a success as "<element count> v3|v2" to match the outcome column.
        std::string got = r ? fmt::format("{} {}", r->elements.size(), r->version3 ? "v3" : "v2") : r.error().message();
        EXPECT_EQ(got, c.outcome) << c.what;
    }

    // The root still reads as a schematic once its list is taken.
    NbtTag root = blocks_with({{"BlockEntities", NbtTag(one)}});
    // After its list is taken, the root still reads as a version-3 schematic.
    ASSERT_TRUE(take_schematic_block_entities(root));
    EXPECT_EQ(outcome(std::move(root)), "v3");
}

}  // namespace
}  // namespace tarn::structures
