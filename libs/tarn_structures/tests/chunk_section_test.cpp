/*
 * Tests how a block volume is cut into 16×16×16 chunk sections and how World looks those sections
 * up. build_chunk_sections takes a BlockVolume (size, palette, palette indices and default block)
 * and a section count per axis, and returns one ChunkSection per section. A section becomes a
 * SingleSection when it is uniform, a PalettedSection carrying both aligned and spanning packed
 * data, or a DirectSection of internal ids once more than 256 distinct blocks appear. pack_aligned
 * and pack_spanning are also checked directly against entry-by-entry reads. World::section indexes
 * the flat section list by the three counts, which the tests set by hand.
 */
#include "tarn_structures/chunk_section.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "tarn_structures/world.hpp"

namespace tarn::structures {
namespace {

using block_data::BlockStateInfo;

// The default block for every volume here; its internal id 0 is what blocks outside the data or
// with invalid indices become.
constexpr BlockStateInfo kAir{0, 0x10};

// A palette whose index i names internal id 100 + i.
std::vector<BlockStateInfo> palette_of(int n) {
    std::vector<BlockStateInfo> palette;
    // Ids start at 100 so none collides with air's id 0: for n = 3 the ids are 100, 101, 102.
    for (int i = 0; i < n; ++i) palette.push_back({static_cast<std::uint16_t>(100 + i), 0});
    return palette;
}

// A default World has no sections, so every lookup misses and column queries come back empty
// rather than failing.
TEST(WorldTest, EmptyWorldHasNoColumns) {
    World world;
    EXPECT_FALSE(world.has_column(0, 0));
    EXPECT_EQ(world.section(0, 0, 0), nullptr);
    EXPECT_TRUE(world.column_block_entities(0, 0).empty());
    EXPECT_TRUE(world.column_sky_light(0, 0).empty());
}

TEST(ChunkSectionTest, AirOnlyVolumeGivesSingleSections) {
    std::vector<BlockStateInfo> palette{kAir};
    // 17 blocks along x for two chunks: the second chunk gets one real column and fifteen beyond
    // the volume, which take the default block, so both sections hold air only and collapse to
    // SingleSection{0}.
    std::vector<std::int32_t> blocks(17 * 1 * 1, 0);
    BlockVolume volume{17, 1, 1, palette, blocks, kAir};
    auto sections = build_chunk_sections(volume, 2, 1, 1);
    ASSERT_EQ(sections.size(), 2u);
    for (const auto& s : sections) EXPECT_EQ(s, ChunkSection(SingleSection{0}));
}

// A 16x16x16 volume whose first `distinct` blocks are distinct and the rest repeat index 0.
ChunkSection section_with_distinct(int distinct, std::vector<BlockStateInfo>& palette, std::vector<std::int32_t>& blocks) {
    palette = palette_of(distinct);
    // Every block past the first `distinct` uses index 0, so the section's palette holds exactly
    // `distinct` entries in first-seen order, with palette[i] = 100 + i.
    blocks.assign(4096, 0);
    for (int i = 0; i < distinct; ++i) blocks[static_cast<std::size_t>(i)] = i;
    BlockVolume volume{16, 16, 16, palette, blocks, kAir};
    // One section exactly; at() throws rather than reading past an empty result.
    return build_chunk_sections(volume, 1, 1, 1).at(0);
}

TEST(ChunkSectionTest, BitsAndWordCountsByPaletteSize) {
    struct Case {
        int distinct;
        int bits;  // 0: direct
        std::size_t aligned;
        std::size_t spanning;
    };
    // Expected sizes: aligned words = ceil(4096 / floor(64 / bits)), spanning words = 4096 × bits
    // / 64. For 5 bits 12 entries fit a word, so 4096 / 12 rounds up to 342, while spanning packs
    // 20480 bits into 320 words. Two ids still take the 4-bit minimum, and 257 ids pass the 8-bit
    // limit and switch to a direct section.
    for (auto c : {Case{2, 4, 256, 256}, Case{16, 4, 256, 256}, Case{17, 5, 342, 320}, Case{33, 6, 410, 384},
                   Case{65, 7, 456, 448}, Case{129, 8, 512, 512}, Case{256, 8, 512, 512}, Case{257, 0, 0, 0}}) {
        std::vector<BlockStateInfo> palette;
        std::vector<std::int32_t> blocks;
        auto section = section_with_distinct(c.distinct, palette, blocks);
        SCOPED_TRACE(c.distinct);
        if (c.bits == 0) {
            const auto* direct = std::get_if<DirectSection>(&section);
            ASSERT_NE(direct, nullptr);
            ASSERT_EQ(direct->ids.size(), 4096u);
            // Entry 256 is the 257th distinct block, id 100 + 256; entry 4095 repeats index 0, id
            // 100.
            EXPECT_EQ(direct->ids[256], 356);
            EXPECT_EQ(direct->ids[4095], 100);
            continue;
        }
        const auto* paletted = std::get_if<PalettedSection>(&section);
        ASSERT_NE(paletted, nullptr);
        EXPECT_EQ(paletted->bits_per_entry, c.bits);
        EXPECT_EQ(paletted->palette.size(), static_cast<std::size_t>(c.distinct));
        // The palette stores internal ids in the order blocks are first met, so position 1 holds
        // the second block's id.
        EXPECT_EQ(paletted->palette[1], 101);
        EXPECT_EQ(paletted->data_aligned.size(), c.aligned);
        EXPECT_EQ(paletted->data_spanning.size(), c.spanning);
    }
}

TEST(ChunkSectionTest, FiveBitLayouts) {
    std::array<std::uint16_t, kSectionBlocks> positions{};
    // Positions cycle through 0..31 so every 5-bit value appears; entry 12 is then set to all ones
    // so that its bits spill visibly across a spanning word boundary.
    for (int k = 0; k < kSectionBlocks; ++k) positions[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(k % 32);
    positions[12] = 0x1F;
    auto aligned = pack_aligned(positions, 5);
    ASSERT_EQ(aligned.size(), 342u);
    // Twelve 5-bit entries fill bits 0 to 59, so in the aligned layout the top four bits of every
    // word stay zero.
    for (auto w : aligned) EXPECT_EQ(w >> 60, 0u);
    // The last word holds entries 4092 to 4095 only.
    EXPECT_EQ(aligned[341] >> 20, 0u);
    // Word 341 starts at entry 341 × 12 = 4092, whose position 4092 % 32 = 28 sits in its lowest
    // five bits.
    EXPECT_EQ(aligned[341] & 0x1F, 4092u % 32);
    auto spanning = pack_spanning(positions, 5);
    ASSERT_EQ(spanning.size(), 320u);
    // Entry 12 fills bits 60 to 63 of word 0 and bit 0 of word 1.
    EXPECT_EQ(spanning[0] >> 60, 0xFu);
    EXPECT_EQ(spanning[1] & 1, 1u);
}

TEST(ChunkSectionTest, PackingMatchesEntryByEntryReading) {
    for (int bits = 4; bits <= 8; ++bits) {
        std::array<std::uint16_t, kSectionBlocks> positions{};
        for (int k = 0; k < kSectionBlocks; ++k)
            positions[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>((k * 2654435761u >> 7) & ((1u << bits) - 1));
        const auto aligned = pack_aligned(positions, bits);
        const auto spanning = pack_spanning(positions, bits);
        // The aligned layout puts entry k in word k / per_word at bit (k % per_word) × bits; for 6
        // bits, entry 25 is word 2, bit 30.
        const int per_word = 64 / bits;
        for (int k = 0; k < kSectionBlocks; ++k) {
            const std::uint64_t mask = (1u << bits) - 1;
            EXPECT_EQ((aligned[static_cast<std::size_t>(k / per_word)] >> (k % per_word * bits)) & mask, positions[static_cast<std::size_t>(k)]);
            const std::size_t bit = static_cast<std::size_t>(k) * static_cast<std::size_t>(bits);
            // The spanning layout puts entry k at absolute bit k × bits; when it runs past bit 63
            // the rest comes from the low bits of the next word, as with 7 bits at entry 9, which
            // starts at bit 63.
            std::uint64_t value = spanning[bit / 64] >> (bit % 64);
            if (bit % 64 + static_cast<std::size_t>(bits) > 64) value |= spanning[bit / 64 + 1] << (64 - bit % 64);
            ASSERT_EQ(value & mask, positions[static_cast<std::size_t>(k)]) << bits << " bits, entry " << k;
        }
    }
}

TEST(ChunkSectionTest, TwoIdsAlternatingPackFromBitZero) {
    auto palette = palette_of(2);
    std::vector<std::int32_t> blocks(4096);
    // Indices alternate 0, 1, so the palette is {100, 101} and each pair of 4-bit entries forms
    // the byte 0x10 with entry 0 in the low nibble; since 4 divides 64, both layouts give the same
    // words.
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::int32_t>(i % 2);
    BlockVolume volume{16, 16, 16, palette, blocks, kAir};
    auto section = build_chunk_sections(volume, 1, 1, 1).at(0);
    const auto& p = std::get<PalettedSection>(section);
    EXPECT_EQ(p.palette, (std::vector<std::uint16_t>{100, 101}));
    EXPECT_EQ(p.data_aligned[0], 0x1010101010101010u);
    EXPECT_EQ(p.data_spanning[0], 0x1010101010101010u);
}

TEST(ChunkSectionTest, InvalidIndicesShortDataAndMarginAreDefault) {
    auto palette = palette_of(2);
    // 17 blocks high: the second section layer has one layer of blocks and 15 of air.
    std::vector<std::int32_t> blocks(16 * 17 * 16, 1);
    // -1 and 2 fall outside the two-entry palette and become the default block, which is why id 0
    // enters the bottom palette first.
    blocks[0] = -1;
    blocks[1] = 2;
    blocks.resize(blocks.size() - 1);  // the very last block is missing
    BlockVolume volume{16, 17, 16, palette, blocks, kAir};
    auto sections = build_chunk_sections(volume, 1, 2, 1);
    ASSERT_EQ(sections.size(), 2u);
    const auto& bottom = std::get<PalettedSection>(sections[0]);
    // Block 0 is the default (0), and 101 fills the rest of the bottom section.
    EXPECT_EQ(bottom.palette, (std::vector<std::uint16_t>{0, 101}));
    const auto& top = std::get<PalettedSection>(sections[1]);
    // The top section meets a real block (101) before any air, so air takes position 1.
    EXPECT_EQ(top.palette, (std::vector<std::uint16_t>{101, 0}));
    // Entry 255 (last of the first layer) is the missing block: air, position 1.
    EXPECT_EQ((top.data_aligned[255 / 16] >> ((255 % 16) * 4)) & 0xF, 1u);
    // Entry 256 is the first block of the 15 layers above the volume, also default and also
    // position 1.
    EXPECT_EQ((top.data_aligned[256 / 16] >> 0) & 0xF, 1u);
}

TEST(ChunkSectionTest, VolumeWithoutBlockDataIsAllDefault) {
    // A schematic may announce a size and bring no block data at all (found by fuzzing: the
    // empty data was offset as if it held rows).
    auto palette = palette_of(2);
    std::vector<std::int32_t> blocks;
    BlockVolume volume{2, 2, 2, palette, blocks, kAir};
    auto sections = build_chunk_sections(volume, 1, 1, 1);
    ASSERT_EQ(sections.size(), 1u);
    // With no data, every block is the default, so the one section collapses to a SingleSection.
    EXPECT_TRUE(std::holds_alternative<SingleSection>(sections[0]));
}

TEST(ChunkSectionTest, SectionOrderInWorldIndex) {
    // 2 x 2 x 3 sections; each section's blocks name its own index.
    const int wc = 2, hs = 2, lc = 3;
    const int w = 16 * wc, h = 16 * hs, l = 16 * lc;
    auto palette = palette_of(wc * hs * lc);
    // Blocks are stored y-major, then z, then x: index (y × l + z) × w + x.
    std::vector<std::int32_t> blocks(static_cast<std::size_t>(w * h * l));
    // Each block's index names its own section as ((x / 16) × hs + y / 16) × lc + z / 16, so every
    // section is uniform and becomes a SingleSection of id 100 plus that number.
    for (int y = 0; y < h; ++y)
        for (int z = 0; z < l; ++z)
            for (int x = 0; x < w; ++x)
                blocks[static_cast<std::size_t>((y * l + z) * w + x)] = ((x / 16) * hs + y / 16) * lc + z / 16;
    BlockVolume volume{w, h, l, palette, blocks, kAir};
    World world;
    // Sections come back x-major, then y, then z, the order World::section reads once the three
    // counts are set; e.g. x = 1, y = 0, z = 2 is section (1 × 2 + 0) × 3 + 2 = 8, id 108.
    world.sections = build_chunk_sections(volume, wc, hs, lc);
    world.width_chunks = wc;
    world.height_sections = hs;
    world.length_chunks = lc;
    for (int x = 0; x < wc; ++x)
        for (int y = 0; y < hs; ++y)
            for (int z = 0; z < lc; ++z)
                EXPECT_EQ(*world.section(x, y, z), ChunkSection(SingleSection{static_cast<std::uint16_t>(100 + (x * hs + y) * lc + z)}));
    // An index equal to a count, or a negative one, lies outside the world and gives nullptr
    // instead of wrapping into another section.
    EXPECT_EQ(world.section(0, hs, 0), nullptr);
    EXPECT_EQ(world.section(wc, 0, 0), nullptr);
    EXPECT_EQ(world.section(0, 0, -1), nullptr);
}

}  // namespace
}  // namespace tarn::structures
