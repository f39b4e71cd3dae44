/*
 * Turns a block volume into the chunk sections of a grid of chunks, and can also fill a grid of
 * per-block state flags. build_chunk_sections splits the sections into jobs, each covering up to
 * 16 sections along x at one (y, z), and runs them through parallel_for. Each job reads its block
 * rows once with read_section_group, which maps the volume's palette indices to internal ids.
 * make_section then builds each section's own palette and chooses a single, paletted or direct
 * form. Each worker piece owns a slots table that make_section uses as scratch and always hands
 * back reset to kNoPosition.
 */
#include "tarn_structures/chunk_section.hpp"

#include <algorithm>
#include <bit>
#include <memory>

#include "tarn_structures/worker_pool.hpp"

namespace tarn::structures {
namespace {

// Marks an internal id that is not yet in the current section's palette. A section has at most
// 4096 distinct ids, so 0xFFFF is never a real position.
constexpr std::uint16_t kNoPosition = 0xFFFF;

// A group of up to kGroup sections side by side along x, read a whole block row at a time so the
// block data is walked in its own order (x fastest), not one 16-block piece per row and section.
constexpr int kGroup = 16;

// Fills ids[0..count) with the internal ids of sections (sx0 + g, sy, sz), y outermost and x
// innermost within each section.
// When `flags` is given, the group's rows of state flags go to it as well (`flags_row(y, z)` is
// the grid row of block row (y, z), from x = 0).
struct FlagsOut {
    std::uint8_t* grid = nullptr;
    std::int64_t width = 0;   // cells along x
    std::int64_t length = 0;  // cells along z
    // Cells run x fastest, then z, then y. For example, width 32 and length 16 put row (y 1, z 2)
    // at 32 * (2 + 16 * 1) = 576.
    std::uint8_t* row(std::int64_t y, std::int64_t z) const { return grid + width * (z + length * y); }
};

// Builds each block row of the group in `row`, then scatters it into the sections. Any block that
// is outside the volume or has a bad palette index takes the default state's id and flags.
void read_section_group(const BlockVolume& volume, const std::vector<std::uint16_t>& palette_ids,
                        const std::vector<std::uint8_t>& palette_flags, const FlagsOut& flags, std::int64_t sx0,
                        int count, std::int64_t sy, std::int64_t sz, std::array<std::uint16_t, kSectionBlocks>* ids) {
    const std::uint16_t fallback = volume.default_state.internal_id;
    const std::uint8_t fallback_flags = volume.default_state.flags;
    const std::int64_t width = volume.width;
    const std::int64_t length = volume.length;
    const auto block_count = static_cast<std::int64_t>(volume.blocks.size());
    const auto palette_size = static_cast<std::int64_t>(palette_ids.size());
    const std::int64_t x0 = sx0 * 16;
    // For example, sx0 2 and count 3 read x from 32 up to 80.
    const std::int64_t x_end = x0 + 16 * std::int64_t{count};
    std::array<std::uint16_t, kGroup * 16> row{};
    for (int dy = 0; dy < 16; ++dy) {
        const std::int64_t y = sy * 16 + dy;
        for (int dz = 0; dz < 16; ++dz) {
            const std::int64_t z = sz * 16 + dz;
            std::int64_t filled = 0;
            std::uint8_t* flags_row = flags.grid ? flags.row(y, z) + x0 : nullptr;
            // Rows above the height or past the length read nothing, so the whole row takes the
            // fallback.
            if (y < volume.height && z < length) {
                // Index of block (0, y, z) in the block data, with x fastest.
                const std::int64_t base = (y * length + z) * width;
                // Blocks of the row that lie inside the width and the block data.
                const std::int64_t end = std::clamp<std::int64_t>(std::min(width, block_count - base), x0, x_end);
                // Only rows the block data reaches are read (the data may stop short, or be empty).
                const std::int32_t* blocks = end > x0 ? volume.blocks.data() + base : nullptr;
                for (std::int64_t x = x0; x < end; ++x) {
                    const std::int64_t p = blocks[x];
                    // Negative indices and indices past the palette both take the fallback instead
                    // of reading out of bounds.
                    const bool valid = p >= 0 && p < palette_size;
                    row[static_cast<std::size_t>(x - x0)] = valid ? palette_ids[static_cast<std::size_t>(p)] : fallback;
                    if (flags_row) flags_row[x - x0] = valid ? palette_flags[static_cast<std::size_t>(p)] : fallback_flags;
                }
                filled = end - x0;
            }
            // Pads the part of the row past the width or past the end of the data. For example,
            // width 20, x0 16 and count 1 give end 20 and filled 4, so entries 4 to 15 become the
            // fallback.
            std::fill(row.begin() + filled, row.begin() + 16 * count, fallback);
            if (flags_row) std::fill(flags_row + filled, flags_row + 16 * count, fallback_flags);
            // Inside a section the layout is y * 256 + z * 16 + x.
            for (int g = 0; g < count; ++g)
                std::copy_n(row.begin() + g * 16, 16, ids[g].begin() + dy * 256 + dz * 16);
        }
    }
}

// `slots`, indexed by internal id, maps each id to its position in this section's palette. The
// palette keeps the order in which ids first appear.
ChunkSection make_section(const std::array<std::uint16_t, kSectionBlocks>& ids, std::uint16_t* slots,
                          std::array<std::uint16_t, kSectionBlocks>& positions) {
    std::vector<std::uint16_t> palette;
    palette.reserve(256);
    for (int k = 0; k < kSectionBlocks; ++k) {
        std::uint16_t& slot = slots[ids[k]];
        if (slot == kNoPosition) {
            slot = static_cast<std::uint16_t>(palette.size());
            palette.push_back(ids[k]);
        }
        positions[k] = slot;
    }
    // Clears only the entries this section set, not all 65536, so the next call starts from all
    // kNoPosition.
    for (auto id : palette) slots[id] = kNoPosition;

    if (palette.size() == 1) return SingleSection{palette[0]};
    // Bits needed for the largest position. A palette of 17 gives bit_width(16) = 5, and a palette
    // of 2 gives 1, which is raised to 4 below.
    const int b = std::bit_width(palette.size() - 1);
    // More than 256 distinct ids store the raw ids, with no palette.
    if (b > 8) return DirectSection{std::vector<std::uint16_t>(ids.begin(), ids.end())};
    const int bits = std::max(4, b);
    PalettedSection section;
    section.palette = std::move(palette);
    section.bits_per_entry = static_cast<std::uint8_t>(bits);
    // Both packings are kept, so either one can be written later without repacking.
    section.data_aligned = pack_aligned(positions, bits);
    section.data_spanning = pack_spanning(positions, bits);
    return section;
}

}  // namespace

namespace {

template <int Bits>
void pack_aligned_words(std::span<const std::uint16_t, kSectionBlocks> positions, std::uint64_t* words) {
    // Entries never cross a word, so the top bits of a word can go unused. With 5 bits, 12 entries
    // fit per word and 4 bits are left over.
    constexpr int kPerWord = 64 / Bits;
    constexpr std::uint64_t kMask = (std::uint64_t{1} << Bits) - 1;
    int k = 0;
    for (int w = 0; k < kSectionBlocks; ++w) {
        std::uint64_t word = 0;
        for (int slot = 0; slot < kPerWord && k < kSectionBlocks; ++slot, ++k)
            word |= (positions[static_cast<std::size_t>(k)] & kMask) << (slot * Bits);
        words[w] = word;
    }
}

template <int Bits>
void pack_spanning_words(std::span<const std::uint16_t, kSectionBlocks> positions, std::uint64_t* words) {
    constexpr std::uint64_t kMask = (std::uint64_t{1} << Bits) - 1;
    std::uint64_t word = 0;
    int filled = 0;
    int w = 0;
    for (int k = 0; k < kSectionBlocks; ++k) {
        const std::uint64_t value = positions[static_cast<std::size_t>(k)] & kMask;
        word |= value << filled;
        filled += Bits;
        if (filled >= 64) {
            words[w++] = word;
            filled -= 64;
            // Carries the high bits of an entry that crossed the word boundary. With 6 bits and 60
            // already filled, filled becomes 2 and the next word starts with value >> 4. Because
            // 4096 * Bits is a multiple of 64, the last word is always stored inside the loop.
            word = filled == 0 ? 0 : value >> (Bits - filled);
        }
    }
}

}  // namespace

std::vector<std::uint64_t> pack_aligned(std::span<const std::uint16_t, kSectionBlocks> positions, int bits) {
    std::vector<std::uint64_t> words(static_cast<std::size_t>(aligned_word_count(bits)), 0);
    switch (bits) {
        case 4: pack_aligned_words<4>(positions, words.data()); break;
        case 5: pack_aligned_words<5>(positions, words.data()); break;
        case 6: pack_aligned_words<6>(positions, words.data()); break;
        case 7: pack_aligned_words<7>(positions, words.data()); break;
        // Every width other than 4 to 7 packs as 8 bits.
        default: pack_aligned_words<8>(positions, words.data()); break;
    }
    return words;
}

std::vector<std::uint64_t> pack_spanning(std::span<const std::uint16_t, kSectionBlocks> positions, int bits) {
    std::vector<std::uint64_t> words(static_cast<std::size_t>(spanning_word_count(bits)), 0);
    switch (bits) {
        case 4: pack_spanning_words<4>(positions, words.data()); break;
        case 5: pack_spanning_words<5>(positions, words.data()); break;
        case 6: pack_spanning_words<6>(positions, words.data()); break;
        case 7: pack_spanning_words<7>(positions, words.data()); break;
        default: pack_spanning_words<8>(positions, words.data()); break;
    }
    return words;
}

// Output sections are indexed (x * height_sections + y) * length_chunks + z, with x outermost.
std::vector<ChunkSection> build_chunk_sections(const BlockVolume& volume, std::int32_t width_chunks,
                                               std::int32_t height_sections, std::int32_t length_chunks,
                                               std::uint8_t* flags_grid) {
    const auto wc = static_cast<std::size_t>(width_chunks);
    const auto hs = static_cast<std::size_t>(height_sections);
    const auto lc = static_cast<std::size_t>(length_chunks);
    std::vector<ChunkSection> sections(wc * hs * lc);
    // A zero dimension returns no sections and never touches the flags grid.
    if (sections.empty()) return sections;
    // Splits the palette into flat arrays of ids and flags, so the row loop reads plain arrays.
    std::vector<std::uint16_t> palette_ids(volume.palette.size());
    std::transform(volume.palette.begin(), volume.palette.end(), palette_ids.begin(),
                   [](const block_data::BlockStateInfo& state) { return state.internal_id; });
    std::vector<std::uint8_t> palette_flags(volume.palette.size());
    std::transform(volume.palette.begin(), volume.palette.end(), palette_flags.begin(),
                   [](const block_data::BlockStateInfo& state) { return state.flags; });
    const FlagsOut flags{flags_grid, 16 * std::int64_t{width_chunks}, 16 * std::int64_t{length_chunks}};

    // One job per group of sections along x at one (y, z).
    const std::size_t groups_per_row = (wc + kGroup - 1) / kGroup;
    // Jobs run group fastest, then z, then y. Each job writes only its own sections and its own x
    // range of flag rows.
    const std::size_t jobs = groups_per_row * hs * lc;
    parallel_for(std::size_t{0}, jobs, kGroup * kSectionBlocks, [&](std::size_t first, std::size_t last) {
        // Each piece's buffers: read_section_group and make_section write whatever they read of
        // ids and positions, so only the slots start filled.
        auto slots = std::make_unique_for_overwrite<std::uint16_t[]>(65536);
        // Filled once per piece, because make_section resets every entry it sets.
        std::fill(slots.get(), slots.get() + 65536, kNoPosition);
        auto ids = std::make_unique_for_overwrite<std::array<std::uint16_t, kSectionBlocks>[]>(kGroup);
        auto positions = std::make_unique_for_overwrite<std::array<std::uint16_t, kSectionBlocks>>();
        for (std::size_t job = first; job != last; ++job) {
            const std::size_t group = job % groups_per_row;
            const std::size_t z = (job / groups_per_row) % lc;
            const std::size_t y = job / (groups_per_row * lc);
            const std::size_t x0 = group * kGroup;
            // The last group takes whatever remains. A width of 40 chunks gives groups at 0, 16
            // and 32, the last with 8 sections.
            const int count = static_cast<int>(std::min<std::size_t>(kGroup, wc - x0));
            read_section_group(volume, palette_ids, palette_flags, flags, static_cast<std::int64_t>(x0), count, static_cast<std::int64_t>(y),
                               static_cast<std::int64_t>(z), ids.get());
            for (int g = 0; g < count; ++g)
                sections[((x0 + static_cast<std::size_t>(g)) * hs + y) * lc + z] = make_section(ids[static_cast<std::size_t>(g)], slots.get(), *positions);
        }
    });
    return sections;
}

}  // namespace tarn::structures
