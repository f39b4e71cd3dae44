#pragma once
// The switchable periodic timer behind a connection's keep-alive. It only keeps the schedule;
// the connection task waits for the deadline itself, together with the socket, so starting or
// stopping takes effect at the task's next wait.

#include <chrono>
#include <optional>

namespace vellorin::server {

class ControllableInterval {
public:
    using Clock = std::chrono::steady_clock;

    // First tick due at once, then every `period`; replaces any earlier timer.
    void start(Clock::duration period) { start_at(Clock::now(), period); }
    // First tick due at `first`, then every `period`; replaces any earlier timer.
    void start_at(Clock::time_point first, Clock::duration period) { timer_ = Timer{first, period}; }
    void stop() { timer_.reset(); }

    bool running() const { return timer_.has_value(); }
    // The deadline of the next tick; nothing while stopped.
    std::optional<Clock::time_point> deadline() const {
        return timer_ ? std::optional(timer_->deadline) : std::nullopt;
    }

    // Completes the tick that was due, observed at `now`: a tick seen at most 5 ms late keeps the
    // schedule, a later one delays it (missed ticks are not caught up).
    void complete_tick(Clock::time_point now) {
        if (!timer_) return;
        if (now - timer_->deadline <= std::chrono::milliseconds(5)) timer_->deadline += timer_->period;
        else timer_->deadline = now + timer_->period;
    }

private:
    struct Timer {
        Clock::time_point deadline;
        Clock::duration period;
    };
    std::optional<Timer> timer_;
};

}  // namespace vellorin::server
