#pragma once
// Byte vectors for tests that write expected wire bytes out piece by piece.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace tarn::testing {

using Bytes = std::vector<std::uint8_t>;

// The pieces one after another.
inline Bytes concat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The raw bytes of a text (no length).
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A VarInt: seven bits a byte, least significant group first.
inline Bytes var_int(std::uint32_t v) {
    Bytes out;
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

}  // namespace tarn::testing
