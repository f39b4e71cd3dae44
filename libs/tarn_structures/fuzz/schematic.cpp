// A schematic file as an operator may hand it over (plain, zlib or gzip NBT): read, its records
// checked, its states resolved and its block entities converted; for volumes small enough to
// build quickly (up to 2 x 2 x 2 sections), the world is built from it. The block-state
// registry is decoded once.

#include <cstdint>
#include <span>
#include <string_view>

#include "block_data/block_state_registry.hpp"
#include "nbt/reader.hpp"
#include "tarn_binutils/testing/silence_log.hpp"
#include "tarn_structures/world_loading.hpp"

namespace {

const block_data::BlockStateRegistry* registry = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tarn::log::silence();
    static auto decoded = block_data::decode_block_state_registry();
    if (decoded) registry = &*decoded;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (registry == nullptr) __builtin_trap();
    auto root = nbt::read_nbt_bytes(std::span<const std::uint8_t>(data, size), nbt::NbtOptions{},
                                    nbt::ReadLimits{1u << 16, 16u << 20});
    if (!root) return 0;
    auto schematic = tarn::structures::loaded_schematic_from(std::move(root).value(), *registry);
    if (!schematic) return 0;
    // The build's work follows the whole sections the volume spans (its light is computed over
    // them all), not its blocks: a 1 x 20,000 x 1 volume is 1,250 sections.
    const auto sections = [](std::int32_t blocks) { return (std::int64_t{blocks} + 15) / 16; };
    if (sections(schematic->width) * sections(schematic->height) * sections(schematic->length) <= 8)
        (void)tarn::structures::build_world(*schematic, 1u << 30);
    return 0;
}
