#pragma once
// The fixed world players join: every section of the schematic's volume already in internal
// block-state ids, the sky and block light of every section, and the block entities sorted by
// chunk column. Built once at start-up and never changed; shared read-only by every connection.
//
// Coordinates are local to the volume: chunk column (0, 0) and section 0 hold its first block.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tarn_structures/chunk_section.hpp"
#include "tarn_structures/internal_block_entity.hpp"

namespace tarn::structures {

// One section's light levels, 4 bits per block: block n = y * 256 + z * 16 + x sits in byte n / 2,
// low half for even n, high half for odd n.
using LightArray = std::array<std::uint8_t, 2048>;

class World {
public:
    // Every section, (x * height_sections + y) * length_chunks + z.
    std::vector<ChunkSection> sections;
    // One list per chunk column, x * length_chunks + z, in the schematic's order.
    std::vector<std::vector<InternalBlockEntity>> block_entities;
    // One list per chunk column (same index) of height_sections arrays, section 0 first.
    std::vector<std::vector<LightArray>> sky_light;
    std::vector<std::vector<LightArray>> block_light;
    std::int32_t width_chunks = 0;
    std::int32_t height_sections = 0;
    std::int32_t length_chunks = 0;

    bool has_column(std::int32_t x, std::int32_t z) const noexcept {
        return x >= 0 && x < width_chunks && z >= 0 && z < length_chunks;
    }

    // The section at (x, y, z), or null outside the volume.
    const ChunkSection* section(std::int32_t x, std::int32_t y, std::int32_t z) const noexcept {
        if (!has_column(x, z) || y < 0 || y >= height_sections) return nullptr;
        const auto i = (static_cast<std::size_t>(x) * static_cast<std::size_t>(height_sections) +
                        static_cast<std::size_t>(y)) *
                           static_cast<std::size_t>(length_chunks) +
                       static_cast<std::size_t>(z);
        return &sections[i];
    }

    // The column's block entities and light arrays; empty outside the volume.
    std::span<const InternalBlockEntity> column_block_entities(std::int32_t x, std::int32_t z) const noexcept {
        if (!has_column(x, z)) return {};
        return block_entities[column_index(x, z)];
    }
    std::span<const LightArray> column_sky_light(std::int32_t x, std::int32_t z) const noexcept {
        if (!has_column(x, z)) return {};
        return sky_light[column_index(x, z)];
    }
    std::span<const LightArray> column_block_light(std::int32_t x, std::int32_t z) const noexcept {
        if (!has_column(x, z)) return {};
        return block_light[column_index(x, z)];
    }

private:
    std::size_t column_index(std::int32_t x, std::int32_t z) const noexcept {
        return static_cast<std::size_t>(x) * static_cast<std::size_t>(length_chunks) + static_cast<std::size_t>(z);
    }
};

}  // namespace tarn::structures
