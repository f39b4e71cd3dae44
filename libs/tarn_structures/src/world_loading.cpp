#include "tarn_structures/world_loading.hpp"

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "nbt/reader.hpp"
#include "tarn_binutils/log.hpp"
#include "tarn_structures/light.hpp"
#include "tarn_structures/schematic.hpp"
#include "tarn_structures/worker_pool.hpp"

namespace tarn::structures {
namespace {

constexpr std::int64_t kMaxLightGridCells = std::int64_t{1} << 31;
// The largest palette index accepted, far above the number of block states (internal ids are 16
// bits): a file cannot make an index cost anything beyond its own entry.
constexpr std::int32_t kMaxPaletteIndex = (1 << 20) - 1;
constexpr std::uint64_t kMiB = 1024 * 1024;

constexpr const char* kTimingTarget = "vellorin_lib::server_state";
constexpr const char* kSchematicTarget = "tarn_structures::schematic";
constexpr const char* kPoolTarget = "tarn_structures::worker_pool";
// The address space glibc reserves for a thread's arena when the thread first allocates (64 MiB
// on 64-bit machines, for up to eight threads per processor; other threads share them).
constexpr std::uint64_t kThreadArenaBytes = 64 * kMiB;

std::int64_t chunks_of(std::int32_t blocks) { return (std::int64_t{blocks} + 15) / 16; }

// Gives the allocator's free memory back to the system. glibc keeps freed blocks in its arenas,
// their pages resident until it reuses them: after a load that read a large file most of the
// process's memory would stay there for the whole run.
void release_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// Runs one step between its "{}..." and "Time elapsed: {}" lines; the second is logged whether
// the step succeeds or fails. An exception thrown by the step (an allocation that fails, above
// all) becomes the step's failure: none leaves the loader.
WorldLoadError out_of_memory(const std::exception& e) {
    return WorldLoadError::out_of_memory(fmt::format("Not enough memory to load the schematic: {}", e.what()));
}

template <class Step>
auto timed_step(const char* label, Step&& step) -> std::invoke_result_t<Step> {
    TARN_DEBUG(kTimingTarget, "{}...", label);
    const auto start = std::chrono::steady_clock::now();
    auto result = [&]() -> std::invoke_result_t<Step> {
        try {
            return std::forward<Step>(step)();
        } catch (const std::bad_alloc& e) {
            return tarn::unexpected(out_of_memory(e));
        } catch (const std::length_error& e) {  // a size past what a vector can hold
            return tarn::unexpected(out_of_memory(e));
        } catch (const std::exception& e) {
            return tarn::unexpected(WorldLoadError::failed(fmt::format("Loading the schematic failed: {}", e.what())));
        } catch (...) {
            return tarn::unexpected(WorldLoadError::failed("Loading the schematic failed"));
        }
    }();
    TARN_DEBUG(kTimingTarget, "Time elapsed: {}", format_elapsed(std::chrono::steady_clock::now() - start));
    return result;
}

// Why a palette key names no block state, for its warning.
std::string lookup_failure(const block_data::BlockStateLookupError& error) {
    using Kind = block_data::BlockStateLookupError::Kind;
    switch (error.kind) {
        case Kind::Malformed: return "its properties are not closed by ]";
        case Kind::MissingValue: return fmt::format("property {} has no value", tarn::log::quote(error.detail));
        case Kind::NoSuchBlock: return "no such block";
        case Kind::NoMatchingState: return "the block has no state with these properties";
    }
    return "unknown reason";
}

// The palette list and the block data that indexes it. `announced_max` is the largest index the
// file allows (M); indices above kMaxPaletteIndex are refused like those above M. The list holds
// the accepted entries, not one entry per index up to the highest: when the accepted indices are
// dense (the list by index would be at most about twice their number) entry i is the state of
// index i; otherwise the list holds the states in index order and the block data is rewritten to
// positions in it, with -1 for an index that has no entry. Either way a block's state is the same.
std::vector<block_data::BlockStateInfo> build_palette(const block_data::BlockStateRegistry& registry,
                                                      const PaletteMap& palette, std::int32_t announced_max,
                                                      block_data::BlockStateInfo default_state,
                                                      std::vector<std::int32_t>& blocks) {
    const std::int32_t max = std::min(announced_max, kMaxPaletteIndex);
    std::vector<std::pair<std::int32_t, block_data::BlockStateInfo>> accepted;
    accepted.reserve(palette.size());
    const auto skip_key = [](const std::string& key, const std::string& reason) {
        TARN_WARN(kSchematicTarget, "Schematic palette key {} does not name a block state ({}). Skipping.",
                  tarn::log::quote(key), reason);
    };
    for (const auto& [key, index] : palette) {
        // A key longer than any block-state text is not looked up.
        if (key.size() > kMaxIdentifierBytes) {
            skip_key(key, fmt::format("longer than {} bytes", kMaxIdentifierBytes));
            continue;
        }
        auto state = block_data::resolve_block_state(registry, key);
        if (!state) {
            skip_key(key, lookup_failure(state.error()));
            continue;
        }
        if (index < 0 || index > max) {
            TARN_WARN(kSchematicTarget, "Schematic palette contains ID {} which is greater than PaletteMax of {}. Skipping.",
                      index, max);
            continue;
        }
        accepted.emplace_back(index, *state);
    }
    // Of the keys that share an index, the last in the file's order wins.
    std::stable_sort(accepted.begin(), accepted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < accepted.size(); ++i)
        if (i + 1 == accepted.size() || accepted[i + 1].first != accepted[i].first) accepted[kept++] = accepted[i];
    accepted.resize(kept);
    if (accepted.empty()) return {};

    const auto by_index_size = static_cast<std::size_t>(accepted.back().first) + 1;
    if (by_index_size <= 2 * accepted.size() + 256) {
        std::vector<block_data::BlockStateInfo> list(by_index_size, default_state);
        for (const auto& [index, state] : accepted) list[static_cast<std::size_t>(index)] = state;
        return list;
    }
    std::vector<block_data::BlockStateInfo> list;
    std::vector<std::int32_t> indices;
    list.reserve(accepted.size());
    indices.reserve(accepted.size());
    for (const auto& [index, state] : accepted) {
        indices.push_back(index);
        list.push_back(state);
    }
    parallel_for(std::size_t{0}, blocks.size(), 1, [&](std::size_t first, std::size_t last) {
        std::int32_t from = -1, to = -1;  // the last index looked up: runs of one index are common
        for (std::size_t i = first; i != last; ++i) {
            const std::int32_t p = blocks[i];
            if (p != from) {
                from = p;
                const auto it = std::lower_bound(indices.begin(), indices.end(), p);
                to = it != indices.end() && *it == p ? static_cast<std::int32_t>(it - indices.begin()) : -1;
            }
            blocks[i] = to;
        }
    });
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
    // A block holds one block entity: of those at one position only the last is kept, and the
    // others are freed before any is converted.
    auto entities = check_schematic_block_entities(std::move(list->elements), list->version3, true);
    if (!entities) return tarn::unexpected(WorldLoadError::nbt_decode(std::move(entities).error()));
    if (const std::size_t superseded = entities->superseded(); superseded == 1)
        TARN_WARN(kSchematicTarget, "1 block entity is left out: it shares its position with a later one in the list");
    else if (superseded > 1)
        TARN_WARN(kSchematicTarget,
                  "{} block entities are left out: each shares its position with a later one in the list", superseded);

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
        loaded.blocks = std::move(schematic.blocks.data);
        loaded.palette = build_palette(registry, schematic.blocks.palette, announced, *air, loaded.blocks);
        loaded.width = schematic.width;
        loaded.height = schematic.height;
        loaded.length = schematic.length;
        data_version = schematic.data_version;
    } else {
        auto& schematic = std::get<SchematicV2>(*file);
        loaded.blocks = std::move(schematic.block_data);
        loaded.palette = build_palette(registry, schematic.palette, std::max(schematic.palette_max, 0), *air, loaded.blocks);
        loaded.width = schematic.width;
        loaded.height = schematic.height;
        loaded.length = schematic.length;
        data_version = schematic.data_version;
    }

    // Each is converted as it is taken out of the list, which then no longer holds it.
    loaded.block_entities.reserve(entities->remaining());
    while (auto entity = entities->take_next()) {
        auto converted = block_entity_from_schematic(std::move(*entity), data_version.has_value(), data_version.value_or(0));
        if (!converted) continue;
        // What no version can carry is dropped now, so that no join ever converts or holds it:
        // block entities go out in column packets only.
        const std::uint64_t least = measure_least_encoded_sizes(*converted);
        if (least > kLargestColumnPacket) {
            const bool beyond_packets = least > kLargestSendablePacket;
            TARN_WARN(kSchematicTarget,
                      "Block entity {} at ({}, {}, {}) is left out: its data takes at least {} bytes, more than the {} {}",
                      tarn::log::quote(block_entity_id(converted->kind)), converted->x, converted->y, converted->z, least,
                      beyond_packets ? kLargestSendablePacket : kLargestColumnPacket,
                      beyond_packets ? "bytes a packet can carry" : "bytes a chunk column packet can carry");
            continue;
        }
        loaded.block_entities.push_back(std::move(*converted));
    }
    TARN_DEBUG(kSchematicTarget, "Loaded {} block entities", loaded.block_entities.size());
    return loaded;
}

namespace {

tarn::Result<World, WorldLoadError> build_world_from(const LoadedSchematic& schematic, LoadedSchematic* owned,
                                                     MemoryBound memory);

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
    auto world = [&]() -> tarn::Result<World, WorldLoadError> {
        auto schematic = timed_step("Loading schematic", [&] { return read_loaded_schematic(path); });
        if (!schematic) return tarn::unexpected(std::move(schematic).error());
        return timed_step("Loading world", [&] { return build_world(std::move(schematic).value()); });
    }();
    // What the load held besides the world is free now; it goes back to the system rather than
    // stay in the allocator's free lists for the whole run.
    release_free_memory();
    return world;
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
        case Kind::OutOfMemory:
        case Kind::Failed: return inner_;
    }
    return inner_;
}

std::uint64_t physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

namespace {

// A limit file's value: a whole number of bytes, none for "max" or anything else.
std::optional<std::uint64_t> limit_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return bytes;
}

// The smallest limit in `file` of the group at `group` (a path from the hierarchy's root) and of
// its ancestors, within the hierarchy mounted at `hierarchy`.
std::optional<std::uint64_t> smallest_limit(const std::filesystem::path& hierarchy, std::string_view group,
                                            const char* file) {
    std::optional<std::uint64_t> smallest;
    std::filesystem::path dir = hierarchy;
    std::vector<std::filesystem::path> dirs{dir};
    for (const auto& part : std::filesystem::path(group).relative_path()) {
        if (part == "..") break;
        dir /= part;
        dirs.push_back(dir);
    }
    for (const auto& d : dirs)
        if (const auto bytes = limit_in(d / file); bytes && (!smallest || *bytes < *smallest)) smallest = bytes;
    return smallest;
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view cgroups, const std::filesystem::path& root) {
    // cgroup v1 writes "unlimited" as the largest count of pages in bytes, just under 2^63.
    constexpr std::uint64_t kNoV1Limit = std::uint64_t{1} << 62;
    std::optional<std::uint64_t> smallest;
    const auto keep = [&](std::optional<std::uint64_t> bytes) {
        if (bytes && (!smallest || *bytes < *smallest)) smallest = bytes;
    };
    while (!cgroups.empty()) {
        const auto end = cgroups.find('\n');
        const std::string_view line = cgroups.substr(0, end);
        cgroups.remove_prefix(end == std::string_view::npos ? cgroups.size() : end + 1);
        // hierarchy-id:controllers:path
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view group = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            keep(smallest_limit(root, group, "memory.max"));
            continue;
        }
        for (std::string_view rest = controllers; !rest.empty();) {
            const auto comma = rest.find(',');
            const bool memory = rest.substr(0, comma) == "memory";
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
            if (!memory) continue;
            const auto bytes = smallest_limit(root / std::string(controllers), group, "memory.limit_in_bytes");
            if (bytes && *bytes < kNoV1Limit) keep(bytes);
        }
    }
    return smallest;
}

MemoryBound memory_bound(const ProcessMemory& process) {
    MemoryBound bound(process.machine);
    const auto keep = [&](std::uint64_t bytes, MemoryBound::Source source) {
        if (bound.bytes == 0 || bytes < bound.bytes) bound = MemoryBound(bytes, source);
    };
    if (process.memory_limit) keep(*process.memory_limit, MemoryBound::Source::MemoryLimit);
    if (process.address_space_limit) {
        const std::uint64_t limit = *process.address_space_limit;
        keep(limit > process.address_space ? limit - process.address_space : 1, MemoryBound::Source::AddressSpace);
    }
    return bound;
}

MemoryBound memory_bound() {
    ProcessMemory process;
    process.machine = physical_memory_bytes();
    std::ifstream file("/proc/self/cgroup");
    const std::string cgroups((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    process.memory_limit = cgroup_memory_limit(cgroups, "/sys/fs/cgroup");
    if (rlimit limit{}; ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        process.address_space_limit = limit.rlim_cur;
        // The first field of statm: the pages the process's address space spans.
        std::uint64_t pages = 0;
        if (std::ifstream statm("/proc/self/statm"); statm >> pages)
            process.address_space = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE));
    }
    return memory_bound(process);
}

namespace {

// Every allocation carries a header of the allocator's.
constexpr std::uint64_t kAllocationOverhead = 16;
// One worker's buffers in the sections pass: the id slots, a group of 16 sections' ids and the
// positions of one section.
constexpr std::uint64_t kSectionScratchBytes = 65536 * 2 + 16 * kSectionBlocks * 2 + kSectionBlocks * 2;
// The most a section the block data reaches keeps: a palette with room for 256 ids and both
// packed layouts at 8 bits (a direct section's 4096 ids are less).
constexpr std::uint64_t kPackedSectionBytes = 256 * 2 + 2 * 512 * 8 + 3 * kAllocationOverhead;

// The heap bytes a copy of `text` allocates (none for a short text, kept in the object itself).
std::uint64_t text_heap_bytes(const std::string& text) {
    return text.size() < std::string().capacity() + 1 ? 0 : text.size() + 1 + kAllocationOverhead;
}

// The heap bytes a copy of `tag` allocates.
std::uint64_t nbt_heap_bytes(const nbt::NbtTag& tag) {
    return std::visit(
        [](const auto& v) -> std::uint64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return text_heap_bytes(v);
            } else if constexpr (std::is_same_v<T, nbt::NbtList>) {
                std::uint64_t bytes = v.size() * sizeof(nbt::NbtTag) + kAllocationOverhead;
                for (const auto& e : v) bytes += nbt_heap_bytes(e);
                return bytes;
            } else if constexpr (std::is_same_v<T, nbt::NbtCompound>) {
                // The entries, and for a larger compound its name index.
                const std::uint64_t index = nbt::NbtCompound::index_bytes(v.size());
                std::uint64_t bytes = v.size() * sizeof(nbt::NbtCompound::Entry) + kAllocationOverhead +
                                      (index == 0 ? 0 : index + kAllocationOverhead);
                for (const auto& [name, value] : v)
                    bytes += text_heap_bytes(name) + nbt_heap_bytes(value);
                return bytes;
            } else if constexpr (std::is_same_v<T, nbt::ByteArray> || std::is_same_v<T, nbt::IntArray> ||
                                 std::is_same_v<T, nbt::LongArray>) {
                return v.size() * sizeof(typename T::value_type) + kAllocationOverhead;
            } else {
                return 0;
            }
        },
        tag.value());
}

std::uint64_t block_entity_heap_bytes(const InternalBlockEntity& entity) {
    std::uint64_t bytes = 0;
    if (auto* other = std::get_if<OtherKind>(&entity.kind))
        bytes += text_heap_bytes(other->identifier);
    std::visit(
        [&](const auto& data) {
            if constexpr (std::is_same_v<std::decay_t<decltype(data)>, SignData>) bytes += nbt_heap_bytes(data.compound);
            else bytes += nbt_heap_bytes(data.tag);
        },
        entity.data);
    return bytes;
}

}  // namespace

std::uint64_t estimate_world_build_memory(const WorldBuildInputs& in) {
    const auto wc = static_cast<std::uint64_t>(std::max<std::int64_t>(chunks_of(in.width), 0));
    const auto hs = static_cast<std::uint64_t>(std::max<std::int64_t>(chunks_of(in.height), 0));
    const auto lc = static_cast<std::uint64_t>(std::max<std::int64_t>(chunks_of(in.length), 0));
    const std::uint64_t sections = wc * hs * lc;
    const std::uint64_t columns = wc * lc;
    const std::uint64_t cells = sections * 4096;
    const std::uint64_t row = 16 * wc;
    const std::uint64_t workers = std::max(in.workers, 1u);

    // Kept to the end: the sections (those the block data reaches may be paletted or direct, the
    // others hold a single id) and the block entities sorted into their columns.
    const std::uint64_t layer = static_cast<std::uint64_t>(std::max(in.width, 0)) * static_cast<std::uint64_t>(std::max(in.length, 0));
    const std::uint64_t data_rows = layer == 0 ? 0 : (in.block_count + layer - 1) / layer;
    const std::uint64_t data_sections = wc * lc * std::min<std::uint64_t>(hs, (data_rows + 15) / 16);
    const std::uint64_t kept = sections * sizeof(ChunkSection) + kAllocationOverhead + data_sections * kPackedSectionBytes +
                               columns * sizeof(std::vector<InternalBlockEntity>) + kAllocationOverhead +
                               in.block_entities * (2 * sizeof(InternalBlockEntity) + kAllocationOverhead) +
                               in.copied_block_entity_bytes;

    // The passes one after the other, each with what it allocates besides:
    // the sections' pass: the flags grid, the palette's ids and flags, every worker's buffers;
    const std::uint64_t sections_pass = cells + in.palette_size * 3 + workers * (kSectionScratchBytes + 4 * kAllocationOverhead);
    // the light: three grids, the block-light sources (each a block of the data, 4 bytes) and the
    // two cell sets of the spreading, with every worker's row while the grids are laid out;
    const std::uint64_t light_pass = 3 * cells + 4 * std::min(in.block_count, cells) + light_spreading_bytes(static_cast<std::int64_t>(cells)) +
                                     workers * (row + kAllocationOverhead) + 4 * kAllocationOverhead;
    // the light arrays: two grids and the arrays of both kinds.
    const std::uint64_t arrays_pass = 2 * cells + 2 * (sections * sizeof(LightArray) +
                                                       columns * (sizeof(std::vector<LightArray>) + kAllocationOverhead) +
                                                       kAllocationOverhead);
    return kept + std::max({sections_pass, light_pass, arrays_pass});
}

namespace {

WorldBuildInputs build_inputs_of(const LoadedSchematic& schematic, bool copies_block_entities) {
    WorldBuildInputs in;
    in.width = schematic.width;
    in.height = schematic.height;
    in.length = schematic.length;
    in.block_count = schematic.blocks.size();
    in.palette_size = schematic.palette.size();
    in.block_entities = schematic.block_entities.size();
    if (copies_block_entities)
        for (const auto& entity : schematic.block_entities) in.copied_block_entity_bytes += block_entity_heap_bytes(entity);
    in.workers = worker_pool_size();
    return in;
}

}  // namespace

std::uint64_t estimate_world_build_memory(const LoadedSchematic& schematic, bool copies_block_entities) {
    return estimate_world_build_memory(build_inputs_of(schematic, copies_block_entities));
}

tarn::Result<World, WorldLoadError> build_world(const LoadedSchematic& schematic, MemoryBound memory) {
    return build_world_from(schematic, nullptr, memory);
}

tarn::Result<World, WorldLoadError> build_world(LoadedSchematic&& schematic, MemoryBound memory) {
    return build_world_from(schematic, &schematic, memory);
}

namespace {

// What a refusal says of the bound it met.
const char* bound_text(MemoryBound::Source source) {
    switch (source) {
        case MemoryBound::Source::MemoryLimit: return "the process's memory limit allows";
        case MemoryBound::Source::AddressSpace: return "the process's address-space limit leaves";
        case MemoryBound::Source::Machine: break;
    }
    return "the machine has";
}

tarn::Result<World, WorldLoadError> build_world_from(const LoadedSchematic& schematic, LoadedSchematic* owned,
                                                     MemoryBound memory) {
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
    WorldBuildInputs in = build_inputs_of(schematic, owned == nullptr);
    const unsigned pool = in.workers;
    std::optional<WorkerLimit> fewer_workers;
    if (memory.source == MemoryBound::Source::AddressSpace) {
        // Every thread besides the calling one reserves an arena when it first allocates: the
        // build runs on as many threads as the room holds with theirs.
        while (in.workers > 1 && estimate_world_build_memory(in) + (in.workers - 1) * kThreadArenaBytes > memory.bytes)
            --in.workers;
        if (in.workers < pool && estimate_world_build_memory(in) <= memory.bytes) {
            TARN_WARN(kPoolTarget,
                      "The process's address-space limit leaves {} MiB, room for the world's build on {} of the worker "
                      "pool's {} threads: each thread besides the calling one reserves {} MiB of address space when it "
                      "first allocates",
                      memory.bytes / kMiB, in.workers, pool, kThreadArenaBytes / kMiB);
            fewer_workers.emplace(in.workers);
        }
    }
    const std::uint64_t needed = estimate_world_build_memory(in);
    if (memory.bytes != 0 && needed > memory.bytes)
        return tarn::unexpected(WorldLoadError::out_of_memory(fmt::format(
            "The schematic is too large for this machine: building its world of {} x {} x {} blocks needs about {} MiB, "
            "but {} {} MiB of memory",
            schematic.width, schematic.height, schematic.length, (needed + kMiB - 1) / kMiB, bound_text(memory.source),
            memory.bytes / kMiB)));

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

    // The block entities move into their columns when the schematic is handed over, else copies.
    const auto columns = static_cast<std::size_t>(wc * lc);
    world.block_entities.resize(columns);
    auto sort_into_columns = [&](auto& entities) {
        for (auto& entity : entities) {
            if (entity.x < 0 || entity.z < 0) continue;
            const std::int64_t cx = entity.x / 16;
            const std::int64_t cz = entity.z / 16;
            if (cx >= wc || cz >= lc) continue;
            if constexpr (std::is_const_v<std::remove_reference_t<decltype(entity)>>)
                world.block_entities[static_cast<std::size_t>(cx * lc + cz)].push_back(entity);
            else
                world.block_entities[static_cast<std::size_t>(cx * lc + cz)].push_back(std::move(entity));
        }
    };
    if (owned) {
        sort_into_columns(owned->block_entities);
        std::vector<InternalBlockEntity>().swap(owned->block_entities);
    } else {
        sort_into_columns(schematic.block_entities);
    }

    auto grids = light_grids_from_flags(std::move(flags), grid);
    propagate_sky_and_block_light(grids);
    LevelGrid().swap(grids.transparent);

    world.sky_light = all_light_arrays(grids.sky, grid);
    world.block_light = all_light_arrays(grids.block, grid);
    return world;
}

}  // namespace

}  // namespace tarn::structures
