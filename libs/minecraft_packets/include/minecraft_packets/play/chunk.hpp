#pragma once
// Chunk and light packets: one chunk column with its sections, heightmaps, biomes, block
// entities and (from 1.18) its light; and the light of one column as a packet of its own.
//
// The records hold what every version needs; each writer picks the fields of the client's
// version. Large pieces (packed words, light arrays) are views into storage owned elsewhere (the
// world, or arrays built once for the whole run), kept alive by a counted reference, so filling a
// record copies no block data. A column body that is the same for many clients can be written
// once (`encode_chunk_body`) and shared by every packet of that column shape.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "minecraft_packets/common.hpp"
#include "minecraft_packets/packet_kind.hpp"
#include "minecraft_packets/protocol_version.hpp"
#include "nbt/tag.hpp"
#include "tarn_binutils/writers.hpp"

namespace minecraft_packets {

// Sections carry a block count (of non-air blocks).
inline constexpr ProtocolVersion kSectionBlockCountVersion = ProtocolVersion::V1_14;
// Sections carry a second count after the block count.
inline constexpr ProtocolVersion kSectionSecondCountVersion = ProtocolVersion::V26_1;
// Heightmaps are sent (as NBT until the list form).
inline constexpr ProtocolVersion kHeightmapsVersion = ProtocolVersion::V1_14;
// Heightmaps as a counted list of typed entries instead of NBT; containers without a word count.
inline constexpr ProtocolVersion kHeightmapListVersion = ProtocolVersion::V1_21_5;
// The biomes as 1024 ids in front of the data (before that: 256 ids after the last section).
inline constexpr ProtocolVersion kBiomeArrayVersion = ProtocolVersion::V1_15;
// The 1024 biome ids counted and as VarInts.
inline constexpr ProtocolVersion kBiomeListVersion = ProtocolVersion::V1_16_2;
// Packed words never span two words (one more bit per direct entry, 37 heightmap words).
inline constexpr ProtocolVersion kAlignedPackingVersion = ProtocolVersion::V1_16;
// No full-chunk flag; the section mask as a list of words.
inline constexpr ProtocolVersion kSectionMaskWordsVersion = ProtocolVersion::V1_17;
// Biome containers in the sections, block entities with packed positions, light in the packet;
// a container may hold a single value with zero bits per entry.
inline constexpr ProtocolVersion kLightInChunkVersion = ProtocolVersion::V1_18;
// The trust-edges flag is gone.
inline constexpr ProtocolVersion kNoTrustEdgesVersion = ProtocolVersion::V1_20;
// The light update packet carries the trust-edges flag (number form).
inline constexpr ProtocolVersion kLightTrustEdgesVersion = ProtocolVersion::V1_16;

// Bytes of one light array: a 4-bit value per block of a section.
inline constexpr std::size_t kLightArrayBytes = 2048;

// A run of values owned elsewhere: the view and the counted reference that keeps it alive (null
// for storage that lives for the whole run).
template <class T>
struct SharedSpan {
    std::shared_ptr<const void> owner;
    std::span<const T> view;

    SharedSpan() = default;
    SharedSpan(std::shared_ptr<const void> o, std::span<const T> v) : owner(std::move(o)), view(v) {}
    // Shares a vector: the view keeps the vector alive.
    static SharedSpan of(std::shared_ptr<const std::vector<T>> values) {
        std::span<const T> v = values ? std::span<const T>(*values) : std::span<const T>();
        return SharedSpan(std::move(values), v);
    }
    std::size_t size() const noexcept { return view.size(); }
};

using SharedBytes = SharedSpan<std::uint8_t>;
using SharedWords = SharedSpan<std::uint64_t>;

// The block states or the biomes of one section, in the client's protocol ids.
struct PalettedContainer {
    enum class Form : std::uint8_t { SingleValue, Indirect, Direct };
    Form form = Form::SingleValue;
    std::uint8_t bits_per_entry = 0;
    std::uint32_t value = 0;               // single value
    std::vector<std::uint32_t> palette;    // indirect
    SharedWords data;                      // indirect and direct: packed as the version reads them

    static PalettedContainer single(std::uint32_t id) { return PalettedContainer{Form::SingleValue, 0, id, {}, {}}; }
};

// One 16×16×16 section.
struct PacketSection {
    std::int16_t block_count = 0;
    std::int16_t second_count = 0;
    PalettedContainer block_states;
    PalettedContainer biomes;
    SharedBytes block_light;                // before 1.14: 2048 bytes
    std::optional<SharedBytes> sky_light;   // before 1.14: 2048 bytes, only where there is sky
};

// The light of one column; bit i of a mask is section i from the bottom, counting the one
// section below the world.
struct LightData {
    std::vector<std::uint64_t> sky_mask;
    std::vector<std::uint64_t> block_mask;
    std::vector<std::uint64_t> empty_sky_mask;
    std::vector<std::uint64_t> empty_block_mask;
    std::vector<SharedBytes> sky_arrays;    // one per set bit of the sky mask, lowest first
    std::vector<SharedBytes> block_arrays;
};

// A block entity in the form from 1.18.
struct ChunkBlockEntity {
    std::uint8_t packed_xz = 0;  // x within the chunk in the high 4 bits, z in the low 4 bits
    std::int16_t y = 0;
    std::int32_t type = 0;
    nbt::NbtTag data;
};

struct HeightmapEntry {
    std::int32_t type = 0;
    std::vector<std::int64_t> values;
};

// Everything of a chunk column but its position. The writer uses the fields of the client's
// version (in brackets); the others are not written.
struct ChunkColumnData {
    bool full_chunk = true;                                // [below 1.17]
    bool ignore_old_data = false;                          // [1.16, 1.16.1]
    std::int32_t primary_bit_mask = 0;                     // [below 1.17]
    std::vector<std::uint64_t> primary_bit_mask_words;     // [1.17, 1.17.1]
    nbt::NbtTag heightmaps;                                // [1.14 to 1.21.4] a compound
    std::vector<HeightmapEntry> heightmap_list;            // [from 1.21.5]
    std::vector<std::int32_t> biomes;                      // [1.15 to 1.17.1] 1024 ids; [below 1.15] 256 ids
    std::vector<PacketSection> sections;                   // bottom first
    std::vector<ChunkBlockEntity> block_entities;          // [from 1.18]
    std::vector<nbt::NbtTag> block_entity_compounds;       // [below 1.18]
    // Block entities already written in the form of the client's version (the count and the
    // entries' bytes); when the count is not zero they are sent instead of the two lists.
    std::int32_t written_block_entity_count = 0;
    tarn::Buffer written_block_entities;
    bool trust_edges = true;                               // [1.18 to 1.19.4]
    LightData light;                                       // [from 1.18]
};

// The payload of a column after its position, written once for one version.
struct EncodedChunkBody {
    ProtocolVersion version = ProtocolVersion::Any;
    tarn::Buffer bytes;
};

// Writes everything of the column after its position for version p.
tarn::Result<EncodedChunkBody, tarn::WriteError> encode_chunk_body(const ChunkColumnData& column, ProtocolVersion p);

// One chunk column: its position and either the record, written for the client's version, or a
// body written before for one version (which must then be the client's).
struct LevelChunkWithLightPacket {
    static constexpr PacketKind kind = PacketKind::LevelChunkWithLight;
    std::int32_t chunk_x = 0;
    std::int32_t chunk_z = 0;
    std::shared_ptr<const ChunkColumnData> column;
    std::shared_ptr<const EncodedChunkBody> encoded;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// The light of one column: masks as 32-bit numbers (up to 1.16.5) or as bit sets (from 1.17).
struct LightUpdate {
    enum class Form : std::uint8_t { Numbers, BitSets };
    Form form = Form::BitSets;
    bool trust_edges = true;
    std::int32_t sky_mask = 0;           // number form
    std::int32_t block_mask = 0;
    std::int32_t empty_sky_mask = 0;
    std::int32_t empty_block_mask = 0;
    LightData bit_sets;                  // bit-set form: its masks; both forms: its arrays
};

// Writes the light record of a light update as it follows the position, for version p: once
// for every column of the same light.
tarn::Result<EncodedChunkBody, tarn::WriteError> encode_light_body(const LightUpdate& light, ProtocolVersion p);

// The light of one chunk column: its position and either the record, shared by every packet of
// the same light, or the record written before for one version (which must then be the
// client's).
struct LightUpdatePacket {
    static constexpr PacketKind kind = PacketKind::LightUpdate;
    std::int32_t chunk_x = 0;
    std::int32_t chunk_z = 0;
    std::shared_ptr<const LightUpdate> light;
    std::shared_ptr<const EncodedChunkBody> encoded;

    tarn::WriteResult write(tarn::Buffer& out, ProtocolVersion p) const;
};

// ---- the default pieces --------------------------------------------------------------------

// 2048 bytes of 0xFF (full light) and of zeros (no light), built once for the run.
SharedBytes full_light_array();
SharedBytes dark_light_array();

// Full light for a column of h blocks: n = h / 16 + 2 mask bits set in the sky and block masks,
// no empty masks, n sky arrays of 0xFF and n block arrays of zeros.
LightData new_light_data(std::int32_t height);

// The heightmaps compound: "MOTION_BLOCKING" with 36 zero longs before 1.16, 37 from then on.
nbt::NbtTag empty_heightmaps(ProtocolVersion p);
// The list form: one entry of type 4 with 37 zero longs.
std::vector<HeightmapEntry> empty_heightmap_list();

// An empty (all air) section: counts 0, block states air, biomes the single biome id, block light
// dark, sky light full when the dimension has sky.
PacketSection empty_packet_section(std::int32_t biome_id, bool has_sky_light);

// The light of a 256-block column with full sky light and no block light (18 sections): the
// number form up to 1.16.5, the bit-set form from 1.17.
LightUpdate light_update_for_column(ProtocolVersion p);

}  // namespace minecraft_packets
