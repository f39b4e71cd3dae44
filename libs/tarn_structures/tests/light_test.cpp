/*
 * Tests the light computation on small block volumes. Each test lays blocks from a six-entry
 * palette into a volume, has compute_light_grids seed sky and block levels on a grid rounded up to
 * whole 16-cell sections, then spreads them with propagate_light and checks single cells. One test
 * checks how levels are packed into per-section nibble arrays. The last compares every spreading
 * entry point, and the grids rebuilt from the section pass's flags, with a plain
 * first-in-first-out spreading on random volumes.
 */
#include "tarn_structures/light.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "tarn_structures/world_loading.hpp"

namespace tarn::structures {
namespace {

using block_data::BlockStateInfo;

// Palette indices of the test volumes.
enum : std::int32_t { kAirIndex, kStone, kTorch, kGlowstone, kDim, kWater };
// The low four bits give the emission the tests expect (torch 14, glowstone 15, dim 1). Entries
// with 0x10 are the ones the tests treat as letting light through; stone, glowstone and water lack
// it.
const std::vector<BlockStateInfo> kPalette{
    {0, 0x10},       // air
    {1, 0x00},       // stone
    {2, 0x10 | 14},  // torch
    {3, 15},         // glowstone: stops sky light
    {4, 0x10 | 1},   // a block of emission 1
    {5, 0x00},       // water: stops sky light
};

// Blocks are stored y-major, then z, then x, the order set() indexes with.
struct Volume {
    std::int32_t w, h, l;
    std::vector<std::int32_t> blocks;
    Volume(std::int32_t w_, std::int32_t h_, std::int32_t l_) : w(w_), h(h_), l(l_), blocks(static_cast<std::size_t>(w_ * h_ * l_), kAirIndex) {}
    void set(int x, int y, int z, std::int32_t p) { blocks[static_cast<std::size_t>((y * l + z) * w + x)] = p; }
    BlockVolume view() const { return {w, h, l, kPalette, blocks, kPalette[0]}; }
    // Each side is rounded up to a multiple of 16, e.g. w = 17 gives 32, so cells past the volume
    // form a margin.
    LightGrid grid() const { return {16 * ((w + 15) / 16), 16 * ((h + 15) / 16), 16 * ((l + 15) / 16)}; }
};

// Sky is spread before block light; each pass reads only its own grid and the shared transparency
// grid.
LightGrids lit(const Volume& v) {
    auto grids = compute_light_grids(v.view(), v.grid());
    propagate_light(grids.sky, grids.transparent, grids.grid);
    propagate_light(grids.block, grids.transparent, grids.grid);
    return grids;
}

int sky(const LightGrids& g, int x, int y, int z) { return g.sky[static_cast<std::size_t>(g.grid.index(x, y, z))]; }
int block(const LightGrids& g, int x, int y, int z) { return g.block[static_cast<std::size_t>(g.grid.index(x, y, z))]; }

TEST(LightTest, AirOnlyIsFullSkyAndDark) {
    Volume v(16, 16, 16);
    auto g = lit(v);
    // A single 16-cube column gives one nibble array; two levels of 15 per byte pack to 0xFF.
    for (auto level : g.sky) ASSERT_EQ(level, 15);
    for (auto level : g.block) ASSERT_EQ(level, 0);
    auto arrays = section_light_arrays(g.sky, g.grid, 0, 0);
    ASSERT_EQ(arrays.size(), 1u);
    for (auto byte : arrays[0]) ASSERT_EQ(byte, 0xFF);
}

TEST(LightTest, StoneAtTheTopShadesOneCellThatSideLightRaises) {
    Volume v(16, 16, 16);
    v.set(8, 15, 8, kStone);
    auto g = compute_light_grids(v.view(), v.grid());
    // Before spreading, everything under the stone in its column is unlit.
    EXPECT_EQ(sky(g, 8, 14, 8), 0);
    EXPECT_EQ(sky(g, 8, 15, 8), 0);
    propagate_light(g.sky, g.transparent, g.grid);
    // After spreading, the four side neighbours at 15 each lift the shaded column one step below
    // full, down to the floor.
    EXPECT_EQ(sky(g, 8, 14, 8), 14);
    EXPECT_EQ(sky(g, 8, 0, 8), 14);
    EXPECT_EQ(sky(g, 8, 15, 8), 0);  // the stone itself
}

TEST(LightTest, ClosedBoxStaysDark) {
    Volume v(16, 16, 16);
    for (auto [dx, dy, dz] : {std::array{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}})
        v.set(8 + dx, 8 + dy, 8 + dz, kStone);
    auto g = lit(v);
    // The centre is walled on all six sides, so nothing reaches it.
    EXPECT_EQ(sky(g, 8, 8, 8), 0);
    EXPECT_EQ(sky(g, 8, 7, 8), 0);  // the stone below
    // Below the box the columns of the walls are shaded too: two steps from full light.
    EXPECT_EQ(sky(g, 8, 6, 8), 13);
}

TEST(LightTest, TorchLevelsFallOnePerStep) {
    Volume v(32, 32, 32);
    v.set(16, 16, 16, kTorch);
    v.set(15, 16, 16, kStone);
    auto g = lit(v);
    EXPECT_EQ(block(g, 16, 16, 16), 14);
    EXPECT_EQ(block(g, 17, 16, 16), 13);
    EXPECT_EQ(block(g, 16, 17, 16), 13);
    EXPECT_EQ(block(g, 16, 16, 15), 13);
    EXPECT_EQ(block(g, 18, 16, 16), 12);
    // x = 29 is 13 steps from the torch, 14 - 13 = 1; one step up is 14 steps, so 0.
    EXPECT_EQ(block(g, 29, 16, 16), 1);
    EXPECT_EQ(block(g, 29, 17, 16), 0);  // fourteen steps
    EXPECT_EQ(block(g, 16, 16, 29), 1);
    EXPECT_EQ(block(g, 15, 16, 16), 0);  // the stone next to it
    // The path over the stone, via (16,17), (15,17), (14,17), gives 14 - 4 = 10.
    EXPECT_EQ(block(g, 14, 16, 16), 10);  // around the stone: four steps
}

TEST(LightTest, OpaqueSourceLightsNeighboursAndEmissionOneStays) {
    Volume v(16, 16, 16);
    v.set(4, 4, 4, kGlowstone);
    v.set(12, 4, 12, kDim);
    auto g = lit(v);
    // An opaque source keeps its own level and still lights its transparent neighbours.
    EXPECT_EQ(block(g, 4, 4, 4), 15);
    EXPECT_EQ(block(g, 5, 4, 4), 14);
    EXPECT_EQ(block(g, 4, 3, 4), 14);
    EXPECT_EQ(block(g, 12, 4, 12), 1);
    // Level 1 cannot lift any neighbour (it would give 0), so it stays where it is emitted.
    EXPECT_EQ(block(g, 13, 4, 12), 0);
}

TEST(LightTest, WaterStopsSkyLightAndTheMarginLightsTheSide) {
    Volume v(17, 16, 16);
    for (int x = 0; x < 17; ++x)
        for (int z = 0; z < 16; ++z) v.set(x, 15, z, kWater);
    auto g = lit(v);
    // 17 cells wide rounds up to two sections; cells x = 17..31 lie outside the volume and take
    // the palette's first entry, air.
    EXPECT_EQ(g.grid.width, 32);
    // The margin beyond x = 16 carries full sky light top to bottom and lights the volume's side.
    for (int y = 0; y < 16; ++y) EXPECT_EQ(sky(g, 20, y, 3), 15);
    // The margin cell at x = 17 is at 15, so x = 16 gets 14 and x = 15 gets 13; x = 2 is 15 steps
    // away and gets 0.
    EXPECT_EQ(sky(g, 16, 10, 3), 14);
    EXPECT_EQ(sky(g, 15, 10, 3), 13);
    EXPECT_EQ(sky(g, 2, 10, 3), 0);
}

TEST(LightTest, NibbleLayout) {
    LightGrid grid{16, 16, 16};
    LevelGrid levels(4096, 0);
    levels[static_cast<std::size_t>(grid.index(1, 0, 0))] = 7;
    levels[static_cast<std::size_t>(grid.index(0, 0, 1))] = 9;
    levels[static_cast<std::size_t>(grid.index(3, 2, 5))] = 4;
    auto arrays = section_light_arrays(levels, grid, 0, 0);
    // Even x takes the low nibble and odd x the high one, so level 7 at x = 1 is 0x70 in byte 0.
    EXPECT_EQ(arrays[0][0], 0x70);
    // A z row of 16 cells takes 8 bytes, so (0,0,1) starts byte 8.
    EXPECT_EQ(arrays[0][8], 0x09);
    EXPECT_EQ(light_at(arrays[0], 3, 2, 5), 4);
}

// The straightforward spreading: every lit cell queued, first in first out.
void reference_propagate(LevelGrid& level, const LevelGrid& trans, const LightGrid& g) {
    std::deque<std::int64_t> queue;
    for (std::int64_t c = 0; c < g.cells(); ++c)
        if (level[static_cast<std::size_t>(c)] > 1) queue.push_back(c);
    while (!queue.empty()) {
        const std::int64_t c = queue.front();
        queue.pop_front();
        const int l = level[static_cast<std::size_t>(c)];
        if (l <= 1) continue;
        // The inverse of the grid index: x varies fastest, then z, then y.
        const std::int64_t x = c % g.width, z = (c / g.width) % g.length, y = c / (g.width * g.length);
        const std::int64_t n[6][2] = {{x > 0, c - 1}, {x + 1 < g.width, c + 1}, {y > 0, c - g.width * g.length},
                                      {y + 1 < g.height, c + g.width * g.length}, {z > 0, c - g.width}, {z + 1 < g.length, c + g.width}};
        for (const auto& [inside, m] : n)
            if (inside && trans[static_cast<std::size_t>(m)] && level[static_cast<std::size_t>(m)] < l - 1) {
                level[static_cast<std::size_t>(m)] = static_cast<std::uint8_t>(l - 1);
                queue.push_back(m);
            }
    }
}

TEST(LightTest, SpreadingMatchesTheStraightforwardOneOnRandomVolumes) {
    // A fixed seed keeps the volumes the same on every run.
    std::mt19937 random(11);
    for (int round = 0; round < 4; ++round) {
        // Widths 20, 27, 34, 41 round to 32, 32, 48, 48 (height 33 gives 48), so the rounding and
        // margins vary between rounds.
        Volume v(20 + round * 7, 33, 18);
        std::discrete_distribution<int> pick({55, 30, 3, 2, 2, 8});
        for (auto& b : v.blocks) b = pick(random);
        // Indices outside the palette, and block data 40 entries short of the volume, are fed to
        // every path below.
        v.blocks[5] = -3;
        v.blocks[17] = 99;
        v.blocks.resize(v.blocks.size() - 40);
        auto g = compute_light_grids(v.view(), v.grid());
        {
            // The flags laid out by the sections' pass give the same grids.
            LevelGrid flags(static_cast<std::size_t>(g.grid.cells()));
            build_chunk_sections(v.view(), static_cast<std::int32_t>(g.grid.width / 16), static_cast<std::int32_t>(g.grid.height / 16),
                                 static_cast<std::int32_t>(g.grid.length / 16), flags.data());
            auto from_sections = light_grids_from_flags(std::move(flags), g.grid);
            EXPECT_EQ(from_sections.transparent, g.transparent);
            EXPECT_EQ(from_sections.sky, g.sky);
            EXPECT_EQ(from_sections.block, g.block);
        }
        auto sky_expected = g.sky;
        auto block_expected = g.block;
        reference_propagate(sky_expected, g.transparent, g.grid);
        reference_propagate(block_expected, g.transparent, g.grid);
        auto block_from_sources = g.block;
        // Spreads only from the recorded block sources rather than scanning the whole grid; it
        // must reach the same levels.
        propagate_light_from(block_from_sources, g.transparent, g.grid, g.block_sources);
        // Both grids one after the other on one pair of sets, as the build spreads them.
        auto both = g;
        propagate_sky_and_block_light(both);
        EXPECT_EQ(both.sky, sky_expected);
        EXPECT_EQ(both.block, block_expected);
        propagate_light(g.sky, g.transparent, g.grid);
        propagate_light(g.block, g.transparent, g.grid);
        EXPECT_EQ(block_from_sources, block_expected);
        EXPECT_EQ(g.sky, sky_expected);
        EXPECT_EQ(g.block, block_expected);
        // The row-wise arrays of all columns are the per-column ones.
        auto all = all_light_arrays(g.sky, g.grid);
        const std::int32_t lc = static_cast<std::int32_t>(g.grid.length / 16);
        ASSERT_EQ(all.size(), static_cast<std::size_t>(g.grid.width / 16 * lc));
        for (std::size_t a = 0; a < all.size(); ++a)
            EXPECT_EQ(all[a], section_light_arrays(g.sky, g.grid, static_cast<std::int32_t>(a) / lc, static_cast<std::int32_t>(a) % lc));
    }
}

}  // namespace
}  // namespace tarn::structures
