#include "tarn_structures/internal_block_entity.hpp"

#include <fmt/format.h>

#include <algorithm>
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

// An old owner ("SkullOwner" value) as a profile of 1.20.5 and later.
NbtTag owner_to_profile(NbtTag v) {
    if (auto* s = v.get_if<std::string>()) return NbtTag(single_entry_compound("name", NbtTag(std::move(*s))));
    auto* c = v.get_if<NbtCompound>();
    if (!c) return v;
    rename_compound_key(*c, "Name", "name");
    rename_compound_key(*c, "Id", "id");
    if (auto properties = c->swap_remove("Properties")) {
        if (auto* by_name = properties->get_if<NbtCompound>()) {
            NbtList list;
            for (const auto& [name, values] : *by_name) {
                const auto* elements = values.get_if<NbtList>();
                if (!elements) continue;
                for (const NbtTag& e : *elements) {
                    const auto* property = e.get_if<NbtCompound>();
                    if (!property) continue;
                    NbtCompound p = *property;
                    rename_compound_key(p, "Value", "value");
                    rename_compound_key(p, "Signature", "signature");
                    p.insert("name", NbtTag(name));
                    list.push_back(NbtTag(std::move(p)));
                }
            }
            c->insert("properties", NbtTag(std::move(list)));
        }
    }
    return v;
}

// A profile as an owner ("SkullOwner" value) before 1.20.5.
NbtTag profile_to_owner(NbtTag v) {
    if (auto* s = v.get_if<std::string>()) return NbtTag(single_entry_compound("Name", NbtTag(std::move(*s))));
    auto* c = v.get_if<NbtCompound>();
    if (!c) return v;
    rename_compound_key(*c, "name", "Name");
    rename_compound_key(*c, "id", "Id");
    if (auto properties = c->swap_remove("properties")) {
        if (auto* list = properties->get_if<NbtList>()) {
            NbtCompound by_name;
            for (NbtTag& e : *list) {
                auto* property = e.get_if<NbtCompound>();
                if (!property) continue;
                auto name = property->swap_remove("name");
                if (!name || !name->is<std::string>()) continue;
                rename_compound_key(*property, "value", "Value");
                rename_compound_key(*property, "signature", "Signature");
                const std::string& key = name->get<std::string>();
                NbtTag* values = by_name.find(key);
                if (!values) values = &by_name.insert(key, NbtTag(NbtList{}));
                values->get<NbtList>().push_back(std::move(e));
            }
            c->insert("Properties", NbtTag(std::move(by_name)));
        }
    }
    return v;
}

NbtTag skull_to_nbt(const NbtTag& stored, std::int32_t protocol) {
    NbtTag copy = stored;
    auto* data = copy.get_if<NbtCompound>();
    if (!data) return copy;
    if (auto owner = data->swap_remove("Owner")) {
        if (!data->contains("SkullOwner")) data->insert("SkullOwner", std::move(*owner));
    }
    std::string key;
    if (protocol >= kV1_20_5) {
        key = "profile";
        if (!data->contains("profile")) {
            auto v = data->swap_remove("SkullOwner");
            if (!v) v = data->swap_remove("ExtraType");
            if (v) data->insert("profile", owner_to_profile(std::move(*v)));
        }
    } else {
        key = "SkullOwner";
        if (auto v = data->swap_remove("profile")) data->insert("SkullOwner", profile_to_owner(std::move(*v)));
    }
    if (auto* owner = data->find(key); owner && owner->is<NbtCompound>()) {
        const char* id_key = protocol >= kV1_20_5 && key == "profile" ? "id" : "Id";
        if (NbtTag* id = owner->get<NbtCompound>().find(id_key)) {
            if (auto* ints = id->get_if<nbt::IntArray>(); ints && ints->size() == 4 && protocol < kV1_16) {
                *id = NbtTag(uuid_text(*ints));
            } else if (auto* text = id->get_if<std::string>(); text && protocol >= kV1_16) {
                if (auto u = parse_uuid(*text)) *id = NbtTag(uuid_ints(*u));
            }
        }
    }
    if (protocol < kV1_16) rename_compound_key(*data, "SkullOwner", "Owner");
    return copy;
}

// ---- signs ----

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

R<void> faced(NbtCompound& sign, bool components, bool want_components) {
    for (std::string_view face_key : {"front_text", "back_text"}) {
        auto* face = get_or_insert(sign, face_key, NbtTag(NbtCompound{})).get_if<NbtCompound>();
        if (!face) return tarn::unexpected(NbtError::custom("Expected sign face compound"));
        get_or_insert(*face, "color", black());
        get_or_insert(*face, "has_glowing_text", nbt::byte_tag(0));
        NbtTag messages = TARN_TRY(four_lines(face->find("messages"), components, want_components));
        face->insert("messages", std::move(messages));
        if (const NbtTag* filtered = face->find("filtered_messages")) {
            NbtTag lines = TARN_TRY(four_lines(filtered, components, want_components));
            face->insert("filtered_messages", std::move(lines));
        }
    }
    get_or_insert(sign, "is_waxed", nbt::byte_tag(0));
    return {};
}

std::string text_key(const char* prefix, int n) { return fmt::format("{}{}", prefix, n); }

// A flat sign's top-level entries moved into a front face.
void lift(NbtCompound& sign) {
    NbtCompound face;
    auto color = sign.swap_remove("Color");
    face.insert("color", color ? std::move(*color) : black());
    auto glowing = sign.swap_remove("GlowingText");
    face.insert("has_glowing_text", glowing ? std::move(*glowing) : nbt::byte_tag(0));
    NbtList messages;
    for (int n = 1; n <= 4; ++n) {
        auto line = sign.swap_remove(text_key("Text", n));
        messages.push_back(line ? std::move(*line) : empty_json_line());
    }
    face.insert("messages", NbtTag(std::move(messages)));
    NbtList filtered;
    bool any_filtered = false;
    for (int n = 1; n <= 4; ++n) {
        auto line = sign.swap_remove(text_key("FilteredText", n));
        any_filtered = any_filtered || line.has_value();
        filtered.push_back(line ? std::move(*line) : empty_json_line());
    }
    if (any_filtered) face.insert("filtered_messages", NbtTag(std::move(filtered)));
    sign.insert("front_text", NbtTag(std::move(face)));
}

R<void> flatten(NbtCompound& sign, bool components) {
    auto front = sign.swap_remove("front_text");
    const NbtCompound* source = front ? front->get_if<NbtCompound>() : nullptr;
    sign.swap_remove("back_text");
    sign.swap_remove("is_waxed");
    const NbtTag* color = source ? source->find("color") : nullptr;
    sign.insert("Color", color ? *color : black());
    const NbtTag* glowing = source ? source->find("has_glowing_text") : nullptr;
    sign.insert("GlowingText", glowing ? *glowing : nbt::byte_tag(0));
    const NbtList* messages = lines_of(source ? source->find("messages") : nullptr);
    for (int n = 1; n <= 4; ++n)
        sign.insert(text_key("Text", n),
                    TARN_TRY(nbt::json_text_to_nbt(components, line_at(messages, static_cast<std::size_t>(n - 1)), false)));
    if (const NbtList* filtered = lines_of(source ? source->find("filtered_messages") : nullptr)) {
        for (int n = 1; n <= 4; ++n)
            sign.insert(text_key("FilteredText", n),
                        TARN_TRY(nbt::json_text_to_nbt(components, line_at(filtered, static_cast<std::size_t>(n - 1)), false)));
    }
    return {};
}

R<void> refresh(NbtCompound& sign, bool components) {
    for (int n = 1; n <= 4; ++n) {
        std::string key = text_key("Text", n);
        NbtTag line = TARN_TRY(nbt::json_text_to_nbt(components, sign.find(key), false));
        sign.insert(std::move(key), std::move(line));
    }
    return {};
}

R<NbtTag> sign_to_nbt(const SignData& stored, std::int32_t protocol) {
    NbtTag copy = stored.compound;
    auto* sign = copy.get_if<NbtCompound>();
    if (!sign) return tarn::unexpected(NbtError::custom("Expected sign compound"));
    const bool components = stored.lines_are_components;
    const bool is_faced = sign->contains("front_text") || sign->contains("back_text");
    if (protocol >= kV1_20) {
        if (!is_faced) lift(*sign);
        TARN_TRY(faced(*sign, components, protocol >= kV1_21_5));
    } else if (is_faced) {
        TARN_TRY(flatten(*sign, components));
    } else {
        TARN_TRY(refresh(*sign, components));
    }
    return copy;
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
