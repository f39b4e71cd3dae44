#pragma once
// A volume of mixed blocks for benchmarks: terrain of stone with ores and caves, dirt and grass,
// water in the hollows, trees with leaves, glass, torches and glowstone. Its palette names
// arbitrary internal ids (many distinct ids per section), so it needs no registry.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tarn_structures/world_loading.hpp"

namespace tarn::structures::testing {

inline std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ (z + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

enum Block : std::int32_t { Air, Stone, Dirt, Grass, Water, Log, Leaves, Glass, Torch, Glowstone, Sand, FirstOre };
constexpr int kOres = 24;  // ores and stone variants: many distinct ids per section

inline LoadedSchematic mixed_schematic(std::int32_t w, std::int32_t h, std::int32_t l) {
    LoadedSchematic s;
    s.width = w;
    s.height = h;
    s.length = l;
    s.default_state = {0, 0x10};
    s.palette = {{0, 0x10}, {1, 0}, {10, 0}, {9, 0}, {86, 0}, {130, 0}, {200, 0}, {400, 0x10},
                 {1500, 0x10 | 14}, {4000, 15}, {66, 0}};
    for (int i = 0; i < kOres; ++i) s.palette.push_back({static_cast<std::uint16_t>(2000 + i * 7), 0});
    s.blocks.assign(static_cast<std::size_t>(std::int64_t{w} * h * l), Air);
    auto at = [&](std::int64_t x, std::int64_t y, std::int64_t z) -> std::int32_t& {
        return s.blocks[static_cast<std::size_t>((y * l + z) * w + x)];
    };
    const int sea = h / 2;
    for (std::int64_t z = 0; z < l; ++z)
        for (std::int64_t x = 0; x < w; ++x) {
            // Within the volume also when it is lower than 24 blocks.
            const int ground = std::clamp(
                sea - 12 + static_cast<int>(hash(static_cast<std::uint32_t>(x / 8), 0, static_cast<std::uint32_t>(z / 8)) % 24),
                0, h);
            for (int y = 0; y < ground; ++y) {
                const std::uint32_t r = hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(z));
                std::int32_t b = Stone;
                if (y >= ground - 1) b = ground >= sea ? Grass : Sand;
                else if (y >= ground - 4) b = Dirt;
                else if (r % 100 < 8) b = Air;  // caves
                else if (r % 100 < 14) b = FirstOre + static_cast<std::int32_t>((r >> 8) % kOres);
                else if (r % 1000 == 999) b = Glowstone;
                at(x, y, z) = b;
            }
            for (int y = ground; y < sea; ++y) at(x, y, z) = Water;
            const std::uint32_t r = hash(static_cast<std::uint32_t>(x), 7, static_cast<std::uint32_t>(z));
            if (ground >= sea && ground + 8 < h) {
                if (r % 97 == 0) {  // a tree
                    for (int y = ground; y < ground + 5; ++y) at(x, y, z) = Log;
                    for (std::int64_t dz = -2; dz <= 2; ++dz)
                        for (std::int64_t dx = -2; dx <= 2; ++dx)
                            for (int y = ground + 3; y < ground + 7; ++y)
                                if (x + dx >= 0 && x + dx < w && z + dz >= 0 && z + dz < l && at(x + dx, y, z + dz) == Air)
                                    at(x + dx, y, z + dz) = Leaves;
                } else if (r % 61 == 0) {
                    at(x, ground, z) = Torch;
                } else if (r % 53 == 0) {
                    at(x, ground, z) = Glass;
                }
            }
        }
    return s;
}

}  // namespace tarn::structures::testing
