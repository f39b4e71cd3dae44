// The four exported C functions. Nothing else leaves the shared library.
#include "vellorin/vellorin.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/cancellation_token.hpp"
#include "server/cli.hpp"
#include "server/start_server.hpp"

namespace {

// Only `Kind::Run` reaches `run_app`; help and version text go to standard output and are flushed
// before returning, errors to standard error.
void run(CancellationTokenHandle* token, int32_t argc, const char* const* argv) {
    auto args = vellorin::server::collect_arguments(argc, argv);
    if (!args) {
        std::fprintf(stderr, "%s\n", args.error().c_str());
        return;
    }
    auto outcome = vellorin::server::parse_cli(*args);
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
        // Aborts rather than returning null, since callers rely on a handle.
        std::abort();  // the contract says never null
    }
}

void start_app(CancellationTokenHandle* token, int32_t argc, const char* const* argv) {
    // Returns without running, and without touching `argv`.
    if (argc < 0) {
        std::fputs("Error: argc is negative\n", stderr);
        return;
    }
    // No exception may leave this C function: any that escapes is printed, and `start_app` returns
    // normally.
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
        // A failure is swallowed for the same reason, so that nothing propagates across the C
        // boundary.
        token->token->cancel();
    } catch (...) {
    }
}

// Deleting a null pointer does nothing, which is what makes the header's null rule hold.
void cleanup_token(CancellationTokenHandle* token) { delete token; }
}
