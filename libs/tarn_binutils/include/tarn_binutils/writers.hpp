#pragma once
// Field writers: each appends to the caller's packet buffer and never looks at what is already
// in it. Writers that cannot fail return nothing; the others return a WriteError and write
// nothing for their field when they fail.

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tarn_binutils/error.hpp"
#include "tarn_binutils/identifier.hpp"
#include "tarn_binutils/result.hpp"
#include "tarn_binutils/uuid.hpp"

namespace tarn {

using Buffer = std::vector<std::uint8_t>;
using WriteResult = Result<void, WriteError>;

// The largest length a VarInt length prefix may carry.
inline constexpr std::size_t kMaxLength = 0x7FFFFFFF;

namespace detail {
template <class U>
inline void put_be(Buffer& out, U v) {
    std::uint8_t b[sizeof(U)];
    for (std::size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * (sizeof(U) - 1 - i)));
    out.insert(out.end(), b, b + sizeof(U));
}
}  // namespace detail

inline void write_u8(Buffer& out, std::uint8_t v) { out.push_back(v); }
inline void write_i8(Buffer& out, std::int8_t v) { out.push_back(static_cast<std::uint8_t>(v)); }
inline void write_bool(Buffer& out, bool v) { out.push_back(v ? 1 : 0); }
inline void write_u16(Buffer& out, std::uint16_t v) { detail::put_be(out, v); }
inline void write_i16(Buffer& out, std::int16_t v) { detail::put_be(out, static_cast<std::uint16_t>(v)); }
inline void write_u32(Buffer& out, std::uint32_t v) { detail::put_be(out, v); }
inline void write_i32(Buffer& out, std::int32_t v) { detail::put_be(out, static_cast<std::uint32_t>(v)); }
inline void write_u64(Buffer& out, std::uint64_t v) { detail::put_be(out, v); }
inline void write_i64(Buffer& out, std::int64_t v) { detail::put_be(out, static_cast<std::uint64_t>(v)); }
inline void write_f32(Buffer& out, float v) { detail::put_be(out, std::bit_cast<std::uint32_t>(v)); }
inline void write_f64(Buffer& out, double v) { detail::put_be(out, std::bit_cast<std::uint64_t>(v)); }
inline void write_bytes(Buffer& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A VarInt held in place: at most five bytes, no allocation.
struct VarIntBytes {
    std::array<std::uint8_t, 5> bytes{};
    std::uint8_t count = 0;

    const std::uint8_t* data() const noexcept { return bytes.data(); }
    std::size_t size() const noexcept { return count; }
    const std::uint8_t* begin() const noexcept { return bytes.data(); }
    const std::uint8_t* end() const noexcept { return bytes.data() + count; }
    std::span<const std::uint8_t> span() const noexcept { return {bytes.data(), count}; }
    operator std::span<const std::uint8_t>() const noexcept { return span(); }
};

// The VarInt of a 32-bit value (a negative value as its unsigned pattern, in five bytes).
constexpr VarIntBytes var_int_bytes(std::int32_t value) noexcept {
    VarIntBytes r;
    auto v = static_cast<std::uint32_t>(value);
    while (v >= 0x80) {
        r.bytes[r.count++] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    r.bytes[r.count++] = static_cast<std::uint8_t>(v);
    return r;
}

// The number of bytes the VarInt of `value` takes (1 to 5).
constexpr std::size_t var_int_size(std::int32_t value) noexcept {
    auto v = static_cast<std::uint32_t>(value);
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

inline void write_var_int(Buffer& out, std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// The same 7-bit groups over an unsigned 64-bit value, at most 10 bytes.
inline void write_var_long(Buffer& out, std::int64_t value) {
    auto v = static_cast<std::uint64_t>(value);
    std::uint8_t b[10];
    std::size_t n = 0;
    while (v >= 0x80) {
        b[n++] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    b[n++] = static_cast<std::uint8_t>(v);
    out.insert(out.end(), b, b + n);
}

// A length as a VarInt; 2^31 or more fails with "Length exceeds i32::MAX" and writes nothing.
[[nodiscard]] inline WriteResult write_length(Buffer& out, std::size_t length) {
    if (length > kMaxLength) return unexpected(WriteError::length_too_large());
    write_var_int(out, static_cast<std::int32_t>(length));
    return {};
}

// The UTF-8 byte count as a length, then the bytes.
[[nodiscard]] inline WriteResult write_display_string(Buffer& out, std::string_view text) {
    if (text.size() > kMaxLength) return unexpected(WriteError::length_too_large());
    write_var_int(out, static_cast<std::int32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return {};
}

// Any value through its display ("{}") text, formatted straight into the buffer.
template <class T>
[[nodiscard]] WriteResult write_display_value(Buffer& out, const T& value) {
    std::size_t n = fmt::formatted_size("{}", value);
    if (n > kMaxLength) return unexpected(WriteError::length_too_large());
    write_var_int(out, static_cast<std::int32_t>(n));
    fmt::format_to(std::back_inserter(out), "{}", value);
    return {};
}

// Namespace, colon and path as a length-prefixed string.
[[nodiscard]] inline WriteResult write_identifier(Buffer& out, const Identifier& id) {
    std::size_t n = id.text_size();
    if (n > kMaxLength) return unexpected(WriteError::length_too_large());
    write_var_int(out, static_cast<std::int32_t>(n));
    out.insert(out.end(), id.namespace_.begin(), id.namespace_.end());
    out.push_back(':');
    out.insert(out.end(), id.path.begin(), id.path.end());
    return {};
}

// The 16 bytes.
inline void write_uuid(Buffer& out, const Uuid& uuid) { out.insert(out.end(), uuid.bytes.begin(), uuid.bytes.end()); }
// The same; the protocol does not change the output.
inline void write_uuid(Buffer& out, const Uuid& uuid, std::int32_t /*protocol*/) { write_uuid(out, uuid); }

// By protocol: the compact text before 1.7.6, the hyphenated text up to 1.15.2, the 16 bytes
// from 1.16 on.
void write_versioned_uuid(Buffer& out, const Uuid& uuid, std::int32_t protocol);

// By protocol: up to 26.2 the word count and every word as a big-endian long; from 26.3 the
// set's little-endian bytes without trailing zero bytes, after their count.
[[nodiscard]] WriteResult write_bit_set(Buffer& out, std::span<const std::uint64_t> words, std::int32_t protocol);

}  // namespace tarn
