#include "tarn_binutils/utf8.hpp"

#include <fmt/format.h>

namespace tarn {

std::string Utf8Error::message() const {
    if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> check_utf8(std::span<const std::uint8_t> s) noexcept {
    const std::size_t n = s.size();
    std::size_t i = 0;
    auto cont = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
    while (i < n) {
        // Fast path over ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w = 0;
            for (int k = 0; k < 8; ++k) w |= static_cast<std::uint64_t>(s[i + k]) << (8 * k);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        const std::uint8_t first = s[i];
        if (first < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        auto invalid = [&](std::uint8_t len) { return Utf8Error{start, len}; };
        auto incomplete = [&] { return Utf8Error{start, std::nullopt}; };
        if (first >= 0xC2 && first <= 0xDF) {
            if (i + 1 >= n) return incomplete();
            if (!cont(s[i + 1])) return invalid(1);
            i += 2;
        } else if (first >= 0xE0 && first <= 0xEF) {
            if (i + 1 >= n) return incomplete();
            std::uint8_t b1 = s[i + 1];
            bool ok = (first == 0xE0) ? (b1 >= 0xA0 && b1 <= 0xBF)
                    : (first == 0xED) ? (b1 >= 0x80 && b1 <= 0x9F)
                                      : cont(b1);
            if (!ok) return invalid(1);
            if (i + 2 >= n) return incomplete();
            if (!cont(s[i + 2])) return invalid(2);
            i += 3;
        } else if (first >= 0xF0 && first <= 0xF4) {
            if (i + 1 >= n) return incomplete();
            std::uint8_t b1 = s[i + 1];
            bool ok = (first == 0xF0) ? (b1 >= 0x90 && b1 <= 0xBF)
                    : (first == 0xF4) ? (b1 >= 0x80 && b1 <= 0x8F)
                                      : cont(b1);
            if (!ok) return invalid(1);
            if (i + 2 >= n) return incomplete();
            if (!cont(s[i + 2])) return invalid(2);
            if (i + 3 >= n) return incomplete();
            if (!cont(s[i + 3])) return invalid(3);
            i += 4;
        } else {
            return invalid(1);
        }
    }
    return std::nullopt;
}

std::size_t utf16_length(std::string_view text) noexcept {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // every character starts with a byte that is no continuation
        if (byte >= 0xF0) ++units;           // and one of four bytes needs a surrogate pair
    }
    return units;
}

}  // namespace tarn
