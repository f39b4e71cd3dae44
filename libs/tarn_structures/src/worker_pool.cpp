#include "tarn_structures/worker_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "tarn_binutils/log.hpp"

namespace tarn::structures {
namespace {

constexpr const char* kPoolTarget = "tarn_structures::worker_pool";

struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

// A tried thread allocates once, as every worker does: what the allocator sets up for a thread
// (glibc's arenas, kept for later threads) counts against the same limits as its stack.
void* wait_at(void* gate_pointer) {
    void* volatile block = std::malloc(64);
    std::free(block);
    auto& gate = *static_cast<Gate*>(gate_pointer);
    std::unique_lock lock(gate.mutex);
    gate.opened.wait(lock, [&] { return gate.open; });
    return nullptr;
}

}  // namespace

ThreadTrial try_starting_threads(unsigned count, std::size_t stack_size) {
    ThreadTrial trial;
    Gate gate;
    std::vector<pthread_t> threads;
    pthread_attr_t attributes;
    if (const int error = ::pthread_attr_init(&attributes); error != 0) {
        trial.failure = std::system_category().message(error);
        return trial;
    }
    if (stack_size != 0) {
        if (const int error = ::pthread_attr_setstacksize(&attributes, stack_size); error != 0)
            trial.failure = std::system_category().message(error);
    }
    try {
        threads.reserve(count);
        while (trial.failure.empty() && threads.size() < count) {
            pthread_t thread;
            if (const int error = ::pthread_create(&thread, &attributes, wait_at, &gate); error != 0)
                trial.failure = std::system_category().message(error);
            else
                threads.push_back(thread);
        }
    } catch (const std::bad_alloc&) {
        trial.failure = "not enough memory";
    }
    ::pthread_attr_destroy(&attributes);
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();
    for (const pthread_t thread : threads) ::pthread_join(thread, nullptr);
    trial.started = static_cast<unsigned>(threads.size());
    return trial;
}

unsigned startable_worker_pool(unsigned wanted) {
    if (wanted <= 1) return 1;
    const unsigned others = wanted - 1;
    // The pool starts its threads with the stack size it is set to.
    const auto trial = try_starting_threads(
        others, tbb::global_control::active_value(tbb::global_control::thread_stack_size));
    if (trial.started == others) return wanted;
    const unsigned size = 1 + trial.started / 2;
    TARN_WARN(kPoolTarget,
              "The worker pool could start only {} of the {} threads it needs besides the calling one ({}); it runs "
              "as a pool of {} instead of {}",
              trial.started, others, trial.failure, size, wanted);
    return size;
}

}  // namespace tarn::structures
