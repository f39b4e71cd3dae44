// What one player's join costs the server: the join sequence's queue, every packet encoded and
// framed (compressed at the given level) through the last chunk packet, as the dispatcher does
// it, without the socket. The profile fetch's deferred entry is left out (skins off, no call). The
// world is empty with the spawn at the origin (BM_Join) or the mixed volume below (BM_JoinWorld),
// the dimension the overworld (the tallest, with sky light). With `shared` 1 the frames every join
// shares (the chunk columns and light of the spiral) and the packets sent alike (the login packet
// with its registry codec, the command tree) are built by joins before the ones measured, as a
// running server has them; with 0, every join builds its own, as beyond the shared frames'
// budget; with 2, every join measured is the first of its run, and keeps what it may.
#include <benchmark/benchmark.h>

#include "bench/bench_support.hpp"
#include "handlers/play/join_game.hpp"
#include "handlers/play/send_chunks_circularly.hpp"
#include "server_state/server_state.hpp"
#include "tarn_structures/testing/mixed_volume.hpp"
#include "tarn_structures/world.hpp"
#include "tarn_text_component/component.hpp"

namespace {

using namespace vellorin;
namespace mp = minecraft_packets;

using bench_support::QuietSink;
using bench_support::Totals;

// The default configuration's texts and switches, with every optional part of the join on.
server_state::ServerState join_state(std::int32_t view_distance) {
    server_state::ServerState state;
    tarn::text::Component text;
    text.text = "Welcome to Vellorin!";
    state.welcome_message = text;
    state.action_bar = text;
    state.tab_list = server_state::TabListTexts{text, text};
    state.title = server_state::TitleSettings{text, text, 10, 70, 20};
    state.boss_bar = server_state::BossBarSettings{text, 1.0f, 0, 0};
    state.spawn_position = {0.0, 320.0, 0.0};
    state.dimension = 0;
    state.view_distance = view_distance;
    server_state::build_command_trees(state);
    return state;
}

// Calls `join` until a join keeps nothing more in `frames`; gives how many kept something.
template <class Join>
std::size_t fill(const server_state::SharedFrames& frames, Join&& join) {
    for (std::size_t joins = 0;; ++joins) {
        const std::size_t kept = frames.kept_frames();
        join();
        if (frames.kept_frames() == kept) return joins;
    }
}

// Encodes and frames one join in `state` per iteration, as the dispatcher would send it. With
// `shared` 1, the frames that every join shares are built by earlier joins (until one keeps
// nothing more) and only taken by the ones measured; with 0 every join builds its own; with 2
// every join measured finds the shared frames empty.
void run_joins(benchmark::State& bench, server_state::ServerState& state, mp::ProtocolVersion version, int level,
               int shared) {
    if (shared == 0) state.shared_frames.reset();
    QuietSink quiet;
    tarn::log::Sink* previous = tarn::log::install(&quiet);
    std::optional<net::CompressionSettings> compression;
    if (level >= 0) compression = net::CompressionSettings{256, level};
    tarn::Buffer scratch;
    Totals totals;
    auto join = [&] {
        server::ClientState client;
        client.protocol_version = version;
        server::OutgoingQueue queue;
        if (!handlers::join_game(queue, client, state)) std::abort();
        totals = {};
        bench_support::drain(std::move(queue), version, compression, compression, scratch, totals,
                             state.shared_frames.get());
    };
    if (shared == 1) fill(*state.shared_frames, join);
    for (auto _ : bench) {
        if (shared == 2) {
            bench.PauseTiming();
            state.shared_frames = std::make_shared<server_state::SharedFrames>();
            bench.ResumeTiming();
        }
        join();
        benchmark::DoNotOptimize(totals);
    }
    bench.counters["bytes_sent"] = static_cast<double>(totals.bytes);
    bench.counters["packets"] = static_cast<double>(totals.packets);
    tarn::log::install(previous);
}

// Arguments: protocol number, view distance, zlib level (-1: compression off), frames shared.
void BM_Join(benchmark::State& bench) {
    auto state = join_state(static_cast<std::int32_t>(bench.range(1)));
    run_joins(bench, state, static_cast<mp::ProtocolVersion>(bench.range(0)), static_cast<int>(bench.range(2)),
              static_cast<int>(bench.range(3)));
}

// The 512 x 256 x 512 volume of mixed blocks of the world-loading benchmark, built once; the spawn
// stands at its middle, so every column of the view lies inside it.
std::shared_ptr<const tarn::structures::World> mixed_world() {
    static const auto world = [] {
        auto built = tarn::structures::build_world(tarn::structures::testing::mixed_schematic(512, 256, 512));
        if (!built) std::abort();
        return std::make_shared<const tarn::structures::World>(std::move(built).value());
    }();
    return world;
}

// As BM_Join, in that world.
void BM_JoinWorld(benchmark::State& bench) {
    auto state = join_state(static_cast<std::int32_t>(bench.range(1)));
    state.world = mixed_world();
    state.spawn_position = {256.0, 200.0, 256.0};
    run_joins(bench, state, static_cast<mp::ProtocolVersion>(bench.range(0)), static_cast<int>(bench.range(2)),
              static_cast<int>(bench.range(3)));
}

// What the shared frames hold once the spiral's columns have been sent to one version (1.21.4), or
// to one version of each chunk format (1.13, 1.14.4, 1.16.5, 1.18.2, 1.21.4, 26.1), until a join
// keeps nothing more, in the mixed volume: `held_MiB` within the budget, `sent_MiB` what one
// join's chunk and light frames came to per version (what keeping them all would take), `joins`
// how many joins of each version it took. Arguments: view distance, zlib level (-1: compression
// off), every format (1) or one version (0).
void BM_SharedFramesHeld(benchmark::State& bench) {
    auto state = join_state(static_cast<std::int32_t>(bench.range(0)));
    state.world = mixed_world();
    state.spawn_position = {256.0, 200.0, 256.0};
    std::optional<net::CompressionSettings> compression;
    if (bench.range(1) >= 0) compression = net::CompressionSettings{256, static_cast<std::int32_t>(bench.range(1))};
    std::vector<mp::ProtocolVersion> versions{mp::ProtocolVersion::V1_21_4};
    if (bench.range(2) != 0)
        versions = {mp::ProtocolVersion::V1_13, mp::ProtocolVersion::V1_14_4, mp::ProtocolVersion::V1_16_4,
                    mp::ProtocolVersion::V1_18_2, mp::ProtocolVersion::V1_21_4, mp::ProtocolVersion::V26_1};
    QuietSink quiet;
    tarn::log::Sink* previous = tarn::log::install(&quiet);
    std::size_t sent = 0;
    std::size_t joins = 0;
    for (auto _ : bench) {
        bool first = true;
        joins = fill(*state.shared_frames, [&] {
            for (auto version : versions) {
                server::OutgoingQueue queue;
                if (!handlers::send_chunks_circularly(queue, version, state, 16, 16)) std::abort();
                Totals totals;
                tarn::Buffer scratch;
                bench_support::drain(std::move(queue), version, compression, compression, scratch, totals);
                if (first) sent += totals.bytes;
            }
            first = false;
        });
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    bench.counters["held_MiB"] = static_cast<double>(state.shared_frames->held_bytes()) / kMiB;
    bench.counters["sent_MiB"] = static_cast<double>(sent) / kMiB;
    bench.counters["joins"] = static_cast<double>(joins);
    bench.counters["kept_frames"] = static_cast<double>(state.shared_frames->kept_frames());
    tarn::log::install(previous);
}

void join_args(benchmark::internal::Benchmark* b) {
    for (std::int64_t protocol : {47, 340, 754, 765, 774, 775})
        for (std::int64_t view : {2, 8})
            for (std::int64_t level : {-1, 1, 6})
                for (std::int64_t shared : {0, 1}) b->Args({protocol, view, level, shared});
}

}  // namespace

BENCHMARK(BM_Join)->ArgNames({"protocol", "view", "level", "shared"})->Apply(join_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JoinWorld)
    ->ArgNames({"protocol", "view", "level", "shared"})
    ->ArgsProduct({{340, 754, 765, 769, 774, 775}, {2, 8}, {-1, 1, 6}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
// A join at view distance 32 without shared frames, the first of its run, and a later one.
BENCHMARK(BM_JoinWorld)
    ->ArgNames({"protocol", "view", "level", "shared"})
    ->ArgsProduct({{765}, {32}, {-1}, {0, 2, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedFramesHeld)
    ->ArgNames({"view", "level", "formats"})
    ->ArgsProduct({{2, 8, 32}, {-1, 6}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
