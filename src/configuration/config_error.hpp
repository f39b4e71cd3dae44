#pragma once
// The failure of loading the configuration.

#include "configuration/env_placeholders.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vellorin::configuration {

// A place in the configuration text (after placeholder substitution); both 1-based, the column
// counted in characters.
struct SourcePosition {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    friend bool operator==(const SourcePosition&, const SourcePosition&) = default;
};

// How the start-up code reports it: a TomlWrite failure as "Failed to save default configuration
// file: {}", every other kind as "Failed to load configuration: {}", filled with `to_string()`.
struct ConfigError {
    enum class Kind : std::uint8_t {
        TomlRead,     // a TOML syntax error or a value that the reading rules reject
        Io,           // creating the directory, reading the file, not UTF-8, writing the default file
        TomlWrite,    // producing the default file's text
        Placeholder,  // an environment placeholder that could not be replaced
    };

    Kind kind = Kind::Io;
    // TomlRead: the reading message without position; Io: the system's error text;
    // TomlWrite: the writer's message; Placeholder: the placeholder error's text.
    std::string message;
    std::optional<SourcePosition> position;  // TomlRead only

    // The text to log: "TOML parse error at line {}, column {}: {}" for TomlRead, else `message`.
    // Never holds a forwarding secret or token.
    std::string to_string() const;

    friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

}  // namespace vellorin::configuration
