#pragma once
// The shutdown trigger of a run: the host's token when it gave one, otherwise SIGINT and SIGTERM.
// Installed on construction, so a signal or a cancellation that arrives before the wait starts
// is not lost; the signal handlers are removed again (default dispositions restored) when it
// is destroyed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include "core/cancellation_token.hpp"
#include "tarn_binutils/result.hpp"

namespace vellorin::server {

class ShutdownSignal {
public:
    // Fails with "failed to install SIGINT handler" or "failed to install SIGTERM handler".
    static tarn::Result<std::unique_ptr<ShutdownSignal>, std::string> install(const asio::any_io_executor& context,
                                                                              CancellationTokenHandle* token);
    ~ShutdownSignal();
    ShutdownSignal(const ShutdownSignal&) = delete;
    ShutdownSignal& operator=(const ShutdownSignal&) = delete;

    // Completes when the trigger fires (at once when it already has).
    asio::awaitable<void> wait();

private:
    explicit ShutdownSignal(const asio::any_io_executor& context);

    std::shared_ptr<CancellationToken> token_;
    std::uint64_t subscription_ = 0;
    std::shared_ptr<asio::steady_timer> wake_;
    std::optional<asio::signal_set> signals_;
};

}  // namespace vellorin::server
