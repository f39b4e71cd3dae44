// What one chunk column costs the server: the stream builds the column's packet and the packet
// is encoded, as the dispatcher does it (without the socket), optionally framed with compression.
// Columns: an empty one (the shared body), and a world column whose 16 sections are all paletted
// with 200 distinct states (8 bits per entry) or all without palette (300 distinct states),
// with the world's light arrays.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "handlers/play/send_chunks_circularly.hpp"
#include "minecraft_packets/encode.hpp"
#include "net/frame_codec.hpp"
#include "tarn_structures/chunk_section.hpp"
#include "tarn_structures/world.hpp"

namespace {

using namespace vellorin;
namespace mp = minecraft_packets;
namespace ts = tarn::structures;
using PV = mp::ProtocolVersion;

constexpr std::array<PV, 7> kVersions = {PV::V1_13_2, PV::V1_16_4, PV::V1_17_1, PV::V1_18_2,
                                         PV::V1_20_3, PV::V1_21_11, PV::V26_1};

enum class ColumnKind { Empty, Paletted, Direct };

// One column of 16 sections, each with `distinct` states (internal ids 1 to distinct) in a
// pattern, and light arrays.
std::shared_ptr<const ts::World> world_of(int distinct) {
    auto w = std::make_shared<ts::World>();
    w->width_chunks = w->length_chunks = 1;
    w->height_sections = 16;
    std::array<std::uint16_t, ts::kSectionBlocks> ids{};
    for (int k = 0; k < ts::kSectionBlocks; ++k) ids[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(1 + (k * 7) % distinct);
    ts::ChunkSection section;
    if (distinct > 256) {
        section = ts::DirectSection{std::vector<std::uint16_t>(ids.begin(), ids.end())};
    } else {
        ts::PalettedSection p;
        std::array<std::uint16_t, ts::kSectionBlocks> positions{};
        for (int i = 0; i < distinct; ++i) p.palette.push_back(static_cast<std::uint16_t>(1 + i));
        for (int k = 0; k < ts::kSectionBlocks; ++k) positions[static_cast<std::size_t>(k)] = ids[static_cast<std::size_t>(k)] - 1;
        p.bits_per_entry = 8;
        p.data_aligned = ts::pack_aligned(positions, 8);
        p.data_spanning = ts::pack_spanning(positions, 8);
        section = p;
    }
    w->sections.assign(16, section);
    ts::LightArray light;
    light.fill(0x7F);
    w->sky_light.assign(1, std::vector<ts::LightArray>(16, light));
    w->block_light.assign(1, std::vector<ts::LightArray>(16, light));
    w->block_entities.resize(1);
    return w;
}

void BM_ChunkColumn(benchmark::State& st) {
    const PV version = kVersions[static_cast<std::size_t>(st.range(0))];
    const auto kind = static_cast<ColumnKind>(st.range(1));
    const int level = static_cast<int>(st.range(2));
    handlers::ChunkStreamSettings s;
    s.protocol = version;
    s.biome_id = 1;
    if (version >= PV::V1_21_5) {
        s.dimension_height = 384;
        s.min_y = -64;
    }
    if (kind != ColumnKind::Empty) {
        s.world = world_of(kind == ColumnKind::Paletted ? 200 : 300);
        auto mapping = block_data::shared_block_mapping(mp::protocol_number(version));
        if (!mapping || !*mapping) std::abort();
        s.mapping = *mapping;
    }
    handlers::ChunkSpiralStream stream(s);
    std::optional<net::CompressionSettings> compression;
    if (level > 0) compression = net::CompressionSettings{256, level};
    tarn::Buffer scratch;
    std::size_t bytes = 0;
    for (auto _ : st) {
        mp::Packet packet(stream.column_packet(0, 0));
        scratch.clear();
        if (!mp::encode_packet_into(scratch, packet, version)) std::abort();
        if (compression) {
            auto framed = net::frame_packet(scratch, compression);
            if (!framed) std::abort();
            bytes = framed->size();
        } else {
            bytes = scratch.size();
        }
        benchmark::DoNotOptimize(scratch.data());
    }
    st.counters["bytes"] = static_cast<double>(bytes);
    st.SetLabel(fmt::format("{} {}{}", mp::release_name(version),
                            kind == ColumnKind::Empty ? "empty" : kind == ColumnKind::Paletted ? "paletted" : "direct",
                            level > 0 ? fmt::format(" zlib {}", level) : ""));
}

void column_args(benchmark::internal::Benchmark* b) {
    for (int v = 0; v < static_cast<int>(kVersions.size()); ++v)
        for (int kind = 0; kind < 3; ++kind)
            for (int level : {0, 1}) b->Args({v, kind, level});
}

BENCHMARK(BM_ChunkColumn)->Apply(column_args)->Unit(benchmark::kMicrosecond);

}  // namespace
