#pragma once
// UTF-8 checks shared by the string readers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarn {

// Where and how a byte sequence stops being UTF-8.
struct Utf8Error {
    std::size_t valid_up_to = 0;         // bytes before the fault are valid
    std::optional<std::uint8_t> error_len;  // length of the invalid sequence; none: cut short at the end

    // "invalid utf-8 sequence of {} bytes from index {}" or
    // "incomplete utf-8 byte sequence from index {}".
    std::string message() const;
    friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// Nothing when `bytes` is valid UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
std::optional<Utf8Error> check_utf8(std::span<const std::uint8_t> bytes) noexcept;
inline std::optional<Utf8Error> check_utf8(std::string_view s) noexcept {
    return check_utf8(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// The length (1 to 4) of the valid UTF-8 character that `text` starts with, its code point in
// `code_point`; 0 when `text` is empty or starts with no valid character.
std::size_t decode_utf8(std::string_view text, char32_t& code_point) noexcept;

// The number of UTF-16 code units of valid UTF-8 text: one per character, two for a character
// beyond U+FFFF.
std::size_t utf16_length(std::string_view text) noexcept;

}  // namespace tarn
