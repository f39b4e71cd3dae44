#pragma once
// A look at the configuration text before the TOML library parses it, for input that the library
// itself does not survive: a key path of thousands of dotted parts (its recursion overflows the
// stack), a table header whose key starts with something else than a key (an assertion inside the
// library), and the characters U+FEDA to U+FEFE where the library checks for white space (its
// white-space table has no entry for them). Such text becomes an ordinary load error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellorin::configuration::detail {

// Most parts a dotted key or table header may have: far beyond any real configuration.
inline constexpr std::size_t kMaxKeyParts = 128;

struct GuardError {
    std::string message;
    std::uint32_t line = 0;    // 1-based
    std::uint32_t column = 0;  // 1-based, in characters
};

// The first such problem in `text` (valid UTF-8), or nothing.
std::optional<GuardError> check_toml_text(std::string_view text);

}  // namespace vellorin::configuration::detail
