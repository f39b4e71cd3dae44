#include "tarn_structures/chunk_section.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <memory>

namespace tarn::structures {
namespace {

constexpr std::uint16_t kNoPosition = 0xFFFF;

// Fills `ids` with the internal ids of section (sx, sy, sz), y outermost and x innermost.
void read_section_ids(const BlockVolume& volume, std::int64_t sx, std::int64_t sy, std::int64_t sz,
                      std::array<std::uint16_t, kSectionBlocks>& ids) {
    const std::uint16_t fallback = volume.default_state.internal_id;
    const std::int64_t x0 = sx * 16;
    const std::int64_t y0 = sy * 16;
    const std::int64_t z0 = sz * 16;
    const std::int64_t width = volume.width;
    const std::int64_t length = volume.length;
    const auto block_count = static_cast<std::int64_t>(volume.blocks.size());
    const auto palette_size = static_cast<std::int64_t>(volume.palette.size());
    // Blocks of this row that lie inside the volume's width.
    const int inside_x = static_cast<int>(std::clamp<std::int64_t>(width - x0, 0, 16));
    for (int dy = 0; dy < 16; ++dy) {
        const std::int64_t y = y0 + dy;
        for (int dz = 0; dz < 16; ++dz) {
            std::uint16_t* row = ids.data() + dy * 256 + dz * 16;
            const std::int64_t z = z0 + dz;
            if (y >= volume.height || z >= length) {
                std::fill(row, row + 16, fallback);
                continue;
            }
            const std::int64_t base = (y * length + z) * width + x0;
            for (int dx = 0; dx < inside_x; ++dx) {
                const std::int64_t i = base + dx;
                std::uint16_t id = fallback;
                if (i < block_count) {
                    const std::int64_t p = volume.blocks[static_cast<std::size_t>(i)];
                    if (p >= 0 && p < palette_size) id = volume.palette[static_cast<std::size_t>(p)].internal_id;
                }
                row[dx] = id;
            }
            std::fill(row + inside_x, row + 16, fallback);
        }
    }
}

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
    for (auto id : palette) slots[id] = kNoPosition;

    if (palette.size() == 1) return SingleSection{palette[0]};
    const int b = std::bit_width(palette.size() - 1);
    if (b > 8) return DirectSection{std::vector<std::uint16_t>(ids.begin(), ids.end())};
    const int bits = std::max(4, b);
    PalettedSection section;
    section.palette = std::move(palette);
    section.bits_per_entry = static_cast<std::uint8_t>(bits);
    section.data_aligned = pack_aligned(positions, bits);
    section.data_spanning = pack_spanning(positions, bits);
    return section;
}

}  // namespace

std::vector<std::uint64_t> pack_aligned(std::span<const std::uint16_t, kSectionBlocks> positions, int bits) {
    const int per_word = aligned_entries_per_word(bits);
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    std::vector<std::uint64_t> words(static_cast<std::size_t>(aligned_word_count(bits)), 0);
    for (int k = 0; k < kSectionBlocks; ++k)
        words[static_cast<std::size_t>(k / per_word)] |= (positions[k] & mask) << ((k % per_word) * bits);
    return words;
}

std::vector<std::uint64_t> pack_spanning(std::span<const std::uint16_t, kSectionBlocks> positions, int bits) {
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    std::vector<std::uint64_t> words(static_cast<std::size_t>(spanning_word_count(bits)), 0);
    for (int k = 0; k < kSectionBlocks; ++k) {
        const std::size_t bit = static_cast<std::size_t>(k) * static_cast<std::size_t>(bits);
        const std::size_t word = bit / 64;
        const unsigned offset = bit % 64;
        const std::uint64_t value = positions[k] & mask;
        words[word] |= value << offset;
        if (offset + static_cast<unsigned>(bits) > 64) words[word + 1] |= value >> (64 - offset);
    }
    return words;
}

std::vector<ChunkSection> build_chunk_sections(const BlockVolume& volume, std::int32_t width_chunks,
                                               std::int32_t height_sections, std::int32_t length_chunks) {
    const std::size_t per_x = static_cast<std::size_t>(height_sections) * static_cast<std::size_t>(length_chunks);
    const std::size_t count = static_cast<std::size_t>(width_chunks) * per_x;
    std::vector<ChunkSection> sections(count);
    if (count == 0) return sections;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4), [&](const tbb::blocked_range<std::size_t>& range) {
        auto slots = std::make_unique<std::uint16_t[]>(65536);
        std::fill(slots.get(), slots.get() + 65536, kNoPosition);
        auto ids = std::make_unique<std::array<std::uint16_t, kSectionBlocks>>();
        auto positions = std::make_unique<std::array<std::uint16_t, kSectionBlocks>>();
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const auto x = static_cast<std::int64_t>(i / per_x);
            const auto y = static_cast<std::int64_t>((i / static_cast<std::size_t>(length_chunks)) %
                                                     static_cast<std::size_t>(height_sections));
            const auto z = static_cast<std::int64_t>(i % static_cast<std::size_t>(length_chunks));
            read_section_ids(volume, x, y, z, *ids);
            sections[i] = make_section(*ids, slots.get(), *positions);
        }
    });
    return sections;
}

}  // namespace tarn::structures
