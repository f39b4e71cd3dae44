#pragma once
// One timer for every connection of a runtime.
//
// A connection task waits for input and, at the same time, for its next deadline (keep-alive
// tick, login timeout, stalled frame). Instead of a timer of its own, which an idle connection
// would keep (with its pending wait) for as long as it lives, each connection puts its next
// deadline into the runtime's queue: a heap ordered by deadline behind a single timer. When a
// deadline comes, the queue cancels that connection's wait for input, if it is waiting; a
// connection busy with something else sees the deadline when it next looks.
//
// The queue is a service of the execution context, so it lives exactly as long as the runtime
// and every connection of the runtime finds the same one.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/execution_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

namespace vellorin::server {

class DeadlineQueue;

// A connection's entry: the socket whose wait a deadline cuts short. Not copyable or movable:
// the queue refers to it by address. Leaves the queue when destroyed.
class DeadlineWaiter {
public:
    using Clock = std::chrono::steady_clock;

    DeadlineWaiter(const asio::any_io_executor& executor, asio::ip::tcp::socket& socket);
    ~DeadlineWaiter();
    DeadlineWaiter(const DeadlineWaiter&) = delete;
    DeadlineWaiter& operator=(const DeadlineWaiter&) = delete;

    // The next deadline: replaces the earlier one, if any.
    void arm(Clock::time_point deadline);
    // No deadline to wait for.
    void disarm() noexcept;
    // Marks the span in which the task only waits for input: only that wait is ever cancelled.
    void set_waiting(bool waiting) noexcept { waiting_ = waiting; }

    bool armed() const noexcept { return index_ != kNotQueued; }

private:
    friend class DeadlineQueue;
    static constexpr std::uint32_t kNotQueued = std::numeric_limits<std::uint32_t>::max();

    DeadlineQueue* queue_;
    asio::ip::tcp::socket* socket_;
    Clock::time_point deadline_{};
    std::uint32_t index_ = kNotQueued;
    bool waiting_ = false;
};

class DeadlineQueue : public asio::execution_context::service {
public:
    using key_type = DeadlineQueue;
    static asio::execution_context::id id;

    explicit DeadlineQueue(asio::execution_context& context);
    ~DeadlineQueue() override;

    // The queue of the executor's context.
    static DeadlineQueue& of(const asio::any_io_executor& executor);

    // Entries waiting for their deadline.
    std::size_t size() const noexcept { return heap_.size(); }

private:
    friend class DeadlineWaiter;
    using Clock = DeadlineWaiter::Clock;

    void shutdown() override;
    void start_timer(const asio::any_io_executor& executor);
    void set(DeadlineWaiter& waiter, Clock::time_point deadline);
    void remove(DeadlineWaiter& waiter) noexcept;
    void expire(Clock::time_point now);
    void rearm();

    void place(std::uint32_t index, DeadlineWaiter* waiter) noexcept {
        heap_[index] = waiter;
        waiter->index_ = index;
    }
    void sift_up(std::uint32_t index) noexcept;
    void sift_down(std::uint32_t index) noexcept;

    std::vector<DeadlineWaiter*> heap_;
    std::optional<asio::steady_timer> timer_;
    // The expiry the timer waits for, if it waits.
    std::optional<Clock::time_point> timer_expiry_;
    bool shut_down_ = false;
};

}  // namespace vellorin::server
