// The four exported C functions. Nothing else leaves the shared library.
#include "vellorin/vellorin.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/cancellation_token.hpp"
#include "server/cli.hpp"
#include "server/start_server.hpp"
#include "tarn_binutils/utf8.hpp"

namespace {

bool valid_utf8(std::string_view text) { return !tarn::check_utf8(text).has_value(); }

void run(CancellationTokenHandle* token, int32_t argc, const char* const* argv) {
    if (argv == nullptr) {
        std::fputs("Error: argv is null\n", stderr);
        return;
    }
    std::vector<std::string> args;
    for (int32_t i = 0; i < argc; ++i) {
        const char* entry = argv[i];
        if (entry == nullptr) continue;
        std::string_view text(entry);
        if (!valid_utf8(text)) {
            std::fputs("Error: Argument not valid UTF-8\n", stderr);
            return;
        }
        args.emplace_back(text);
    }
    auto outcome = vellorin::server::parse_cli(args);
    using Kind = vellorin::server::CliOutcome::Kind;
    switch (outcome.kind) {
        case Kind::Help:
        case Kind::Version:
            std::fputs(outcome.text.c_str(), stdout);
            std::fflush(stdout);
            return;
        case Kind::Error:
            std::fputs(outcome.text.c_str(), stderr);
            return;
        case Kind::Run:
            break;
    }
    vellorin::server::run_app(token, outcome.cli);
}

}  // namespace

extern "C" {

CancellationTokenHandle* get_cancellation_token(void) {
    try {
        return new CancellationTokenHandle();
    } catch (...) {
        std::fputs("Error: could not create a cancellation token\n", stderr);
        std::abort();  // the contract says never null
    }
}

void start_app(CancellationTokenHandle* token, int32_t argc, const char* const* argv) {
    if (argc < 0) {
        std::fputs("Error: argc is negative\n", stderr);
        return;
    }
    try {
        run(token, argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
    } catch (...) {
        std::fputs("Error: the server stopped on an unknown failure\n", stderr);
    }
}

void stop_app(CancellationTokenHandle* token) {
    if (token == nullptr) return;
    try {
        token->token->cancel();
    } catch (...) {
    }
}

void cleanup_token(CancellationTokenHandle* token) { delete token; }
}
