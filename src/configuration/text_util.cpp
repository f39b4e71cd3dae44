/*
 * Checks and formats text for the configuration reader's messages. is_valid_utf8 and is_blank
 * decode through tarn's UTF-8 helpers, and display_float formats a number with std::to_chars.
 */
#include "configuration/text_util.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "tarn_binutils/utf8.hpp"

namespace vellorin::configuration::detail {

namespace {

// The Unicode White_Space set: the C0 controls from tab to carriage return, space, NEL, no-break
// space and the separators and wide spaces above them.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

// True only when tarn::check_utf8 reports nothing for the bytes.
bool is_valid_utf8(std::string_view bytes) noexcept { return !tarn::check_utf8(bytes); }

bool is_blank(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = tarn::decode_utf8(text.substr(i), cp);
        // A sequence that does not decode (length 0) counts as non-blank, so the loop cannot
        // stall; empty text never enters the loop and is blank.
        if (n == 0 || !is_white_space(cp)) return false;
        i += n;
    }
    return true;
}

std::string display_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // Shortest round-trip digits in exponent form, then spelled out without the exponent.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    // The exponent text keeps its sign, so "+03" gives 3 and "-03" gives -3.
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);

    // value = 0.digits * 10^(exponent + 1)
    const int point = exponent + 1;
    // 0.0012 gives "1.2e-03", digits "12" and point -2, so "0." then two zeros then "12".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        // 1234.5 gives digits "12345" and point 4, split as "1234.5".
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace vellorin::configuration::detail
