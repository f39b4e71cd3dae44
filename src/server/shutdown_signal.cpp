// GCC 12 misreads the frame allocator of Asio's coroutines as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "server/shutdown_signal.hpp"

#include <csignal>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace vellorin::server {

// The timer never expires on its own, so in token mode only a cancel wakes a pending wait.
ShutdownSignal::ShutdownSignal(const asio::any_io_executor& context)
    : wake_(std::make_shared<asio::steady_timer>(context, asio::steady_timer::time_point::max())) {}

tarn::Result<std::unique_ptr<ShutdownSignal>, std::string> ShutdownSignal::install(const asio::any_io_executor& context,
                                                                                   CancellationTokenHandle* token) {
    std::unique_ptr<ShutdownSignal> signal(new ShutdownSignal(context));
    // With a token, shutdown comes from the token alone, and no operating-system signal handlers
    // are installed.
    if (token) {
        signal->token_ = token->token;
        // Runs on the cancelling thread: only hand the wake-up over to the run's thread.
        std::weak_ptr<asio::steady_timer> weak = signal->wake_;
        auto executor = context;
        // The returned id is kept so that the destructor can unsubscribe.
        signal->subscription_ = signal->token_->subscribe([weak, executor] {
            asio::post(executor, [weak] {
                if (auto timer = weak.lock()) timer->cancel();
            });
        });
        return signal;
    }
    // Without a token, SIGINT or SIGTERM ends the wait, and failing to add either handler makes
    // install fail.
    signal->signals_.emplace(context);
    std::error_code ec;
    signal->signals_->add(SIGINT, ec);
    if (ec) return tarn::unexpected(std::string("failed to install SIGINT handler"));
    signal->signals_->add(SIGTERM, ec);
    if (ec) return tarn::unexpected(std::string("failed to install SIGTERM handler"));
    return signal;
}

ShutdownSignal::~ShutdownSignal() {
    // Unsubscribing stops later cancellations from posting wake-ups for this object.
    if (token_ && subscription_ != 0) token_->unsubscribe(subscription_);
    if (signals_) {
        std::error_code ec;
        signals_->clear(ec);  // back to the default dispositions
    }
}

asio::awaitable<void> ShutdownSignal::wait() {
    if (signals_) {
        // Any delivered signal ends the wait; as_tuple hands an error back instead of throwing it,
        // so a cancelled wait also returns.
        co_await signals_->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        co_return;
    }
    while (!token_->is_cancelled()) co_await wake_->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace vellorin::server
