#include "tarn_structures/schematic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tarn_binutils/log.hpp"
#include "tarn_binutils/utf8.hpp"

namespace tarn::structures {

namespace {

using nbt::NbtCompound;
using nbt::NbtError;
using nbt::NbtList;
using nbt::NbtTag;

template <class T>
using R = tarn::Result<T, NbtError>;

// ---- field kinds: each gives nothing when the value does not match ----

std::optional<std::int64_t> integer_of(const NbtTag& v) {
    if (auto* b = v.get_if<std::int8_t>()) return *b;
    if (auto* s = v.get_if<std::int16_t>()) return *s;
    if (auto* i = v.get_if<std::int32_t>()) return *i;
    if (auto* l = v.get_if<std::int64_t>()) return *l;
    return std::nullopt;
}

std::optional<std::int32_t> i32_of(const NbtTag& v) {
    auto n = integer_of(v);
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*n);
}

std::optional<std::uint16_t> u16_of(const NbtTag& v) {
    auto n = integer_of(v);
    if (!n || *n < 0 || *n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*n);
}

// The bytes of a String or ByteArray, before anything is converted.
std::optional<std::size_t> text_size_of(const NbtTag& v) {
    if (auto* s = v.get_if<std::string>()) return s->size();
    if (auto* b = v.get_if<nbt::ByteArray>()) return b->size();
    return std::nullopt;
}

// Whether the value is a text (a String, or a ByteArray of UTF-8) that can be an identifier or a
// name: no longer than kMaxIdentifierBytes.
bool is_identifier_text(const NbtTag& v) {
    auto size = text_size_of(v);
    if (!size || *size > kMaxIdentifierBytes) return false;
    auto* b = v.get_if<nbt::ByteArray>();
    return !b || !tarn::check_utf8(std::span<const std::uint8_t>(*b));
}

// Such a text, moved out of the tree (a ByteArray's bytes become the text and the array is freed);
// nothing, and nothing copied, when the value is no such text.
std::optional<std::string> text_of(NbtTag& v) {
    if (!is_identifier_text(v)) return std::nullopt;
    if (auto* s = v.get_if<std::string>()) return std::move(*s);
    auto& b = v.get<nbt::ByteArray>();
    std::string text(b.begin(), b.end());
    nbt::ByteArray().swap(b);
    return text;
}

// Visits the elements of a List, IntArray (as Ints) or LongArray (as Longs); false when the
// value is no list or `element` refuses one.
template <class F>
bool for_each_element(const NbtTag& v, F&& element) {
    if (auto* list = v.get_if<NbtList>()) {
        for (const NbtTag& e : *list)
            if (!element(e)) return false;
        return true;
    }
    if (auto* ints = v.get_if<nbt::IntArray>()) {
        for (std::int32_t n : *ints)
            if (!element(NbtTag(n))) return false;
        return true;
    }
    if (auto* longs = v.get_if<nbt::LongArray>()) {
        for (std::int64_t n : *longs)
            if (!element(NbtTag(n))) return false;
        return true;
    }
    return false;
}

std::optional<std::array<std::int32_t, 3>> position_of(const NbtTag& v) {
    std::vector<std::int32_t> numbers;
    if (!for_each_element(v, [&](const NbtTag& e) {
            auto n = i32_of(e);
            if (n) numbers.push_back(*n);
            return n.has_value() && numbers.size() <= 3;
        }))
        return std::nullopt;
    if (numbers.size() != 3) return std::nullopt;
    return std::array<std::int32_t, 3>{numbers[0], numbers[1], numbers[2]};
}

// The keys move out of the compound (which holds each once) into the list: a palette costs its
// keys once.
std::optional<PaletteMap> palette_of(NbtTag& v) {
    auto* c = v.get_if<NbtCompound>();
    if (!c) return std::nullopt;
    for (const auto& [key, value] : *c)
        if (!i32_of(value)) return std::nullopt;
    PaletteMap palette;
    palette.reserve(c->size());
    for (auto& [key, value] : c->release()) palette.emplace_back(std::move(key), *i32_of(value));
    return palette;
}

// VarInt data: a ByteArray, a String, or a list whose elements are integers from 0 to 255. The
// kind is checked at once; the bytes are decoded later, when the record knows how many values it
// needs.
bool is_var_int_source(const NbtTag& v) {
    if (v.is<nbt::ByteArray>() || v.is<std::string>()) return true;
    return for_each_element(v, [](const NbtTag& e) {
        auto n = integer_of(e);
        return n && *n >= 0 && *n <= 255;
    });
}

// Decodes values from bytes 0 to size - 1 (`byte_at(i)` gives byte i) and hands each to `value`,
// stopping after `max_values` of them: the bytes after those are not looked at. False when a
// value is cut short or has a fifth byte with its top bit set.
template <class ByteAt, class Value>
bool decode_var_ints(std::size_t size, std::uint64_t max_values, ByteAt&& byte_at, Value&& value) {
    std::size_t i = 0;
    for (std::uint64_t count = 0; i < size && count < max_values; ++count) {
        std::uint32_t v = 0;
        for (int shift = 0;; shift += 7) {
            if (i == size) return false;  // cut inside a value
            const std::uint8_t b = byte_at(i++);
            if (shift == 28) {
                if (b & 0x80) return false;
                v |= static_cast<std::uint32_t>(b) << 28;
                break;
            }
            v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        value(static_cast<std::int32_t>(v));
    }
    return true;
}

// decode_var_ints over a value that passed is_var_int_source.
template <class Value>
bool decode_var_int_source(const NbtTag& v, std::uint64_t max_values, Value&& value) {
    if (auto* b = v.get_if<nbt::ByteArray>())
        return decode_var_ints(b->size(), max_values, [b](std::size_t i) { return (*b)[i]; }, value);
    if (auto* s = v.get_if<std::string>())
        return decode_var_ints(s->size(), max_values, [s](std::size_t i) { return static_cast<std::uint8_t>((*s)[i]); }, value);
    if (auto* list = v.get_if<NbtList>())
        return decode_var_ints(list->size(), max_values,
                               [list](std::size_t i) { return static_cast<std::uint8_t>(*integer_of((*list)[i])); }, value);
    if (auto* ints = v.get_if<nbt::IntArray>())
        return decode_var_ints(ints->size(), max_values, [ints](std::size_t i) { return static_cast<std::uint8_t>((*ints)[i]); }, value);
    if (auto* longs = v.get_if<nbt::LongArray>())
        return decode_var_ints(longs->size(), max_values, [longs](std::size_t i) { return static_cast<std::uint8_t>((*longs)[i]); },
                               value);
    return false;
}

// An NBT value list (every element of one converts to an NbtTag): its element count; the
// elements are not copied, since nothing uses them.
std::optional<std::size_t> value_list_size_of(const NbtTag& v) {
    if (auto* list = v.get_if<NbtList>()) return list->size();
    if (auto* ints = v.get_if<nbt::IntArray>()) return ints->size();
    if (auto* longs = v.get_if<nbt::LongArray>()) return longs->size();
    return std::nullopt;
}

std::size_t var_int_source_size(const NbtTag& v) {
    if (auto* b = v.get_if<nbt::ByteArray>()) return b->size();
    if (auto* s = v.get_if<std::string>()) return s->size();
    return value_list_size_of(v).value_or(0);
}

// The first `max_values` values of VarInt data, or nothing when those do not decode.
std::optional<std::vector<std::int32_t>> var_int_values_of(const NbtTag& source, std::uint64_t max_values) {
    std::vector<std::int32_t> out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(var_int_source_size(source), max_values)));
    if (!decode_var_int_source(source, max_values, [&](std::int32_t v) { out.push_back(v); })) return std::nullopt;
    return out;
}

// VarInt data nothing uses: checked whole, its values counted and not kept.
std::optional<std::size_t> var_int_count_of(const NbtTag& v) {
    if (!is_var_int_source(v)) return std::nullopt;
    std::size_t count = 0;
    if (!decode_var_int_source(v, std::numeric_limits<std::uint64_t>::max(), [&](std::int32_t) { ++count; }))
        return std::nullopt;
    return count;
}

// The block count of a volume: how many values of its block data are read.
std::uint64_t volume_of(std::uint16_t width, std::uint16_t height, std::uint16_t length) {
    return std::uint64_t{width} * height * length;
}

// ---- records: entries in stored order, named keys read at once, others passed over ----

// Reads a record from a compound: `field(key, value)` gives true when the key is not the
// record's or its value matched, false when it failed. A field may move its value out.
template <class F>
bool read_record(NbtTag& v, F&& field) {
    auto* c = v.get_if<NbtCompound>();
    return c && c->visit_entries(field);
}

// Stores a matched optional in `slot`; false when the value did not match.
template <class T>
bool put(std::optional<T>& slot, std::optional<T> value) {
    if (!value) return false;
    slot = std::move(value);
    return true;
}

// `RequiredMods`: a list of texts, counted.
std::optional<std::size_t> required_mod_count_of(const NbtTag& v) {
    if (!for_each_element(v, is_identifier_text)) return std::nullopt;
    return value_list_size_of(v);
}

std::optional<SchematicMetadata> metadata_of(NbtTag& v) {
    SchematicMetadata m;
    if (!read_record(v, [&](const std::string& key, NbtTag& value) {
            if (key == "Name") return put(m.name, text_of(value));
            if (key == "Author") return put(m.author, text_of(value));
            if (key == "Date") return put(m.date, integer_of(value));
            if (key == "RequiredMods") return put(m.required_mod_count, required_mod_count_of(value));
            return true;
        }))
        return std::nullopt;
    return m;
}

// The version-3 `Blocks` and `Biomes` compounds, their data checked for its kind only.
struct ContainerFields {
    PaletteMap palette;
    const NbtTag* data = nullptr;
};

std::optional<ContainerFields> container_of(NbtTag& v) {
    std::optional<PaletteMap> palette;
    const NbtTag* data = nullptr;
    if (!read_record(v, [&](const std::string& key, NbtTag& value) {
            if (key == "Palette") return put(palette, palette_of(value));
            if (key == "Data") {
                data = &value;
                return is_var_int_source(value);
            }
            return true;
        }))
        return std::nullopt;
    if (!palette || !data) return std::nullopt;
    return ContainerFields{std::move(*palette), data};
}

std::optional<BiomeContainer> biome_container_of(NbtTag& v) {
    auto fields = container_of(v);
    if (!fields) return std::nullopt;
    auto count = var_int_count_of(*fields->data);
    if (!count) return std::nullopt;
    return BiomeContainer{std::move(fields->palette), *count};
}

std::optional<SchematicV3> v3_of(NbtTag& v) {
    std::optional<std::int32_t> version, data_version;
    std::optional<std::uint16_t> width, height, length;
    std::optional<SchematicMetadata> metadata;
    std::optional<std::array<std::int32_t, 3>> offset;
    std::optional<ContainerFields> blocks;
    std::optional<BiomeContainer> biomes;
    std::optional<std::size_t> entities;
    if (!read_record(v, [&](const std::string& key, NbtTag& value) {
            if (key == "Version") return put(version, i32_of(value));
            if (key == "DataVersion") return put(data_version, i32_of(value));
            if (key == "Metadata") return put(metadata, metadata_of(value));
            if (key == "Width") return put(width, u16_of(value));
            if (key == "Height") return put(height, u16_of(value));
            if (key == "Length") return put(length, u16_of(value));
            if (key == "Offset") return put(offset, position_of(value));
            if (key == "Blocks") return put(blocks, container_of(value));
            if (key == "Biomes") return put(biomes, biome_container_of(value));
            if (key == "Entities") return put(entities, value_list_size_of(value));
            return true;
        }))
        return std::nullopt;
    if (!version || !data_version || !width || !height || !length || !blocks) return std::nullopt;
    // One value per block of the volume is read; the bytes after those are left undecoded.
    auto data = var_int_values_of(*blocks->data, volume_of(*width, *height, *length));
    if (!data) return std::nullopt;
    SchematicV3 s;
    s.version = *version;
    s.data_version = *data_version;
    s.metadata = std::move(metadata);
    s.width = *width;
    s.height = *height;
    s.length = *length;
    s.offset = offset;
    s.blocks = BlockContainer{std::move(blocks->palette), std::move(*data)};
    s.biomes = std::move(biomes);
    s.entity_count = entities;
    return s;
}

std::optional<SchematicV3Wrapper> v3_wrapper_of(NbtTag& v) {
    std::optional<SchematicV3> schematic;
    if (!read_record(v, [&](const std::string& key, NbtTag& value) {
            if (key == "Schematic") return put(schematic, v3_of(value));
            return true;
        }))
        return std::nullopt;
    if (!schematic) return std::nullopt;
    return SchematicV3Wrapper{std::move(*schematic)};
}

std::optional<SchematicV2> v2_of(NbtTag& v) {
    std::optional<std::int32_t> version, data_version, palette_max, biome_palette_max;
    std::optional<std::uint16_t> width, height, length;
    std::optional<SchematicMetadata> metadata;
    std::optional<std::array<std::int32_t, 3>> offset;
    std::optional<PaletteMap> palette, biome_palette;
    const NbtTag* block_data = nullptr;
    std::optional<std::size_t> biome_data, entities;
    if (!read_record(v, [&](const std::string& key, NbtTag& value) {
            if (key == "Version") return put(version, i32_of(value));
            if (key == "DataVersion") return put(data_version, i32_of(value));
            if (key == "Metadata") return put(metadata, metadata_of(value));
            if (key == "Width") return put(width, u16_of(value));
            if (key == "Height") return put(height, u16_of(value));
            if (key == "Length") return put(length, u16_of(value));
            if (key == "Offset") return put(offset, position_of(value));
            if (key == "PaletteMax") return put(palette_max, i32_of(value));
            if (key == "Palette") return put(palette, palette_of(value));
            if (key == "BlockData") {
                block_data = &value;
                return is_var_int_source(value);
            }
            if (key == "Entities") return put(entities, value_list_size_of(value));
            if (key == "BiomePaletteMax") return put(biome_palette_max, i32_of(value));
            if (key == "BiomePalette") return put(biome_palette, palette_of(value));
            if (key == "BiomeData") return put(biome_data, var_int_count_of(value));
            return true;
        }))
        return std::nullopt;
    if (!version || !width || !height || !length || !palette || !block_data) return std::nullopt;
    // One value per block of the volume is read; the bytes after those are left undecoded.
    auto data = var_int_values_of(*block_data, volume_of(*width, *height, *length));
    if (!data) return std::nullopt;
    SchematicV2 s;
    s.version = *version;
    s.data_version = data_version;
    s.metadata = std::move(metadata);
    s.width = *width;
    s.height = *height;
    s.length = *length;
    s.offset = offset;
    s.palette_max = palette_max.value_or(0);
    s.palette = std::move(*palette);
    s.block_data = std::move(*data);
    s.entity_count = entities;
    s.biome_palette_max = biome_palette_max;
    s.biome_palette = std::move(biome_palette);
    s.biome_data_count = biome_data;
    return s;
}

// ---- block entities ----

// A float as the error texts write it: the fewest significant digits that read back as the same
// number, laid out in positional decimal form, never with an exponent, and ".0" when it has no
// fraction (2.0, 100000000000000000000.0, 0.0000001).
std::string float_text(double d) {
    if (!std::isfinite(d)) return fmt::format("{}", d);
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific).ptr;
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));  // "-1.5e+300"
    const auto e = scientific.find('e');
    std::string text = scientific[0] == '-' ? "-" : "";
    std::string digits;
    for (char c : scientific.substr(text.size(), e - text.size()))
        if (c != '.') digits += c;
    int exponent = 0;
    std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(), exponent);
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        text += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return text;
}

// How an unexpected value is named in the errors below; a string is quoted as log lines quote a
// text from a file.
std::string describe(const NbtTag& v) {
    if (auto n = integer_of(v)) return fmt::format("integer `{}`", *n);
    if (auto* f = v.get_if<float>()) return fmt::format("floating point `{}`", float_text(static_cast<double>(*f)));
    if (auto* d = v.get_if<double>()) return fmt::format("floating point `{}`", float_text(*d));
    if (auto* s = v.get_if<std::string>())
        return "string " + tarn::log::quote(*s);
    if (v.is<NbtCompound>()) return "map";
    if (v.is<nbt::ByteArray>()) return "byte array";
    return "sequence";
}

NbtError invalid_type(const NbtTag& v, std::string_view expected) {
    return NbtError::custom(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

// Visits the numbers of a `Pos` in order; its error when it is no list of 32-bit integers.
template <class F>
std::optional<NbtError> visit_block_entity_pos(const NbtTag& v, F&& number) {
    std::optional<NbtError> error;
    bool is_list = for_each_element(v, [&](const NbtTag& e) {
        auto n = integer_of(e);
        if (!n) {
            error = invalid_type(e, "i32");
            return false;
        }
        if (*n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
            error = NbtError::custom(fmt::format("invalid value: integer `{}`, expected i32", *n));
            return false;
        }
        number(static_cast<std::int32_t>(*n));
        return true;
    });
    if (error) return error;
    if (!is_list) return invalid_type(v, "a sequence");
    return std::nullopt;
}

// Why an `Id` is no identifier text, found without moving it; one longer than any identifier is
// refused without looking at its bytes.
std::optional<NbtError> block_entity_id_error(const NbtTag& v) {
    auto size = text_size_of(v);
    if (!size) return invalid_type(v, "a string");
    if (*size > kMaxIdentifierBytes)
        return NbtError::custom(
            fmt::format("invalid length {}, expected an identifier of at most {} bytes", *size, kMaxIdentifierBytes));
    if (!is_identifier_text(v)) return NbtError::custom("invalid value: byte array, expected a string");
    return std::nullopt;
}

using BlockPosition = std::array<std::int32_t, 3>;

// Checks an element without changing it: its first error, else its position when its `Pos` holds
// three numbers (nothing when it holds another count).
R<std::optional<BlockPosition>> check_block_entity(const NbtTag& element, bool version3) {
    const auto* c = element.get_if<NbtCompound>();
    if (!c) return tarn::unexpected(NbtError::custom("Expected schematic compound"));
    const NbtTag* pos = c->find("Pos");
    if (!pos) return tarn::unexpected(NbtError::custom("Missing block entity Pos"));
    BlockPosition position{};
    std::size_t numbers = 0;
    if (auto error = visit_block_entity_pos(*pos, [&](std::int32_t n) {
            if (numbers < position.size()) position[numbers] = n;
            ++numbers;
        }))
        return tarn::unexpected(std::move(*error));
    const NbtTag* id = c->find("Id");
    if (!id) return tarn::unexpected(NbtError::custom("Missing block entity Id"));
    if (auto error = block_entity_id_error(*id)) return tarn::unexpected(std::move(*error));
    if (const NbtTag* data = version3 ? c->find("Data") : nullptr; data && !data->is<NbtCompound>())
        return tarn::unexpected(NbtError::custom("Expected block entity Data compound"));
    if (numbers != position.size()) return std::optional<BlockPosition>();
    return std::optional<BlockPosition>(position);
}

// An element that check_block_entity passed, taken apart: its texts and data are moved out of it.
SchematicBlockEntity take_block_entity(NbtTag element, bool version3) {
    auto& c = element.get<NbtCompound>();
    SchematicBlockEntity out;
    visit_block_entity_pos(*c.swap_remove("Pos"), [&](std::int32_t n) { out.pos.push_back(n); });
    auto id = c.swap_remove("Id");
    out.id = std::move(*text_of(*id));
    if (version3) {
        auto data = c.swap_remove("Data");
        out.data = data ? std::move(*data) : NbtTag(NbtCompound{});
    } else {
        out.data = std::move(element);
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::int32_t>> decode_var_int_array(const std::uint8_t* bytes, std::size_t size,
                                                               std::uint64_t max_values) {
    std::vector<std::int32_t> out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, max_values)));
    if (!decode_var_ints(size, max_values, [bytes](std::size_t i) { return bytes[i]; }, [&](std::int32_t v) { out.push_back(v); }))
        return std::nullopt;
    return out;
}

tarn::Result<SchematicFile, NbtError> read_schematic(NbtTag root) {
    if (auto v3 = v3_wrapper_of(root)) return SchematicFile(std::move(*v3));
    if (auto v2 = v2_of(root)) return SchematicFile(std::move(*v2));
    return tarn::unexpected(NbtError::custom("data did not match any variant of untagged enum SchematicFile"));
}

SchematicBlocks schematic_blocks(const SchematicFile& file) noexcept {
    SchematicBlocks b;
    if (auto* w = std::get_if<SchematicV3Wrapper>(&file)) {
        const SchematicV3& s = w->schematic;
        b.width = s.width;
        b.height = s.height;
        b.length = s.length;
        b.palette = &s.blocks.palette;
        b.data = &s.blocks.data;
        b.data_version = s.data_version;
    } else {
        const SchematicV2& s = std::get<SchematicV2>(file);
        b.width = s.width;
        b.height = s.height;
        b.length = s.length;
        b.palette = &s.palette;
        b.data = &s.block_data;
        b.palette_max = s.palette_max;
        b.data_version = s.data_version;
    }
    return b;
}

tarn::Result<SchematicBlockEntityList, NbtError> take_schematic_block_entities(NbtTag& root) {
    const auto expected_compound = [] { return NbtError::custom("Expected schematic compound"); };
    auto* container = root.get_if<NbtCompound>();
    if (!container) return tarn::unexpected(expected_compound());
    SchematicBlockEntityList found;
    if (NbtTag* schematic = container->find("Schematic")) {
        auto* s = schematic->get_if<NbtCompound>();
        if (!s) return tarn::unexpected(expected_compound());
        NbtTag* blocks = s->find("Blocks");
        if (!blocks) return tarn::unexpected(NbtError::custom("Missing Blocks compound"));
        container = blocks->get_if<NbtCompound>();
        if (!container) return tarn::unexpected(expected_compound());
        found.version3 = true;
    }
    NbtTag* list = container->find("BlockEntities");
    if (!list) list = container->find("TileEntities");
    if (!list) return found;
    auto* elements = list->get_if<NbtList>();
    if (!elements) return tarn::unexpected(NbtError::custom("Expected BlockEntities list"));
    found.elements = std::move(*elements);
    elements->clear();
    return found;
}

tarn::Result<CheckedBlockEntities, NbtError> check_schematic_block_entities(NbtList elements, bool version3,
                                                                           bool last_per_position) {
    // The elements that have a position, with their places in the list: sorted by position and
    // then place, the last of each run of one position is the one kept. A list read from a file
    // holds fewer than 2^31 elements (its length is a signed 32-bit Int).
    struct Placed {
        BlockPosition position;
        std::uint32_t index;
    };
    std::vector<Placed> placed;
    if (last_per_position) {
        if (elements.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("too many block entities to compare their positions");
        placed.reserve(elements.size());
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto position = TARN_TRY(check_block_entity(elements[i], version3));
        if (last_per_position && position) placed.push_back(Placed{*position, static_cast<std::uint32_t>(i)});
    }
    CheckedBlockEntities out;
    out.version3_ = version3;
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.position != b.position ? a.position < b.position : a.index < b.index;
    });
    for (std::size_t k = 0; k + 1 < placed.size(); ++k) {
        if (placed[k].position != placed[k + 1].position) continue;
        if (out.passed_over_.empty()) out.passed_over_.resize(elements.size());
        out.passed_over_[placed[k].index] = true;
        elements[placed[k].index] = NbtTag();  // freed before anything is taken
        ++out.superseded_;
    }
    out.remaining_ = elements.size() - out.superseded_;
    out.elements_ = std::move(elements);
    return out;
}

std::optional<SchematicBlockEntity> CheckedBlockEntities::take_next() {
    while (next_ < elements_.size()) {
        const std::size_t i = next_++;
        if (!passed_over_.empty() && passed_over_[i]) continue;
        --remaining_;
        return take_block_entity(std::move(elements_[i]), version3_);
    }
    NbtList().swap(elements_);
    std::vector<bool>().swap(passed_over_);
    next_ = 0;
    return std::nullopt;
}

tarn::Result<std::vector<SchematicBlockEntity>, NbtError> read_schematic_block_entities(NbtList elements,
                                                                                       bool version3) {
    auto checked = TARN_TRY(check_schematic_block_entities(std::move(elements), version3, false));
    std::vector<SchematicBlockEntity> out;
    out.reserve(checked.remaining());
    while (auto entity = checked.take_next()) out.push_back(std::move(*entity));
    return out;
}

}  // namespace tarn::structures
