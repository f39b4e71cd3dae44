/*
 * Holds a flag set at most once and a list of callbacks keyed by increasing ids. All access goes
 * through one mutex.
 */
#include "core/cancellation_token.hpp"

#include <algorithm>

namespace vellorin {

void CancellationToken::cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // Callbacks run while the non-recursive mutex is held, so a callback must not call back into
    // this token.
    for (auto& [id, callback] : callbacks_) callback();
    callbacks_.clear();
}

bool CancellationToken::is_cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::uint64_t CancellationToken::subscribe(Callback callback) {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        callback();
        return 0;
    }
    auto id = next_id_++;
    callbacks_.emplace_back(id, std::move(callback));
    return id;
}

void CancellationToken::unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace vellorin
