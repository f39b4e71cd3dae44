// What one player's join costs the server: the join sequence's queue, every packet encoded and
// framed (compressed at the given level) through the last chunk packet, as the dispatcher does
// it, without the socket. The profile fetch's deferred entry is left out (skins off, no call). The
// world is empty with the spawn at the origin (BM_Join) or the mixed volume below (BM_JoinWorld),
// the dimension the overworld (the tallest, with sky light). With `shared` the frames every join
// shares (the chunk columns and light of the spiral) and the packets sent alike (the login packet with its registry codec, the command tree) are
// built by a join before the ones measured, as a running server has them; without, every join
// builds its own, as beyond the shared frames' budget.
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

// Encodes and frames one join in `state` per iteration, as the dispatcher would send it. With
// `shared`, the frames that every join shares are built by the first join and only taken by the
// ones measured; otherwise every join builds its own.
void run_joins(benchmark::State& bench, server_state::ServerState& state, mp::ProtocolVersion version, int level,
               bool shared) {
    if (!shared) state.shared_frames.reset();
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
    if (shared) join();
    for (auto _ : bench) {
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
              bench.range(3) != 0);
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
              bench.range(3) != 0);
}

// What the shared frames hold once every column of the spiral has been sent to one version
// (1.21.4), or to one version of each chunk format (1.13, 1.14.4, 1.16.5, 1.18.2, 1.21.4, 26.1)
// at once, in the mixed volume: `held_MiB` within the budget, `sent_MiB` what the joins' chunk
// and light frames came to (what keeping them all would take). Arguments: view distance, zlib
// level (-1: compression off), every format (1) or one version (0).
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
    for (auto _ : bench) {
        for (auto version : versions) {
            server::OutgoingQueue queue;
            if (!handlers::send_chunks_circularly(queue, version, state, 16, 16)) std::abort();
            Totals totals;
            tarn::Buffer scratch;
            bench_support::drain(std::move(queue), version, compression, compression, scratch, totals);
            sent += totals.bytes;
        }
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    bench.counters["held_MiB"] = static_cast<double>(state.shared_frames->held_bytes()) / kMiB;
    bench.counters["sent_MiB"] = static_cast<double>(sent) / kMiB;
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
BENCHMARK(BM_SharedFramesHeld)
    ->ArgNames({"view", "level", "formats"})
    ->ArgsProduct({{2, 8, 32}, {-1, 6}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
