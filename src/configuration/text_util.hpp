#pragma once
// Small text helpers of the configuration reader.

#include <string>
#include <string_view>

namespace vellorin::configuration::detail {

// True when `bytes` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// True when the (valid UTF-8) text is empty or made only of Unicode White_Space characters.
bool is_blank(std::string_view text) noexcept;

// A number as the reading messages show it: the shortest digits that read back to the value,
// never in exponent form, with ".0" after a whole value; NaN, inf and -inf by name.
std::string display_float(double value);

}  // namespace vellorin::configuration::detail
