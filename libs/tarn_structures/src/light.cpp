#include "tarn_structures/light.hpp"

#include <tbb/blocked_range.h>
#include <tbb/combinable.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tarn::structures {
namespace {

// Whether the cell at `c` with level `level` can raise one of its transparent neighbours, i.e.
// some neighbour in the grid lets light through and is darker than level - 1.
inline bool can_raise_neighbour(const std::uint8_t* levels, const std::uint8_t* transparent, const LightGrid& g,
                                std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t c, int level) {
    const int below = level - 1;
    const std::int64_t row = g.width;
    const std::int64_t layer = g.width * g.length;
    auto darker = [&](std::int64_t n) { return transparent[n] != 0 && levels[n] < below; };
    return (x > 0 && darker(c - 1)) || (x + 1 < g.width && darker(c + 1)) || (y > 0 && darker(c - layer)) ||
           (y + 1 < g.height && darker(c + layer)) || (z > 0 && darker(c - row)) || (z + 1 < g.length && darker(c + row));
}

}  // namespace

LightGrids light_grids_from_flags(LevelGrid flags, LightGrid grid) {
    LightGrids out;
    out.grid = grid;
    const auto cells = static_cast<std::size_t>(grid.cells());
    out.transparent = std::move(flags);
    out.sky.resize(cells);
    out.block.resize(cells);
    if (cells == 0) return out;

    // One job per z row of columns: walks its columns from the top down, a whole x row at a time,
    // turning each flags byte into its transparency and emission; cells whose emission can
    // spread are noted as block-light sources.
    tbb::combinable<std::vector<std::uint32_t>> sources;
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, grid.length), [&](const tbb::blocked_range<std::int64_t>& range) {
        std::vector<std::uint8_t> current(static_cast<std::size_t>(grid.width));
        auto& mine = sources.local();
        for (std::int64_t z = range.begin(); z != range.end(); ++z) {
            std::fill(current.begin(), current.end(), 15);
            for (std::int64_t y = grid.height - 1; y >= 0; --y) {
                const auto c0 = static_cast<std::size_t>(grid.index(0, y, z));
                std::uint8_t* transparent = out.transparent.data() + c0;
                std::uint8_t* sky = out.sky.data() + c0;
                std::uint8_t* block = out.block.data() + c0;
                std::uint8_t* above = current.data();
                for (std::int64_t x = 0; x < grid.width; ++x) {
                    const std::uint8_t f = transparent[x];
                    const auto t = static_cast<std::uint8_t>((f >> 4) & 1);
                    block[x] = static_cast<std::uint8_t>(f & 0x0F);
                    transparent[x] = t;
                    // Once a block stops sky light, everything below it in the column stays dark.
                    above[x] = static_cast<std::uint8_t>(above[x] & static_cast<std::uint8_t>(-t));
                    sky[x] = above[x];
                }
                for (std::int64_t x = 0; x < grid.width; ++x)
                    if (block[x] > 1) mine.push_back(static_cast<std::uint32_t>(c0 + static_cast<std::size_t>(x)));
            }
        }
    });
    sources.combine_each([&](std::vector<std::uint32_t>& part) {
        out.block_sources.insert(out.block_sources.end(), part.begin(), part.end());
    });
    return out;
}

LightGrids compute_light_grids(const BlockVolume& volume, LightGrid grid) {
    LevelGrid flags(static_cast<std::size_t>(grid.cells()));
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, grid.height), [&](const tbb::blocked_range<std::int64_t>& range) {
        for (std::int64_t y = range.begin(); y != range.end(); ++y)
            for (std::int64_t z = 0; z < grid.length; ++z)
                for (std::int64_t x = 0; x < grid.width; ++x)
                    flags[static_cast<std::size_t>(grid.index(x, y, z))] = volume.state_at(x, y, z).flags;
    });
    return light_grids_from_flags(std::move(flags), grid);
}

namespace {

using Buckets = std::array<std::vector<std::uint32_t>, 16>;

void spread_from(Buckets& buckets, std::uint8_t* level, const std::uint8_t* trans, const LightGrid& g);

}  // namespace

void propagate_light(LevelGrid& levels, const LevelGrid& transparent, const LightGrid& g) {
    if (g.cells() == 0) return;
    std::uint8_t* level = levels.data();
    const std::uint8_t* trans = transparent.data();

    // Only cells that can raise a neighbour start the spreading; in a lit open area that is the
    // rim of each shadow, not every lit cell. Found per y layer on the worker pool.
    tbb::combinable<Buckets> found;
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, g.height), [&](const tbb::blocked_range<std::int64_t>& range) {
        auto& mine = found.local();
        for (std::int64_t y = range.begin(); y != range.end(); ++y)
            for (std::int64_t z = 0; z < g.length; ++z)
                for (std::int64_t x = 0; x < g.width; ++x) {
                    const std::int64_t c = g.index(x, y, z);
                    const int l = level[c];
                    if (l > 1 && can_raise_neighbour(level, trans, g, x, y, z, c, l))
                        mine[static_cast<std::size_t>(l)].push_back(static_cast<std::uint32_t>(c));
                }
    });
    Buckets buckets;
    found.combine_each([&](Buckets& part) {
        for (std::size_t l = 0; l < part.size(); ++l) {
            auto& target = buckets[l];
            if (target.empty()) target = std::move(part[l]);
            else target.insert(target.end(), part[l].begin(), part[l].end());
        }
    });
    spread_from(buckets, level, trans, g);
}

void propagate_light_from(LevelGrid& levels, const LevelGrid& transparent, const LightGrid& g,
                          const std::vector<std::uint32_t>& sources) {
    Buckets buckets;
    for (auto c : sources) {
        const auto l = levels[c];
        if (l > 1) buckets[l].push_back(c);
    }
    spread_from(buckets, levels.data(), transparent.data(), g);
}

namespace {

void spread_from(Buckets& buckets, std::uint8_t* level, const std::uint8_t* trans, const LightGrid& g) {
    const std::int64_t row = g.width;
    const std::int64_t layer = g.width * g.length;
    // Brightest first: a cell reached from a bucket has its final level, since every brighter
    // source has already spread; entries overtaken by a brighter path are skipped.
    for (int l = 15; l >= 2; --l) {
        auto& bucket = buckets[static_cast<std::size_t>(l)];
        auto& next = buckets[static_cast<std::size_t>(l - 1)];
        const auto lower = static_cast<std::uint8_t>(l - 1);
        const bool spreads_further = lower > 1;
        for (std::size_t k = 0; k < bucket.size(); ++k) {
            const std::int64_t c = bucket[k];
            if (level[c] != l) continue;
            const std::int64_t x = c % g.width;
            const std::int64_t z = (c / g.width) % g.length;
            const std::int64_t y = c / layer;
            auto visit = [&](std::int64_t n) {
                if (trans[n] != 0 && level[n] < lower) {
                    level[n] = lower;
                    if (spreads_further) next.push_back(static_cast<std::uint32_t>(n));
                }
            };
            if (x > 0) visit(c - 1);
            if (x + 1 < g.width) visit(c + 1);
            if (y > 0) visit(c - layer);
            if (y + 1 < g.height) visit(c + layer);
            if (z > 0) visit(c - row);
            if (z + 1 < g.length) visit(c + row);
        }
        std::vector<std::uint32_t>().swap(bucket);
    }
}

}  // namespace

std::vector<LightArray> section_light_arrays(const LevelGrid& levels, const LightGrid& grid, std::int32_t column_x,
                                             std::int32_t column_z) {
    const std::int64_t sections = grid.height / 16;
    std::vector<LightArray> arrays(static_cast<std::size_t>(sections));
    for (std::int64_t s = 0; s < sections; ++s) {
        auto& array = arrays[static_cast<std::size_t>(s)];
        for (int dy = 0; dy < 16; ++dy)
            for (int dz = 0; dz < 16; ++dz) {
                const std::uint8_t* row = levels.data() + grid.index(16 * std::int64_t{column_x}, 16 * s + dy, 16 * std::int64_t{column_z} + dz);
                std::uint8_t* out = array.data() + (dy * 256 + dz * 16) / 2;
                for (int dx = 0; dx < 16; dx += 2) out[dx / 2] = static_cast<std::uint8_t>((row[dx] & 0x0F) | (row[dx + 1] << 4));
            }
    }
    return arrays;
}

std::vector<std::vector<LightArray>> all_light_arrays(const LevelGrid& levels, const LightGrid& grid) {
    const std::int64_t width_chunks = grid.width / 16;
    const std::int64_t length_chunks = grid.length / 16;
    const std::int64_t sections = grid.height / 16;
    std::vector<std::vector<LightArray>> columns(static_cast<std::size_t>(width_chunks * length_chunks));
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, columns.size()), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t a = range.begin(); a != range.end(); ++a) columns[a].resize(static_cast<std::size_t>(sections));
    });
    // One job per grid layer: walks its rows whole and writes 8 bytes into each column's array.
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, grid.height), [&](const tbb::blocked_range<std::int64_t>& range) {
        for (std::int64_t y = range.begin(); y != range.end(); ++y) {
            const auto s = static_cast<std::size_t>(y / 16);
            const std::int64_t dy = y % 16;
            for (std::int64_t z = 0; z < grid.length; ++z) {
                const std::uint8_t* row = levels.data() + grid.index(0, y, z);
                const std::int64_t cz = z / 16;
                const std::size_t offset = static_cast<std::size_t>((dy * 256 + (z % 16) * 16) / 2);
                for (std::int64_t cx = 0; cx < width_chunks; ++cx) {
                    std::uint8_t* out = columns[static_cast<std::size_t>(cx * length_chunks + cz)][s].data() + offset;
                    const std::uint8_t* in = row + cx * 16;
                    for (int k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>((in[2 * k] & 0x0F) | (in[2 * k + 1] << 4));
                }
            }
        }
    });
    return columns;
}

}  // namespace tarn::structures
