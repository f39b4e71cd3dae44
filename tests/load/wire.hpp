#pragma once
// The few protocol pieces the load clients write and read themselves: VarInts, strings and
// uncompressed frames. The clients are peers of the server, so they share none of its code.

#include <cstdint>
#include <string>
#include <vector>

namespace load {

using Bytes = std::vector<std::uint8_t>;

inline void put_var_int(Bytes& out, std::uint32_t v) {
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        out.push_back(v ? (b | 0x80) : b);
    } while (v);
}

inline void put_string(Bytes& out, const std::string& s) {
    put_var_int(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// `body` as an uncompressed frame, after what `out` holds.
inline void append_frame(Bytes& out, const Bytes& body) {
    put_var_int(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// A VarInt at `p`; false when the bytes end first (or it runs too long).
inline bool get_var_int(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t& v) {
    v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        if (p == end) return false;
        const std::uint8_t b = *p++;
        v |= std::uint32_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

}  // namespace load
