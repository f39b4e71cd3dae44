// What a login through the configuration phase costs the server for one 1.21.11 client: the
// handlers' queues, every packet encoded and framed (compressed at the given level once the
// compression packet has gone out), as the dispatcher does it, without the socket.
#include <benchmark/benchmark.h>

#include "handlers/configuration.hpp"
#include "handlers/login/login_acknowledged.hpp"
#include "handlers/login/login_start.hpp"
#include "bench/bench_support.hpp"

namespace {

using namespace vellorin;
namespace mp = minecraft_packets;

using bench_support::QuietSink;
using bench_support::Totals;

// The login's queues; the compression entry switches to the server's settings.
void drain(server::OutgoingQueue queue, mp::ProtocolVersion version, const server_state::ServerState& state,
           std::optional<net::CompressionSettings>& compression, tarn::Buffer& scratch, Totals& totals) {
    bench_support::drain(std::move(queue), version, state.compression, compression, scratch, totals,
                         state.shared_frames.get());
}

// Arguments: protocol number, zlib level (-1: compression off), whether the client holds the
// core pack, whether the packets sent alike (registry data, tags) go as the frames every login
// shares (built by a login before the ones measured) or are compressed for each login.
void BM_LoginThroughConfiguration(benchmark::State& bench) {
    const auto version = static_cast<mp::ProtocolVersion>(bench.range(0));
    const int level = static_cast<int>(bench.range(1));
    const bool core_pack = bench.range(2) != 0;
    QuietSink quiet;
    tarn::log::Sink* previous = tarn::log::install(&quiet);
    server_state::ServerState state;
    if (level >= 0) state.compression = net::CompressionSettings{256, level};
    if (bench.range(3) == 0) state.shared_frames.reset();
    std::vector<mp::KnownPack> packs;
    if (core_pack) packs.push_back({"minecraft", "core", std::string(mp::release_name(version))});
    tarn::Buffer scratch;
    Totals totals;
    auto login = [&] {
        server::ClientState client;
        client.protocol_version = version;
        std::optional<net::CompressionSettings> compression;
        totals = {};
        drain(*handlers::login_start(mp::HelloPacket{"player1", tarn::Uuid::nil(), std::nullopt}, client, state),
              version, state, compression, scratch, totals);
        drain(*handlers::login_acknowledged(client, state), version, state, compression, scratch, totals);
        drain(*handlers::select_known_packs(mp::ServerboundKnownPacksPacket{packs}, client), version, state,
              compression, scratch, totals);
    };
    login();
    for (auto _ : bench) {
        login();
        benchmark::DoNotOptimize(totals);
    }
    bench.counters["bytes_sent"] = static_cast<double>(totals.bytes);
    bench.counters["packets"] = static_cast<double>(totals.packets);
    tarn::log::install(previous);
}

}  // namespace

BENCHMARK(BM_LoginThroughConfiguration)
    ->ArgNames({"protocol", "level", "core_pack", "shared"})
    ->Args({769, -1, 1, 1})
    ->Args({769, 6, 1, 0})
    ->Args({769, 6, 1, 1})
    ->Args({774, -1, 0, 1})
    ->Args({774, 1, 0, 0})
    ->Args({774, 1, 0, 1})
    ->Args({774, 6, 0, 0})
    ->Args({774, 6, 0, 1})
    ->Args({774, 1, 1, 1})
    ->Args({774, 6, 1, 1})
    ->Args({775, 1, 0, 0})
    ->Args({775, 1, 0, 1})
    ->Args({775, 6, 0, 0})
    ->Args({775, 6, 0, 1})
    ->Unit(benchmark::kMicrosecond);
