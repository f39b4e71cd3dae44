/*
 * Google Benchmark timings for the NBT library on one biome-like tag: writing it in network form
 * for two protocol numbers, and reading its plain binary form back. A 32-entry compound, past the
 * name-index threshold, is timed for lookups and copies. Every input is built before the timed
 * loop, and DoNotOptimize keeps results from being thrown away.
 */
#include <benchmark/benchmark.h>

#include "nbt/reader.hpp"
#include "nbt/writer.hpp"

namespace {

using nbt::NbtCompound;
using nbt::NbtList;
using nbt::NbtTag;

// Shaped like a registry entry (a biome): about thirty tags of mixed kinds, two levels deep.
NbtTag registry_entry() {
    NbtCompound effects;
    effects.insert("sky_color", nbt::int_tag(7907327));
    effects.insert("water_fog_color", nbt::int_tag(329011));
    effects.insert("fog_color", nbt::int_tag(12638463));
    effects.insert("water_color", nbt::int_tag(4159204));
    effects.insert("grass_color_modifier", "none");
    NbtCompound mood;
    mood.insert("tick_delay", nbt::int_tag(6000));
    mood.insert("offset", nbt::double_tag(2.0));
    mood.insert("sound", "minecraft:ambient.cave");
    mood.insert("block_search_extent", nbt::int_tag(8));
    effects.insert("mood_sound", std::move(mood));
    NbtCompound music;
    music.insert("sound", "minecraft:music.overworld.meadow");
    music.insert("min_delay", nbt::int_tag(12000));
    music.insert("max_delay", nbt::int_tag(24000));
    music.insert("replace_current_music", nbt::byte_tag(0));
    // music is a List holding one compound, which wraps the entry under "data" next to a "weight".
    effects.insert("music", NbtList{NbtCompound{{"data", std::move(music)}, {"weight", nbt::int_tag(1)}}});

    NbtCompound root;
    root.insert("has_precipitation", nbt::byte_tag(1));
    root.insert("temperature", nbt::float_tag(0.8f));
    root.insert("temperature_modifier", "none");
    root.insert("downfall", nbt::float_tag(0.4f));
    root.insert("effects", std::move(effects));
    root.insert("carvers", NbtList{NbtTag("minecraft:cave"), NbtTag("minecraft:cave_extra_underground"),
                                   NbtTag("minecraft:canyon")});
    root.insert("creature_spawn_probability", nbt::float_tag(0.07f));
    root.insert("spawn_costs", NbtCompound{});
    // The name holds a character outside the BMP, written in UTF-8 as four bytes, so the string
    // path goes beyond ASCII.
    root.insert("name", "Plains \xF0\x9F\x8C\xBE");
    // 37 longs, all of the same value.
    root.insert("heightmap", nbt::LongArray(37, 0x0102030405060708LL));
    root.insert("features", NbtList{nbt::IntArray{1, 2, 3}, nbt::IntArray{4, 5}});
    return root;
}

void BM_WriteNetworkNbt(benchmark::State& state) {
    const NbtTag entry = registry_entry();
    std::vector<std::uint8_t> out;
    // clear() keeps this capacity, so later iterations reuse the buffer whenever the output fits.
    out.reserve(4096);
    for (auto _ : state) {
        out.clear();
        // range(0) is the Arg value, 763 or 770, passed as the protocol number.
        auto r = nbt::write_network_nbt(entry, out, static_cast<std::int32_t>(state.range(0)));
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    // The input never changes, so the out.size() of the last iteration is the size of each write.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_WriteNetworkNbt)->Arg(763)->Arg(770);

void BM_ReadNbt(benchmark::State& state) {
    std::vector<std::uint8_t> bytes;
    (void)nbt::write_nbt(bytes, registry_entry(), nbt::NbtOptions{false, true});
    // Each iteration reads from the same in-memory bytes.
    for (auto _ : state) benchmark::DoNotOptimize(nbt::read_nbt_bytes(bytes, nbt::NbtOptions{false, true}));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadNbt);

// Looking up every name of a compound large enough for a name index (32 entries, names of 4 to
// 20 bytes, as in a large block entity's data).
void BM_FindInLargeCompound(benchmark::State& state) {
    NbtCompound compound;
    std::vector<std::string> names;
    // Each name is i % 17 'k's followed by 1000 + i, so lengths run from 4 (i = 0) to 20 (i = 16),
    // and the numeric suffix keeps all 32 distinct; 32 is above kIndexThreshold.
    for (int i = 0; i < 32; ++i) names.push_back(std::string(static_cast<std::size_t>(i) % 17, 'k') + std::to_string(1000 + i));
    for (const auto& name : names) compound.insert(name, nbt::int_tag(1));
    for (auto _ : state)
        for (const auto& name : names) benchmark::DoNotOptimize(compound.find(name));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_FindInLargeCompound);

// Copying that compound, which builds its name index anew (as a block entity's data is copied
// when it is converted for a join).
void BM_CopyLargeCompound(benchmark::State& state) {
    NbtCompound compound;
    for (int i = 0; i < 32; ++i) compound.insert(std::string(static_cast<std::size_t>(i) % 17, 'k') + std::to_string(1000 + i), nbt::int_tag(1));
    for (auto _ : state) {
        // The copy goes out of scope each iteration, so freeing it is timed along with building
        // it.
        NbtCompound copy = compound;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyLargeCompound);

}  // namespace
