#pragma once
// A cancellation token that any thread may cancel and the run may await.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vellorin {

class CancellationToken {
public:
    using Callback = std::function<void()>;

    // Sets the flag once and runs every registered callback (on the cancelling thread, under
    // the token's lock). Later calls do nothing.
    void cancel();
    bool is_cancelled() const;

    // Registers a callback run at cancellation; when the token is already cancelled it runs at
    // once. Returns an id for `unsubscribe` (0 when it ran at once).
    std::uint64_t subscribe(Callback callback);
    void unsubscribe(std::uint64_t id);

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::uint64_t next_id_ = 1;
    std::vector<std::pair<std::uint64_t, Callback>> callbacks_;
};

}  // namespace vellorin

// The opaque handle the host holds: one counted reference to a token.
struct CancellationTokenHandle {
    std::shared_ptr<vellorin::CancellationToken> token = std::make_shared<vellorin::CancellationToken>();
};
