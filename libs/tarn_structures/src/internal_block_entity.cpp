#include "tarn_structures/internal_block_entity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <span>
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

// The top-level entries that some version's conversion changes, moves or drops: the position and
// identifier entries that chunk packets before 1.18 set, and a sign's faces and lines or a
// skull's owner.
constexpr std::string_view kPlacedKeys[] = {"id", "x", "y", "z"};
constexpr std::string_view kSignKeys[] = {
    "id",    "x",     "y",     "z",     "front_text",    "back_text",     "is_waxed",      "Color",         "GlowingText",
    "Text1", "Text2", "Text3", "Text4", "FilteredText1", "FilteredText2", "FilteredText3", "FilteredText4"};
constexpr std::string_view kSkullKeys[] = {"id", "x", "y", "z", "Owner", "SkullOwner", "profile", "ExtraType"};

// The root id and payload of `data` as written (not the root's name, which only some versions
// write), less the top-level entries under `changed` keys when it is a compound.
std::uint64_t least_root_size(const NbtTag& data, std::span<const std::string_view> changed) noexcept {
    const auto* compound = data.get_if<NbtCompound>();
    if (!compound) return 1 + nbt::payload_size(data);
    std::uint64_t size = 2;  // the root's id and the compound's end byte
    for (const auto& [name, value] : *compound)
        if (std::find(changed.begin(), changed.end(), name) == changed.end())
            size += 3 + nbt::modified_utf8_size(name) + nbt::payload_size(value);
    return size;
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

std::uint64_t least_encoded_size_of(const InternalBlockEntity& entity) noexcept {
    return std::visit(
        [](const auto& data) -> std::uint64_t {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, SignData>) return least_root_size(data.compound, kSignKeys);
            else if constexpr (std::is_same_v<T, SkullData>) return least_root_size(data.tag, kSkullKeys);
            else return least_root_size(data.tag, kPlacedKeys);
        },
        entity.data);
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
    if (!result)
        TARN_WARN(kTarget, "Skipping invalid block entity data error={} entity_type={}", result.error(),
                  block_entity_id(entity.kind));
    return result;
}

bool append_chunk_block_entity(std::vector<std::uint8_t>& out, const InternalBlockEntity& entity,
                               std::int32_t protocol, const block_data::BlockEntityTypeIds& type_ids,
                               std::array<std::int32_t, 3> offset) {
    const std::string_view id = block_entity_id(entity.kind);
    const auto type_id = type_ids.find(id);
    if (!type_id) return false;
    auto converted = block_entity_to_nbt(entity, protocol);
    if (!converted) return false;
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
        if (!compound) return false;
        compound->insert("id", NbtTag(std::string(id)));
        compound->insert("x", nbt::int_tag(x));
        compound->insert("y", nbt::int_tag(y));
        compound->insert("z", nbt::int_tag(z));
    }
    if (!nbt::write_network_nbt(*converted, out, protocol)) {
        out.resize(mark);
        return false;
    }
    return true;
}

}  // namespace tarn::structures
