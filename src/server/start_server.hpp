#pragma once
// The run: logging, configuration, server state, banner, listener and accept loop, shutdown.

#include <asio/awaitable.hpp>

#include "core/cancellation_token.hpp"
#include "server/cli.hpp"

namespace vellorin::server {

// The whole run on the calling thread: builds a single-threaded runtime, runs `run_server` to
// completion, then drops every connection still open and returns.
void run_app(CancellationTokenHandle* token, const Cli& cli);

asio::awaitable<void> run_server(CancellationTokenHandle* token, const Cli& cli);

}  // namespace vellorin::server
