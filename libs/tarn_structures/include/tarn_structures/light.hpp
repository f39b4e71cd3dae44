#pragma once
// Sky and block light of the loaded volume. A block either lets sky light through or stops it,
// emits a fixed level, and light spreads through the blocks that let sky light through, losing
// one level per step. Levels live in one byte per cell of a grid that covers the volume extended
// to whole sections; cell (x, y, z) is at x + W * (z + L * y).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tarn_structures/chunk_section.hpp"
#include "tarn_structures/world.hpp"

namespace tarn::structures {

// Asks the system to back the whole huge pages (2 MiB on x86-64) within [p, p + bytes) with huge
// pages, when the block is larger than 32 MiB: glibc maps a block that large by itself, so no part
// of its heap is advised. A grid of the benchmarks' volume takes 16,384 page faults in pages of
// 4 KiB, which cost most of its first pass (more so on virtual machines), and 32 in huge pages.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

// A vector whose new bytes are left uninitialised: every grid is written whole by its first pass,
// on the worker pool, so zeroing it first would only add a pass on the loading thread. A large
// grid is advised to live in huge pages.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    T* allocate(std::size_t n) {
        T* p = std::allocator<T>::allocate(n);
        advise_huge_pages(p, n * sizeof(T));
        return p;
    }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using LevelGrid = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

struct LightGrid {
    std::int64_t width = 0;   // 16 * width_chunks
    std::int64_t height = 0;  // 16 * height_sections
    std::int64_t length = 0;  // 16 * length_chunks

    std::int64_t cells() const noexcept { return width * height * length; }
    std::int64_t index(std::int64_t x, std::int64_t y, std::int64_t z) const noexcept { return x + width * (z + length * y); }
};

// The grids of one volume: 1 where a cell lets sky light through, and the two level grids.
struct LightGrids {
    LightGrid grid;
    LevelGrid transparent;
    LevelGrid sky;
    LevelGrid block;
    // The cells whose emission is above 1, in no particular order: where block light starts. The
    // list holds exactly their number (4 bytes each).
    std::vector<std::uint32_t> block_sources;
};

// Fills the transparency grid, the sky levels each column receives straight from above (15 down
// to the first block that stops sky light, 0 below it) and the emission of every block, on the
// worker pool. The grid's cell count must have been checked to fit.
LightGrids compute_light_grids(const BlockVolume& volume, LightGrid grid);

// The same from a grid holding every cell's state flags (as build_chunk_sections writes them);
// the flags grid becomes the transparency grid.
LightGrids light_grids_from_flags(LevelGrid flags, LightGrid grid);

// Spreads the levels of `levels` in place through the transparent cells, one level lost per
// step: every transparent cell ends with the largest of its own level and (source level - steps)
// over all paths through transparent cells; other cells keep their level.
void propagate_light(LevelGrid& levels, const LevelGrid& transparent, const LightGrid& grid);

// The same when every cell that can raise a neighbour is among `sources` (cell indices, any order),
// such as the block grid's emitting cells: no scan of the whole grid. The sources are taken (and
// reordered) and released at the end.
void propagate_light_from(LevelGrid& levels, const LevelGrid& transparent, const LightGrid& grid,
                          std::vector<std::uint32_t> sources);

// propagate_light on the sky grid, then propagate_light_from on the block grid from its sources
// (taken), with one pair of the sets that spreading needs: the memory of the sets is written for
// the first time once per build, not once per grid (a page fault per 4 KiB, on the loading
// thread alone).
void propagate_sky_and_block_light(LightGrids& grids);

// Besides the grids, spreading needs two sets of one bit per cell.
inline constexpr std::uint64_t light_spreading_bytes(std::int64_t cells) noexcept {
    return 2 * ((static_cast<std::uint64_t>(cells) + 63) / 64) * 8;
}

// The light arrays of chunk column (x, z), one per section, section 0 first.
std::vector<LightArray> section_light_arrays(const LevelGrid& levels, const LightGrid& grid, std::int32_t column_x,
                                             std::int32_t column_z);

// The light arrays of every chunk column, column (x, z) at x * (grid.length / 16) + z; the same
// as section_light_arrays for each column, built a whole grid row at a time on the worker pool.
std::vector<std::vector<LightArray>> all_light_arrays(const LevelGrid& levels, const LightGrid& grid);

// The level of cell (x, y, z) (each 0 to 15 within the section) in a section's light array.
inline std::uint8_t light_at(const LightArray& array, int x, int y, int z) noexcept {
    const int n = y * 256 + z * 16 + x;
    const std::uint8_t byte = array[static_cast<std::size_t>(n / 2)];
    return (n % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
}

}  // namespace tarn::structures
