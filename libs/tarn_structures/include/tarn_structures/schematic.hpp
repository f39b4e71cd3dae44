#pragma once
// Sponge schematics, version 3 (a root compound holding a `Schematic` compound) and version 2
// (the schematic keys at the root), read out of a parsed NBT tree. Opening the file, telling
// gzip / zlib / plain apart and building the world from the records belong to the world loader.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "nbt/error.hpp"
#include "nbt/tag.hpp"
#include "tarn_binutils/result.hpp"

namespace tarn::structures {

// Block-state texts (or biome identifiers) with their palette indices: the entries of the file's
// compound in its order, each key once, moved out of it. No table is built over the keys, so none
// can be aimed at by a file's choice of them.
using PaletteMap = std::vector<std::pair<std::string, std::int32_t>>;

// The most bytes of a text that can only be an identifier or a name: a block-entity id, a palette
// key, a schematic's name or author, a required mod. The longest block-state text of the registry
// takes 174 bytes (a chiseled bookshelf with all its properties), the longest block name 45. A
// longer block-entity id or metadata text is malformed like a value of the wrong kind; a longer
// palette key names no block state.
inline constexpr std::size_t kMaxIdentifierBytes = 4096;

// Metadata is read only: its fields are checked; a text is moved out of the file's tree, never
// copied, and the required mods are only counted.
struct SchematicMetadata {
    std::optional<std::string> name;
    std::optional<std::string> author;
    std::optional<std::int64_t> date;
    std::optional<std::size_t> required_mod_count;
};

// The version-3 `Blocks` compound: a palette and one index per position, at most one per block
// of the volume (the data's bytes after those are not decoded).
struct BlockContainer {
    PaletteMap palette;
    std::vector<std::int32_t> data;
};
// The version-3 `Biomes` compound. Nothing uses biomes: their data is checked whole and only the
// number of its values is kept.
struct BiomeContainer {
    PaletteMap palette;
    std::size_t data_count = 0;
};

struct SchematicV3 {
    std::int32_t version = 0;
    std::int32_t data_version = 0;
    std::optional<SchematicMetadata> metadata;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t length = 0;
    std::optional<std::array<std::int32_t, 3>> offset;
    BlockContainer blocks;
    std::optional<BiomeContainer> biomes;
    std::optional<std::size_t> entity_count;  // `Entities`: read only, its elements not kept
};

struct SchematicV3Wrapper {
    SchematicV3 schematic;
};

struct SchematicV2 {
    std::int32_t version = 0;
    std::optional<std::int32_t> data_version;
    std::optional<SchematicMetadata> metadata;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t length = 0;
    std::optional<std::array<std::int32_t, 3>> offset;
    std::int32_t palette_max = 0;  // as announced; 0 when absent
    PaletteMap palette;
    std::vector<std::int32_t> block_data;  // at most one value per block of the volume
    std::optional<std::size_t> entity_count;  // `Entities`: read only, its elements not kept
    std::optional<std::int32_t> biome_palette_max;
    std::optional<PaletteMap> biome_palette;
    std::optional<std::size_t> biome_data_count;  // `BiomeData`: checked whole, its values not kept
};

using SchematicFile = std::variant<SchematicV3Wrapper, SchematicV2>;

// What the world loader builds from, whichever the form. Entry i of `data` is the block at
// x = i mod width, z = (i / width) mod length, y = i / (width * length). The data holds at most
// width * height * length entries (fewer when the file gives fewer); the indices are not checked
// against the palette.
struct SchematicBlocks {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t length = 0;
    const PaletteMap* palette = nullptr;
    const std::vector<std::int32_t>* data = nullptr;
    std::int32_t palette_max = 0;  // version 2 only; 0 otherwise
    std::optional<std::int32_t> data_version;
};
SchematicBlocks schematic_blocks(const SchematicFile& file) noexcept;

// One element of the schematic's block-entity list.
struct SchematicBlockEntity {
    std::vector<std::int32_t> pos;  // the `Pos` numbers in their order, any count
    std::string id;                 // the `Id` text
    nbt::NbtTag data;               // a Compound: see read_schematic_block_entities
};

// Reads the root compound as the version-3 form, else as the version-2 form. The only error is
// "data did not match any variant of untagged enum SchematicFile"; the reasons are dropped. Block
// data is decoded up to one value per block of the volume; a surplus is ignored undecoded, so its
// bytes may even end inside a value. Palette keys and texts are moved out of the tree: the
// version-3 form reads only what lies under `Schematic`, which the version-2 form never reads.
tarn::Result<SchematicFile, nbt::NbtError> read_schematic(nbt::NbtTag root);

// Where the block-entity list of a schematic is, taken out of the root (left empty in place:
// neither form reads it). `elements` is empty when there is none.
struct SchematicBlockEntityList {
    nbt::NbtList elements;
    bool version3 = false;  // found inside the version-3 `Schematic`.`Blocks` compound
};
// Errors: "Expected schematic compound", "Missing Blocks compound", "Expected BlockEntities list".
tarn::Result<SchematicBlockEntityList, nbt::NbtError> take_schematic_block_entities(nbt::NbtTag& root);

// The elements of a block-entity list, every one checked, taken one at a time in the list's
// order: each is moved out of the list as it is taken, so that the list holds only what is left.
// `data` is the element's `Data` compound (version 3; empty when absent) or the element itself
// without `Pos` and `Id` (version 2).
class CheckedBlockEntities {
public:
    CheckedBlockEntities() = default;
    // The next element to take, or nothing when all are taken.
    std::optional<SchematicBlockEntity> take_next();
    // How many are left to take.
    std::size_t remaining() const noexcept { return remaining_; }
    // How many were passed over, freed when the list was checked, for a later element at the same
    // position.
    std::size_t superseded() const noexcept { return superseded_; }

private:
    friend tarn::Result<CheckedBlockEntities, nbt::NbtError> check_schematic_block_entities(nbt::NbtList, bool, bool);
    nbt::NbtList elements_;
    std::vector<bool> passed_over_;  // empty when none is
    std::size_t next_ = 0;
    std::size_t remaining_ = 0;
    std::size_t superseded_ = 0;
    bool version3_ = false;
};

// Checks every element; the first bad element's error is returned and nothing else. With
// `last_per_position`, of the elements whose `Pos` gives the same three numbers only the last in
// the list is kept (a block holds one block entity, and a client keeps the last it is sent for a
// position); the others are freed before any is taken.
tarn::Result<CheckedBlockEntities, nbt::NbtError> check_schematic_block_entities(nbt::NbtList elements, bool version3,
                                                                                bool last_per_position);

// Every element, in order; the first bad element's error is returned and nothing else.
tarn::Result<std::vector<SchematicBlockEntity>, nbt::NbtError> read_schematic_block_entities(nbt::NbtList elements,
                                                                                           bool version3);

// The signed 32-bit VarInt values of a byte string, lowest 7 bits first, up to `max_values` of them
// (the bytes after those are not looked at); fails on a value cut short or a fifth byte with its
// top bit set.
std::optional<std::vector<std::int32_t>> decode_var_int_array(
    const std::uint8_t* bytes, std::size_t size, std::uint64_t max_values = std::numeric_limits<std::uint64_t>::max());

}  // namespace tarn::structures
