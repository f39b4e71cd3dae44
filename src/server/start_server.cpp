// GCC 12 misreads the frame allocator of Asio's coroutines as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "server/start_server.hpp"

#include <cstdio>
#include <cstdlib>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "banner.hpp"
#include "configuration/config.hpp"
#include "server/logging.hpp"
#include "server/network.hpp"
#include "server/server_address.hpp"
#include "server_state/server_state.hpp"
#include "tarn_binutils/log.hpp"

namespace vellorin::server {
namespace {
// Log target for every message from this file; server_state.cpp logs start-up messages under the
// same string.
constexpr const char* kTarget = "vellorin_lib::server::start_server";
}

void run_app(CancellationTokenHandle* token, const Cli& cli) {
    // Concurrency hint 1: the whole run, including every connection task, shares this one thread.
    asio::io_context context(1);
    bool finished = false;
    // Runs once run_server returns or throws; a thrown exception is logged, because nothing else
    // would report it.
    asio::co_spawn(context, run_server(token, cli), [&](std::exception_ptr error) {
        finished = true;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                TARN_ERROR(kTarget, "The server stopped unexpectedly: {}", e.what());
            } catch (...) {
                TARN_ERROR(kTarget, "The server stopped unexpectedly");
            }
        }
        // Connection tasks may still hold work on the context, so run() only returns once it is
        // stopped here.
        context.stop();
    });
    context.run();
    (void)finished;
    // Leaving the scope destroys the runtime: connection tasks still alive are dropped without
    // running again, and their sockets close without a packet.
}

asio::awaitable<void> run_server(CancellationTokenHandle* token, const Cli& cli) {
    auto logging = logging::install_logging(cli.verbose, cli.log_path);
    if (!logging) {
        // Logging could not be installed, so stderr is the only place left to report the failure.
        std::fprintf(stderr, "Failed to set up logging: %s\n", logging.error().c_str());
        co_return;
    }
    // Held for the whole coroutine; per the closing comment, it flushes the log file when
    // released.
    auto guard = std::move(logging).value();

    auto config = configuration::load_configuration(cli.config_path);
    if (!config) {
        const auto& error = config.error();
        if (error.kind == configuration::ConfigError::Kind::TomlWrite)
            TARN_ERROR(kTarget, "Failed to save default configuration file: {}", error.to_string());
        else
            TARN_ERROR(kTarget, "Failed to load configuration: {}", error.to_string());
        co_return;
    }

    auto address = parse_server_address(config->bind, cli.port);

    auto state = server_state::build_server_state(std::move(config).value());
    if (!state) {
        TARN_ERROR(kTarget, "Failed to start Vellorin: {}", state.error().message);
        co_return;
    }

    if (!cli.skip_banner) print_banner();

    // Made const and shared so every connection task reads the same state without copying it.
    auto shared = std::make_shared<const server_state::ServerState>(std::move(state).value());
    co_await listen_and_serve(address, std::move(shared), token);
    // `guard` is released last: it flushes the log file.
}

}  // namespace vellorin::server
