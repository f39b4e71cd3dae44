/*
 * Measures the frame codec: a 100,000-byte chunk-like body framed and then inflated at zlib levels
 * 1 and 6, and a thousand small movement frames cut from a stream fed in reads of up to 4096
 * bytes, with and without compressed framing.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "net/frame_codec.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// About what a chunk packet looks like: mostly runs of the same palette indices, some noise.
Bytes chunk_like(std::size_t n) {
    // Fixed seed, so every run and both levels compress the same bytes.
    std::mt19937 rng(3);
    Bytes out(n);
    // About one byte in eight gets a value from 0 to 15 and the rest are 0x11, so the body
    // deflates well.
    for (std::size_t i = 0; i < n; ++i) out[i] = (rng() % 8 == 0) ? static_cast<std::uint8_t>(rng() % 16) : 0x11;
    return out;
}

void BM_FrameChunk(benchmark::State& state) {
    const Bytes body = chunk_like(100'000);
    // The threshold of 256 is far below the body size, so every frame here is compressed.
    const net::CompressionSettings settings{256, static_cast<std::int32_t>(state.range(0))};
    std::size_t wire = 0;
    for (auto _ : state) {
        auto f = net::frame_packet(body, settings);
        // Only the last iteration's size is kept and reported as wire_bytes.
        wire = f->size();
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["wire_bytes"] = static_cast<double>(wire);
}
BENCHMARK(BM_FrameChunk)->Arg(1)->Arg(6);

void BM_InflateChunk(benchmark::State& state) {
    const Bytes body = chunk_like(100'000);
    auto f = net::frame_packet(body, net::CompressionSettings{256, static_cast<std::int32_t>(state.range(0))});
    // Copies only head(), where a compressed frame keeps its prefix and deflated data together.
    Bytes wire(f->head().begin(), f->head().end());
    for (auto _ : state) {
        net::FrameDecoder d;
        d.append(wire);
        auto got = d.take_frame(true);
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_InflateChunk)->Arg(1)->Arg(6);

// Movement packets as a client sends them: id, three doubles, a flags byte.
void BM_TakeSmallFrames(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    constexpr int kFrames = 1000;
    // 26 bytes, below the threshold of 256, so compressed framing still sends them uncompressed
    // with a data length of 0.
    Bytes body(1 + 24 + 1, 0x40);
    body[0] = 0x1C;
    std::optional<net::CompressionSettings> settings;
    if (compressed) settings = net::CompressionSettings{256, 6};
    Bytes wire;
    for (int i = 0; i < kFrames; ++i) {
        auto f = net::frame_packet(body, settings);
        wire.insert(wire.end(), f->head().begin(), f->head().end());
        wire.insert(wire.end(), f->tail().begin(), f->tail().end());
    }
    // Kept across iterations, since each pass takes every frame it fed.
    net::FrameDecoder d;
    for (auto _ : state) {
        // Fed in socket-sized pieces, as a connection receives them.
        std::span<const std::uint8_t> rest(wire);
        int taken = 0;
        while (!rest.empty()) {
            auto room = d.prepare();
            std::size_t n = std::min({room.size(), rest.size(), std::size_t{4096}});
            std::memcpy(room.data(), rest.data(), n);
            d.commit(n);
            rest = rest.subspan(n);
            while (auto f = d.take_frame(compressed)) {
                benchmark::DoNotOptimize(f);
                ++taken;
            }
        }
        if (taken != kFrames) state.SkipWithError("lost frames");
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_TakeSmallFrames)->Arg(0)->Arg(1);

}  // namespace
