/*
 * Tests the cancellation token and the shutdown signal. A token runs each live subscriber once, on
 * the first cancel only. An installed ShutdownSignal finishes its wait when its linked token is
 * cancelled, whether from another thread or before the wait starts, or when SIGTERM or SIGINT
 * arrives, and destroying it puts the default handlers back. wait_completes runs the wait for a
 * bounded time, and handler_of reads a signal's current disposition without changing it.
 */
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "server/shutdown_signal.hpp"

using vellorin::server::ShutdownSignal;

namespace {

// Runs the wait on a fresh runtime; true when it completed before `limit`.
bool wait_completes(ShutdownSignal& signal, asio::io_context& context, std::chrono::milliseconds limit) {
    // done is set by the completion handler whether or not the wait ended with an exception.
    bool done = false;
    asio::co_spawn(context, signal.wait(), [&](std::exception_ptr) { done = true; });
    // run_for returns once the limit passes even if the wait never finishes, so a stuck wait makes
    // the test fail instead of hang.
    context.run_for(limit);
    return done;
}

void* handler_of(int signal) {
    struct sigaction current {};
    // A null new action makes sigaction only report the current handler, so querying leaves the
    // disposition as it was.
    sigaction(signal, nullptr, &current);
    return reinterpret_cast<void*>(current.sa_handler);
}

}  // namespace

// The +100 callback was removed before the cancel, so it must never run. The second cancel must
// not run subscribers again. Subscribing after the cancel runs the callback at once and returns 0,
// so calls goes from 1 to 2.
TEST(CancellationToken, CancelWakesOnceAndLateSubscribersRunAtOnce) {
    vellorin::CancellationToken token;
    int calls = 0;
    auto id = token.subscribe([&] { ++calls; });
    auto removed = token.subscribe([&] { calls += 100; });
    token.unsubscribe(removed);
    token.cancel();
    token.cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_EQ(token.subscribe([&] { ++calls; }), 0u);
    EXPECT_EQ(calls, 2);
    (void)id;
}

TEST(ShutdownSignal, TokenCancelledFromAnotherThread) {
    asio::io_context context;
    CancellationTokenHandle handle;
    auto signal = ShutdownSignal::install(context.get_executor(), &handle);
    ASSERT_TRUE(signal);
    std::thread canceller([&] {
        // The delay gives the wait time to suspend before the cancel arrives from this other
        // thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        handle.token->cancel();
    });
    EXPECT_TRUE(wait_completes(**signal, context, std::chrono::seconds(5)));
    canceller.join();
}

TEST(ShutdownSignal, TokenCancelledBeforeTheWait) {
    asio::io_context context;
    CancellationTokenHandle handle;
    // The token is cancelled before install, so the wait must still see the earlier cancellation
    // and finish.
    handle.token->cancel();
    auto signal = ShutdownSignal::install(context.get_executor(), &handle);
    ASSERT_TRUE(signal);
    EXPECT_TRUE(wait_completes(**signal, context, std::chrono::seconds(5)));
}

TEST(ShutdownSignal, SignalsWithoutTokenAndDefaultsRestored) {
    for (int which : {SIGTERM, SIGINT}) {
        asio::io_context context;
        auto signal = ShutdownSignal::install(context.get_executor(), nullptr);
        ASSERT_TRUE(signal);
        EXPECT_NE(handler_of(which), reinterpret_cast<void*>(SIG_DFL));
        std::raise(which);  // delivered to the installed handler, remembered until the wait
        EXPECT_TRUE(wait_completes(**signal, context, std::chrono::seconds(5)));
        // Destroying the installed signal is expected to restore SIG_DFL for the signal it caught.
        signal->reset();
        EXPECT_EQ(handler_of(which), reinterpret_cast<void*>(SIG_DFL));
    }
}
