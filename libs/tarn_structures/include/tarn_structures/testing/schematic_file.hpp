#pragma once
// A block volume written as a Sponge schematic file of version 3 (gzip-compressed NBT), for
// benchmarks and load tests that load the volume the way an operator's file is loaded.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "nbt/tag.hpp"
#include "nbt/writer.hpp"
#include "tarn_structures/world_loading.hpp"

namespace tarn::structures::testing {

// The root compound of a version-3 schematic holding the volume's blocks: palette index i is
// named names[i] (a block-state text such as "minecraft:oak_log[axis=y]"), the block data is one
// VarInt per block in the volume's order (x, then z, then y). Empty when the block data would not
// fit one NBT byte array.
inline std::optional<nbt::NbtTag> sponge_schematic(const LoadedSchematic& s, const std::vector<std::string>& names,
                                                   std::int32_t data_version) {
    nbt::ByteArray data;
    data.reserve(s.blocks.size());
    for (std::int32_t index : s.blocks) {
        auto v = static_cast<std::uint32_t>(index);
        while (v >= 0x80) {
            data.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        data.push_back(static_cast<std::uint8_t>(v));
        if (data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    }
    nbt::NbtCompound palette;
    palette.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) palette.insert(names[i], nbt::int_tag(static_cast<std::int32_t>(i)));
    nbt::NbtCompound blocks{{"Palette", nbt::NbtTag(std::move(palette))}, {"Data", nbt::NbtTag(std::move(data))}};
    nbt::NbtCompound schematic{{"Version", nbt::int_tag(3)},
                               {"DataVersion", nbt::int_tag(data_version)},
                               {"Width", nbt::short_tag(static_cast<std::int16_t>(s.width))},
                               {"Height", nbt::short_tag(static_cast<std::int16_t>(s.height))},
                               {"Length", nbt::short_tag(static_cast<std::int16_t>(s.length))},
                               {"Blocks", nbt::NbtTag(std::move(blocks))}};
    return nbt::NbtTag(nbt::NbtCompound{{"Schematic", nbt::NbtTag(std::move(schematic))}});
}

// The keys of a version-2 schematic of 16 x 16 x 16 stone, to which a test adds the keys it tries.
inline nbt::NbtCompound stone_cube_keys() {
    return nbt::NbtCompound{
        {"Version", nbt::int_tag(2)},
        {"Width", nbt::short_tag(16)},
        {"Height", nbt::short_tag(16)},
        {"Length", nbt::short_tag(16)},
        {"PaletteMax", nbt::int_tag(1)},
        {"Palette", nbt::NbtTag(nbt::NbtCompound{{"minecraft:air", nbt::int_tag(0)}, {"minecraft:stone", nbt::int_tag(1)}})},
        {"BlockData", nbt::NbtTag(nbt::ByteArray(4096, 1))}};
}

// Writes the root as gzip-compressed NBT (the root named with the empty name) to `path`.
// False when it cannot be encoded or written.
inline bool write_gzip_nbt_file(const std::filesystem::path& path, const nbt::NbtTag& root) {
    std::vector<std::uint8_t> plain;
    if (!nbt::write_nbt(plain, root, nbt::NbtOptions{})) return false;
    gzFile file = gzopen(path.c_str(), "wb6");
    if (!file) return false;
    constexpr std::size_t kPiece = std::size_t{1} << 24;  // gzwrite takes an unsigned length
    bool ok = true;
    for (std::size_t at = 0; ok && at < plain.size(); at += kPiece) {
        const auto n = static_cast<unsigned>(std::min(kPiece, plain.size() - at));
        ok = gzwrite(file, plain.data() + at, n) == static_cast<int>(n);
    }
    return gzclose(file) == Z_OK && ok;
}

}  // namespace tarn::structures::testing
