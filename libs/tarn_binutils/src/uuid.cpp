/*
 * Converts 16-byte UUIDs to and from text, and builds name-based (version 3) and random (version
 * 4) ones. Both parsers fill the bytes two hex digits at a time, high nibble first. parse only
 * says whether 32- or 36-character text is valid. parse_text also takes braced and urn:uuid: forms
 * and reports the index, in the whole text, of the first bad character. The formatters write
 * lowercase digits into fixed arrays with no terminator, which to_string and to_compact_string
 * wrap with explicit lengths.
 */
#include "tarn_binutils/uuid.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <random>

namespace tarn {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Maps one hex digit of either case to 0 to 15, and anything else to -1, which both parsers treat
// as a rejection.
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) noexcept {
    const bool hyphenated = text.size() == 36;
    if (!hyphenated && text.size() != 32) return std::nullopt;
    // The hyphens are checked here, so the loop below only has to skip those four positions and
    // reads 32 digits in either form.
    if (hyphenated && (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')) return std::nullopt;
    Uuid u;
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) continue;
        int v = hex_value(text[i]);
        if (v < 0) return std::nullopt;
        // digit / 2 picks the byte, and an even digit goes to its high nibble: "a1" ORs in 0xA0
        // and then 0x01, so bytes[0] ends as 0xA1.
        u.bytes[digit / 2] = static_cast<std::uint8_t>(u.bytes[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
        ++digit;
    }
    return u;
}

namespace {

// The character at `index` of a UUID text, quoted, or its byte value when it is not printable.
std::string quoted_char(char c) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02x}", b);
}

bool equals_ignoring_case(std::string_view a, std::string_view lower) noexcept {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

Result<Uuid, std::string> Uuid::parse_text(std::string_view text) {
    constexpr std::string_view kUrnPrefix = "urn:uuid:";
    std::size_t offset = 0;  // index of the first digit in `text`
    bool hyphenated = true;
    // The length alone picks the form: 32 bare digits, 36 hyphenated, 38 in braces, or 45 with the
    // 9-character prefix before 36 hyphenated characters.
    switch (text.size()) {
        case 32: hyphenated = false; break;
        case 36: break;
        case 38:
            if (text.front() != '{')
                return unexpected(fmt::format("invalid character: expected '{{' at index 0, found {}", quoted_char(text.front())));
            if (text.back() != '}')
                return unexpected(fmt::format("invalid character: expected '}}' at index 37, found {}", quoted_char(text.back())));
            offset = 1;
            break;
        case 45:
            // The prefix is compared without regard to case, so "URN:UUID:" is taken too; the
            // digits accept either case through hex_value.
            if (!equals_ignoring_case(text.substr(0, kUrnPrefix.size()), kUrnPrefix))
                return unexpected(std::string("invalid prefix: expected \"urn:uuid:\""));
            offset = kUrnPrefix.size();
            break;
        default:
            return unexpected(fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size()));
    }
    // For braces the body is text[1..37), and the closing brace was checked on its own. Messages
    // add offset back, so a bad fourth digit inside braces is reported at index 4.
    const std::string_view body = text.substr(offset, hyphenated ? 36 : 32);
    Uuid u;
    std::size_t digit = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (c != '-')
                return unexpected(
                    fmt::format("invalid character: expected '-' at index {}, found {}", offset + i, quoted_char(c)));
            continue;
        }
        int v = hex_value(c);
        if (v < 0)
            return unexpected(fmt::format("invalid character: expected a hexadecimal digit at index {}, found {}",
                                          offset + i, quoted_char(c)));
        u.bytes[digit / 2] = static_cast<std::uint8_t>(u.bytes[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
        ++digit;
    }
    return u;
}

Uuid Uuid::name_based_md5(std::string_view name) noexcept {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    // MD5 yields 16 bytes, and all of them go into the UUID; the name is hashed as given, with no
    // namespace bytes before it.
    EVP_Digest(name.data(), name.size(), md, &md_len, EVP_md5(), nullptr);
    Uuid u;
    for (int i = 0; i < 16; ++i) u.bytes[i] = md[i];
    // Keeps the low nibble of byte 6 and sets its high nibble to 3. Byte 8 keeps its low six bits
    // and gets the bits 10 in its top two.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x30);  // version 3
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return u;
}

Uuid Uuid::offline_player(std::string_view name) {
    std::string key;
    // 14 is the length of the "OfflinePlayer:" prefix, so the key is built with a single
    // allocation.
    key.reserve(14 + name.size());
    key += "OfflinePlayer:";
    key += name;
    return name_based_md5(key);
}

Uuid Uuid::random_v4() noexcept {
    Uuid u;
    // RAND_bytes returns 1 on success. On any other result all 16 bytes are refilled from
    // random_device, keeping the low 8 bits of each draw.
    if (RAND_bytes(u.bytes.data(), 16) != 1) {
        // The secure source failed: fall back to the system's random device.
        std::random_device rd;
        for (auto& b : u.bytes) b = static_cast<std::uint8_t>(rd());
    }
    // Version 4 goes in the high nibble of byte 6 and the variant bits in byte 8, whichever source
    // filled the bytes.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

void Uuid::format_compact(char (&dst)[32]) const noexcept {
    for (int i = 0; i < 16; ++i) {
        // No terminator is written; callers use the exact length, as to_compact_string does.
        dst[2 * i] = kHex[bytes[i] >> 4];
        dst[2 * i + 1] = kHex[bytes[i] & 0x0F];
    }
}

void Uuid::format_hyphenated(char (&dst)[36]) const noexcept {
    std::size_t o = 0;
    for (int i = 0; i < 16; ++i) {
        // A hyphen before bytes 4, 6, 8 and 10 lands at text positions 8, 13, 18 and 23, the ones
        // both parsers expect.
        if (i == 4 || i == 6 || i == 8 || i == 10) dst[o++] = '-';
        dst[o++] = kHex[bytes[i] >> 4];
        dst[o++] = kHex[bytes[i] & 0x0F];
    }
}

std::string Uuid::to_string() const {
    char buf[36];
    format_hyphenated(buf);
    return std::string(buf, 36);
}

std::string Uuid::to_compact_string() const {
    char buf[32];
    format_compact(buf);
    return std::string(buf, 32);
}

}  // namespace tarn
