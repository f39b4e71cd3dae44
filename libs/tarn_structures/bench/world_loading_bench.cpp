// World loading of a 512 x 256 x 512 volume of mixed blocks: terrain of stone with ores and
// caves, dirt and grass, water in the hollows, trees with leaves, glass, torches and glowstone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "tarn_structures/light.hpp"
#include "tarn_structures/testing/mixed_volume.hpp"
#include "tarn_structures/testing/schematic_file.hpp"
#include "tarn_structures/worker_pool.hpp"
#include "tarn_structures/world_loading.hpp"

namespace {

using block_data::BlockStateInfo;
using namespace tarn::structures;
using tarn::structures::testing::mixed_schematic;

// Built on first call and kept for the process, so every benchmark reuses this volume of
// 67,108,864 blocks and generating it is never timed.
const LoadedSchematic& shared_schematic() {
    static const LoadedSchematic s = mixed_schematic(512, 256, 512);
    return s;
}

// ru_maxrss is in KiB on Linux and is the peak since the process started, so it includes every
// benchmark run earlier.
long peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Estimates the heap a world holds from capacities: 2 bytes per palette or direct id, 8 per packed
// word, plus the section vector's slots. A SingleSection adds nothing beyond its slot, and block
// entities count only as vector slots, not their data.
std::size_t world_bytes(const World& world) {
    std::size_t bytes = sizeof(World) + world.sections.capacity() * sizeof(ChunkSection);
    for (const auto& section : world.sections) {
        if (const auto* p = std::get_if<PalettedSection>(&section))
            bytes += (p->palette.capacity() * 2) + (p->data_aligned.capacity() + p->data_spanning.capacity()) * 8;
        else if (const auto* d = std::get_if<DirectSection>(&section))
            bytes += d->ids.capacity() * 2;
    }
    // Each light list holds one vector of section arrays per column, and both the outer slots and
    // each column's arrays are counted.
    for (const auto* lists : {&world.sky_light, &world.block_light}) {
        bytes += lists->capacity() * sizeof(std::vector<LightArray>);
        for (const auto& column : *lists) bytes += column.capacity() * sizeof(LightArray);
    }
    bytes += world.block_entities.capacity() * sizeof(std::vector<InternalBlockEntity>);
    return bytes;
}

// The worker pool a benchmark's argument asks for: 0 for one thread per processor.
unsigned pool_size(std::int64_t workers) { return workers == 0 ? processor_count() : static_cast<unsigned>(workers); }

// Arg: worker count, 0 for every processor.
void BM_BuildWorld(benchmark::State& state) {
    WorkerPool pool(pool_size(state.range(0)));
    const auto& schematic = shared_schematic();
    std::size_t bytes = 0;
    std::size_t sections = 0;
    // The whole measured loop is handed to pool.run.
    pool.run([&] {
        for (auto _ : state) {
            auto world = build_world(schematic);
            if (!world) {
                // The loop must end after SkipWithError, so the lambda returns here.
                state.SkipWithError(world.error().message().c_str());
                return;
            }
            // Only the last iteration's size and section count are reported.
            bytes = world_bytes(*world);
            sections = world->sections.size();
            benchmark::DoNotOptimize(world);
        }
    });
    state.counters["workers"] = static_cast<double>(pool.size());
    state.counters["world_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["bytes_per_section"] = static_cast<double>(bytes) / static_cast<double>(sections);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_mib());
}
// Each run does three fixed iterations, first with every processor and then with one worker. Real
// time is measured because the work spreads across threads.
BENCHMARK(BM_BuildWorld)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The parts of the build. Args: part, worker count (0 for every processor).
void BM_BuildParts(benchmark::State& state) {
    // range(0) picks the part and range(1) the worker count.
    WorkerPool pool(pool_size(state.range(1)));
    const auto& schematic = shared_schematic();
    const auto volume = schematic.volume();
    // The volume is already whole sections: 512 / 16 = 32 columns each way and 256 / 16 = 16
    // sections high, matching the counts passed below.
    const LightGrid grid{512, 256, 512};
    pool.run([&] {
        for (auto _ : state) {
            switch (state.range(0)) {
                case 0: benchmark::DoNotOptimize(build_chunk_sections(volume, 32, 16, 32)); break;
                case 1: benchmark::DoNotOptimize(compute_light_grids(volume, grid)); break;
                case 2: {
                    // Spreading changes the grids in place, so they are rebuilt each iteration
                    // with the timer paused, and only spreading is timed.
                    state.PauseTiming();
                    auto grids = compute_light_grids(volume, grid);
                    state.ResumeTiming();
                    propagate_light(grids.sky, grids.transparent, grid);
                    propagate_light(grids.block, grids.transparent, grid);
                    benchmark::DoNotOptimize(grids);
                    break;
                }
                case 3: {
                    state.PauseTiming();
                    auto grids = compute_light_grids(volume, grid);
                    state.ResumeTiming();
                    // There is one slot per column, 32 x 32 = 1024, allocated before the parallel
                    // loop so each range writes only its own slots.
                    std::vector<std::vector<LightArray>> arrays(32 * 32);
                    parallel_for(0, 32 * 32, 256 * 16 * 16, [&](int first, int last) {
                        for (int a = first; a != last; ++a)
                            arrays[static_cast<std::size_t>(a)] = section_light_arrays(grids.sky, grid, a / 32, a % 32);
                    });
                    benchmark::DoNotOptimize(arrays);
                    break;
                }
            }
        }
    });
    const char* labels[] = {"sections", "grids", "spreading", "sky light arrays"};
    state.SetLabel(labels[state.range(0)]);
}
// Four parts times two worker settings make eight runs.
BENCHMARK(BM_BuildParts)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same volume as a gzip-compressed version-3 schematic file with real block names.
const std::filesystem::path& schematic_file() {
    static const std::filesystem::path path = [] {
        const char* names[] = {"minecraft:air", "minecraft:stone", "minecraft:dirt", "minecraft:grass_block",
                               "minecraft:water", "minecraft:oak_log", "minecraft:oak_leaves", "minecraft:glass",
                               "minecraft:torch", "minecraft:glowstone", "minecraft:sand", "minecraft:coal_ore",
                               "minecraft:iron_ore", "minecraft:gold_ore", "minecraft:diamond_ore", "minecraft:redstone_ore",
                               "minecraft:lapis_ore", "minecraft:emerald_ore", "minecraft:copper_ore", "minecraft:deepslate",
                               "minecraft:granite", "minecraft:diorite", "minecraft:andesite", "minecraft:tuff",
                               "minecraft:calcite", "minecraft:gravel", "minecraft:clay", "minecraft:cobblestone",
                               "minecraft:mossy_cobblestone", "minecraft:obsidian", "minecraft:bedrock", "minecraft:netherrack",
                               "minecraft:blackstone", "minecraft:deepslate_coal_ore", "minecraft:smooth_stone"};
        // There must be one block name per palette entry of the mixed volume, and the compile-time
        // check enforces that count.
        static_assert(std::size(names) == testing::FirstOre + testing::kOres);
        const auto root = testing::sponge_schematic(shared_schematic(), {std::begin(names), std::end(names)}, 3953);
        // The process id in the name keeps concurrent runs from sharing one file.
        auto file = std::filesystem::temp_directory_path() / ("world_loading_bench_" + std::to_string(::getpid()) + ".schem");
        // No file benchmark can run without the file, so any failure aborts.
        if (!root || !testing::write_gzip_nbt_file(file, *root)) std::abort();
        return file;
    }();
    // Registered once the path exists, so it runs before the path is destroyed.
    static const bool removed_at_exit = std::atexit([] {
        std::error_code ignored;
        // By the time the handler runs, both statics are initialised, so this call returns the
        // path without writing the file again. A removal error is ignored.
        std::filesystem::remove(schematic_file(), ignored);
    }) == 0;
    (void)removed_at_exit;
    return path;
}

// A line of /proc/self/status in MiB: VmHWM (peak resident since the last reset) or VmRSS.
long status_mib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // A line reads like "VmRSS:   123456 kB". rfind at 0 tests the prefix, stol skips the spaces
    // and stops at " kB", and dividing by 1024 gives MiB. A missing key gives 0.
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string_view(key).size())) / 1024;
    return 0;
}
// Writing 5 to clear_refs resets VmHWM to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Both timed steps from the file. Arg: worker count, 0 for every processor.
void BM_LoadWorldFile(benchmark::State& state) {
    WorkerPool pool(pool_size(state.range(0)));
    const auto& path = schematic_file();
    double read_ms = 0, build_ms = 0;
    long peak = 0;
    pool.run([&] {
        for (auto _ : state) {
            reset_peak();
            // Resetting the peak and then reading the current RSS makes VmHWM minus this value the
            // extra memory of this iteration's load and build.
            const long before = status_mib("VmRSS:");
            const auto t0 = std::chrono::steady_clock::now();
            // Reading the file and building the world are timed separately, sharing t1.
            auto loaded = load_schematic(path);
            const auto t1 = std::chrono::steady_clock::now();
            if (!loaded) {
                state.SkipWithError(loaded.error().message().c_str());
                return;
            }
            // The loaded schematic is moved into build_world rather than copied.
            auto world = build_world(std::move(loaded).value());
            const auto t2 = std::chrono::steady_clock::now();
            if (!world) {
                state.SkipWithError(world.error().message().c_str());
                return;
            }
            // Times accumulate only for successful iterations and are averaged over the iteration
            // count below.
            read_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
            build_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
            // The largest rise seen in any iteration is kept.
            peak = std::max(peak, status_mib("VmHWM:") - before);
            benchmark::DoNotOptimize(world);
        }
    });
    state.counters["workers"] = static_cast<double>(pool.size());
    state.counters["schematic_ms"] = read_ms / static_cast<double>(state.iterations());
    state.counters["world_ms"] = build_ms / static_cast<double>(state.iterations());
    state.counters["load_peak_MiB"] = static_cast<double>(peak);
}
// Two iterations each, since every iteration reads and builds the full file.
BENCHMARK(BM_LoadWorldFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
