#pragma once
// The one JSON emitter behind every JSON output of a component. It writes through a sink so the
// same code first counts the bytes (the packet field needs its length up front anyway) and then
// writes them straight into room made for them in a string or a packet buffer.

#include <tarn_text_component/component.hpp>

#include <array>
#include <cassert>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::text::detail {

// Writes into room made beforehand (the counting pass gives its exact size).
struct PointerSink {
    char* p;
    void put(char c) { *p++ = c; }
    void put(std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
};

struct CountingSink {
    std::size_t count = 0;
    void put(char) { ++count; }
    void put(std::string_view s) { count += s.size(); }
};

// \u00xx for every control character below 0x20.
inline constexpr auto kControlEscapes = [] {
    constexpr char hex[] = "0123456789abcdef";
    std::array<std::array<char, 6>, 0x20> table{};
    for (int i = 0; i < 0x20; ++i) table[i] = {'\\', 'u', '0', '0', hex[i >> 4], hex[i & 0xF]};
    return table;
}();

// The escape of a byte, or an empty view when it is written as it is.
inline std::string_view json_escape(unsigned char c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: break;
    }
    if (c < 0x20) return std::string_view(kControlEscapes[c].data(), 6);
    return {};
}

template <class Sink>
void emit_json_string(Sink& sink, std::string_view value) {
    sink.put('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        std::string_view escape = json_escape(c);
        sink.put(value.substr(run_start, i - run_start));
        sink.put(escape);
        run_start = i + 1;
    }
    sink.put(value.substr(run_start));
    sink.put('"');
}

template <class Sink>
void emit_component_json(Sink& sink, const Component& c) {
    // Written piece by piece as in the JSON text: text, colour, flags in field order, children.
    sink.put(std::string_view("{\"text\":"));
    emit_json_string(sink, c.text);
    if (c.color) {
        sink.put(std::string_view(",\"color\":"));
        emit_json_string(sink, *c.color);
    }
    if (c.bold) sink.put(std::string_view(",\"bold\":true"));
    if (c.italic) sink.put(std::string_view(",\"italic\":true"));
    if (c.underlined) sink.put(std::string_view(",\"underlined\":true"));
    if (c.strikethrough) sink.put(std::string_view(",\"strikethrough\":true"));
    if (c.obfuscated) sink.put(std::string_view(",\"obfuscated\":true"));
    if (!c.extra.empty()) {
        sink.put(std::string_view(",\"extra\":["));
        bool first = true;
        for (const Component& child : c.extra) {
            if (!first) sink.put(',');
            first = false;
            emit_component_json(sink, child);
        }
        sink.put(']');
    }
    sink.put('}');
}

}  // namespace tarn::text::detail

namespace tarn::text::detail {

// The exact byte count of the JSON text form.
inline std::size_t json_size(const Component& c) {
    CountingSink counter;
    emit_component_json(counter, c);
    return counter.count;
}

// Writes the JSON text form, of `size` bytes as `json_size` gave, at `dest`.
inline void write_json_at(char* dest, std::size_t size, const Component& c) {
    PointerSink sink{dest};
    emit_component_json(sink, c);
    assert(sink.p == dest + size);
    (void)size;
}

}  // namespace tarn::text::detail
