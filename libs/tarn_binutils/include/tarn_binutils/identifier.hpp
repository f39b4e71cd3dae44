#pragma once
// A namespaced name such as minecraft:plains.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tarn {

struct Identifier {
    std::string namespace_;  // `namespace` is a C++ keyword
    std::string path;

    // Namespace, colon, path.
    std::string to_string() const {
        std::string s;
        s.reserve(namespace_.size() + 1 + path.size());
        s += namespace_;
        s += ':';
        s += path;
        return s;
    }
    std::size_t text_size() const noexcept { return namespace_.size() + 1 + path.size(); }

    friend bool operator==(const Identifier&, const Identifier&) = default;
};

// The identifier with namespace "minecraft" and the given path.
inline Identifier minecraft_identifier(std::string_view path) {
    return Identifier{"minecraft", std::string(path)};
}

}  // namespace tarn

template <>
struct fmt::formatter<tarn::Identifier> : fmt::formatter<std::string_view> {
    auto format(const tarn::Identifier& id, fmt::format_context& ctx) const {
        auto out = ctx.out();
        out = fmt::format_to(out, "{}:{}", id.namespace_, id.path);
        return out;
    }
};
