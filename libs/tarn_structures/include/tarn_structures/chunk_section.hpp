#pragma once
// The 16x16x16 sections of the loaded volume, in internal block-state ids, packed once at
// start-up in both layouts clients use: word-aligned entries (1.16 and later) and one continuous
// bit stream (older clients). Blocks of a section are ordered y, then z, then x (x fastest).

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "block_data/block_state_registry.hpp"

namespace tarn::structures {

// All 4096 blocks hold the same id.
struct SingleSection {
    std::uint16_t internal_id = 0;
    friend bool operator==(const SingleSection&, const SingleSection&) = default;
};

// 2 to 256 distinct ids: the palette in order of first occurrence and the palette positions
// packed with `bits_per_entry` bits (4 to 8).
struct PalettedSection {
    std::vector<std::uint16_t> palette;
    std::vector<std::uint64_t> data_aligned;   // no entry split across words
    std::vector<std::uint64_t> data_spanning;  // one continuous bit stream, 64 * bits words
    std::uint8_t bits_per_entry = 4;
    friend bool operator==(const PalettedSection&, const PalettedSection&) = default;
};

// More than 256 distinct ids: all 4096 ids.
struct DirectSection {
    std::vector<std::uint16_t> ids;
    friend bool operator==(const DirectSection&, const DirectSection&) = default;
};

using ChunkSection = std::variant<SingleSection, PalettedSection, DirectSection>;

inline constexpr int kSectionBlocks = 4096;

// Entries per 64-bit word in the aligned layout, and the word counts of both layouts.
constexpr int aligned_entries_per_word(int bits) noexcept { return 64 / bits; }
constexpr int aligned_word_count(int bits) noexcept {
    return (kSectionBlocks + aligned_entries_per_word(bits) - 1) / aligned_entries_per_word(bits);
}
constexpr int spanning_word_count(int bits) noexcept { return kSectionBlocks * bits / 64; }

// The block volume sections and light are cut from: sizes in blocks, the palette by schematic
// palette index, the block data (block (x, y, z) at (y * length + z) * width + x) and the state
// every missing or invalid block takes.
struct BlockVolume {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t length = 0;
    std::span<const block_data::BlockStateInfo> palette;
    std::span<const std::int32_t> blocks;
    block_data::BlockStateInfo default_state;

    // The state at (x, y, z), all non-negative: the default state outside the volume, beyond the
    // block data or for a palette index that is negative or past the palette.
    block_data::BlockStateInfo state_at(std::int64_t x, std::int64_t y, std::int64_t z) const noexcept {
        if (x >= width || y >= height || z >= length) return default_state;
        const std::int64_t i = (y * length + z) * width + x;
        if (i >= static_cast<std::int64_t>(blocks.size())) return default_state;
        const std::int32_t p = blocks[static_cast<std::size_t>(i)];
        if (p < 0 || static_cast<std::size_t>(p) >= palette.size()) return default_state;
        return palette[static_cast<std::size_t>(p)];
    }
};

// Every section of the volume, section (x, y, z) at (x * height_sections + y) * length_chunks + z,
// built on the worker pool. The counts must be non-negative. When `flags` is given, it receives
// the state flags of every block of every section, block (x, y, z) at
// x + 16 * width_chunks * (z + 16 * length_chunks * y) (the light grid's order), in the same pass.
std::vector<ChunkSection> build_chunk_sections(const BlockVolume& volume, std::int32_t width_chunks,
                                               std::int32_t height_sections, std::int32_t length_chunks,
                                               std::uint8_t* flags = nullptr);

// Packs 4096 palette positions with `bits` bits into the two layouts (used by the builder;
// exposed for tests and benchmarks).
std::vector<std::uint64_t> pack_aligned(std::span<const std::uint16_t, kSectionBlocks> positions, int bits);
std::vector<std::uint64_t> pack_spanning(std::span<const std::uint16_t, kSectionBlocks> positions, int bits);

}  // namespace tarn::structures
