#include "tarn_structures/light.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <utility>

#include "tarn_structures/worker_pool.hpp"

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

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    // glibc's mmap threshold never grows beyond this: a larger block is a mapping of its own.
    constexpr std::size_t kLargestMmapThreshold = std::size_t{32} << 20;
    if (bytes <= kLargestMmapThreshold) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
    // Only a hint: without huge pages (disabled, or none free) the grid lives in small ones.
    if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

LightGrids light_grids_from_flags(LevelGrid flags, LightGrid grid) {
    LightGrids out;
    out.grid = grid;
    const auto cells = static_cast<std::size_t>(grid.cells());
    out.transparent = std::move(flags);
    out.sky.resize(cells);
    out.block.resize(cells);
    if (cells == 0) return out;

    // One job per z row of columns: walks its columns from the top down, a whole x row at a time,
    // turning each flags byte into its transparency and emission, and counts the cells whose
    // emission can spread (the block-light sources) per z row.
    std::vector<std::uint64_t> row_sources(static_cast<std::size_t>(grid.length), 0);
    const auto row_cells = static_cast<std::size_t>(grid.width * grid.height);
    parallel_for(std::int64_t{0}, grid.length, row_cells, [&](std::int64_t first, std::int64_t last) {
        std::vector<std::uint8_t> current(static_cast<std::size_t>(grid.width));
        for (std::int64_t z = first; z != last; ++z) {
            std::fill(current.begin(), current.end(), 15);
            std::uint64_t count = 0;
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
                    count += block[x] > 1;
                }
            }
            row_sources[static_cast<std::size_t>(z)] = count;
        }
    });
    // The sources, listed in a list of exactly their number: each z row writes its own part.
    std::uint64_t total = 0;
    for (auto& n : row_sources) total += std::exchange(n, total);
    out.block_sources.resize(static_cast<std::size_t>(total));
    if (total == 0) return out;
    parallel_for(std::int64_t{0}, grid.length, row_cells, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t z = first; z != last; ++z) {
            std::uint32_t* next = out.block_sources.data() + row_sources[static_cast<std::size_t>(z)];
            for (std::int64_t y = grid.height - 1; y >= 0; --y) {
                const auto c0 = static_cast<std::size_t>(grid.index(0, y, z));
                const std::uint8_t* block = out.block.data() + c0;
                for (std::int64_t x = 0; x < grid.width; ++x)
                    if (block[x] > 1) *next++ = static_cast<std::uint32_t>(c0 + static_cast<std::size_t>(x));
            }
        }
    });
    return out;
}

LightGrids compute_light_grids(const BlockVolume& volume, LightGrid grid) {
    LevelGrid flags(static_cast<std::size_t>(grid.cells()));
    parallel_for(std::int64_t{0}, grid.height, static_cast<std::size_t>(grid.width * grid.length), [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t y = first; y != last; ++y)
            for (std::int64_t z = 0; z < grid.length; ++z)
                for (std::int64_t x = 0; x < grid.width; ++x)
                    flags[static_cast<std::size_t>(grid.index(x, y, z))] = volume.state_at(x, y, z).flags;
    });
    return light_grids_from_flags(std::move(flags), grid);
}

namespace {

// A set of grid cells, one bit per cell, with the range of words that may hold members: the
// frontier of one light level while the levels spread. Two of them cost a quarter byte per cell,
// whatever the light does.
class CellSet {
public:
    explicit CellSet(std::size_t cells) : words_((cells + 63) / 64, 0) {}

    void insert(std::size_t c) noexcept {
        const std::size_t w = c / 64;
        words_[w] |= std::uint64_t{1} << (c % 64);
        low_ = std::min(low_, w);
        high_ = std::max(high_, w + 1);
    }
    // Word w's members, set from outside (by one job per range of words), then `touch` the range.
    std::uint64_t* words() noexcept { return words_.data(); }
    void touch(std::size_t low, std::size_t high) noexcept {
        low_ = std::min(low_, low);
        high_ = std::max(high_, high);
    }
    // Calls f with every member in index order and empties the set.
    template <class F>
    void drain(F&& f) {
        for (std::size_t w = low_; w < high_; ++w) {
            std::uint64_t bits = std::exchange(words_[w], 0);
            while (bits != 0) {
                f(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
                bits &= bits - 1;
            }
        }
        low_ = words_.size();
        high_ = 0;
    }

private:
    std::vector<std::uint64_t> words_;
    std::size_t low_ = words_.size();
    std::size_t high_ = 0;
};

// Brightest first: every cell of level l in `current` raises its darker transparent neighbours
// to l - 1, which form the next level's set; a cell reached this way has its final level, since
// every brighter cell has already spread. Before level l is spread, `add_level(l, current)` may
// add the cells that start at level l. Members overtaken by a brighter path are skipped.
template <class AddLevel>
void spread(CellSet& current, CellSet& next, std::uint8_t* level, const std::uint8_t* trans, const LightGrid& g,
            AddLevel&& add_level) {
    const std::int64_t row = g.width;
    const std::int64_t layer = g.width * g.length;
    for (int l = 15; l >= 2; --l) {
        add_level(l, current);
        const auto lower = static_cast<std::uint8_t>(l - 1);
        const bool spreads_further = lower > 1;
        current.drain([&](std::size_t cell) {
            const auto c = static_cast<std::int64_t>(cell);
            if (level[c] != l) return;
            const std::int64_t x = c % g.width;
            const std::int64_t z = (c / g.width) % g.length;
            const std::int64_t y = c / layer;
            auto visit = [&](std::int64_t n) {
                if (trans[n] != 0 && level[n] < lower) {
                    level[n] = lower;
                    if (spreads_further) next.insert(static_cast<std::size_t>(n));
                }
            };
            if (x > 0) visit(c - 1);
            if (x + 1 < g.width) visit(c + 1);
            if (y > 0) visit(c - layer);
            if (y + 1 < g.height) visit(c + layer);
            if (z > 0) visit(c - row);
            if (z + 1 < g.length) visit(c + row);
        });
        std::swap(current, next);
    }
}

// propagate_light on the two sets given, which it leaves empty.
void spread_everywhere(LevelGrid& levels, const LevelGrid& transparent, const LightGrid& g, CellSet& current, CellSet& next) {
    std::uint8_t* level = levels.data();
    const std::uint8_t* trans = transparent.data();
    const auto cells = static_cast<std::size_t>(g.cells());
    // Only cells that can raise a neighbour start the spreading; in a lit open area that is the
    // rim of each shadow, not every lit cell. They are searched for per y layer on the worker
    // pool when their level is reached; the first search (level 15) notes which other levels
    // any cell starts at, and only those are searched again.
    std::atomic<std::uint32_t> levels_present{0};
    auto add_level = [&](int l, CellSet& set) {
        if (l != 15 && (levels_present.load(std::memory_order_relaxed) & (1u << l)) == 0) return;
        std::uint64_t* words = set.words();
        parallel_for(std::int64_t{0}, g.height, static_cast<std::size_t>(g.width * g.length), [&](std::int64_t first, std::int64_t last) {
            std::uint32_t seen = 0;
            for (std::int64_t y = first; y != last; ++y)
                for (std::int64_t z = 0; z < g.length; ++z)
                    for (std::int64_t x = 0; x < g.width; ++x) {
                        const std::int64_t c = g.index(x, y, z);
                        const int lc = level[c];
                        if (l == 15 && lc > 1 && lc < 15) seen |= 1u << lc;
                        if (lc == l && can_raise_neighbour(level, trans, g, x, y, z, c, lc))
                            std::atomic_ref<std::uint64_t>(words[c / 64]).fetch_or(std::uint64_t{1} << (c % 64),
                                                                                  std::memory_order_relaxed);
                    }
            if (seen != 0) levels_present.fetch_or(seen, std::memory_order_relaxed);
        });
        set.touch(0, (cells + 63) / 64);
    };
    spread(current, next, level, trans, g, add_level);
}

// propagate_light_from on the two sets given, which it leaves empty.
void spread_from(LevelGrid& levels, const LevelGrid& transparent, const LightGrid& g, std::vector<std::uint32_t> sources,
                 CellSet& current, CellSet& next) {
    // The sources grouped by their level, in place: levels 0 to 15 each get one run.
    std::array<std::size_t, 17> start{};
    for (auto c : sources) ++start[levels[c] + 1u];
    for (std::size_t l = 1; l < start.size(); ++l) start[l] += start[l - 1];
    std::array<std::size_t, 16> fill{};
    std::copy_n(start.begin(), 16, fill.begin());
    for (std::size_t l = 0; l < 16; ++l)
        while (fill[l] < start[l + 1]) {
            const std::size_t target = levels[sources[fill[l]]];
            if (target == l) ++fill[l];
            else std::swap(sources[fill[l]], sources[fill[target]++]);
        }
    spread(current, next, levels.data(), transparent.data(), g, [&](int l, CellSet& set) {
        for (std::size_t i = start[static_cast<std::size_t>(l)]; i < start[static_cast<std::size_t>(l) + 1]; ++i) set.insert(sources[i]);
    });
}

}  // namespace

void propagate_light(LevelGrid& levels, const LevelGrid& transparent, const LightGrid& g) {
    if (g.cells() == 0) return;
    CellSet current(static_cast<std::size_t>(g.cells())), next(static_cast<std::size_t>(g.cells()));
    spread_everywhere(levels, transparent, g, current, next);
}

void propagate_light_from(LevelGrid& levels, const LevelGrid& transparent, const LightGrid& g,
                          std::vector<std::uint32_t> sources) {
    if (g.cells() == 0) return;
    CellSet current(static_cast<std::size_t>(g.cells())), next(static_cast<std::size_t>(g.cells()));
    spread_from(levels, transparent, g, std::move(sources), current, next);
}

void propagate_sky_and_block_light(LightGrids& grids) {
    const LightGrid& g = grids.grid;
    if (g.cells() == 0) return;
    CellSet current(static_cast<std::size_t>(g.cells())), next(static_cast<std::size_t>(g.cells()));
    spread_everywhere(grids.sky, grids.transparent, g, current, next);
    spread_from(grids.block, grids.transparent, g, std::move(grids.block_sources), current, next);
}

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
    parallel_for(std::size_t{0}, columns.size(), static_cast<std::size_t>(sections) * sizeof(LightArray), [&](std::size_t first, std::size_t last) {
        for (std::size_t a = first; a != last; ++a) columns[a].resize(static_cast<std::size_t>(sections));
    });
    // One job per grid layer: walks its rows whole and writes 8 bytes into each column's array.
    parallel_for(std::int64_t{0}, grid.height, static_cast<std::size_t>(grid.width * grid.length), [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t y = first; y != last; ++y) {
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
