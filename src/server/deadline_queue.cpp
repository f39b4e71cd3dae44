/*
 * Keeps a binary min-heap of waiter pointers ordered by deadline, with each waiter holding its own
 * heap index so it can be moved or removed without searching. Arming goes through set, which
 * inserts or re-sifts the entry and then rearm points the single timer at the earliest deadline.
 * When the timer fires, expire takes every due entry out and cancels the socket wait of those
 * marked waiting, then rearm looks again. The timer exists only between the first waiter and
 * shutdown; after shutdown the heap still takes removals.
 */
#include "server/deadline_queue.hpp"

#include <asio/execution/context.hpp>
#include <asio/query.hpp>

namespace vellorin::server {

asio::execution_context::id DeadlineQueue::id;

DeadlineWaiter::DeadlineWaiter(const asio::any_io_executor& executor, asio::ip::tcp::socket& socket)
    : queue_(&DeadlineQueue::of(executor)), socket_(&socket) {
    // Only the first waiter of a runtime creates the timer, on its executor; after shutdown none
    // is made, so set and rearm only keep the heap.
    queue_->start_timer(executor);
}

// Leaving here keeps the heap from holding the address of a destroyed waiter.
DeadlineWaiter::~DeadlineWaiter() { queue_->remove(*this); }

void DeadlineWaiter::arm(Clock::time_point deadline) { queue_->set(*this, deadline); }

void DeadlineWaiter::disarm() noexcept { queue_->remove(*this); }

DeadlineQueue::DeadlineQueue(asio::execution_context& context) : asio::execution_context::service(context) {}

DeadlineQueue::~DeadlineQueue() = default;

DeadlineQueue& DeadlineQueue::of(const asio::any_io_executor& executor) {
    return asio::use_service<DeadlineQueue>(asio::query(executor, asio::execution::context));
}

void DeadlineQueue::shutdown() {
    // The timer goes first, while its own service still exists; connections dropped with the
    // runtime still leave the heap afterwards, which stays usable.
    shut_down_ = true;
    timer_.reset();
    timer_expiry_.reset();
}

void DeadlineQueue::start_timer(const asio::any_io_executor& executor) {
    if (!timer_ && !shut_down_) timer_.emplace(executor);
}

void DeadlineQueue::set(DeadlineWaiter& waiter, Clock::time_point deadline) {
    if (waiter.index_ != DeadlineWaiter::kNotQueued) {
        // An unchanged deadline leaves both heap and timer as they are.
        if (waiter.deadline_ == deadline) return;
        const bool sooner = deadline < waiter.deadline_;
        waiter.deadline_ = deadline;
        // A sooner deadline can only move the entry toward the root, a later one only away from
        // it.
        if (sooner) sift_up(waiter.index_);
        else sift_down(waiter.index_);
    } else {
        waiter.deadline_ = deadline;
        heap_.push_back(&waiter);
        waiter.index_ = static_cast<std::uint32_t>(heap_.size() - 1);
        sift_up(waiter.index_);
    }
    rearm();
}

void DeadlineQueue::remove(DeadlineWaiter& waiter) noexcept {
    const auto index = waiter.index_;
    if (index == DeadlineWaiter::kNotQueued) return;
    waiter.index_ = DeadlineWaiter::kNotQueued;
    // The last entry fills the freed slot and may belong above or below it, so both sifts run and
    // at most one moves it: removing a from [a, b, c] puts c at the root, and sift_down swaps it
    // with b if b is earlier.
    DeadlineWaiter* last = heap_.back();
    heap_.pop_back();
    if (last != &waiter) {
        place(index, last);
        sift_up(index);
        sift_down(last->index_);
    }
    // With deadlines left, a timer set for the one removed fires once for nothing. With none
    // left it stops, so a runtime without connections has no work left.
    if (heap_.empty() && timer_expiry_ && timer_) {
        timer_expiry_.reset();
        timer_->cancel();
    }
}

void DeadlineQueue::expire(Clock::time_point now) {
    while (!heap_.empty() && heap_.front()->deadline_ <= now) {
        DeadlineWaiter* due = heap_.front();
        // Each pass removes one entry, so the loop ends; a waiter armed again later is queued
        // anew.
        remove(*due);
        if (due->waiting_) {
            std::error_code ignored;
            due->socket_->cancel(ignored);
        }
    }
}

void DeadlineQueue::rearm() {
    if (heap_.empty() || !timer_) return;
    const auto first = heap_.front()->deadline_;
    if (timer_expiry_ && *timer_expiry_ <= first) return;  // fires in time, and looks again then
    timer_expiry_ = first;
    timer_->expires_at(first);
    timer_->async_wait([this](const std::error_code& ec) {
        if (ec) return;  // replaced by a sooner expiry, or the runtime ends
        timer_expiry_.reset();
        expire(Clock::now());
        rearm();
    });
}

void DeadlineQueue::sift_up(std::uint32_t index) noexcept {
    DeadlineWaiter* moving = heap_[index];
    while (index > 0) {
        const std::uint32_t parent = (index - 1) / 2;
        // Equal deadlines stop the climb, so an entry never passes one with the same deadline.
        if (!(moving->deadline_ < heap_[parent]->deadline_)) break;
        place(index, heap_[parent]);
        index = parent;
    }
    place(index, moving);
}

void DeadlineQueue::sift_down(std::uint32_t index) noexcept {
    const auto n = static_cast<std::uint32_t>(heap_.size());
    DeadlineWaiter* moving = heap_[index];
    for (;;) {
        std::uint32_t child = 2 * index + 1;
        if (child >= n) break;
        // The earlier child is the one compared, so whichever moves up stays no later than its
        // sibling.
        if (child + 1 < n && heap_[child + 1]->deadline_ < heap_[child]->deadline_) ++child;
        if (!(heap_[child]->deadline_ < moving->deadline_)) break;
        place(index, heap_[child]);
        index = child;
    }
    place(index, moving);
}

}  // namespace vellorin::server
