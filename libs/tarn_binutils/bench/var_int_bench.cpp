/*
 * Measures, with Google Benchmark, how fast VarInts are written and read and how fast
 * length-prefixed strings are read. Each benchmark reports items per second from the number of
 * values it handles per iteration.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/writers.hpp"

namespace {

// A mix like a packet stream's: mostly small ids and lengths, some larger values.
std::vector<std::int32_t> sample_values(std::size_t n) {
    // A fixed seed makes every run measure the same values.
    std::mt19937 rng(42);
    std::vector<std::int32_t> values(n);
    for (auto& v : values) {
        // Each case has a one-in-four chance. A VarInt byte carries seven bits, so values below
        // 128 take one byte, below 16384 two, below 2097152 three, and a full random 32-bit value
        // up to five.
        switch (rng() % 4) {
            case 0: v = static_cast<std::int32_t>(rng() % 128); break;
            case 1: v = static_cast<std::int32_t>(rng() % 16384); break;
            case 2: v = static_cast<std::int32_t>(rng() % 2097152); break;
            default: v = static_cast<std::int32_t>(rng()); break;
        }
    }
    return values;
}

void BM_WriteVarInt(benchmark::State& state) {
    auto values = sample_values(1024);
    std::vector<std::uint8_t> out;
    // No VarInt is longer than five bytes, so this reservation means the timed loop never
    // reallocates; clear() keeps the capacity.
    out.reserve(values.size() * 5);
    for (auto _ : state) {
        out.clear();
        for (auto v : values) tarn::write_var_int(out, v);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_WriteVarInt);

void BM_WriteVarIntSmall(benchmark::State& state) {
    std::vector<std::uint8_t> out;
    out.reserve(1024);
    for (auto _ : state) {
        out.clear();
        // Masking with 0x7F keeps every value below 128, so this times only the one-byte path.
        for (std::int32_t v = 0; v < 1024; ++v) tarn::write_var_int(out, v & 0x7F);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_WriteVarIntSmall);

void BM_ReadVarInt(benchmark::State& state) {
    auto values = sample_values(1024);
    std::vector<std::uint8_t> bytes;
    // Encoding happens once, outside the timed loop. Each iteration rereads the whole buffer with
    // a fresh reader and dereferences unchecked, since write_var_int produced these bytes.
    for (auto v : values) tarn::write_var_int(bytes, v);
    for (auto _ : state) {
        tarn::ByteReader r(bytes);
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < values.size(); ++i) sum += *r.read_var_int();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_ReadVarInt);

void BM_ReadString(benchmark::State& state) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 64; ++i) (void)tarn::write_display_string(bytes, "minecraft:overworld_caves");
    for (auto _ : state) {
        tarn::ByteReader r(bytes);
        for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(r.read_length_prefixed_string());
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ReadString);

}  // namespace
