#pragma once
// Helpers for writing packet bodies out in tests.

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace minecraft_packets::testing {

using Bytes = std::vector<std::uint8_t>;

// Concatenates pieces: each piece is a list of bytes.
inline Bytes cat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The raw bytes of a text (no length).
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A length-prefixed string whose length fits one VarInt byte.
inline Bytes str(std::string_view s) {
    Bytes out;
    out.reserve(1 + s.size());
    out.push_back(static_cast<std::uint8_t>(s.size()));
    for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

inline Bytes be64(std::uint64_t v) {
    Bytes out;
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}
inline Bytes f64(double v) { return be64(std::bit_cast<std::uint64_t>(v)); }
inline Bytes f32(float v) {
    auto u = std::bit_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u)};
}

}  // namespace minecraft_packets::testing
