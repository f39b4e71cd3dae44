/*
 * Validates and decodes UTF-8 under one rule set: no overlong forms, no surrogates, nothing above
 * U+10FFFF. check_utf8 reports the first fault as its start offset and either the length of the
 * bad prefix or, when the input ends inside a character, no length; decode_utf8 returns 0 for any
 * fault; utf16_length only counts lead bytes.
 */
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
            // The bytes are packed only so that one mask tests all eight high bits; a hit breaks
            // out and the byte-wise path below resumes at the window's first byte.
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
        // The error length counts the lead byte and the continuation bytes that were valid: E2 82
        // 41 gives invalid(2) at E2's offset.
        auto invalid = [&](std::uint8_t len) { return Utf8Error{start, len}; };
        auto incomplete = [&] { return Utf8Error{start, std::nullopt}; };
        if (first >= 0xC2 && first <= 0xDF) {
            if (i + 1 >= n) return incomplete();
            if (!cont(s[i + 1])) return invalid(1);
            i += 2;
        } else if (first >= 0xE0 && first <= 0xEF) {
            if (i + 1 >= n) return incomplete();
            std::uint8_t b1 = s[i + 1];
            // E0 must be followed by A0..BF to exclude overlong forms, ED by 80..9F to exclude
            // surrogates; truncation is reported only after every byte present has passed.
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
            // Continuation bytes as lead, C0 and C1 (overlong ASCII) and F5 and above.
            return invalid(1);
        }
    }
    return std::nullopt;
}

std::size_t decode_utf8(std::string_view text, char32_t& code_point) noexcept {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t first = byte(0);
    if (first < 0x80) {
        code_point = first;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t least;
    // These masks also let C0, C1 and F5..F7 through; the range check below rejects them, e.g. C0
    // 80 decodes to 0, below least 0x80.
    if ((first & 0xE0) == 0xC0) {
        len = 2, cp = first & 0x1F, least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        len = 3, cp = first & 0x0F, least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        len = 4, cp = first & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    // No overlong form, no surrogate, nothing above U+10FFFF.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    code_point = cp;
    return len;
}

// Counts without decoding, so the count is exact only for valid text: "a€😀" is 1+3+4 bytes, giving
// 1+1+2 = 4 units.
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
