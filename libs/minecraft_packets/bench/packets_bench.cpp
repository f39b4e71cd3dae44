// Decoding a stream of movement packets as a client sends them while walking, and encoding the
// packets every connection sends all the time.

#include <benchmark/benchmark.h>

#include <bit>
#include <span>
#include <vector>

#include "minecraft_packets/decode.hpp"
#include "minecraft_packets/encode.hpp"

namespace {

using namespace minecraft_packets;

void put_f64(std::vector<std::uint8_t>& out, double v) { tarn::write_f64(out, v); }

// Alternating position and position-with-rotation bodies for a 1.21.4 client.
struct MovementStream {
    // bytes holds every body back to back, and bodies are spans into it, so bytes must not change
    // size once construction is done.
    std::vector<std::uint8_t> bytes;
    std::vector<std::span<const std::uint8_t>> bodies;

    // Even i writes the 0x1C body: that byte, three doubles, then 0x01. Odd i writes 0x1D with two
    // floats before the 0x01. Offsets are recorded first and the spans are made only after the
    // last push_back, since growing bytes may reallocate and leave earlier pointers dangling.
    explicit MovementStream(std::size_t count) {
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < count; ++i) {
            offsets.push_back(bytes.size());
            const bool rotation = i % 2 == 1;
            bytes.push_back(rotation ? 0x1D : 0x1C);
            put_f64(bytes, 0.5 + static_cast<double>(i) * 0.1);
            put_f64(bytes, 64.0);
            put_f64(bytes, -12.25 - static_cast<double>(i) * 0.1);
            if (rotation) {
                tarn::write_f32(bytes, 90.0f);
                tarn::write_f32(bytes, -12.5f);
            }
            bytes.push_back(0x01);
        }
        // A closing offset lets body i run from offsets[i] to offsets[i+1]. The first body is 1 +
        // 3·8 + 1 = 26 bytes and the second 34.
        offsets.push_back(bytes.size());
        for (std::size_t i = 0; i < count; ++i)
            bodies.emplace_back(bytes.data() + offsets[i], offsets[i + 1] - offsets[i]);
    }
};

// Every body is decoded in each iteration, and the y fields are summed so the decode results are
// used. Items count packets, and bytes count the whole stream.
void BM_DecodeMovementStream(benchmark::State& state) {
    MovementStream stream(static_cast<std::size_t>(state.range(0)));
    double sum = 0;
    for (auto _ : state) {
        for (auto body : stream.bodies) {
            auto packet = decode_packet(ProtocolVersion::V1_21_4, ConnectionState::Play, body);
            if (auto* p = std::get_if<MovePlayerPosPacket>(&*packet)) sum += p->y;
            else if (auto* q = std::get_if<MovePlayerPosRotPacket>(&*packet)) sum += q->y;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.bytes.size()));
}
BENCHMARK(BM_DecodeMovementStream)->Arg(1000);

// One buffer is reserved once and cleared in each iteration, so every encoding starts empty
// without being set up again.
void BM_EncodeKeepAlive(benchmark::State& state) {
    tarn::Buffer out;
    out.reserve(64);
    const PlayKeepAlivePacket keep_alive{{0x12345678}};
    for (auto _ : state) {
        out.clear();
        auto r = encode_packet_into(out, keep_alive, ProtocolVersion::V1_21_11);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeKeepAlive);

// The status response, a component with one child, is built once outside the loop, so only
// status_response_json is timed.
void BM_StatusJson(benchmark::State& state) {
    tarn::text::Component motd;
    motd.text = "A Vellorin server";
    motd.color = "gold";
    motd.bold = true;
    tarn::text::Component child;
    child.text = " - come in";
    motd.extra.push_back(child);
    auto response = new_status_response("1.21.11", 774, motd, 12, 100, std::nullopt);
    for (auto _ : state) {
        auto json = status_response_json(response);
        benchmark::DoNotOptimize(json.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusJson);

}  // namespace
