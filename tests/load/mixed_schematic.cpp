// Writes the benchmarks' volume of mixed blocks as a Sponge schematic file (version 3, gzip NBT)
// that the server loads through `world.experimental.schematic_file`.
//
//   mixed_schematic OUTPUT [WIDTH HEIGHT LENGTH]      (default 512 256 512)
//
// The volume's palette names internal block-state ids; each is written under the name of that
// state in the block-state registry, so the loaded world holds the very ids the benchmarks build
// from. The light of a state comes from the registry when the file is loaded, not from the
// volume's flags: the count of states where they differ is printed. The file is read back as the
// server reads it and checked to hold the same states and blocks.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "block_data/block_state_registry.hpp"
#include "tarn_structures/testing/mixed_volume.hpp"
#include "tarn_structures/testing/schematic_file.hpp"
#include "tarn_structures/world_loading.hpp"

namespace {

// "minecraft:name" or "minecraft:name[key=value,...]", properties in the registry's order.
std::string state_text(const block_data::RegistryBlock& block, const block_data::RegistryState& state) {
    std::string text = block.name;
    for (std::size_t i = 0; i < state.properties.size(); ++i)
        text += fmt::format("{}{}={}", i == 0 ? "[" : ",", state.properties[i].first, state.properties[i].second);
    if (!state.properties.empty()) text += ']';
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes the benchmarks' volume of mixed blocks as a Sponge schematic (version 3, gzip NBT)."};
    std::string output;
    std::vector<int> size{512, 256, 512};
    app.add_option("output", output, "The file to write")->required();
    app.add_option("size", size, "WIDTH HEIGHT LENGTH, each 1 to 65535")
        ->expected(3)
        ->check(CLI::Range(1, 65535));
    CLI11_PARSE(app, argc, argv);

    // One byte of block data per block at least, and the server reads at most 1 GiB of NBT.
    if (std::int64_t{size[0]} * size[1] * size[2] > (std::int64_t{1} << 30)) {
        std::fprintf(stderr, "mixed_schematic: %d x %d x %d blocks are more than the server reads (1 GiB of NBT)\n",
                     size[0], size[1], size[2]);
        return 1;
    }
    auto registry = block_data::decode_block_state_registry();
    if (!registry) {
        std::fprintf(stderr, "mixed_schematic: the block-state registry does not decode\n");
        return 1;
    }
    struct Named {
        std::string text;
        std::uint8_t flags;
    };
    std::unordered_map<std::uint16_t, Named> by_id;
    for (const auto& block : registry->blocks)
        for (const auto& state : block.states) by_id.emplace(state.internal_id, Named{state_text(block, state), state.flags});

    const auto volume = tarn::structures::testing::mixed_schematic(size[0], size[1], size[2]);
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    int other_light = 0;
    for (const auto& entry : volume.palette) {
        auto found = by_id.find(entry.internal_id);
        if (found == by_id.end()) {
            std::fprintf(stderr, "mixed_schematic: no block state has the internal id %u\n", entry.internal_id);
            return 1;
        }
        if (!seen.insert(found->second.text).second) {
            std::fprintf(stderr, "mixed_schematic: the palette names %s twice\n", found->second.text.c_str());
            return 1;
        }
        if (found->second.flags != entry.flags) ++other_light;
        names.push_back(found->second.text);
    }
    if (other_light > 0)
        std::fprintf(stderr, "note: %d of the %zu states carry other light flags in the registry than in the volume; "
                             "the loaded world's light follows the registry\n", other_light, names.size());

    const auto root = tarn::structures::testing::sponge_schematic(volume, names, 3953);
    if (!root) {
        std::fprintf(stderr, "mixed_schematic: the block data of %d x %d x %d blocks does not fit one NBT byte array\n",
                     size[0], size[1], size[2]);
        return 1;
    }
    if (!tarn::structures::testing::write_gzip_nbt_file(output, *root)) {
        std::fprintf(stderr, "mixed_schematic: cannot write %s\n", output.c_str());
        return 1;
    }
    // Read back as the server reads it: every palette index must name the volume's state again.
    auto loaded = tarn::structures::load_schematic(output);
    if (!loaded) {
        std::fprintf(stderr, "mixed_schematic: %s does not load: %s\n", output.c_str(), loaded.error().message().c_str());
        return 1;
    }
    for (std::size_t i = 0; i < volume.palette.size(); ++i)
        if (i >= loaded->palette.size() || loaded->palette[i].internal_id != volume.palette[i].internal_id) {
            std::fprintf(stderr, "mixed_schematic: %s loads as another state than internal id %u\n", names[i].c_str(),
                         volume.palette[i].internal_id);
            return 1;
        }
    if (loaded->blocks != volume.blocks) {
        std::fprintf(stderr, "mixed_schematic: the blocks of %s load differently\n", output.c_str());
        return 1;
    }
    std::printf("%s: %d x %d x %d blocks, %zu palette entries\n", output.c_str(), size[0], size[1], size[2], names.size());
    return 0;
}
