#pragma once
// Modified UTF-8, the string form of binary NBT.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_binutils/utf8.hpp"

namespace nbt::detail {

// Whether the text needs converting at all: only U+0000 and 4-byte sequences differ.
inline bool utf8_is_modified_utf8(std::string_view text) noexcept {
    for (unsigned char c : text)
        if (c == 0 || c >= 0xF0) return false;
    return true;
}

// The length of `text` in modified UTF-8, as append_modified_utf8 writes it.
std::size_t modified_utf8_length(std::string_view text) noexcept;

// Appends `text` (UTF-8) in modified UTF-8. Bytes that are not part of a valid 4-byte sequence
// are copied as they are, except 0x00, which becomes C0 80.
void append_modified_utf8(std::vector<std::uint8_t>& out, std::string_view text);

// Decodes modified UTF-8 to UTF-8. Standard 4-byte sequences are accepted too; a lone
// surrogate, an overlong form other than C0 80, or a broken sequence is an error.
bool decode_modified_utf8(std::span<const std::uint8_t> bytes, std::string& out, tarn::Utf8Error& error);

}  // namespace nbt::detail
