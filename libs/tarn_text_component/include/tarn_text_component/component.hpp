#pragma once
// Text components: the styled text shown to players (message of the day, chat lines, titles, the
// boss bar, the tab list, disconnect reasons) and its outward forms: JSON text, an NBT compound,
// and the packet field that picks one of them by protocol version.

#include <nbt/tag.hpp>
#include <tarn_binutils/error.hpp>
#include <tarn_binutils/result.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::text {

// From 1.20.3 (protocol 765) a component field is network NBT; before, it is JSON text.
inline constexpr std::int32_t kNbtComponentProtocol = 765;

// A text component. The member names are also the JSON member names and NBT entry names, and
// their order here is the order in which both forms write them.
struct Component {
    std::string text;
    // A colour name such as "red" or "dark_purple"; absent when no colour was given.
    std::optional<std::string> color;
    bool bold = false;
    bool italic = false;
    bool underlined = false;
    bool strikethrough = false;
    bool obfuscated = false;
    // Children shown after the text, in order.
    std::vector<Component> extra;

    friend bool operator==(const Component&, const Component&) = default;
};

// The compact JSON text form: members in field order, false flags, an absent colour and an
// empty `extra` omitted.
std::string component_to_json(const Component& component);

// Appends the JSON text form to `out`.
void append_component_json(std::string& out, const Component& component);

// The byte length of the JSON text form, without building it.
std::size_t component_json_size(const Component& component);

// Appends `value` as a JSON string: in double quotes, with \" \\ \b \t \n \f \r and \u00xx for
// the other control characters below 0x20; every other byte (U+007F, '/', non-ASCII UTF-8) is
// copied as it is.
void append_json_string(std::string& out, std::string_view value);

// The component as a JSON value, with the same members under the same rule of omission. The
// value keeps its members sorted by name (the status reply's description relies on that).
nlohmann::json component_to_json_value(const Component& component);

// The legacy text form: section-sign style codes, the text, then each child (which starts with
// a reset code), recursively.
std::string component_to_legacy_text(const Component& component);

// The NBT form: a Compound with the same entries in the same order under the same rule of
// omission; the flags are Byte 1, `extra` is a List of the children's Compounds.
nbt::NbtTag component_to_nbt(const Component& component);

// Both forms at once, for a component held ready for clients of any version.
struct ComponentForms {
    std::string json;
    nbt::NbtTag nbt;
};
ComponentForms component_json_and_nbt(const Component& component);

// The packet field: below protocol 765 the JSON text as a length-prefixed string, from 765 the
// NBT form as network NBT of the protocol. Fails only when its writer fails (a JSON text of 2^31
// bytes or more; a text or colour too long for an NBT string); after an NBT failure nothing of
// the field is in `out`.
tarn::Result<void, tarn::WriteError> write_component(const Component& component, std::vector<std::uint8_t>& out,
                                                     std::int32_t protocol);

// The same field from forms built in advance.
tarn::Result<void, tarn::WriteError> write_component(const ComponentForms& forms, std::vector<std::uint8_t>& out,
                                                     std::int32_t protocol);

}  // namespace tarn::text
