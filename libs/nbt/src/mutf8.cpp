/*
 * Converts text between UTF-8 and modified UTF-8. modified_utf8_length and append_modified_utf8
 * share one rule: a zero byte becomes C0 80, each valid 4-byte sequence becomes two 3-byte
 * surrogates, and every other byte is copied. Because of this, the length always equals the bytes
 * appended. decode_modified_utf8 reverses the rule, checking each sequence and joining a surrogate
 * pair back into 4 bytes.
 */
#include "mutf8.hpp"

namespace nbt::detail {

namespace {

bool cont(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The code point of a valid 4-byte UTF-8 sequence at `s`, or 0 when it is not one.
std::uint32_t four_byte_code_point(const unsigned char* s, std::size_t left) {
    if (left < 4) return 0;
    unsigned char b0 = s[0], b1 = s[1];
    if (b0 < 0xF0 || b0 > 0xF4) return 0;
    if (b0 == 0xF0 && (b1 < 0x90 || b1 > 0xBF)) return 0;
    if (b0 == 0xF4 && (b1 < 0x80 || b1 > 0x8F)) return 0;
    if (!cont(b1) || !cont(s[2]) || !cont(s[3])) return 0;
    return (static_cast<std::uint32_t>(b0 & 0x07) << 18) | (static_cast<std::uint32_t>(b1 & 0x3F) << 12) |
           (static_cast<std::uint32_t>(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
}

// unit is a surrogate in D800–DFFF, so the lead byte is always ED: 0xD83D gives ED A0 BD.
void put_surrogate(std::vector<std::uint8_t>& out, std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (unit >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (unit & 0x3F)));
}

}  // namespace

// This must take the same branches as append_modified_utf8, or sizes counted here would differ
// from the bytes appended.
std::size_t modified_utf8_length(std::string_view text) noexcept {
    auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t len = 0;
    for (std::size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c == 0) {
            len += 2;
            ++i;
        } else if (c >= 0xF0 && four_byte_code_point(s + i, n - i) != 0) {
            len += 6;
            i += 4;
        } else {
            len += 1;
            ++i;
        }
    }
    return len;
}

void append_modified_utf8(std::vector<std::uint8_t>& out, std::string_view text) {
    auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c == 0) {
            out.push_back(0xC0);
            out.push_back(0x80);
            ++i;
        } else if (std::uint32_t cp = c >= 0xF0 ? four_byte_code_point(s + i, n - i) : 0) {
            std::uint32_t v = cp - 0x10000;
            put_surrogate(out, 0xD800 | (v >> 10));
            put_surrogate(out, 0xDC00 | (v & 0x3FF));
            i += 4;
        } else {
            out.push_back(c);
            ++i;
        }
    }
}

// out is cleared first. On failure, error holds the offset where the bad sequence starts and its
// length, or nullopt when the input ends inside it.
bool decode_modified_utf8(std::span<const std::uint8_t> s, std::string& out, tarn::Utf8Error& error) {
    const std::size_t n = s.size();
    out.clear();
    out.reserve(n);
    auto fail = [&](std::size_t at, std::optional<std::uint8_t> len) {
        error = tarn::Utf8Error{at, len};
        return false;
    };
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t first = s[i];
        if (first < 0x80) {
            out.push_back(static_cast<char>(first));
            ++i;
        } else if (first == 0xC0) {
            if (i + 1 >= n) return fail(i, std::nullopt);
            if (s[i + 1] != 0x80) return fail(i, 1);
            out.push_back('\0');
            i += 2;
        } else if (first >= 0xC2 && first <= 0xDF) {
            if (i + 1 >= n) return fail(i, std::nullopt);
            if (!cont(s[i + 1])) return fail(i, 1);
            out.append(reinterpret_cast<const char*>(&s[i]), 2);
            i += 2;
        } else if (first >= 0xE0 && first <= 0xEF) {
            if (i + 1 >= n) return fail(i, std::nullopt);
            const std::uint8_t b1 = s[i + 1];
            // After E0 only A0–BF is allowed, which rejects overlong 3-byte forms.
            if (first == 0xE0 ? (b1 < 0xA0 || b1 > 0xBF) : !cont(b1)) return fail(i, 1);
            if (i + 2 >= n) return fail(i, std::nullopt);
            if (!cont(s[i + 2])) return fail(i, 2);
            // ED followed by A0–BF is a surrogate. A low one first (B0–BF) fails with length 3. So
            // does a high one not followed by ED, a byte in B0–BF and a continuation byte.
            if (first == 0xED && b1 >= 0xA0) {
                // A surrogate: only a high one followed by a low one makes a character.
                if (b1 >= 0xB0) return fail(i, 3);
                if (i + 5 >= n || s[i + 3] != 0xED || s[i + 4] < 0xB0 || s[i + 4] > 0xBF || !cont(s[i + 5]))
                    return fail(i, 3);
                // This reverses append_modified_utf8: ED A0 BD ED B8 80 gives 0x1F600, written as
                // F0 9F 98 80.
                std::uint32_t high = 0xD800 | ((b1 & 0x0F) << 6) | (s[i + 2] & 0x3F);
                std::uint32_t low = 0xDC00 | ((s[i + 4] & 0x0F) << 6) | (s[i + 5] & 0x3F);
                std::uint32_t cp = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
                out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
                out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                i += 6;
            } else {
                out.append(reinterpret_cast<const char*>(&s[i]), 3);
                i += 3;
            }
        } else if (first >= 0xF0 && first <= 0xF4) {
            // Plain UTF-8 writers use 4-byte sequences; accept them as they are.
            auto rest = s.subspan(i, std::min<std::size_t>(4, n - i));
            if (auto e = tarn::check_utf8(rest)) return fail(i + e->valid_up_to, e->error_len);
            out.append(reinterpret_cast<const char*>(&s[i]), 4);
            i += 4;
        } else {
            // Lone continuation bytes 80–BF, C1 and F5–FF start no sequence.
            return fail(i, 1);
        }
    }
    return true;
}

}  // namespace nbt::detail
