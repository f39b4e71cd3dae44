// JSON and legacy text forms of a component, written by hand so that the member order and the
// escapes are exactly ours (a JSON library would sort the members and escape differently).

#include "json_emit.hpp"

#include <tarn_text_component/component.hpp>

#include <nlohmann/json.hpp>

#include <array>

namespace tarn::text {

// Starts from an empty string, so the result is the component's JSON with nothing before it.
std::string component_to_json(const Component& component) {
    std::string out;
    append_component_json(out, component);
    return out;
}

void append_component_json(std::string& out, const Component& component) {
    // The counting pass comes first, so the string grows once to its final length and the second
    // pass fills those bytes in place. write_json_at asserts that it wrote exactly this many
    // bytes.
    const std::size_t size = detail::json_size(component);
    const std::size_t start = out.size();
    out.resize(start + size);
    detail::write_json_at(out.data() + start, size, component);
}

// Runs only the counting pass, giving the length component_to_json would return without building
// the text.
std::size_t component_json_size(const Component& component) { return detail::json_size(component); }

// Uses the same count-then-write scheme for a lone quoted string. E.g. a"b counts six bytes (two
// quotes, a, backslash, quote, b) and is written after whatever out already holds.
void append_json_string(std::string& out, std::string_view value) {
    detail::CountingSink counter;
    detail::emit_json_string(counter, value);
    const std::size_t start = out.size();
    out.resize(start + counter.count);
    detail::PointerSink sink{out.data() + start};
    detail::emit_json_string(sink, value);
}

// Builds a library object with the same members and omission rules as the hand-written form,
// converting children recursively. When dumped, the library's own member order applies, not field
// order.
nlohmann::json component_to_json_value(const Component& component) {
    nlohmann::json value = nlohmann::json::object();
    value["text"] = component.text;
    if (component.color) value["color"] = *component.color;
    if (component.bold) value["bold"] = true;
    if (component.italic) value["italic"] = true;
    if (component.underlined) value["underlined"] = true;
    if (component.strikethrough) value["strikethrough"] = true;
    if (component.obfuscated) value["obfuscated"] = true;
    if (!component.extra.empty()) {
        nlohmann::json children = nlohmann::json::array();
        for (const Component& child : component.extra) children.push_back(component_to_json_value(child));
        value["extra"] = std::move(children);
    }
    return value;
}

namespace {

// Prefix written before each single-character format code below.
constexpr std::string_view kSectionSign = "\xC2\xA7";

struct ColorCode {
    std::string_view name;
    char code;
};

constexpr std::array<ColorCode, 16> kColorCodes{{
    {"black", '0'},     {"dark_blue", '1'}, {"dark_green", '2'}, {"dark_aqua", '3'},
    {"dark_red", '4'},  {"dark_purple", '5'}, {"gold", '6'},     {"gray", '7'},
    {"dark_gray", '8'}, {"blue", '9'},      {"green", 'a'},      {"aqua", 'b'},
    {"red", 'c'},       {"light_purple", 'd'}, {"yellow", 'e'},  {"white", 'f'},
}};

// Exact, case-sensitive match over the sixteen entries: "gold" gives '6', while "Gold" falls to
// the default.
char legacy_color_code(std::string_view color) {
    for (const ColorCode& entry : kColorCodes)
        if (entry.name == color) return entry.code;
    return 'f';  // any other colour (a hexadecimal one, say) shows as white
}

void append_code(std::string& out, char code) {
    out += kSectionSign;
    out += code;
}

void append_legacy(std::string& out, const Component& component, bool is_child) {
    // Children start with the 'r' code so the parent's colour and flags do not carry into them,
    // and only the child's own codes follow; the root gets no 'r'. E.g. red bold "a" with a plain
    // child "b" gives prefix+'c', prefix+'l', "a", prefix+'r', "b".
    if (is_child) append_code(out, 'r');
    if (component.color) append_code(out, legacy_color_code(*component.color));
    if (component.bold) append_code(out, 'l');
    if (component.italic) append_code(out, 'o');
    if (component.underlined) append_code(out, 'n');
    if (component.strikethrough) append_code(out, 'm');
    if (component.obfuscated) append_code(out, 'k');
    out += component.text;
    for (const Component& child : component.extra) append_legacy(out, child, true);
}

}  // namespace

std::string component_to_legacy_text(const Component& component) {
    std::string out;
    append_legacy(out, component, false);
    return out;
}

}  // namespace tarn::text
