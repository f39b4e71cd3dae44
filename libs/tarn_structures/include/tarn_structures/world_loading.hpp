#pragma once
// Loading the configured schematic into the World at start-up, in two timed steps: reading the
// schematic (registry, file, NBT, palette, block data, block entities) into a LoadedSchematic,
// then building the world from it (sections, block entities per column, light).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "block_data/block_state_registry.hpp"
#include "nbt/error.hpp"
#include "nbt/tag.hpp"
#include "tarn_binutils/error.hpp"
#include "tarn_binutils/result.hpp"
#include "tarn_structures/internal_block_entity.hpp"
#include "tarn_structures/world.hpp"

namespace tarn::structures {

class WorldLoadError {
public:
    enum class Kind {
        NbtDecode,        // the file cannot be read, is not NBT or not a schematic
        BinaryBlockData,  // the embedded block-state registry does not decode
        AirNotFound,      // "minecraft:air" is not in the registry
        TooLarge,         // the volume's light grid would reach 2^31 cells
        OutOfMemory,      // the build would need more memory than the machine has
    };

    static WorldLoadError nbt_decode(nbt::NbtError e) { return WorldLoadError(Kind::NbtDecode, e.message()); }
    static WorldLoadError binary_block_data(const tarn::BinutilsError& e);
    static WorldLoadError air_not_found() { return WorldLoadError(Kind::AirNotFound, {}); }
    static WorldLoadError too_large(std::string text) { return WorldLoadError(Kind::TooLarge, std::move(text)); }
    static WorldLoadError out_of_memory(std::string text) { return WorldLoadError(Kind::OutOfMemory, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    // The display text start-up reports.
    std::string message() const;

private:
    WorldLoadError(Kind kind, std::string inner) : kind_(kind), inner_(std::move(inner)) {}
    Kind kind_;
    std::string inner_;
};

// The block volume as read from the schematic.
struct LoadedSchematic {
    // One entry per palette index from 0 to the highest index accepted; unset entries are air.
    std::vector<block_data::BlockStateInfo> palette;
    // Palette index of every block, block (x, y, z) at (y * length + z) * width + x.
    std::vector<std::int32_t> blocks;
    std::vector<InternalBlockEntity> block_entities;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t length = 0;
    block_data::BlockStateInfo default_state;

    BlockVolume volume() const noexcept { return {width, height, length, palette, blocks, default_state}; }
};

// The first step: reads and resolves the schematic at `path`.
tarn::Result<LoadedSchematic, WorldLoadError> load_schematic(const std::filesystem::path& path);

// The first step on a schematic already read as NBT, resolving its states in `registry`.
tarn::Result<LoadedSchematic, WorldLoadError> loaded_schematic_from(nbt::NbtTag root,
                                                                    const block_data::BlockStateRegistry& registry);

// The bytes of memory the second step needs for a volume of these sizes whose block data holds
// `block_count` entries: the three light grids, the sections (their packed data counted at the
// largest form for every section the block data reaches) and the light arrays. Computed in
// 64-bit; the sizes are those of a schematic (0 to 65535 each).
std::uint64_t estimate_world_build_memory(std::int32_t width, std::int32_t height, std::int32_t length,
                                          std::uint64_t block_count);

// The machine's physical memory in bytes (0 when it cannot be told).
std::uint64_t physical_memory_bytes();

// The second step: sections, block entities per column and light. Refuses, before allocating, a
// volume whose light grid reaches 2^31 cells, and one whose estimated build exceeds
// `machine_memory` bytes (no check when 0).
tarn::Result<World, WorldLoadError> build_world(const LoadedSchematic& schematic,
                                               std::uint64_t machine_memory = physical_memory_bytes());
// The same, releasing the schematic's block data as soon as the sections are built.
tarn::Result<World, WorldLoadError> build_world(LoadedSchematic&& schematic,
                                               std::uint64_t machine_memory = physical_memory_bytes());

// The elapsed time of a step as the log shows it: seconds with one decimal from one second on
// ("1.2s"), else whole milliseconds ("350ms"); a negative duration counts as zero.
std::string format_elapsed(std::chrono::steady_clock::duration elapsed);

// Both steps, each announced and timed in the log.
tarn::Result<World, WorldLoadError> load_world(const std::filesystem::path& path);

}  // namespace tarn::structures
