#pragma once
// The block entities of the loaded world: signs, hanging signs, skulls and every other kind,
// each with its position relative to the schematic's first block and its data.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "block_data/block_entity_type_ids.hpp"
#include "nbt/error.hpp"
#include "nbt/tag.hpp"
#include "tarn_binutils/result.hpp"
#include "tarn_structures/schematic.hpp"

namespace tarn::structures {

struct SignKind {
    friend bool operator==(const SignKind&, const SignKind&) = default;
};
struct HangingSignKind {
    friend bool operator==(const HangingSignKind&, const HangingSignKind&) = default;
};
// Any other namespaced identifier; never "minecraft:sign" or "minecraft:hanging_sign".
struct OtherKind {
    std::string identifier;
    friend bool operator==(const OtherKind&, const OtherKind&) = default;
};
using BlockEntityKind = std::variant<SignKind, HangingSignKind, OtherKind>;

// A sign's compound; the lines are NBT text components when `lines_are_components`, else JSON
// text in strings.
struct SignData {
    nbt::NbtTag compound;
    bool lines_are_components = false;
};
struct SkullData {
    nbt::NbtTag tag;
};
struct GenericData {
    nbt::NbtTag tag;
};
using BlockEntityData = std::variant<SignData, SkullData, GenericData>;

// The conversion of a block entity has up to three layouts, each for a range of protocols: a
// sign's flat lines (up to 1.19.4), faces of JSON text (1.20 to 1.21.4) and faces of text
// components (from 1.21.5); a skull's "Owner" (up to 1.15.2), "SkullOwner" (1.16 to 1.20.4) and
// "profile" (from 1.20.5). Every other block entity has one layout for all versions.
inline constexpr std::size_t kBlockEntityLayouts = 3;
// Per layout, at least the bytes of the entity's NBT in a chunk packet (see
// `least_encoded_sizes_of`), held up to 4 GiB: far beyond what any packet carries.
using LeastEncodedSizes = std::array<std::uint32_t, kBlockEntityLayouts>;

struct InternalBlockEntity {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    BlockEntityKind kind;
    BlockEntityData data;
    // Measured when the schematic is loaded (`measure_least_encoded_sizes`); all 0 (no bound) for
    // an entity built otherwise. A stream leaves out, without converting it, an entity whose size
    // for its client's layout cannot fit its packet's room.
    LeastEncodedSizes least_encoded_sizes{};
};

// The largest packet a frame can carry in any version: what a compressed frame may announce once
// inflated. A block entity whose own NBT takes more can never be sent.
inline constexpr std::uint64_t kLargestSendablePacket = 8 * 1024 * 1024;
// The most bytes of block entities a chunk column packet carries: one frame uncompressed (2 MiB
// less one byte), less room for compressing it. A block entity whose NBT takes more in every
// layout can never be sent, since block entities go out in column packets only.
inline constexpr std::uint64_t kLargestColumnPacket = 0x1FFFFF - 1024;

// From this data version on, a schematic's sign lines are NBT text components.
inline constexpr std::int32_t kComponentSignLinesDataVersion = 4325;

// The identifier text of a kind: "minecraft:sign", "minecraft:hanging_sign" or its own.
std::string_view block_entity_id(const BlockEntityKind& kind) noexcept;

// A block entity of the world from one of the schematic's; nothing (and a DEBUG line "Failed to
// load block entity") when its position does not hold three numbers or a sign's data is no
// compound. `data_version` counts only when `has_data_version`.
std::optional<InternalBlockEntity> block_entity_from_schematic(SchematicBlockEntity entity, bool has_data_version,
                                                               std::int32_t data_version);

// The NBT a client of `protocol` expects for the block entity in a chunk packet (without the
// position and identifier entries). On failure a WARN line "Skipping invalid block entity data"
// is logged and the error returned; the entity is then left out of that packet.
tarn::Result<nbt::NbtTag, nbt::NbtError> block_entity_to_nbt(const InternalBlockEntity& entity, std::int32_t protocol);

// What became of a block entity in a chunk packet.
enum class ChunkBlockEntity : std::uint8_t {
    Appended,
    // Not sent, without a log line: its type has no id in the version, or (before 1.18) its NBT is
    // no compound.
    Skipped,
    // Not sent, after the WARN line "Skipping invalid block entity data": it does not convert for
    // the protocol, or its NBT cannot be written. Every packet that converts it again warns again.
    Invalid,
};

// Appends one entry of a chunk packet's block-entity list for `protocol`: from 1.18 (757) the
// packed xz byte, y (16-bit), the type id and the network NBT; before it the network NBT compound
// with "id", "x", "y" and "z". The position is the entity's plus `offset`. `out` is unchanged
// unless the entity is appended.
ChunkBlockEntity append_chunk_block_entity(std::vector<std::uint8_t>& out, const InternalBlockEntity& entity,
                               std::int32_t protocol, const block_data::BlockEntityTypeIds& type_ids,
                               std::array<std::int32_t, 3> offset = {0, 0, 0});

// Per layout, a lower bound of the bytes the entity's NBT takes in a chunk packet of a version
// with that layout, counted without converting or copying it: every part of its data that the
// layout's conversion keeps (a sign's faces and lines, a skull's owner and its properties, all
// of any other entity's data), and what the conversion adds. It tells sizes only: a part known to
// fail to convert (a sign face that is no compound, a line of text components whose JSON text is
// counted past what a String holds) counts nothing, so that the entity is converted and its error
// warned of, rather than passed over as too large.
std::array<std::uint64_t, kBlockEntityLayouts> least_encoded_sizes_of(const InternalBlockEntity& entity) noexcept;
// The smallest of them: at least the bytes of the entity's NBT in a chunk packet of any version.
std::uint64_t least_encoded_size_of(const InternalBlockEntity& entity) noexcept;
// Keeps the sizes in the entity, and gives the smallest.
std::uint64_t measure_least_encoded_sizes(InternalBlockEntity& entity) noexcept;
// The size kept for the layout of `protocol`: 0 when none was measured.
std::uint64_t least_encoded_size(const InternalBlockEntity& entity, std::int32_t protocol) noexcept;

// Block-entity data without its position and identifier: a compound loses "id", "Id", "Pos", "x",
// "y", "z" and "keepPacked". Data handed over (moved in) is stripped in place, never copied.
nbt::NbtTag strip_block_entity_keys(nbt::NbtTag data);
// Removes `from` (the last entry moves into its place) and, when it was there, inserts its value
// as `to`.
void rename_compound_key(nbt::NbtCompound& compound, std::string_view from, std::string to);
nbt::NbtCompound single_entry_compound(std::string key, nbt::NbtTag value);

}  // namespace tarn::structures
