#pragma once
// The block-state registry: every block state of every supported version (from 1.13) under one
// version-independent numbering, the internal block-state ids, with the light flags of each
// state. It is embedded in the library and decoded on demand, once per world load.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/error.hpp"
#include "tarn_binutils/result.hpp"

namespace block_data {

// Bits 0-3 of a state's flags: the light it emits (0 to 15).
inline constexpr std::uint8_t kLightEmissionMask = 0x0F;
// Bit 4: the state lets sky light through.
inline constexpr std::uint8_t kSkyLightPasses = 0x10;

inline constexpr std::uint8_t light_emission(std::uint8_t flags) noexcept { return flags & kLightEmissionMask; }
inline constexpr bool lets_sky_light_through(std::uint8_t flags) noexcept { return (flags & kSkyLightPasses) != 0; }

// What world loading keeps per block state.
struct BlockStateInfo {
    std::uint16_t internal_id = 0;
    std::uint8_t flags = 0;

    friend bool operator==(const BlockStateInfo&, const BlockStateInfo&) = default;
};

struct RegistryState {
    // (name, value) pairs sorted by name; names are unique within a state.
    std::vector<std::pair<std::string, std::string>> properties;
    std::uint16_t internal_id = 0;
    std::uint8_t flags = 0;
};

struct RegistryBlock {
    std::string name;  // "minecraft:" and the block's path
    std::vector<RegistryState> states;
    BlockStateInfo default_state;  // always one of `states`
};

// The decoded registry, blocks in table order.
struct BlockStateRegistry {
    std::vector<RegistryBlock> blocks;
    // Positions in `blocks` in the order of their names (blocks of one name in table order), for
    // looking names up; decoding fills it.
    std::vector<std::uint32_t> by_name;

    std::size_t state_count() const noexcept;
    // The first block of that name in table order, or null. Found through `by_name` when it covers
    // every block, else by a scan.
    const RegistryBlock* find_block(std::string_view name) const noexcept;
};

// Decodes the embedded registry table.
tarn::Result<BlockStateRegistry, tarn::BinutilsError> decode_block_state_registry();

// Decodes a registry table from `reader`: a VarInt block count, then per block its name, a VarInt
// state count, per state a big-endian 16-bit internal id, a flags byte, a VarInt property count
// and the (name, value) strings, and after the states the default state's id and flags. The first
// failing read ends decoding with its error.
tarn::Result<BlockStateRegistry, tarn::BinutilsError> decode_block_state_registry(tarn::ByteReader& reader);

// Why a block-state text names no state of the registry.
struct BlockStateLookupError {
    enum class Kind {
        Malformed,        // "[" with nothing after it, or no closing "]"
        MissingValue,     // a property without "="; `detail` is that property text
        NoSuchBlock,      // `detail` is the block name
        NoMatchingState,  // `detail` is the block name
    };

    Kind kind;
    std::string detail;

    friend bool operator==(const BlockStateLookupError&, const BlockStateLookupError&) = default;
};

// The state named by a block-state text such as "minecraft:oak_slab[type=top,waterlogged=false]".
// Property names and values are trimmed, the block name is not; without properties the block's
// default state is meant, otherwise the text must name every property of the state (a property
// named twice takes its last value). The errors come in this order: Malformed, MissingValue for
// the first part without "=", NoSuchBlock, NoMatchingState. The time taken grows with the text's
// length times its logarithm, however many properties it names.
tarn::Result<BlockStateInfo, BlockStateLookupError> resolve_block_state(const BlockStateRegistry& registry,
                                                                        std::string_view text);

}  // namespace block_data
