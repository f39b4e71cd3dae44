// The runtime's deadline queue over real loopback sockets: a waiting connection is woken at its
// deadline, in deadline order, and only while it waits for input.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "server/deadline_queue.hpp"

using namespace vellorin::server;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Connected socket pairs on one runtime; the server ends are the ones that wait.
struct Pairs {
    asio::io_context context{1};
    tcp::acceptor acceptor{context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::vector<std::unique_ptr<tcp::socket>> clients, servers;

    tcp::socket& add() {
        clients.push_back(std::make_unique<tcp::socket>(context));
        clients.back()->connect(acceptor.local_endpoint());
        servers.push_back(std::make_unique<tcp::socket>(acceptor.accept()));
        return *servers.back();
    }
};

// One socket's wait for input: when it ended and how.
struct Wait {
    std::optional<Clock::time_point> ended;
    std::error_code ec;
    int order = -1;
};

// Runs the runtime until `done()` or for at most 10 s: however late this thread runs, every
// deadline that should wake a wait has passed by then.
template <class Done>
void run_until(asio::io_context& context, Done done) {
    for (const auto end = Clock::now() + 10s; !done() && Clock::now() < end;) context.run_one_for(10ms);
}

void wait_on(tcp::socket& socket, Wait& wait, int& ended_so_far) {
    socket.async_wait(tcp::socket::wait_read, [&wait, &ended_so_far](const std::error_code& ec) {
        wait.ended = Clock::now();
        wait.ec = ec;
        wait.order = ended_so_far++;
    });
}

}  // namespace

TEST(DeadlineQueue, WakesWaitingConnectionsAtTheirDeadlinesInOrder) {
    Pairs pairs;
    const auto start = Clock::now();
    const std::vector<std::chrono::milliseconds> after{120ms, 40ms, 80ms};
    std::vector<std::unique_ptr<DeadlineWaiter>> waiters;
    std::vector<Wait> waits(after.size());
    int ended = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        auto& socket = pairs.add();
        waiters.push_back(std::make_unique<DeadlineWaiter>(pairs.context.get_executor(), socket));
        waiters.back()->arm(start + after[i]);
        waiters.back()->set_waiting(true);
        wait_on(socket, waits[i], ended);
    }
    EXPECT_EQ(DeadlineQueue::of(pairs.context.get_executor()).size(), 3u);
    // Once the last deadline has come the queue's timer stops: the runtime runs out of work.
    pairs.context.run_for(10s);
    EXPECT_TRUE(pairs.context.stopped());

    for (std::size_t i = 0; i < after.size(); ++i) {
        ASSERT_TRUE(waits[i].ended) << i;
        EXPECT_EQ(waits[i].ec, asio::error::operation_aborted) << i;
        EXPECT_GE(*waits[i].ended - start, after[i]) << i;
        EXPECT_FALSE(waiters[i]->armed()) << i;
    }
    EXPECT_EQ(waits[1].order, 0);
    EXPECT_EQ(waits[2].order, 1);
    EXPECT_EQ(waits[0].order, 2);
    EXPECT_EQ(DeadlineQueue::of(pairs.context.get_executor()).size(), 0u);
}

TEST(DeadlineQueue, RearmingDroppingAndBusyConnections) {
    Pairs pairs;
    const auto start = Clock::now();
    int ended = 0;

    // Moved to a sooner deadline: woken at the sooner one.
    auto& sooner_socket = pairs.add();
    DeadlineWaiter sooner(pairs.context.get_executor(), sooner_socket);
    sooner.arm(start + 10s);
    sooner.arm(start + 30ms);
    sooner.set_waiting(true);
    Wait sooner_wait;
    wait_on(sooner_socket, sooner_wait, ended);

    // Not waiting for input when its deadline comes (busy elsewhere): its wait stays.
    auto& busy_socket = pairs.add();
    DeadlineWaiter busy(pairs.context.get_executor(), busy_socket);
    busy.arm(start + 20ms);
    Wait busy_wait;
    wait_on(busy_socket, busy_wait, ended);

    // Dropped before its deadline, and disarmed: neither is woken, the others still are.
    auto& dropped_socket = pairs.add();
    Wait dropped_wait, disarmed_wait;
    {
        DeadlineWaiter dropped(pairs.context.get_executor(), dropped_socket);
        dropped.arm(start + 10ms);
        dropped.set_waiting(true);
        wait_on(dropped_socket, dropped_wait, ended);
    }
    auto& disarmed_socket = pairs.add();
    DeadlineWaiter disarmed(pairs.context.get_executor(), disarmed_socket);
    disarmed.arm(start + 15ms);
    disarmed.set_waiting(true);
    disarmed.disarm();
    wait_on(disarmed_socket, disarmed_wait, ended);

    // Up to the sooner wake-up, which comes after every other deadline here, and a while longer.
    run_until(pairs.context, [&] { return sooner_wait.ended.has_value(); });
    pairs.context.run_for(100ms);
    ASSERT_TRUE(sooner_wait.ended);
    EXPECT_EQ(sooner_wait.ec, asio::error::operation_aborted);
    EXPECT_LT(*sooner_wait.ended - start, 5s);
    EXPECT_FALSE(busy_wait.ended);
    EXPECT_FALSE(dropped_wait.ended);
    EXPECT_FALSE(disarmed_wait.ended);
    EXPECT_EQ(DeadlineQueue::of(pairs.context.get_executor()).size(), 0u);
}

TEST(DeadlineQueue, ManyWaitersLeaveInAnyOrder) {
    // Heap order survives removals from the middle: every remaining waiter is still woken in
    // deadline order.
    Pairs pairs;
    const auto start = Clock::now();
    constexpr int kCount = 40;
    std::vector<std::unique_ptr<DeadlineWaiter>> waiters;
    std::vector<Wait> waits(kCount);
    int ended = 0;
    for (int i = 0; i < kCount; ++i) {
        auto& socket = pairs.add();
        waiters.push_back(std::make_unique<DeadlineWaiter>(pairs.context.get_executor(), socket));
        // Deadlines 20 ms to 410 ms, given in a scrambled order.
        waiters.back()->arm(start + 20ms + 10ms * ((i * 17) % kCount));
        waiters.back()->set_waiting(true);
        wait_on(socket, waits[i], ended);
    }
    for (int i = 0; i < kCount; i += 3) waiters[i].reset();
    run_until(pairs.context, [&] { return ended == kCount - (kCount + 2) / 3; });

    std::vector<std::pair<int, int>> by_deadline;  // (deadline step, order of waking)
    for (int i = 0; i < kCount; ++i) {
        if (i % 3 == 0) continue;
        ASSERT_TRUE(waits[i].ended) << i;
        by_deadline.emplace_back((i * 17) % kCount, waits[i].order);
    }
    std::sort(by_deadline.begin(), by_deadline.end());
    for (std::size_t k = 1; k < by_deadline.size(); ++k) EXPECT_LT(by_deadline[k - 1].second, by_deadline[k].second);
    EXPECT_EQ(DeadlineQueue::of(pairs.context.get_executor()).size(), 0u);
}

TEST(DeadlineQueue, TasksDroppedWithTheRuntimeLeaveTheQueue) {
    // Destroying the runtime drops the tasks still waiting, after the queue has shut down: their
    // waiters leave the queue then, which must still be sound (the sanitizer build checks).
    auto pairs = std::make_unique<Pairs>();
    for (int i = 0; i < 3; ++i) {
        auto& socket = pairs->add();
        asio::co_spawn(
            pairs->context,
            [&socket, i]() -> asio::awaitable<void> {
                DeadlineWaiter waiter(co_await asio::this_coro::executor, socket);
                waiter.arm(Clock::now() + std::chrono::hours(1 + i));
                waiter.set_waiting(true);
                co_await socket.async_wait(tcp::socket::wait_read, asio::use_awaitable);
            },
            asio::detached);
    }
    pairs->context.poll();
    EXPECT_EQ(DeadlineQueue::of(pairs->context.get_executor()).size(), 3u);
    pairs.reset();
}
