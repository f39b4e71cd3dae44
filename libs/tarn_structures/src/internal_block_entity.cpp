#include "tarn_structures/internal_block_entity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "nbt/convert.hpp"
#include "nbt/writer.hpp"
#include "tarn_binutils/log.hpp"
#include "tarn_binutils/uuid.hpp"
#include "tarn_binutils/writers.hpp"

namespace tarn::structures {

namespace {

using nbt::NbtCompound;
using nbt::NbtError;
using nbt::NbtList;
using nbt::NbtTag;

constexpr std::string_view kTarget = "tarn_structures::internal_block_entity";

// Protocol thresholds of the block-entity layouts.
constexpr std::int32_t kV1_16 = 735;    // skull owner ids as four integers
constexpr std::int32_t kV1_18 = 757;    // block entities typed by id in the chunk packet
constexpr std::int32_t kV1_20 = 763;    // signs with a front and a back face
constexpr std::int32_t kV1_20_5 = 766;  // skull owner as "profile"
constexpr std::int32_t kV1_21_5 = 770;  // sign lines as NBT text components

template <class T>
using R = tarn::Result<T, NbtError>;

NbtTag black() { return NbtTag(std::string("black")); }
NbtTag empty_json_line() { return NbtTag(std::string("\"\"")); }

// ---- skulls ----

std::optional<tarn::Uuid> parse_uuid(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
        if (text.size() != 36) return std::nullopt;
    } else if (text.starts_with("urn:uuid:")) {
        text.remove_prefix(9);
        if (text.size() != 36) return std::nullopt;
    }
    if (text.size() != 32 && text.size() != 36) return std::nullopt;
    return tarn::Uuid::parse(text);
}

nbt::IntArray uuid_ints(const tarn::Uuid& u) {
    nbt::IntArray ints(4);
    for (int i = 0; i < 4; ++i) {
        std::uint32_t v = 0;
        for (int j = 0; j < 4; ++j) v = (v << 8) | u.bytes[static_cast<std::size_t>(4 * i + j)];
        ints[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(v);
    }
    return ints;
}

std::string uuid_text(const nbt::IntArray& ints) {
    tarn::Uuid u;
    for (int i = 0; i < 4; ++i) {
        auto v = static_cast<std::uint32_t>(ints[static_cast<std::size_t>(i)]);
        for (int j = 0; j < 4; ++j) u.bytes[static_cast<std::size_t>(4 * i + j)] = static_cast<std::uint8_t>(v >> (24 - 8 * j));
    }
    return u.to_string();
}

// ---- copies ----

// What an entry that a conversion replaces or drops holds meanwhile: its place keeps the order of
// the entries, and its value is never copied.
NbtTag placeholder() { return nbt::byte_tag(0); }

// A copy of `source` in which the entries that `replaced` names hold a placeholder. A conversion
// copies only what it keeps: data that it drops for some version (a sign's back face before 1.20,
// an old owner beside a newer one) costs nothing to convert.
template <class Replaced>
NbtCompound copy_except(const NbtCompound& source, Replaced&& replaced) {
    NbtCompound out;
    out.reserve(source.size());
    for (const auto& [name, value] : source) out.insert(name, replaced(name) ? placeholder() : value);
    return out;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// ---- skulls ----

// The names of an owner's entries: capitalised in an old owner ("SkullOwner" before 1.20.5), not
// in a profile. An old owner groups its properties by name in a compound; a profile lists them,
// each with its name.
struct OwnerForm {
    std::string_view name, id, properties, value, signature;
    bool grouped_properties;
};
constexpr OwnerForm kOldOwner{"Name", "Id", "Properties", "Value", "Signature", true};
constexpr OwnerForm kProfile{"name", "id", "properties", "value", "signature", false};

// The stored properties of an owner of the form `from` when they convert (of the form's kind).
const NbtTag* convertible_properties(const NbtCompound& owner, const OwnerForm& from) {
    const NbtTag* properties = owner.find(from.properties);
    if (!properties) return nullptr;
    return (from.grouped_properties ? properties->is<NbtCompound>() : properties->is<NbtList>()) ? properties : nullptr;
}

// What converting an owner compound from `from` to `to` replaces: its properties, and the entries
// that the renames overwrite.
bool replaced_in_owner(const NbtCompound& owner, std::string_view name, const OwnerForm& from, const OwnerForm& to,
                       bool properties_convert) {
    return name == from.properties || (name == to.name && owner.contains(from.name)) ||
           (name == to.id && owner.contains(from.id)) || (name == to.properties && properties_convert);
}
// ... and in one of its properties: its name (moved or set) and what the renames overwrite.
bool replaced_in_property(const NbtCompound& property, std::string_view name, const OwnerForm& from,
                          const OwnerForm& to) {
    return name == "name" || (name == to.value && property.contains(from.value)) ||
           (name == to.signature && property.contains(from.signature));
}

// A property from `from` to `to`: into a profile with its `name`, into an old owner without it.
NbtTag converted_property(const NbtCompound& property, const OwnerForm& from, const OwnerForm& to,
                          const std::string* name) {
    NbtCompound p =
        copy_except(property, [&](std::string_view key) { return replaced_in_property(property, key, from, to); });
    if (!name) p.swap_remove("name");
    rename_compound_key(p, from.value, std::string(to.value));
    rename_compound_key(p, from.signature, std::string(to.signature));
    if (name) p.insert("name", NbtTag(*name));
    return NbtTag(std::move(p));
}

// Properties grouped by name (an old owner's) as a profile's list.
NbtTag listed_properties(const NbtCompound& by_name) {
    NbtList list;
    for (const auto& [name, values] : by_name) {
        const auto* elements = values.get_if<NbtList>();
        if (!elements) continue;
        for (const NbtTag& e : *elements)
            if (const auto* property = e.get_if<NbtCompound>())
                list.push_back(converted_property(*property, kOldOwner, kProfile, &name));
    }
    return NbtTag(std::move(list));
}

// A profile's list of properties grouped by their names, for an old owner.
NbtTag grouped_properties(const NbtList& list) {
    NbtCompound by_name;
    for (const NbtTag& e : list) {
        const auto* property = e.get_if<NbtCompound>();
        const NbtTag* name = property ? property->find("name") : nullptr;
        if (!name || !name->is<std::string>()) continue;
        const std::string& key = name->get<std::string>();
        NbtTag* values = by_name.find(key);
        if (!values) values = &by_name.insert(key, NbtTag(NbtList{}));
        values->get<NbtList>().push_back(converted_property(*property, kProfile, kOldOwner, nullptr));
    }
    return NbtTag(std::move(by_name));
}

// An owner of the form `from` in the form `to`: a String becomes its name; a compound has its name
// and id renamed and its properties converted (or dropped, when they are not of their form's kind).
NbtTag converted_owner(const NbtTag& v, const OwnerForm& from, const OwnerForm& to) {
    if (const auto* s = v.get_if<std::string>()) return NbtTag(single_entry_compound(std::string(to.name), NbtTag(*s)));
    const auto* owner = v.get_if<NbtCompound>();
    if (!owner) return v;
    const NbtTag* properties = convertible_properties(*owner, from);
    NbtCompound c =
        copy_except(*owner, [&](std::string_view name) { return replaced_in_owner(*owner, name, from, to, properties); });
    rename_compound_key(c, from.name, std::string(to.name));
    rename_compound_key(c, from.id, std::string(to.id));
    if (c.swap_remove(from.properties) && properties)
        c.insert(std::string(to.properties), from.grouped_properties ? listed_properties(properties->get<NbtCompound>())
                                                                      : grouped_properties(properties->get<NbtList>()));
    return NbtTag(std::move(c));
}

bool is_owner_key(std::string_view name) { return is_one_of(name, {"Owner", "SkullOwner", "profile", "ExtraType"}); }

NbtTag skull_to_nbt(const NbtTag& stored, std::int32_t protocol) {
    const auto* source = stored.get_if<NbtCompound>();
    if (!source) return stored;
    // The owner entries hold placeholders while they move; `from` is the stored value each one
    // takes at the end, unless the conversion put its own there.
    NbtCompound data = copy_except(*source, is_owner_key);
    struct Pending {
        const char* key;
        const NbtTag* from;
    };
    Pending skull_owner{"SkullOwner", source->find("SkullOwner")};
    Pending profile{"profile", source->find("profile")};
    Pending extra{"ExtraType", source->find("ExtraType")};
    if (data.swap_remove("Owner") && !data.contains("SkullOwner")) {
        data.insert("SkullOwner", placeholder());
        skull_owner.from = source->find("Owner");
    }
    std::string key;
    if (protocol >= kV1_20_5) {
        key = "profile";
        if (!data.contains("profile")) {
            const NbtTag* v = nullptr;
            if (data.swap_remove("SkullOwner")) v = std::exchange(skull_owner.from, nullptr);
            else if (data.swap_remove("ExtraType")) v = std::exchange(extra.from, nullptr);
            if (v) data.insert("profile", converted_owner(*v, kOldOwner, kProfile));
        }
    } else {
        key = "SkullOwner";
        if (data.swap_remove("profile")) {
            data.insert("SkullOwner", converted_owner(*std::exchange(profile.from, nullptr), kProfile, kOldOwner));
            skull_owner.from = nullptr;
        }
    }
    for (const Pending& pending : {skull_owner, profile, extra})
        if (NbtTag* slot = pending.from ? data.find(pending.key) : nullptr) *slot = *pending.from;
    if (auto* owner = data.find(key); owner && owner->is<NbtCompound>()) {
        const char* id_key = protocol >= kV1_20_5 && key == "profile" ? "id" : "Id";
        if (NbtTag* id = owner->get<NbtCompound>().find(id_key)) {
            if (auto* ints = id->get_if<nbt::IntArray>(); ints && ints->size() == 4 && protocol < kV1_16) {
                *id = NbtTag(uuid_text(*ints));
            } else if (auto* text = id->get_if<std::string>(); text && protocol >= kV1_16) {
                if (auto u = parse_uuid(*text)) *id = NbtTag(uuid_ints(*u));
            }
        }
    }
    if (protocol < kV1_16) rename_compound_key(data, "SkullOwner", "Owner");
    return NbtTag(std::move(data));
}

// ---- signs ----

constexpr std::string_view kTextKeys[] = {"Text1", "Text2", "Text3", "Text4"};
constexpr std::string_view kFilteredTextKeys[] = {"FilteredText1", "FilteredText2", "FilteredText3", "FilteredText4"};

bool is_text_key(std::string_view name) { return std::ranges::find(kTextKeys, name) != std::end(kTextKeys); }
bool is_filtered_text_key(std::string_view name) {
    return std::ranges::find(kFilteredTextKeys, name) != std::end(kFilteredTextKeys);
}
bool is_face_key(std::string_view name) { return name == "front_text" || name == "back_text"; }
bool is_lines_key(std::string_view name) { return name == "messages" || name == "filtered_messages"; }
// The top-level entries that lifting a flat sign moves into its front face.
bool is_flat_key(std::string_view name) {
    return name == "Color" || name == "GlowingText" || is_text_key(name) || is_filtered_text_key(name);
}

// The entries of a value as lines: a value that is not a List has none.
const NbtList* lines_of(const NbtTag* v) { return v ? v->get_if<NbtList>() : nullptr; }

const NbtTag* line_at(const NbtList* lines, std::size_t i) {
    return lines && i < lines->size() ? &(*lines)[i] : nullptr;
}

R<NbtTag> four_lines(const NbtTag* value, bool components, bool want_components) {
    const NbtList* lines = lines_of(value);
    NbtList out;
    for (std::size_t i = 0; i < 4; ++i)
        out.push_back(TARN_TRY(nbt::json_text_to_nbt(components, line_at(lines, i), want_components)));
    return NbtTag(std::move(out));
}

NbtTag& get_or_insert(NbtCompound& c, std::string_view key, NbtTag fallback) {
    if (NbtTag* v = c.find(key)) return *v;
    return c.insert(std::string(key), std::move(fallback));
}

// The stored face of a faced sign: absent, or a compound.
R<const NbtCompound*> stored_face(const NbtTag* face) {
    if (face && !face->is<NbtCompound>()) return tarn::unexpected(NbtError::custom("Expected sign face compound"));
    return face ? face->get_if<NbtCompound>() : nullptr;
}

// A face for 1.20 and later from the stored one (none: absent): its entries, the defaults, and
// its lines converted.
R<NbtTag> face_of(const NbtCompound* stored, bool components, bool want_components) {
    NbtCompound face = stored ? copy_except(*stored, is_lines_key) : NbtCompound{};
    get_or_insert(face, "color", black());
    get_or_insert(face, "has_glowing_text", nbt::byte_tag(0));
    const NbtTag* messages = stored ? stored->find("messages") : nullptr;
    face.insert("messages", TARN_TRY(four_lines(messages, components, want_components)));
    if (const NbtTag* filtered = stored ? stored->find("filtered_messages") : nullptr)
        face.insert("filtered_messages", TARN_TRY(four_lines(filtered, components, want_components)));
    return NbtTag(std::move(face));
}

// Sets the faces of `sign` from those of `source` (which may be `sign` itself).
R<void> faced(NbtCompound& sign, const NbtCompound& source, bool components, bool want_components) {
    for (std::string_view face_key : {"front_text", "back_text"}) {
        const NbtCompound* stored = TARN_TRY(stored_face(source.find(face_key)));
        NbtTag face = TARN_TRY(face_of(stored, components, want_components));
        sign.insert(std::string(face_key), std::move(face));
    }
    get_or_insert(sign, "is_waxed", nbt::byte_tag(0));
    return {};
}

// A flat sign's top-level entries moved into a front face.
void lift(NbtCompound& sign) {
    NbtCompound face;
    auto color = sign.swap_remove("Color");
    face.insert("color", color ? std::move(*color) : black());
    auto glowing = sign.swap_remove("GlowingText");
    face.insert("has_glowing_text", glowing ? std::move(*glowing) : nbt::byte_tag(0));
    NbtList messages;
    for (std::string_view key : kTextKeys) {
        auto line = sign.swap_remove(key);
        messages.push_back(line ? std::move(*line) : empty_json_line());
    }
    face.insert("messages", NbtTag(std::move(messages)));
    NbtList filtered;
    bool any_filtered = false;
    for (std::string_view key : kFilteredTextKeys) {
        auto line = sign.swap_remove(key);
        any_filtered = any_filtered || line.has_value();
        filtered.push_back(line ? std::move(*line) : empty_json_line());
    }
    if (any_filtered) face.insert("filtered_messages", NbtTag(std::move(filtered)));
    sign.insert("front_text", NbtTag(std::move(face)));
}

// What flattening a faced sign takes from it: its front face (when a compound) and that face's
// filtered lines (when a List).
struct FlattenSource {
    const NbtCompound* face = nullptr;
    const NbtList* filtered = nullptr;

    explicit FlattenSource(const NbtCompound& sign) {
        const NbtTag* front = sign.find("front_text");
        face = front ? front->get_if<NbtCompound>() : nullptr;
        filtered = lines_of(face ? face->find("filtered_messages") : nullptr);
    }
    // The top-level entries that flattening drops or replaces.
    bool replaces(std::string_view name) const {
        return is_face_key(name) || name == "is_waxed" || name == "Color" || name == "GlowingText" || is_text_key(name) ||
               (filtered && is_filtered_text_key(name));
    }
    const NbtTag* find(std::string_view key) const { return face ? face->find(key) : nullptr; }
};

R<NbtTag> flatten(const NbtCompound& stored, bool components) {
    const FlattenSource source(stored);
    NbtCompound sign = copy_except(stored, [&](std::string_view name) { return source.replaces(name); });
    sign.swap_remove("front_text");
    sign.swap_remove("back_text");
    sign.swap_remove("is_waxed");
    const NbtTag* color = source.find("color");
    sign.insert("Color", color ? *color : black());
    const NbtTag* glowing = source.find("has_glowing_text");
    sign.insert("GlowingText", glowing ? *glowing : nbt::byte_tag(0));
    const NbtList* messages = lines_of(source.find("messages"));
    for (std::size_t i = 0; i < 4; ++i)
        sign.insert(std::string(kTextKeys[i]),
                    TARN_TRY(nbt::json_text_to_nbt(components, line_at(messages, i), false)));
    if (source.filtered) {
        for (std::size_t i = 0; i < 4; ++i)
            sign.insert(std::string(kFilteredTextKeys[i]),
                        TARN_TRY(nbt::json_text_to_nbt(components, line_at(source.filtered, i), false)));
    }
    return NbtTag(std::move(sign));
}

R<NbtTag> refresh(const NbtCompound& stored, bool components) {
    NbtCompound sign = copy_except(stored, is_text_key);
    for (std::string_view key : kTextKeys)
        sign.insert(std::string(key), TARN_TRY(nbt::json_text_to_nbt(components, stored.find(key), false)));
    return NbtTag(std::move(sign));
}

bool is_faced_sign(const NbtCompound& sign) { return sign.contains("front_text") || sign.contains("back_text"); }

R<NbtTag> sign_to_nbt(const SignData& stored, std::int32_t protocol) {
    const auto* sign = stored.compound.get_if<NbtCompound>();
    if (!sign) return tarn::unexpected(NbtError::custom("Expected sign compound"));
    const bool components = stored.lines_are_components;
    if (protocol < kV1_20) return is_faced_sign(*sign) ? flatten(*sign, components) : refresh(*sign, components);
    NbtCompound out;
    if (is_faced_sign(*sign)) {
        out = copy_except(*sign, is_face_key);
        TARN_TRY(faced(out, *sign, components, protocol >= kV1_21_5));
    } else {
        out = *sign;
        lift(out);
        TARN_TRY(faced(out, out, components, protocol >= kV1_21_5));
    }
    return NbtTag(std::move(out));
}

// ---- least sizes ----
//
// Each layout's size is a lower bound of what its conversion writes, so that an entity whose
// size is above a packet's room, or a column's, for every layout is left out at load without
// leaving out one that some version can be sent, and the stream passes over, without converting
// it, one whose size for its client's layout is above the room left. Every part that the layout
// keeps is counted at its size as written; what the conversion replaces or drops is not.
//
// Only size makes an entity too large. A part whose conversion fails (a face that is no compound,
// a line too long as JSON text) counts nothing, and the rest of the entity counts as usual: the
// stream converts such an entity unless the rest is too large, and the conversion's error, with
// its warning, leaves it out of that one packet. Where a line of text changes form, its size is
// bounded thus:
// - JSON text parsed into NBT text (from 1.21.5, for lines stored as JSON): a text of up to 65,535
//   bytes can become a single Byte (its white space and escapes go), so it counts 1. The true
//   size is at most about three times the text's (every "[]," of "[{},[],[],...]" becomes an
//   empty List wrapped in a compound, 9 bytes), so such a line costs a stream that converts it at
//   most about 200 KB beyond its count, and a sign at most 16 such lines: a bounded surplus over
//   the room, never the data's bulk.
// - NBT text written as JSON text (before 1.21.5, for lines stored as components): at least
//   `nbt::least_json_text_size`. A String holds at most 65,535 bytes, so a line whose count
//   passes that fails to convert, without its text being built, and counts nothing. A line counted
//   within that takes at most four times the count as NBT (a Long of 8 bytes counts "0,") and its
//   JSON text at most about thirteen times (a Double of up to 24 characters): a line that a
//   stream converts and then finds too long for a String costs it about a megabyte at most.

// The bytes of an entry as written: its kind, its name and its payload.
std::uint64_t entry_size(std::string_view name, std::uint64_t payload) {
    return 3 + std::uint64_t{nbt::modified_utf8_size(name)} + payload;
}
std::uint64_t entry_size(std::string_view name, const NbtTag& value) {
    return entry_size(name, nbt::payload_size(value));
}

// The entries of `c` as written, but those that `left_out` names.
template <class LeftOut>
std::uint64_t entries_size(const NbtCompound& c, LeftOut&& left_out) {
    std::uint64_t size = 0;
    for (const auto& [name, value] : c)
        if (!left_out(name)) size += entry_size(name, value);
    return size;
}

// The top-level entries that chunk packets before 1.18 set (the conversion keeps none there).
bool is_placed_key(std::string_view name) { return is_one_of(name, {"id", "x", "y", "z"}); }

// At least the bytes of a line's payload in the wanted form (see above); nothing for a line too
// long as JSON text, which fails to convert.
std::uint64_t least_line_size(bool components, const NbtTag* line, bool want_components) {
    if (!line) return want_components ? 2 : 4;  // "" or the JSON text of it
    if (components == want_components) return nbt::payload_size(*line);
    if (want_components) return line->is<std::string>() ? 1 : nbt::payload_size(*line);
    const std::uint64_t json = nbt::least_json_text_size(*line, nbt::kMaxStringBytes);
    return json > nbt::kMaxStringBytes ? 0 : 2 + json;
}

// At least the bytes of a List of four lines made from `lines`; `missing` stands for a line
// past its end.
std::uint64_t least_lines_size(const NbtList* lines, const NbtTag* missing, bool components, bool want_components) {
    std::uint64_t size = 5;  // the element kind and the count
    for (std::size_t i = 0; i < 4; ++i) {
        const NbtTag* line = line_at(lines, i);
        size += least_line_size(components, line ? line : missing, want_components);
    }
    return size;
}

// A face for 1.20 and later, from the stored one (none: absent): see `face_of`.
std::uint64_t least_face_size(const NbtCompound* stored, bool components, bool want_components) {
    std::uint64_t size = 1;  // the end byte
    if (stored) size += entries_size(*stored, is_lines_key);
    if (!stored || !stored->contains("color")) size += entry_size("color", black());
    if (!stored || !stored->contains("has_glowing_text")) size += entry_size("has_glowing_text", nbt::byte_tag(0));
    const NbtTag* messages = stored ? stored->find("messages") : nullptr;
    size += entry_size("messages", least_lines_size(lines_of(messages), nullptr, components, want_components));
    if (const NbtTag* filtered = stored ? stored->find("filtered_messages") : nullptr)
        size += entry_size("filtered_messages", least_lines_size(lines_of(filtered), nullptr, components, want_components));
    return size;
}

// The root's id and end byte, the kept entries of `sign`, and "is_waxed" where it is added.
std::uint64_t least_faced_root(const NbtCompound& sign, bool (*left_out)(std::string_view)) {
    std::uint64_t size =
        2 + entries_size(sign, [&](std::string_view name) { return is_placed_key(name) || left_out(name); });
    if (!sign.contains("is_waxed")) size += entry_size("is_waxed", nbt::byte_tag(0));
    return size;
}

// 1.20 and later (`faced` and `lift`). A face that is no compound fails to convert and counts
// nothing.
std::uint64_t least_faced_sign_size(const NbtCompound& sign, bool components, bool want_components) {
    if (is_faced_sign(sign)) {
        std::uint64_t size = least_faced_root(sign, is_face_key);
        for (std::string_view face_key : {"front_text", "back_text"}) {
            if (const auto face = stored_face(sign.find(face_key)))
                size += entry_size(face_key, least_face_size(*face, components, want_components));
        }
        return size;
    }
    // A flat sign's colour, glow and lines make its front face; the back face has the defaults.
    const NbtTag empty_line = empty_json_line();
    const NbtTag* color = sign.find("Color");
    const NbtTag* glowing = sign.find("GlowingText");
    std::uint64_t front = 1 + entry_size("color", color ? *color : black()) +
                          entry_size("has_glowing_text", glowing ? *glowing : nbt::byte_tag(0));
    std::uint64_t lines = 5;
    bool any_filtered = false;
    std::uint64_t filtered = 5;
    for (std::size_t i = 0; i < 4; ++i) {
        const NbtTag* line = sign.find(kTextKeys[i]);
        lines += least_line_size(components, line ? line : &empty_line, want_components);
        const NbtTag* filtered_line = sign.find(kFilteredTextKeys[i]);
        any_filtered = any_filtered || filtered_line;
        filtered += least_line_size(components, filtered_line ? filtered_line : &empty_line, want_components);
    }
    front += entry_size("messages", lines);
    if (any_filtered) front += entry_size("filtered_messages", filtered);
    const std::uint64_t back = entry_size("back_text", least_face_size(nullptr, components, want_components));
    return least_faced_root(sign, is_flat_key) + back + entry_size("front_text", front);
}

// Before 1.20 (`flatten` and `refresh`).
std::uint64_t least_flat_sign_size(const NbtCompound& sign, bool components) {
    if (!is_faced_sign(sign)) {
        std::uint64_t size =
            2 + entries_size(sign, [](std::string_view name) { return is_placed_key(name) || is_text_key(name); });
        for (std::string_view key : kTextKeys)
            size += entry_size(key, least_line_size(components, sign.find(key), false));
        return size;
    }
    const FlattenSource source(sign);
    std::uint64_t size =
        2 + entries_size(sign, [&](std::string_view name) { return is_placed_key(name) || source.replaces(name); });
    const NbtTag* color = source.find("color");
    size += entry_size("Color", color ? *color : black());
    const NbtTag* glowing = source.find("has_glowing_text");
    size += entry_size("GlowingText", glowing ? *glowing : nbt::byte_tag(0));
    const NbtList* messages = lines_of(source.find("messages"));
    for (std::size_t i = 0; i < 4; ++i) {
        size += entry_size(kTextKeys[i], least_line_size(components, line_at(messages, i), false));
        if (source.filtered)
            size += entry_size(kFilteredTextKeys[i], least_line_size(components, line_at(source.filtered, i), false));
    }
    return size;
}

// An owner's id as any version writes it: a UUID as four integers (16 bytes and the count) or as
// text (36 bytes and the length), or as stored.
std::uint64_t least_id_size(const NbtTag& id) { return std::min<std::uint64_t>(nbt::payload_size(id), 20); }

// An owner or profile compound whose `id_key` entry is an id (see `least_id_size`).
std::uint64_t least_owner_size(const NbtTag& owner, std::string_view id_key) {
    const auto* c = owner.get_if<NbtCompound>();
    if (!c) return nbt::payload_size(owner);
    const NbtTag* id = c->find(id_key);
    return 1 + entries_size(*c, [&](std::string_view name) { return name == id_key; }) +
           (id ? entry_size(id_key, least_id_size(*id)) : 0);
}

// `converted_owner`, with the id of the form `to`. The properties' names that become the names
// of their groups in an old owner are counted nowhere, as properties may share one.
std::uint64_t least_converted_owner_size(const NbtTag& v, const OwnerForm& from, const OwnerForm& to) {
    if (v.is<std::string>()) return 1 + entry_size(to.name, v);
    const auto* owner = v.get_if<NbtCompound>();
    if (!owner) return nbt::payload_size(v);
    const NbtTag* properties = convertible_properties(*owner, from);
    std::uint64_t size = 1 + entries_size(*owner, [&](std::string_view name) {
        return replaced_in_owner(*owner, name, from, to, properties) || name == from.name || name == from.id ||
               name == to.id;
    });
    if (const NbtTag* name = owner->find(from.name)) size += entry_size(to.name, *name);
    const NbtTag* id = owner->find(from.id);
    if (!id) id = owner->find(to.id);
    if (id) size += entry_size(to.id, least_id_size(*id));
    if (!properties) return size;
    const auto property_size = [&](const NbtCompound& property) {
        std::uint64_t p = 1 + entries_size(property, [&](std::string_view key) {
                              return replaced_in_property(property, key, from, to) || key == from.value ||
                                     key == from.signature;
                          });
        if (const NbtTag* value = property.find(from.value)) p += entry_size(to.value, *value);
        if (const NbtTag* signature = property.find(from.signature)) p += entry_size(to.signature, *signature);
        return p;
    };
    std::uint64_t converted = from.grouped_properties ? 5 : 1;  // a List's kind and count, or a compound's end
    if (from.grouped_properties) {
        for (const auto& [name, values] : properties->get<NbtCompound>()) {
            const auto* elements = values.get_if<NbtList>();
            if (!elements) continue;
            for (const NbtTag& e : *elements)
                if (const auto* property = e.get_if<NbtCompound>())
                    converted += property_size(*property) +
                                 entry_size("name", 2 + std::uint64_t{nbt::modified_utf8_size(name)});
        }
    } else {
        for (const NbtTag& e : properties->get<NbtList>()) {
            const auto* property = e.get_if<NbtCompound>();
            const NbtTag* name = property ? property->find("name") : nullptr;
            if (name && name->is<std::string>()) converted += property_size(*property);
        }
    }
    return size + entry_size(to.properties, converted);
}

// `skull_to_nbt` for a protocol from 1.20.5 on (`profile`) or before. The owner's entry counts the
// shorter of its names, "Owner".
std::uint64_t least_skull_size(const NbtTag& stored, bool profile_layout) {
    const auto* data = stored.get_if<NbtCompound>();
    if (!data) return 1 + nbt::payload_size(stored);
    const NbtTag* owner = data->find("SkullOwner");
    if (!owner) owner = data->find("Owner");
    const NbtTag* profile = data->find("profile");
    const NbtTag* extra = data->find("ExtraType");
    const auto root = [&](std::initializer_list<std::string_view> left_out) {
        return 2 + entries_size(*data,
                                [&](std::string_view name) { return is_placed_key(name) || is_one_of(name, left_out); });
    };
    if (profile_layout) {
        if (profile) return root({"Owner", "profile"}) + entry_size("profile", least_owner_size(*profile, "id"));
        const NbtTag* old = owner ? owner : extra;
        return root({"Owner", "SkullOwner", owner ? "SkullOwner" : "ExtraType"}) +
               (old ? entry_size("profile", least_converted_owner_size(*old, kOldOwner, kProfile)) : 0);
    }
    const std::uint64_t size = root({"Owner", "SkullOwner", "profile"});
    if (profile) return size + entry_size("Owner", least_converted_owner_size(*profile, kProfile, kOldOwner));
    return size + (owner ? entry_size("Owner", least_owner_size(*owner, "Id")) : 0);
}

std::size_t layout_of(const BlockEntityData& data, std::int32_t protocol) {
    if (std::holds_alternative<SignData>(data)) return protocol < kV1_20 ? 0 : protocol < kV1_21_5 ? 1 : 2;
    if (std::holds_alternative<SkullData>(data)) return protocol < kV1_16 ? 0 : protocol < kV1_20_5 ? 1 : 2;
    return 0;
}

// The line of an entity left out of a packet because it cannot be sent to its version.
void warn_invalid(const NbtError& error, const BlockEntityKind& kind) {
    TARN_WARN(kTarget, "Skipping invalid block entity data error={} entity_type={}", error, block_entity_id(kind));
}

BlockEntityKind kind_of(std::string id) {
    if (id == "sign" || id == "minecraft:sign") return SignKind{};
    if (id == "hanging_sign" || id == "minecraft:hanging_sign") return HangingSignKind{};
    if (id.find(':') == std::string::npos) id.insert(0, "minecraft:");
    return OtherKind{std::move(id)};
}

}  // namespace

std::string_view block_entity_id(const BlockEntityKind& kind) noexcept {
    if (std::holds_alternative<SignKind>(kind)) return "minecraft:sign";
    if (std::holds_alternative<HangingSignKind>(kind)) return "minecraft:hanging_sign";
    return std::get<OtherKind>(kind).identifier;
}

std::array<std::uint64_t, kBlockEntityLayouts> least_encoded_sizes_of(const InternalBlockEntity& entity) noexcept {
    return std::visit(
        [](const auto& data) -> std::array<std::uint64_t, kBlockEntityLayouts> {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, SignData>) {
                const auto* sign = data.compound.template get_if<NbtCompound>();
                if (!sign) return {0, 0, 0};  // fails to convert for every version: no bound
                const bool components = data.lines_are_components;
                return {least_flat_sign_size(*sign, components), least_faced_sign_size(*sign, components, false),
                        least_faced_sign_size(*sign, components, true)};
            } else if constexpr (std::is_same_v<T, SkullData>) {
                const std::uint64_t owner = least_skull_size(data.tag, false);
                return {owner, owner, least_skull_size(data.tag, true)};
            } else {
                const auto* compound = data.tag.template get_if<NbtCompound>();
                const std::uint64_t size =
                    compound ? 2 + entries_size(*compound, is_placed_key) : 1 + nbt::payload_size(data.tag);
                return {size, size, size};
            }
        },
        entity.data);
}

std::uint64_t least_encoded_size_of(const InternalBlockEntity& entity) noexcept {
    const auto sizes = least_encoded_sizes_of(entity);
    return *std::min_element(sizes.begin(), sizes.end());
}

std::uint64_t measure_least_encoded_sizes(InternalBlockEntity& entity) noexcept {
    const auto sizes = least_encoded_sizes_of(entity);
    for (std::size_t i = 0; i < kBlockEntityLayouts; ++i)
        entity.least_encoded_sizes[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sizes[i], UINT32_MAX));
    return *std::min_element(sizes.begin(), sizes.end());
}

std::uint64_t least_encoded_size(const InternalBlockEntity& entity, std::int32_t protocol) noexcept {
    return entity.least_encoded_sizes[layout_of(entity.data, protocol)];
}

NbtTag strip_block_entity_keys(NbtTag data) {
    if (auto* c = data.get_if<NbtCompound>()) {
        for (std::string_view key : {"id", "Id", "Pos", "x", "y", "z", "keepPacked"}) c->swap_remove(key);
    }
    return data;
}

void rename_compound_key(NbtCompound& compound, std::string_view from, std::string to) {
    if (auto v = compound.swap_remove(from)) compound.insert(std::move(to), std::move(*v));
}

NbtCompound single_entry_compound(std::string key, NbtTag value) {
    NbtCompound c;
    c.insert(std::move(key), std::move(value));
    return c;
}

std::optional<InternalBlockEntity> block_entity_from_schematic(SchematicBlockEntity entity, bool has_data_version,
                                                               std::int32_t data_version) {
    if (entity.pos.size() != 3) {
        TARN_DEBUG(kTarget, "Failed to load block entity");
        return std::nullopt;
    }
    InternalBlockEntity out;
    out.x = entity.pos[0];
    out.y = entity.pos[1];
    out.z = entity.pos[2];
    out.kind = kind_of(std::move(entity.id));
    NbtTag data = strip_block_entity_keys(std::move(entity.data));
    const std::string_view id = block_entity_id(out.kind);
    if (id == "minecraft:sign" || id == "minecraft:hanging_sign") {
        if (!data.is<NbtCompound>()) {
            TARN_DEBUG(kTarget, "Failed to load block entity error={}", NbtError::custom("Expected sign compound"));
            return std::nullopt;
        }
        out.data = SignData{std::move(data), has_data_version && data_version >= kComponentSignLinesDataVersion};
    } else if (id == "minecraft:skull") {
        out.data = SkullData{std::move(data)};
    } else {
        out.data = GenericData{std::move(data)};
    }
    return out;
}

tarn::Result<NbtTag, NbtError> block_entity_to_nbt(const InternalBlockEntity& entity, std::int32_t protocol) {
    R<NbtTag> result = std::visit(
        [&](const auto& data) -> R<NbtTag> {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, SignData>) return sign_to_nbt(data, protocol);
            else if constexpr (std::is_same_v<T, SkullData>) return skull_to_nbt(data.tag, protocol);
            else return data.tag;
        },
        entity.data);
    if (!result) warn_invalid(result.error(), entity.kind);
    return result;
}

ChunkBlockEntity append_chunk_block_entity(std::vector<std::uint8_t>& out, const InternalBlockEntity& entity,
                                           std::int32_t protocol, const block_data::BlockEntityTypeIds& type_ids,
                                           std::array<std::int32_t, 3> offset) {
    const std::string_view id = block_entity_id(entity.kind);
    const auto type_id = type_ids.find(id);
    if (!type_id) return ChunkBlockEntity::Skipped;
    auto converted = block_entity_to_nbt(entity, protocol);
    if (!converted) return ChunkBlockEntity::Invalid;
    // Wrapping arithmetic: a position near the 32-bit limits plus an offset stays defined.
    const auto add = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    };
    const std::int32_t x = add(entity.x, offset[0]);
    const std::int32_t y = add(entity.y, offset[1]);
    const std::int32_t z = add(entity.z, offset[2]);
    const std::size_t mark = out.size();
    if (protocol >= kV1_18) {
        tarn::write_u8(out, static_cast<std::uint8_t>(((x & 15) << 4) | (z & 15)));
        tarn::write_i16(out, static_cast<std::int16_t>(y));
        tarn::write_var_int(out, *type_id);
    } else {
        auto* compound = converted->get_if<NbtCompound>();
        if (!compound) return ChunkBlockEntity::Skipped;
        compound->insert("id", NbtTag(std::string(id)));
        compound->insert("x", nbt::int_tag(x));
        compound->insert("y", nbt::int_tag(y));
        compound->insert("z", nbt::int_tag(z));
    }
    // The writer leaves `out` as it was on failure; the entry's head goes with it.
    if (auto written = nbt::write_nbt(out, *converted, nbt::network_options(protocol)); !written) {
        out.resize(mark);
        warn_invalid(written.error(), entity.kind);
        return ChunkBlockEntity::Invalid;
    }
    return ChunkBlockEntity::Appended;
}

}  // namespace tarn::structures
