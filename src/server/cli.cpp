/*
 * Turns the host's argument vector into a `CliOutcome`. `collect_arguments` copies the entries and
 * checks them. `parse_cli` builds a CLI11 app with help, version, verbose, config, log path, port
 * and skip-banner options. Help, version and parse errors come back as text with their kind
 * instead of as exceptions. Only options that were actually given set the optional fields of
 * `Cli`.
 */
#include "server/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <sstream>

#include "core/version.hpp"
#include "tarn_binutils/utf8.hpp"

namespace vellorin::server {

tarn::Result<std::vector<std::string>, std::string> collect_arguments(std::int32_t argc, const char* const* argv) {
    // A null `argv` fails before any entry is read; null entries are skipped, so the list may be
    // shorter than `argc`.
    if (argv == nullptr) return tarn::unexpected(std::string("Error: argv is null"));
    std::vector<std::string> args;
    for (std::int32_t i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        std::string_view entry(argv[i]);
        // A truthy result from `check_utf8` fails the whole call, and no partial list is returned.
        if (tarn::check_utf8(entry)) return tarn::unexpected(std::string("Error: Argument not valid UTF-8"));
        args.emplace_back(entry);
    }
    return args;
}

CliOutcome parse_cli(const std::vector<std::string>& args) {
    CliOutcome outcome;
    Cli& cli = outcome.cli;

    CLI::App app{"A lightweight server for the Minecraft: Java Edition protocol", "vellorin"};
    // The usage shows only the file-name part of the program path, so "/opt/bin/vellorin" appears
    // as "vellorin".
    if (!args.empty()) app.name(std::filesystem::path(args.front()).filename().string());
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", std::string("vellorin ") + kVersionText, "Print version");
    // An error names what was wrong, then shows the usage line and where to find the help.
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        // Trailing newlines are stripped so that exactly one blank line separates the usage from
        // the hint.
        std::string usage = CLI::Formatter().make_usage(failed, failed->get_name());
        while (!usage.empty() && usage.back() == '\n') usage.pop_back();
        return std::string(e.what()) + "\n\n" + usage + "\n\nRun with --help for more information.\n";
    });

    int verbose = 0;
    // Seeded with the `Cli` default, so that the help shows it and leaving out `-c` keeps
    // "server.toml".
    std::string config_path = cli.config_path.string();
    std::string log_path;
    std::uint16_t port = 0;
    bool skip_banner = false;

    app.add_flag("-v,--verbose", verbose, "Enable verbose logging (-v for debug, -vv for trace)");
    app.add_option("-c,--config", config_path, "Configuration file path")
        ->type_name("<CONFIG_PATH>")
        ->capture_default_str();
    auto* log_opt = app.add_option("-l,--log-path", log_path, "Path to the log files")->type_name("<LOG_PATH>");
    auto* port_opt = app.add_option("-p,--port", port, "Port to listen on")
                         ->type_name("<PORT>")
                         ->check(CLI::Range(0, 65535));
    auto* banner_opt = app.add_flag("--skip-banner", skip_banner, "Whether to skip the banner or not");
    // Every option but `--verbose` fails when it is repeated, so "-p 1 -p 2" is an error;
    // `--verbose` counts, and "-vv" gives 2.
    for (auto* opt : app.get_options()) {
        if (opt->get_name() != "--verbose") opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    }

    // The parser takes the arguments last first, without the program name.
    std::vector<std::string> rest;
    // The range from `rbegin` to `rend() - 1` drops the front entry, so {"vellorin", "-p",
    // "25565"} becomes {"25565", "-p"}. With one entry or none, `rest` stays empty.
    if (args.size() > 1) rest.assign(args.rbegin(), args.rend() - 1);

    try {
        app.parse(rest);
    } catch (const CLI::CallForHelp&) {
        outcome.kind = CliOutcome::Kind::Help;
        outcome.text = app.help();
        return outcome;
    } catch (const CLI::CallForVersion& e) {
        outcome.kind = CliOutcome::Kind::Version;
        outcome.text = std::string(e.what()) + "\n";
        return outcome;
    } catch (const CLI::ParseError& e) {
        outcome.kind = CliOutcome::Kind::Error;
        std::ostringstream out, err;
        // `exit` writes the failure message built above to `err`; the text holds `err` first, then
        // anything written to `out`.
        app.exit(e, out, err);
        outcome.text = err.str() + out.str();
        return outcome;
    }

    // Clamped so that the narrowing cannot wrap: 300 repeats of "-v" give 255, not 44.
    cli.verbose = static_cast<std::uint8_t>(std::clamp(verbose, 0, 255));
    cli.config_path = config_path;
    if (log_opt->count() > 0) cli.log_path = std::filesystem::path(log_path);
    if (port_opt->count() > 0) cli.port = port;
    // Takes both the count and the value, so "--skip-banner=false" leaves the banner on.
    cli.skip_banner = banner_opt->count() > 0 && skip_banner;
    return outcome;
}

}  // namespace vellorin::server
