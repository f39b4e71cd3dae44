// What a login through the configuration phase costs the server for one 1.21.11 client: the
// handlers' queues, every packet encoded and framed (compressed at the given level once the
// compression packet has gone out), as the dispatcher does it, without the socket.
#include <benchmark/benchmark.h>

#include "handlers/configuration.hpp"
#include "handlers/login/login_acknowledged.hpp"
#include "handlers/login/login_start.hpp"
#include "minecraft_packets/encode.hpp"
#include "net/frame_codec.hpp"
#include "tarn_binutils/log.hpp"

namespace {

using namespace vellorin;
namespace mp = minecraft_packets;

// A server logs at INFO in production; the benchmark keeps the lines but writes them nowhere.
class QuietSink final : public tarn::log::Sink {
public:
    bool enabled(tarn::log::Level level, std::string_view) const override {
        return level >= tarn::log::Level::Info;
    }
    void write(tarn::log::Level, std::string_view, std::string_view) override {}
};

struct Totals {
    std::size_t bytes = 0;
    std::size_t packets = 0;
};

void send(const mp::Packet& packet, mp::ProtocolVersion version,
          const std::optional<net::CompressionSettings>& compression, tarn::Buffer& scratch, Totals& totals) {
    scratch.clear();
    if (!mp::encode_packet_into(scratch, packet, version)) std::abort();
    auto framed = net::frame_packet(scratch, compression);
    if (!framed) std::abort();
    totals.bytes += framed->size();
    ++totals.packets;
}

void drain(server::OutgoingQueue queue, mp::ProtocolVersion version, const server_state::ServerState& state,
           std::optional<net::CompressionSettings>& compression, tarn::Buffer& scratch, Totals& totals) {
    while (!queue.empty()) {
        auto entry = queue.take();
        if (auto* packet = std::get_if<mp::Packet>(&entry)) {
            send(*packet, version, compression, scratch, totals);
        } else if (auto* source = std::get_if<std::unique_ptr<server::PacketSource>>(&entry)) {
            while (auto next = (*source)->next()) send(*next, version, compression, scratch, totals);
        } else if (auto* enable = std::get_if<server::EnableCompression>(&entry)) {
            compression = enable->settings ? enable->settings : state.compression;
        }
    }
}

// Arguments: protocol number, zlib level (-1: compression off), whether the client holds the
// core pack.
void BM_LoginThroughConfiguration(benchmark::State& bench) {
    const auto version = static_cast<mp::ProtocolVersion>(bench.range(0));
    const int level = static_cast<int>(bench.range(1));
    const bool core_pack = bench.range(2) != 0;
    QuietSink quiet;
    tarn::log::Sink* previous = tarn::log::install(&quiet);
    server_state::ServerState state;
    if (level >= 0) state.compression = net::CompressionSettings{256, level};
    std::vector<mp::KnownPack> packs;
    if (core_pack) packs.push_back({"minecraft", "core", std::string(mp::release_name(version))});
    tarn::Buffer scratch;
    Totals totals;
    for (auto _ : bench) {
        server::ClientState client;
        client.protocol_version = version;
        std::optional<net::CompressionSettings> compression;
        totals = {};
        drain(*handlers::login_start(mp::HelloPacket{"player1", tarn::Uuid::nil(), std::nullopt}, client, state),
              version, state, compression, scratch, totals);
        drain(*handlers::login_acknowledged(client, state), version, state, compression, scratch, totals);
        drain(*handlers::select_known_packs(mp::ServerboundKnownPacksPacket{packs}, client), version, state,
              compression, scratch, totals);
        benchmark::DoNotOptimize(totals);
    }
    bench.counters["bytes_sent"] = static_cast<double>(totals.bytes);
    bench.counters["packets"] = static_cast<double>(totals.packets);
    tarn::log::install(previous);
}

}  // namespace

BENCHMARK(BM_LoginThroughConfiguration)
    ->ArgNames({"protocol", "level", "core_pack"})
    ->Args({774, -1, 0})
    ->Args({774, 1, 0})
    ->Args({774, 6, 0})
    ->Args({774, 1, 1})
    ->Args({774, 6, 1})
    ->Args({775, 1, 0})
    ->Args({775, 6, 0})
    ->Unit(benchmark::kMicrosecond);
