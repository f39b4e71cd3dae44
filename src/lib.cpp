// The four exported C functions. Nothing else leaves the shared library.
#include "vellorin/vellorin.h"

#include <atomic>
#include <memory>

struct CancellationTokenHandle {
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

extern "C" {

CancellationTokenHandle* get_cancellation_token(void) { return new CancellationTokenHandle(); }

void start_app(CancellationTokenHandle*, int32_t, const char* const*) {}

void stop_app(CancellationTokenHandle* token) {
    if (token) token->cancelled->store(true);
}

void cleanup_token(CancellationTokenHandle* token) { delete token; }
}
