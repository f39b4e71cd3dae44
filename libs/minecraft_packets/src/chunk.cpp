/*
 * Encodes chunk columns and light updates for every protocol version. write_column_body lays out a
 * column in order: section mask, heightmaps, biomes, length-prefixed section data, block entities
 * and, from kLightInChunkVersion, the light. encode_chunk_body and encode_light_body can write a
 * body ahead of time for one version. A packet then sends that body behind its position through
 * write_positioned, or writes the body from its record when none was prepared. The remaining
 * helpers build empty sections, empty heightmaps and full-bright light data that all view two
 * static light arrays.
 */
#include "minecraft_packets/play/chunk.hpp"

#include <algorithm>

#include "nbt/writer.hpp"

namespace minecraft_packets {
namespace {

using P = ProtocolVersion;

// Before 1.18 a container has no zero-bit form: a single value goes out as a 4-bit palette of
// one entry, every entry pointing at it (256 words of zeros for 4096 entries).
constexpr std::uint8_t kExpandedSingleBits = 4;
// 256 words of 64 bits give 16384 bits, which is 4096 entries of 4 bits, all pointing at palette
// entry 0.
constexpr std::size_t kExpandedSingleWords = 256;

// Before kHeightmapListVersion the words carry a count in front. Each word is written most
// significant byte first, so 0x0102030405060708 becomes 01 02 03 04 05 06 07 08.
tarn::WriteResult write_words(tarn::Buffer& out, std::span<const std::uint64_t> words, P p) {
    if (p < kHeightmapListVersion) TARN_TRY(tarn::write_length(out, words.size()));
    // Big-endian words, written in one pass over space made once.
    const std::size_t at = out.size();
    out.resize(at + words.size() * 8);
    std::uint8_t* dst = out.data() + at;
    for (auto w : words) {
        for (int i = 7; i >= 0; --i) *dst++ = static_cast<std::uint8_t>(w >> (8 * i));
    }
    return {};
}

// Before kLightInChunkVersion a single value is expanded: 4 bits, palette length 1, the value, 256
// words and 2048 zero bytes. Otherwise it is written as bits_per_entry and the value, plus an
// empty data length of 0 before kHeightmapListVersion. Indirect containers write bits, palette and
// words; Direct containers write bits and words only.
tarn::WriteResult write_container(tarn::Buffer& out, const PalettedContainer& c, P p) {
    using Form = PalettedContainer::Form;
    switch (c.form) {
        case Form::SingleValue:
            if (p < kLightInChunkVersion) {
                tarn::write_u8(out, kExpandedSingleBits);
                tarn::write_var_int(out, 1);
                tarn::write_var_int(out, static_cast<std::int32_t>(c.value));
                tarn::write_var_int(out, static_cast<std::int32_t>(kExpandedSingleWords));
                out.resize(out.size() + kExpandedSingleWords * 8, 0);
                return {};
            }
            tarn::write_u8(out, c.bits_per_entry);
            tarn::write_var_int(out, static_cast<std::int32_t>(c.value));
            if (p < kHeightmapListVersion) tarn::write_var_int(out, 0);
            return {};
        case Form::Indirect:
            tarn::write_u8(out, c.bits_per_entry);
            TARN_TRY(tarn::write_length(out, c.palette.size()));
            for (auto id : c.palette) tarn::write_var_int(out, static_cast<std::int32_t>(id));
            return write_words(out, c.data.view, p);
        case Form::Direct:
            tarn::write_u8(out, c.bits_per_entry);
            return write_words(out, c.data.view, p);
    }
    return {};
}

// Each array goes out with its own length in front. write_counted_byte_arrays also puts the array
// count before all of them.
tarn::WriteResult write_byte_arrays(tarn::Buffer& out, const std::vector<SharedBytes>& arrays) {
    for (const auto& a : arrays) {
        TARN_TRY(tarn::write_length(out, a.size()));
        tarn::write_bytes(out, a.view);
    }
    return {};
}

tarn::WriteResult write_counted_byte_arrays(tarn::Buffer& out, const std::vector<SharedBytes>& arrays) {
    TARN_TRY(tarn::write_length(out, arrays.size()));
    return write_byte_arrays(out, arrays);
}

// Per section: the block count from kSectionBlockCountVersion, the second count from
// kSectionSecondCountVersion, then the block states. From kLightInChunkVersion the biomes follow
// in each section. Before kSectionBlockCountVersion the block light follows, then the sky light
// when present; versions between the two thresholds write neither. Before kBiomeArrayVersion the
// biomes come after all sections as 32-bit integers.
tarn::WriteResult write_section_data(tarn::Buffer& out, const ChunkColumnData& c, P p) {
    for (const auto& s : c.sections) {
        if (p >= kSectionBlockCountVersion) tarn::write_i16(out, s.block_count);
        if (p >= kSectionSecondCountVersion) tarn::write_i16(out, s.second_count);
        TARN_TRY(write_container(out, s.block_states, p));
        if (p >= kLightInChunkVersion) {
            TARN_TRY(write_container(out, s.biomes, p));
        } else if (p < kSectionBlockCountVersion) {
            tarn::write_bytes(out, s.block_light.view);
            if (s.sky_light) tarn::write_bytes(out, s.sky_light->view);
        }
    }
    if (p < kBiomeArrayVersion)
        for (auto b : c.biomes) tarn::write_i32(out, b);
    return {};
}

tarn::WriteResult write_column_body(tarn::Buffer& out, const ChunkColumnData& c, P p) {
    // The ignore-old-data flag is written only for 1.16 and 1.16.1.
    if (p < kSectionMaskWordsVersion) {
        tarn::write_bool(out, c.full_chunk);
        if (p == P::V1_16 || p == P::V1_16_1) tarn::write_bool(out, c.ignore_old_data);
        tarn::write_var_int(out, c.primary_bit_mask);
    } else if (p < kLightInChunkVersion) {
        // V1_17 is passed instead of p, so whether the mask words get a count in front depends on
        // how V1_17 compares with kHeightmapListVersion, not on the client's version.
        TARN_TRY(write_words(out, c.primary_bit_mask_words, P::V1_17));
    }

    // From kHeightmapListVersion the heightmaps are a counted list (type, length, 64-bit values);
    // from kHeightmapsVersion an NBT compound; before that, nothing.
    if (p >= kHeightmapListVersion) {
        TARN_TRY(tarn::write_length(out, c.heightmap_list.size()));
        for (const auto& h : c.heightmap_list) {
            tarn::write_var_int(out, h.type);
            TARN_TRY(tarn::write_length(out, h.values.size()));
            for (auto v : h.values) tarn::write_i64(out, v);
        }
    } else if (p >= kHeightmapsVersion) {
        TARN_TRY(nbt::write_network_nbt(c.heightmaps, out, protocol_number(p)));
    }

    // Biomes go here only in the middle range of versions: a counted VarInt list up to
    // kLightInChunkVersion, or a fixed array of 32-bit integers between kBiomeArrayVersion and
    // kBiomeListVersion.
    if (p >= kBiomeListVersion && p < kLightInChunkVersion) {
        TARN_TRY(tarn::write_length(out, c.biomes.size()));
        for (auto b : c.biomes) tarn::write_var_int(out, b);
    } else if (p >= kBiomeArrayVersion && p < kBiomeListVersion) {
        for (auto b : c.biomes) tarn::write_i32(out, b);
    }

    // The section data with its byte length in front: written in place after a length of the
    // largest size, then moved down when the length takes fewer bytes.
    const std::size_t length_at = out.size();
    // Five bytes is the longest VarInt of a 32-bit value. For 3000 bytes of data the prefix takes
    // 2 bytes (3000 is below 16384), so after the copy the 3 spare bytes are erased and the data
    // moves down by 3.
    out.resize(length_at + 5);
    const std::size_t data_at = out.size();
    if (auto r = write_section_data(out, c, p); !r) {
        out.resize(length_at);
        return r;
    }
    const std::size_t data_length = out.size() - data_at;
    if (data_length > tarn::kMaxLength) {
        out.resize(length_at);
        return tarn::unexpected(tarn::WriteError::length_too_large());
    }
    const auto prefix = tarn::var_int_bytes(static_cast<std::int32_t>(data_length));
    std::copy(prefix.begin(), prefix.end(), out.begin() + static_cast<std::ptrdiff_t>(length_at));
    if (prefix.size() < 5)
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(length_at + prefix.size()),
                  out.begin() + static_cast<std::ptrdiff_t>(data_at));

    // A prewritten block-entity block with a positive count is sent as it is, whatever the
    // version. Otherwise, from kLightInChunkVersion, each entry is written as packed xz, y, type
    // and NBT; before that, a count and plain NBT compounds.
    if (c.written_block_entity_count > 0) {
        tarn::write_var_int(out, c.written_block_entity_count);
        tarn::write_bytes(out, c.written_block_entities);
    } else if (p >= kLightInChunkVersion) {
        TARN_TRY(tarn::write_length(out, c.block_entities.size()));
        for (const auto& e : c.block_entities) {
            tarn::write_u8(out, e.packed_xz);
            tarn::write_i16(out, e.y);
            tarn::write_var_int(out, e.type);
            TARN_TRY(nbt::write_network_nbt(e.data, out, protocol_number(p)));
        }
    } else {
        TARN_TRY(tarn::write_length(out, c.block_entity_compounds.size()));
        for (const auto& e : c.block_entity_compounds) TARN_TRY(nbt::write_network_nbt(e, out, protocol_number(p)));
    }

    // The light is carried in the chunk packet from kLightInChunkVersion: a trust-edges flag
    // before kNoTrustEdgesVersion, four bit sets, then the counted sky arrays and counted block
    // arrays.
    if (p >= kLightInChunkVersion) {
        if (p < kNoTrustEdgesVersion) tarn::write_bool(out, c.trust_edges);
        const std::int32_t n = protocol_number(p);
        TARN_TRY(tarn::write_bit_set(out, c.light.sky_mask, n));
        TARN_TRY(tarn::write_bit_set(out, c.light.block_mask, n));
        TARN_TRY(tarn::write_bit_set(out, c.light.empty_sky_mask, n));
        TARN_TRY(tarn::write_bit_set(out, c.light.empty_block_mask, n));
        TARN_TRY(write_counted_byte_arrays(out, c.light.sky_arrays));
        TARN_TRY(write_counted_byte_arrays(out, c.light.block_arrays));
    }
    return {};
}

// Built once on first call. A nonzero value gives the all-0xFF array (full light); zero gives the
// all-zero array.
const std::array<std::uint8_t, kLightArrayBytes>& filled_array(std::uint8_t value) {
    static const auto full = [] {
        std::array<std::uint8_t, kLightArrayBytes> a;
        a.fill(0xFF);
        return a;
    }();
    static const std::array<std::uint8_t, kLightArrayBytes> dark{};
    return value ? full : dark;
}

}  // namespace

// The body records the version it was written for, so write_positioned can refuse to send it to a
// client of another version.
tarn::Result<EncodedChunkBody, tarn::WriteError> encode_chunk_body(const ChunkColumnData& column, ProtocolVersion p) {
    EncodedChunkBody body{p, {}};
    TARN_TRY(write_column_body(body.bytes, column, p));
    return body;
}

namespace {

tarn::WriteResult fails(const char* text) {
    return tarn::unexpected(tarn::WriteError::io(tarn::IoError{tarn::IoErrorKind::Other, text}));
}

// A column's packet: its position, then either the rest written before for one version (which
// must be p) or the record, written now. Nothing is left in `out` on failure.
template <class Position, class Record>
tarn::WriteResult write_positioned(tarn::Buffer& out, ProtocolVersion p, const EncodedChunkBody* encoded,
                                   bool has_record, const char* wrong_version, const char* missing,
                                   Position&& position, Record&& record) {
    // Both checks run before anything is written. A prepared body takes precedence over the
    // record; its bytes are copied and cannot fail, while a failed record write trims `out` back
    // past the position.
    if (encoded && encoded->version != p) return fails(wrong_version);
    if (!encoded && !has_record) return fails(missing);
    const std::size_t start = out.size();
    position();
    if (encoded) {
        tarn::write_bytes(out, encoded->bytes);
        return {};
    }
    if (auto r = record(); !r) {
        out.resize(start);
        return r;
    }
    return {};
}

}  // namespace

// The chunk position is two 32-bit integers, unlike the VarInt position of the light update.
tarn::WriteResult LevelChunkWithLightPacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    return write_positioned(
        out, p, encoded.get(), column != nullptr, "chunk body written for another version", "chunk column missing",
        [&] {
            tarn::write_i32(out, chunk_x);
            tarn::write_i32(out, chunk_z);
        },
        [&] { return write_column_body(out, *column, p); });
}

namespace {

// In the Numbers form each mask is a single VarInt taken from the LightUpdate's own fields, and
// the arrays carry no count. In the BitSets form every value comes from bit_sets, the masks are
// bit sets and both array lists are counted.
tarn::WriteResult write_light_body(tarn::Buffer& out, const LightUpdate& l, ProtocolVersion p) {
    if (l.form == LightUpdate::Form::Numbers) {
        if (p >= kLightTrustEdgesVersion) tarn::write_bool(out, l.trust_edges);
        tarn::write_var_int(out, l.sky_mask);
        tarn::write_var_int(out, l.block_mask);
        tarn::write_var_int(out, l.empty_sky_mask);
        tarn::write_var_int(out, l.empty_block_mask);
        TARN_TRY(write_byte_arrays(out, l.bit_sets.sky_arrays));
        return write_byte_arrays(out, l.bit_sets.block_arrays);
    }
    if (p < kNoTrustEdgesVersion) tarn::write_bool(out, l.trust_edges);
    const std::int32_t n = protocol_number(p);
    const LightData& d = l.bit_sets;
    for (const auto* mask : {&d.sky_mask, &d.block_mask, &d.empty_sky_mask, &d.empty_block_mask})
        TARN_TRY(tarn::write_bit_set(out, *mask, n));
    TARN_TRY(write_counted_byte_arrays(out, d.sky_arrays));
    return write_counted_byte_arrays(out, d.block_arrays);
}

}  // namespace

tarn::Result<EncodedChunkBody, tarn::WriteError> encode_light_body(const LightUpdate& light, ProtocolVersion p) {
    EncodedChunkBody body{p, {}};
    TARN_TRY(write_light_body(body.bytes, light, p));
    return body;
}

tarn::WriteResult LightUpdatePacket::write(tarn::Buffer& out, ProtocolVersion p) const {
    return write_positioned(
        out, p, encoded.get(), light != nullptr, "light written for another version", "light missing",
        [&] {
            tarn::write_var_int(out, chunk_x);
            tarn::write_var_int(out, chunk_z);
        },
        [&] { return write_light_body(out, *light, p); });
}

// Both are views of filled_array's static arrays with a null owner.
SharedBytes full_light_array() { return SharedBytes(nullptr, filled_array(0xFF)); }
SharedBytes dark_light_array() { return SharedBytes(nullptr, filled_array(0)); }

// Sections are height/16 plus one below and one above, clamped to 64 so the mask fits one word.
// Height 384 gives 26: the mask is 2^26-1, with 26 full sky arrays and 26 dark block arrays; the
// empty masks stay at their defaults.
LightData new_light_data(std::int32_t height) {
    const std::int32_t n = std::clamp(height / 16 + 2, 0, 64);
    const std::uint64_t mask = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    LightData d;
    d.sky_mask = {mask};
    d.block_mask = {mask};
    d.sky_arrays.assign(static_cast<std::size_t>(n), full_light_array());
    d.block_arrays.assign(static_cast<std::size_t>(n), dark_light_array());
    return d;
}

nbt::NbtTag empty_heightmaps(ProtocolVersion p) {
    // 36 zero words before kAlignedPackingVersion, 37 from it.
    const std::size_t words = p < kAlignedPackingVersion ? 36 : 37;
    return nbt::compound_tag(nbt::NbtCompound{{"MOTION_BLOCKING", nbt::long_array_tag(nbt::LongArray(words, 0))}});
}

std::vector<HeightmapEntry> empty_heightmap_list() {
    return {HeightmapEntry{4, std::vector<std::int64_t>(37, 0)}};
}

// Air (state 0) throughout with the given biome: block light dark, and sky light full only when
// the dimension has sky light.
PacketSection empty_packet_section(std::int32_t biome_id, bool has_sky_light) {
    PacketSection s;
    s.block_states = PalettedContainer::single(0);
    s.biomes = PalettedContainer::single(static_cast<std::uint32_t>(biome_id));
    s.block_light = dark_light_array();
    if (has_sky_light) s.sky_light = full_light_array();
    return s;
}

LightUpdate light_update_for_column(ProtocolVersion p) {
    constexpr std::int32_t kSections = 18;  // 16 of a 256-block column, one below and one above
    // 2^18-1 = 0x3FFFF, one bit for each of the 18 sections.
    constexpr std::int32_t kAll = (1 << kSections) - 1;
    LightUpdate l;
    // Every section is given full sky light and is marked empty of block light, so no block arrays
    // are sent. The same 18 sky arrays in bit_sets serve both forms, since the Numbers writer also
    // reads them from there.
    l.form = p >= kSectionMaskWordsVersion ? LightUpdate::Form::BitSets : LightUpdate::Form::Numbers;
    l.trust_edges = true;
    l.sky_mask = kAll;
    l.empty_block_mask = kAll;
    l.bit_sets.sky_mask = {kAll};
    l.bit_sets.block_mask = {0};
    l.bit_sets.empty_sky_mask = {0};
    l.bit_sets.empty_block_mask = {kAll};
    l.bit_sets.sky_arrays.assign(kSections, full_light_array());
    return l;
}

}  // namespace minecraft_packets
