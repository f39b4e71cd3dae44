#pragma once
// The command line given to start_app.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarn_binutils/result.hpp"

namespace vellorin::server {

struct Cli {
    std::uint8_t verbose = 0;
    std::filesystem::path config_path = "server.toml";
    std::optional<std::filesystem::path> log_path;
    std::optional<std::uint16_t> port;
    bool skip_banner = false;
};

// What parsing the command line gave: a Cli to run with, or a text to print instead
// (help and version to standard output, an error with its usage hint to standard error).
struct CliOutcome {
    enum class Kind { Run, Help, Version, Error };
    Kind kind = Kind::Run;
    Cli cli;
    std::string text;
};

// Copies the host's argument vector: null entries are skipped; every other entry must be valid
// UTF-8 as a whole. Fails with the line to print ("Error: argv is null", "Error: Argument not
// valid UTF-8").
tarn::Result<std::vector<std::string>, std::string> collect_arguments(std::int32_t argc, const char* const* argv);

// `args` holds the program name first (when there is one), then the options.
CliOutcome parse_cli(const std::vector<std::string>& args);

}  // namespace vellorin::server
