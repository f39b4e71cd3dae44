/*
 * Times the block-data calls with Google Benchmark. Only the body of each `for (auto _ : state)`
 * loop is measured, and DoNotOptimize keeps each result from being optimised away.
 */
#include <benchmark/benchmark.h>

#include "block_data/block_entity_type_ids.hpp"
#include "block_data/block_mapping.hpp"
#include "block_data/block_state_registry.hpp"

namespace {

// One join's mapping: inflate the version's table and read its 16-bit ids.
void BM_LoadBlockMapping(benchmark::State& state) {
    // Each Arg registers a separate run, so the three protocol numbers are timed apart. Every
    // iteration inflates and decodes the table anew.
    const auto protocol = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        auto mapping = block_data::load_block_mapping(protocol);
        benchmark::DoNotOptimize(mapping);
    }
}
BENCHMARK(BM_LoadBlockMapping)->Arg(393)->Arg(763)->Arg(775)->Unit(benchmark::kMicrosecond);

void BM_SharedBlockMapping(benchmark::State& state) {
    for (auto _ : state) {
        // Only the first iteration decodes; later ones find the cached slot, so this times the
        // lookup, the lock and a shared_ptr copy.
        auto mapping = block_data::shared_block_mapping(763);
        benchmark::DoNotOptimize(mapping);
    }
}
BENCHMARK(BM_SharedBlockMapping);

// Once per world load.
void BM_DecodeBlockStateRegistry(benchmark::State& state) {
    for (auto _ : state) {
        auto registry = block_data::decode_block_state_registry();
        benchmark::DoNotOptimize(registry);
    }
}
BENCHMARK(BM_DecodeBlockStateRegistry)->Unit(benchmark::kMillisecond);

// Once per schematic palette entry.
void BM_ResolveBlockState(benchmark::State& state) {
    // The registry is decoded before the loop, so only the name and property lookup is timed.
    const auto registry = block_data::decode_block_state_registry().value();
    for (auto _ : state) {
        auto info = block_data::resolve_block_state(registry, "minecraft:oak_slab[type=top,waterlogged=false]");
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_ResolveBlockState);

// Once per block entity of a chunk packet.
void BM_BlockEntityTypeId(benchmark::State& state) {
    for (auto _ : state) {
        auto id = block_data::block_entity_type_ids(775).find("minecraft:decorated_pot");
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_BlockEntityTypeId);

}  // namespace
