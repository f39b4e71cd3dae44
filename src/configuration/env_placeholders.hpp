#pragma once
// Environment placeholders of the configuration text: ${NAME} is replaced by the value of the
// environment variable NAME before the text is parsed; \${NAME} stands for ${NAME} itself.

#include <tarn_binutils/result.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellorin::configuration {

struct EnvPlaceholderError {
    enum class Cause : std::uint8_t { NotFound, NotUnicode };
    Cause cause = Cause::NotFound;
    std::string name;  // the variable looked up

    // "Missing environment variable: environment variable not found", or for a value that is
    // not UTF-8 "Missing environment variable: environment variable was not valid unicode: "
    // followed by a note that names the variable. The value itself is never shown: it may be
    // a secret.
    std::string to_string() const;
    friend bool operator==(const EnvPlaceholderError&, const EnvPlaceholderError&) = default;
};

// Looks a variable up: nothing when it is unset, else its raw bytes.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Replaces every placeholder in one pass, reading the process environment.
tarn::Result<std::string, EnvPlaceholderError> substitute_env_placeholders(std::string_view text);

// The same with another source of variables.
tarn::Result<std::string, EnvPlaceholderError> substitute_env_placeholders(std::string_view text,
                                                                           const EnvLookup& lookup);

}  // namespace vellorin::configuration
