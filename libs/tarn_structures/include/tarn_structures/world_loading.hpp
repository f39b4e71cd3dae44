#pragma once
// Loading the configured schematic into the World at start-up, in two timed steps: reading the
// schematic (registry, file, NBT, palette, block data, block entities) into a LoadedSchematic,
// then building the world from it (sections, block entities per column, light).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
        OutOfMemory,      // the build would need more memory than the machine has or the process may
                          // use, or memory ran out
        Failed,           // anything else that went wrong while loading
    };

    static WorldLoadError nbt_decode(nbt::NbtError e) { return WorldLoadError(Kind::NbtDecode, e.message()); }
    static WorldLoadError binary_block_data(const tarn::BinutilsError& e);
    static WorldLoadError air_not_found() { return WorldLoadError(Kind::AirNotFound, {}); }
    static WorldLoadError too_large(std::string text) { return WorldLoadError(Kind::TooLarge, std::move(text)); }
    static WorldLoadError out_of_memory(std::string text) { return WorldLoadError(Kind::OutOfMemory, std::move(text)); }
    static WorldLoadError failed(std::string text) { return WorldLoadError(Kind::Failed, std::move(text)); }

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
    // The accepted palette entries: by palette index (unset indices air) when the indices are dense,
    // else in index order with `blocks` rewritten to positions in it. Never more than about twice
    // as long as the file's palette, whatever its indices.
    std::vector<block_data::BlockStateInfo> palette;
    // Position in `palette` of every block, block (x, y, z) at (y * length + z) * width + x;
    // one that is negative or past the palette is air. At most width * height * length entries.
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

// What the second step's memory depends on.
struct WorldBuildInputs {
    std::int32_t width = 0;  // the schematic's sizes (0 to 65535 each)
    std::int32_t height = 0;
    std::int32_t length = 0;
    std::uint64_t block_count = 0;     // entries of the block data
    std::uint64_t palette_size = 0;    // entries of the palette list
    std::uint64_t block_entities = 0;  // converted block entities
    std::uint64_t copied_block_entity_bytes = 0;  // their data's heap bytes, when they are copied
    unsigned workers = 1;              // threads of the worker pool
};
// The bytes of memory the second step allocates at its peak: the sections (their packed data
// counted at the largest form for every section the block data reaches), the block entities'
// columns, and the largest of its passes: the flags grid with the palette tables and every
// worker's buffers; the three light grids with the block-light sources and the spreading's cell
// sets; the two level grids with the light arrays. Computed in 64-bit.
std::uint64_t estimate_world_build_memory(const WorldBuildInputs& inputs);
// The same for building `schematic` on the current worker pool, with copies of its block entities
// when `copies_block_entities`.
std::uint64_t estimate_world_build_memory(const LoadedSchematic& schematic, bool copies_block_entities = false);

// The machine's physical memory in bytes (0 when it cannot be told).
std::uint64_t physical_memory_bytes();

// The process's memory limit in bytes as its control groups set it, none when they set none.
// `cgroups` is the text of /proc/self/cgroup, `root` where the hierarchies are mounted
// (/sys/fs/cgroup). Under cgroup v2 (the line "0::/path") the limit is the smallest memory.max of
// the group and its ancestors ("max" sets none); under cgroup v1 (the line of the memory
// controller) the smallest memory.limit_in_bytes of the group and its ancestors in the memory
// hierarchy (a value of 2^62 or more sets none). Both count when both are there. Groups whose
// file is missing or unreadable are passed over, as is the part of the path a container does not
// show: its own group is then the hierarchy's root.
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view cgroups, const std::filesystem::path& root);

// The memory a build may take.
struct MemoryBound {
    enum class Source : std::uint8_t {
        Machine,       // the machine's physical memory
        MemoryLimit,   // the process's memory limit (its control groups')
        AddressSpace,  // what the process's address-space limit leaves beyond what it holds
    };
    std::uint64_t bytes = 0;  // 0 when not known: nothing is checked
    Source source = Source::Machine;

    MemoryBound() = default;
    // The machine's memory (a plain size converts, as callers that give one mean).
    MemoryBound(std::uint64_t machine_bytes) : bytes(machine_bytes) {}
    MemoryBound(std::uint64_t bound_bytes, Source from) : bytes(bound_bytes), source(from) {}
    static MemoryBound process_limit_of(std::uint64_t limit_bytes) { return {limit_bytes, Source::MemoryLimit}; }
};

// What bounds the memory of a process.
struct ProcessMemory {
    std::uint64_t machine = 0;                         // physical memory, 0 when unknown
    std::optional<std::uint64_t> memory_limit;         // its control groups' limit
    std::optional<std::uint64_t> address_space_limit;  // RLIMIT_AS (ulimit -v)
    std::uint64_t address_space = 0;                   // the address space it holds (VmSize)
};

// The smallest of the machine's memory, the process's memory limit and what its address-space
// limit leaves beyond the address space it holds (at least a byte), of those that are set.
MemoryBound memory_bound(const ProcessMemory& process);
// The same for this process, now.
MemoryBound memory_bound();

// The second step: sections, block entities per column and light. Refuses, before allocating, a
// volume whose light grid reaches 2^31 cells, and one whose estimated build exceeds `memory`
// (no check when 0), with a message naming the bound. Under an address-space bound, each of the
// worker pool's threads besides the calling one counts the 64 MiB of address space its allocator
// arena reserves as well, and the build runs on as many threads as the room holds, with a
// warning. The first form copies the block entities.
tarn::Result<World, WorldLoadError> build_world(const LoadedSchematic& schematic, MemoryBound memory = memory_bound());
// The same, releasing the schematic's block data as soon as the sections are built and moving its
// block entities into the world.
tarn::Result<World, WorldLoadError> build_world(LoadedSchematic&& schematic, MemoryBound memory = memory_bound());

// The elapsed time of a step as the log shows it: seconds with one decimal from one second on
// ("1.2s"), else whole milliseconds ("350ms"); a negative duration counts as zero.
std::string format_elapsed(std::chrono::steady_clock::duration elapsed);

// Both steps, each announced and timed in the log. Every failure, an exception inside a step
// included, is returned after the failed step's timing line.
tarn::Result<World, WorldLoadError> load_world(const std::filesystem::path& path);

}  // namespace tarn::structures
