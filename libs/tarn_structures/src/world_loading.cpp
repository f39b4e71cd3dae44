#include "tarn_structures/world_loading.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "nbt/reader.hpp"
#include "tarn_binutils/log.hpp"
#include "tarn_structures/light.hpp"
#include "tarn_structures/schematic.hpp"

namespace tarn::structures {
namespace {

constexpr std::int64_t kMaxLightGridCells = std::int64_t{1} << 31;
constexpr std::uint64_t kMiB = 1024 * 1024;

constexpr const char* kTimingTarget = "vellorin_lib::server_state";
constexpr const char* kSchematicTarget = "tarn_structures::schematic";

std::int64_t chunks_of(std::int32_t blocks) { return (std::int64_t{blocks} + 15) / 16; }

// Runs one step between its "{}..." and "Time elapsed: {}" lines; the second is logged whether
// the step succeeds or fails.
template <class Step>
auto timed_step(const char* label, Step&& step) {
    TARN_DEBUG(kTimingTarget, "{}...", label);
    const auto start = std::chrono::steady_clock::now();
    auto result = std::forward<Step>(step)();
    TARN_DEBUG(kTimingTarget, "Time elapsed: {}", format_elapsed(std::chrono::steady_clock::now() - start));
    return result;
}

// The palette list: entry i is the state of palette index i. `announced_max` is the largest index
// the file allows (M); the list is sized by the largest index actually accepted, never by M, so
// a file announcing a huge maximum costs nothing.
std::vector<block_data::BlockStateInfo> build_palette(const block_data::BlockStateRegistry& registry,
                                                      const PaletteMap& palette, std::int32_t announced_max,
                                                      block_data::BlockStateInfo default_state) {
    std::vector<std::pair<std::int32_t, block_data::BlockStateInfo>> accepted;
    accepted.reserve(palette.size());
    std::int32_t highest = -1;
    for (const auto& [key, index] : palette) {
        auto state = block_data::resolve_block_state(registry, key);
        if (!state || index < 0 || index > announced_max) {
            TARN_WARN(kSchematicTarget, "Schematic palette contains ID {} which is greater than PaletteMax of {}. Skipping.",
                      index, announced_max);
            continue;
        }
        accepted.emplace_back(index, *state);
        highest = std::max(highest, index);
    }
    std::vector<block_data::BlockStateInfo> list(static_cast<std::size_t>(highest + 1), default_state);
    for (const auto& [index, state] : accepted) list[static_cast<std::size_t>(index)] = state;
    return list;
}

tarn::Result<LoadedSchematic, WorldLoadError> read_loaded_schematic(const std::filesystem::path& path) {
    auto registry = block_data::decode_block_state_registry();
    if (!registry) return tarn::unexpected(WorldLoadError::binary_block_data(registry.error()));

    auto root = nbt::read_nbt_file(path, nbt::NbtOptions{});
    if (!root) return tarn::unexpected(WorldLoadError::nbt_decode(std::move(root).error()));
    return loaded_schematic_from(std::move(root).value(), *registry);
}

}  // namespace

tarn::Result<LoadedSchematic, WorldLoadError> loaded_schematic_from(nbt::NbtTag root,
                                                                    const block_data::BlockStateRegistry& registry) {
    auto list = take_schematic_block_entities(root);
    if (!list) return tarn::unexpected(WorldLoadError::nbt_decode(std::move(list).error()));
    auto entities = read_schematic_block_entities(std::move(list->elements), list->version3);
    if (!entities) return tarn::unexpected(WorldLoadError::nbt_decode(std::move(entities).error()));

    auto file = read_schematic(std::move(root));
    if (!file) return tarn::unexpected(WorldLoadError::nbt_decode(std::move(file).error()));

    auto air = block_data::resolve_block_state(registry, "minecraft:air");
    if (!air) return tarn::unexpected(WorldLoadError::air_not_found());

    LoadedSchematic loaded;
    loaded.default_state = *air;
    std::optional<std::int32_t> data_version;
    if (auto* v3 = std::get_if<SchematicV3Wrapper>(&*file)) {
        auto& schematic = v3->schematic;
        const auto announced = static_cast<std::int32_t>(std::min<std::size_t>(schematic.blocks.palette.size(), INT32_MAX));
        loaded.palette = build_palette(registry, schematic.blocks.palette, announced, *air);
        loaded.blocks = std::move(schematic.blocks.data);
        loaded.width = schematic.width;
        loaded.height = schematic.height;
        loaded.length = schematic.length;
        data_version = schematic.data_version;
    } else {
        auto& schematic = std::get<SchematicV2>(*file);
        loaded.palette = build_palette(registry, schematic.palette, std::max(schematic.palette_max, 0), *air);
        loaded.blocks = std::move(schematic.block_data);
        loaded.width = schematic.width;
        loaded.height = schematic.height;
        loaded.length = schematic.length;
        data_version = schematic.data_version;
    }

    for (auto& entity : *entities)
        if (auto converted = block_entity_from_schematic(std::move(entity), data_version.has_value(), data_version.value_or(0)))
            loaded.block_entities.push_back(std::move(*converted));
    TARN_DEBUG(kSchematicTarget, "Loaded {} block entities", loaded.block_entities.size());
    return loaded;
}

namespace {

tarn::Result<World, WorldLoadError> build_world_from(const LoadedSchematic& schematic, LoadedSchematic* owned,
                                                     std::uint64_t machine_memory);

}  // namespace

std::string format_elapsed(std::chrono::steady_clock::duration elapsed) {
    if (elapsed < std::chrono::steady_clock::duration::zero()) elapsed = std::chrono::steady_clock::duration::zero();
    if (elapsed >= std::chrono::seconds(1))
        return fmt::format("{:.1f}s", std::chrono::duration<double>(elapsed).count());
    return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

tarn::Result<LoadedSchematic, WorldLoadError> load_schematic(const std::filesystem::path& path) {
    return read_loaded_schematic(path);
}

tarn::Result<World, WorldLoadError> load_world(const std::filesystem::path& path) {
    auto schematic = timed_step("Loading schematic", [&] { return read_loaded_schematic(path); });
    if (!schematic) return tarn::unexpected(std::move(schematic).error());
    return timed_step("Loading world", [&] { return build_world(std::move(schematic).value()); });
}

WorldLoadError WorldLoadError::binary_block_data(const tarn::BinutilsError& e) {
    return WorldLoadError(Kind::BinaryBlockData, fmt::format("{}", e));
}

std::string WorldLoadError::message() const {
    switch (kind_) {
        case Kind::NbtDecode: return fmt::format("Error decoding NBT data: {}", inner_);
        case Kind::BinaryBlockData: return fmt::format("Error reading binary block data: {}", inner_);
        case Kind::AirNotFound: return "Air internal ID not found";
        case Kind::TooLarge:
        case Kind::OutOfMemory: return inner_;
    }
    return inner_;
}

std::uint64_t physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::uint64_t estimate_world_build_memory(std::int32_t width, std::int32_t height, std::int32_t length,
                                          std::uint64_t block_count) {
    const auto wc = static_cast<std::uint64_t>(std::max<std::int64_t>(chunks_of(width), 0));
    const auto hs = static_cast<std::uint64_t>(std::max<std::int64_t>(chunks_of(height), 0));
    const auto lc = static_cast<std::uint64_t>(std::max<std::int64_t>(chunks_of(length), 0));
    const std::uint64_t sections = wc * hs * lc;
    const std::uint64_t cells = sections * 4096;
    // Sections the block data reaches may be paletted or direct (at most 8 KiB of packed data
    // each); the others hold a single id.
    const std::uint64_t layer = static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(length, 0));
    const std::uint64_t data_rows = layer == 0 ? 0 : (block_count + layer - 1) / layer;
    const std::uint64_t data_sections = wc * lc * std::min<std::uint64_t>(hs, (data_rows + 15) / 16);
    const std::uint64_t grids = 3 * cells;
    const std::uint64_t light_arrays = 2 * sections * sizeof(LightArray);
    const std::uint64_t section_records = sections * sizeof(ChunkSection) + data_sections * 8192;
    return grids + light_arrays + section_records;
}

tarn::Result<World, WorldLoadError> build_world(const LoadedSchematic& schematic, std::uint64_t machine_memory) {
    return build_world_from(schematic, nullptr, machine_memory);
}

tarn::Result<World, WorldLoadError> build_world(LoadedSchematic&& schematic, std::uint64_t machine_memory) {
    return build_world_from(schematic, &schematic, machine_memory);
}

namespace {

tarn::Result<World, WorldLoadError> build_world_from(const LoadedSchematic& schematic, LoadedSchematic* owned,
                                                     std::uint64_t machine_memory) {
    const std::int64_t wc = chunks_of(schematic.width);
    const std::int64_t hs = chunks_of(schematic.height);
    const std::int64_t lc = chunks_of(schematic.length);
    if (schematic.width < 0 || schematic.height < 0 || schematic.length < 0)
        return tarn::unexpected(WorldLoadError::too_large(fmt::format(
            "The schematic's size {} x {} x {} is not a volume", schematic.width, schematic.height, schematic.length)));
    const LightGrid grid{16 * wc, 16 * hs, 16 * lc};
    if (grid.cells() >= kMaxLightGridCells)
        return tarn::unexpected(WorldLoadError::too_large(fmt::format(
            "The schematic is too large: {} x {} x {} blocks make a light grid of {} x {} x {} = {} cells; at most {} "
            "are supported",
            schematic.width, schematic.height, schematic.length, grid.width, grid.height, grid.length, grid.cells(),
            kMaxLightGridCells - 1)));
    const std::uint64_t needed =
        estimate_world_build_memory(schematic.width, schematic.height, schematic.length, schematic.blocks.size());
    if (machine_memory != 0 && needed > machine_memory)
        return tarn::unexpected(WorldLoadError::out_of_memory(fmt::format(
            "The schematic is too large for this machine: building its world of {} x {} x {} blocks needs about {} MiB, "
            "but the machine has {} MiB of memory",
            schematic.width, schematic.height, schematic.length, (needed + kMiB - 1) / kMiB, machine_memory / kMiB)));

    World world;
    world.width_chunks = static_cast<std::int32_t>(wc);
    world.height_sections = static_cast<std::int32_t>(hs);
    world.length_chunks = static_cast<std::int32_t>(lc);
    const BlockVolume volume = schematic.volume();
    // The sections' pass also lays out every cell's state flags for the light.
    LevelGrid flags(static_cast<std::size_t>(grid.cells()));
    world.sections =
        build_chunk_sections(volume, world.width_chunks, world.height_sections, world.length_chunks, flags.data());
    // Nothing reads the block data after this pass: release it before the light grids grow.
    if (owned) std::vector<std::int32_t>().swap(owned->blocks);

    const auto columns = static_cast<std::size_t>(wc * lc);
    world.block_entities.resize(columns);
    for (const auto& entity : schematic.block_entities) {
        if (entity.x < 0 || entity.z < 0) continue;
        const std::int64_t cx = entity.x / 16;
        const std::int64_t cz = entity.z / 16;
        if (cx >= wc || cz >= lc) continue;
        world.block_entities[static_cast<std::size_t>(cx * lc + cz)].push_back(entity);
    }

    auto grids = light_grids_from_flags(std::move(flags), grid);
    propagate_light(grids.sky, grids.transparent, grid);
    propagate_light_from(grids.block, grids.transparent, grid, grids.block_sources);
    LevelGrid().swap(grids.transparent);

    world.sky_light = all_light_arrays(grids.sky, grid);
    world.block_light = all_light_arrays(grids.block, grid);
    return world;
}

}  // namespace

}  // namespace tarn::structures
