#pragma once
// The registry data the server carries for every registry group of versions: the registry lists
// and tag lists of the configuration phase (1.20.5 on), the registry codec documents and the
// dimension type documents of the join game packet (1.16 to 1.20.3), the dimension data and the
// plains biome id of the join sequence.
//
// Everything is built once, on first use, from the embedded tables; the lookups hand out views of
// it that stay valid for the whole run. NBT documents are already in the network form of the
// packet that carries them, so they are appended to a packet as they are.
//
// Callers look up the registry group of the client's version (`registry_version_group`).

#include "minecraft_packets/protocol_version.hpp"

#include <tarn_binutils/identifier.hpp>
#include <tarn_binutils/result.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace minecraft_packets {

// The failure of a lookup. Callers report it as "REG_" and the code in three digits (REG_016).
enum class RegistryError : std::uint8_t {
    UnknownBiome = 11,          // biome_id_for_version: only minecraft:plains is known
    BiomeVersion = 12,          // biome_id_for_version: no entry for the version
    DimensionTypeVersion = 13,  // dimension_type_nbt_for_version
    CodecVersion = 14,          // registry_codec_for_version
    DimensionDataVersion = 15,  // dimension_data_for_version
    RegistryDataVersion = 16,   // registry_data_for_version
    TagVersion = 17,            // secondary_registry_data_for_version
};

constexpr std::uint8_t registry_error_code(RegistryError e) noexcept {
    return static_cast<std::uint8_t>(e);
}

// "REG_" followed by the code as three decimal digits ("REG_013").
std::string registry_error_text(RegistryError e);

// One entry of a registry: its identifier text ("minecraft:plains") and its document, a nameless
// compound in network NBT.
struct RegistryEntry {
    std::string_view id;
    std::span<const std::uint8_t> data;
};

// A registry ("minecraft:worldgen/biome") with its entries in the order sent; an entry's
// protocol id is its position.
struct Registry {
    std::string_view id;
    std::span<const RegistryEntry> entries;
};

// A tag ("minecraft:pattern_item/globe") with the positions of its members in the registry of the
// same name in the registry list of the same version.
struct Tag {
    std::string_view name;
    std::span<const std::int32_t> ids;
};

struct TagRegistry {
    std::string_view id;
    std::span<const Tag> tags;
};

struct DimensionData {
    std::string_view dimension_type;  // "minecraft:overworld", "minecraft:the_end", "minecraft:the_nether"
    std::int32_t height;
    std::int32_t min_y;
    std::int32_t id;       // position of the dimension type in the version's dimension_type registry
    std::uint8_t id_byte;  // id when below 128, else 0
};

// Dimension indexes as the join sequence numbers them: 0 the overworld, 1 the end, any other
// value the nether.
inline constexpr std::int32_t kOverworldIndex = 0;
inline constexpr std::int32_t kTheEndIndex = 1;
inline constexpr std::int32_t kTheNetherIndex = 2;

// The registries of the version's configuration phase, in the order sent (keys: every version
// from 1.16; only those from 1.20.5 hold registries, older ones an empty list).
tarn::Result<std::span<const Registry>, RegistryError> registry_data_for_version(ProtocolVersion v);

// The tags of the version, by registry in the order sent (same keys; the lists of 1.21.6 on are
// the ones sent, older ones are empty).
tarn::Result<std::span<const TagRegistry>, RegistryError> secondary_registry_data_for_version(ProtocolVersion v);

// The whole registry codec document of the join game packet (1.16 to 1.20.1) or of the single
// registry data packet of 1.20.2 and 1.20.3.
tarn::Result<std::span<const std::uint8_t>, RegistryError> registry_codec_for_version(ProtocolVersion v);

// The document of one dimension's type, carried by the join game packet of 1.16.2 to 1.18.2.
tarn::Result<std::span<const std::uint8_t>, RegistryError> dimension_type_nbt_for_version(ProtocolVersion v,
                                                                                          std::int32_t dimension);

tarn::Result<DimensionData, RegistryError> dimension_data_for_version(ProtocolVersion v, std::int32_t dimension);

// "minecraft:overworld" for 0, "minecraft:the_end" for 1, "minecraft:the_nether" otherwise.
std::string_view dimension_identifier(std::int32_t dimension) noexcept;

// The protocol id of a biome given by its identifier text. Only "minecraft:plains" is known; the
// identifier is checked before the version.
tarn::Result<std::int32_t, RegistryError> biome_id_for_version(ProtocolVersion v, std::string_view biome);
tarn::Result<std::int32_t, RegistryError> biome_id_for_version(ProtocolVersion v, const tarn::Identifier& biome);

}  // namespace minecraft_packets
