/*
 * Serves registry, tag, codec, dimension-type and biome data per protocol version, each lookup
 * scanning version-keyed rows with find_key. Registry and tag lists from the generated tables are
 * index ranges into views(), which is built once on first use. Byte documents are slices of the
 * shared pool. Dimension numbers and the plains biome id are kept in small tables in this file. A
 * version without a row yields a RegistryError naming the kind of data that was missing.
 */
#include "minecraft_packets/registry/registry_data.hpp"

#include "registry/registry_tables.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace minecraft_packets {

namespace {

namespace rt = registry_tables;

// The views handed out by the lookups, built once from the generated tables.
struct RegistryViews {
    std::vector<RegistryEntry> entries;
    std::vector<Registry> registries;
    std::vector<Tag> tags;
    std::vector<TagRegistry> tag_registries;
};

RegistryViews build_views() {
    const rt::Tables& t = rt::tables();
    RegistryViews v;
    v.entries.reserve(t.entries.size());
    for (const rt::EntryRow& e : t.entries) {
        // Each entry's data is a slice of the shared byte pool taken at its offset and size.
        v.entries.push_back({e.id, t.pool.subspan(e.offset, e.size)});
    }
    v.registries.reserve(t.registries.size());
    for (const rt::RegistryRow& r : t.registries) {
        // Spans into v.entries are taken only after every entry is pushed, so no later growth
        // moves them. Returning v moves the vectors, which keeps their buffers and so the spans
        // stay valid.
        v.registries.push_back({r.id, std::span<const RegistryEntry>(v.entries).subspan(r.first, r.count)});
    }
    v.tags.reserve(t.tags.size());
    for (const rt::TagRow& tag : t.tags) {
        v.tags.push_back({tag.name, t.tag_ids.subspan(tag.first_id, tag.id_count)});
    }
    v.tag_registries.reserve(t.tag_registries.size());
    for (const rt::RegistryRow& r : t.tag_registries) {
        // Spans into v.tags are taken only after every tag is pushed, for the same reason as the
        // registries.
        v.tag_registries.push_back({r.id, std::span<const Tag>(v.tags).subspan(r.first, r.count)});
    }
    return v;
}

const RegistryViews& views() {
    // A function-local static is built on the first call, and initialisation runs once even when
    // first calls happen concurrently.
    static const RegistryViews v = build_views();
    return v;
}

// A linear scan for the first row whose key equals the version exactly. There is no
// nearest-version fallback, so a version missing from the rows finds nothing.
template <class Row>
const Row* find_key(std::span<const Row> rows, ProtocolVersion key) noexcept {
    for (const Row& row : rows) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

// Only the overworld and end indices are named; any other number, including unexpected ones, falls
// into slot 2, the nether.
std::size_t dimension_slot(std::int32_t dimension) noexcept {
    if (dimension == kOverworldIndex) return 0;
    if (dimension == kTheEndIndex) return 1;
    return 2;
}

constexpr std::array<std::string_view, 3> kDimensionIds = {
    "minecraft:overworld", "minecraft:the_end", "minecraft:the_nether"};

// Height, lowest Y and registry id of the overworld, the end and the nether.
struct DimensionNumbers {
    std::int32_t height;
    std::int32_t min_y;
    std::int32_t id;
};
struct DimensionDataRow {
    ProtocolVersion key;
    std::array<DimensionNumbers, 3> dimensions;
};

// 1.16 lists overworld_caves before the end; from 26.1 the dimension types include
// overworld_caves again (except in 26.3). The overworld grows to 384 blocks from 1.21.5.
constexpr DimensionNumbers kLowOverworld{256, 0, 0};
constexpr DimensionNumbers kTallOverworld{384, -64, 0};
constexpr std::array<DimensionNumbers, 3> kLowThree{{kLowOverworld, {256, 0, 1}, {256, 0, 2}}};
constexpr std::array<DimensionNumbers, 3> kTallThree{{kTallOverworld, {256, 0, 1}, {256, 0, 2}}};
constexpr std::array<DimensionNumbers, 3> kTallFour{{kTallOverworld, {256, 0, 2}, {256, 0, 3}}};

using PV = ProtocolVersion;
// Keys must match versions exactly. For example, 1.21.5 takes kTallThree: an overworld 384 blocks
// tall from Y -64, with end and nether ids 1 and 2.
constexpr DimensionDataRow kDimensionData[] = {
    {PV::V1_16, {{kLowOverworld, {256, 0, 2}, {256, 0, 3}}}},
    {PV::V1_16_2, kLowThree},
    {PV::V1_17, kLowThree},
    {PV::V1_18, kLowThree},
    {PV::V1_18_2, kLowThree},
    {PV::V1_19, kLowThree},
    {PV::V1_19_1, kLowThree},
    {PV::V1_19_4, kLowThree},
    {PV::V1_20, kLowThree},
    {PV::V1_20_2, kLowThree},
    {PV::V1_20_5, kLowThree},
    {PV::V1_21, kLowThree},
    {PV::V1_21_2, kLowThree},
    {PV::V1_21_4, kLowThree},
    {PV::V1_21_5, kTallThree},
    {PV::V1_21_6, kTallThree},
    {PV::V1_21_11, kTallThree},
    {PV::V26_1, kTallFour},
    {PV::V26_2, kTallFour},
    {PV::V26_3, kTallThree},
    {PV::V26_4, kTallFour},
};

struct BiomeRow {
    ProtocolVersion key;
    std::int32_t plains;
};
// There is no row for 1.16, so a plains lookup on that version fails with BiomeVersion.
constexpr BiomeRow kPlainsIds[] = {
    {PV::V1_16_2, 0}, {PV::V1_17, 0},   {PV::V1_18, 0},    {PV::V1_18_2, 0},  {PV::V1_19, 0},
    {PV::V1_19_1, 0}, {PV::V1_19_4, 0}, {PV::V1_20, 0},   {PV::V1_20_2, 0},  {PV::V1_20_5, 0},  {PV::V1_21, 0},
    {PV::V1_21_2, 0}, {PV::V1_21_4, 0}, {PV::V1_21_5, 0},  {PV::V1_21_6, 0},  {PV::V1_21_11, 0},
    {PV::V26_1, 40},  {PV::V26_2, 40},  {PV::V26_3, 0},    {PV::V26_4, 42},
};

}  // namespace

std::string registry_error_text(RegistryError e) {
    // The code is zero-padded to three digits, so a code of 7 gives "REG_007".
    return fmt::format("REG_{:03}", registry_error_code(e));
}

tarn::Result<std::span<const Registry>, RegistryError> registry_data_for_version(ProtocolVersion v) {
    const rt::ListRow* row = find_key(rt::tables().registry_lists, v);
    if (!row) return tarn::unexpected(RegistryError::RegistryDataVersion);
    // The list row gives the first index and count of this version's registries within all
    // registry views.
    return std::span<const Registry>(views().registries).subspan(row->first, row->count);
}

tarn::Result<std::span<const TagRegistry>, RegistryError> secondary_registry_data_for_version(ProtocolVersion v) {
    const rt::ListRow* row = find_key(rt::tables().tag_lists, v);
    if (!row) return tarn::unexpected(RegistryError::TagVersion);
    return std::span<const TagRegistry>(views().tag_registries).subspan(row->first, row->count);
}

tarn::Result<std::span<const std::uint8_t>, RegistryError> registry_codec_for_version(ProtocolVersion v) {
    const rt::Tables& t = rt::tables();
    const rt::DocumentRow* row = find_key(t.codecs, v);
    if (!row) return tarn::unexpected(RegistryError::CodecVersion);
    return t.pool.subspan(row->offset, row->size);
}

tarn::Result<std::span<const std::uint8_t>, RegistryError> dimension_type_nbt_for_version(ProtocolVersion v,
                                                                                          std::int32_t dimension) {
    const rt::Tables& t = rt::tables();
    const rt::DimensionDocumentsRow* row = find_key(t.dimension_documents, v);
    if (!row) return tarn::unexpected(RegistryError::DimensionTypeVersion);
    // An unknown dimension number reads the nether document rather than failing.
    const rt::Slice& doc = row->documents[dimension_slot(dimension)];
    return t.pool.subspan(doc.offset, doc.size);
}

tarn::Result<DimensionData, RegistryError> dimension_data_for_version(ProtocolVersion v, std::int32_t dimension) {
    const DimensionDataRow* row = find_key(std::span<const DimensionDataRow>(kDimensionData), v);
    if (!row) return tarn::unexpected(RegistryError::DimensionDataVersion);
    const std::size_t slot = dimension_slot(dimension);
    const DimensionNumbers& n = row->dimensions[slot];
    // The last field is the id narrowed to a byte when it lies in 0..127, otherwise 0. An id of 3
    // gives 3, while -1 or 200 gives 0.
    return DimensionData{kDimensionIds[slot], n.height, n.min_y, n.id,
                         static_cast<std::uint8_t>(n.id >= 0 && n.id < 128 ? n.id : 0)};
}

std::string_view dimension_identifier(std::int32_t dimension) noexcept {
    return kDimensionIds[dimension_slot(dimension)];
}

tarn::Result<std::int32_t, RegistryError> biome_id_for_version(ProtocolVersion v, std::string_view biome) {
    // Plains is the only known biome; any other name fails with UnknownBiome before the version is
    // looked up.
    if (biome != "minecraft:plains") return tarn::unexpected(RegistryError::UnknownBiome);
    const BiomeRow* row = find_key(std::span<const BiomeRow>(kPlainsIds), v);
    if (!row) return tarn::unexpected(RegistryError::BiomeVersion);
    return row->plains;
}

tarn::Result<std::int32_t, RegistryError> biome_id_for_version(ProtocolVersion v, const tarn::Identifier& biome) {
    // The namespace and path are compared separately, then the lookup is handed to the string
    // overload.
    if (biome.namespace_ != "minecraft" || biome.path != "plains") return tarn::unexpected(RegistryError::UnknownBiome);
    return biome_id_for_version(v, "minecraft:plains");
}

}  // namespace minecraft_packets
