#pragma once
// The data-parallel worker pool that world loading runs on: one thread per processor, unless
// the operator sets its size (VELLORIN_WORKER_THREADS), as for a container limited to fewer CPUs
// than the machine shows. The pool's threads are started by the pool itself, from inside its own
// threads, where a thread that cannot be created ends the process; so before the pool runs, the
// threads it would start are tried, and a pool that cannot have them all runs with fewer.

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tarn::structures {

// The largest pool size accepted.
inline constexpr unsigned kMaxWorkerThreads = 4096;

// What trying to start threads found.
struct ThreadTrial {
    unsigned started = 0;  // threads that started (all of them let go again)
    std::string failure;   // why the next one could not start; empty when all started
};

// Starts up to `count` threads of `stack_size` bytes of stack each (the system's default when
// 0), holding every one until the last has started or one has failed, then lets them all end.
ThreadTrial try_starting_threads(unsigned count, std::size_t stack_size);

// The pool size to run with when `wanted` threads, the calling one among them, are wanted: all of
// them when the others can start; else, with a warning naming the cause and the counts, the
// calling thread and half of the others that could start (the rest left to what the loading
// itself needs), at least the calling thread alone.
unsigned startable_worker_pool(unsigned wanted);

// Runs `f` with every parallel loop inside it on at most `workers` threads, the calling thread
// among them; without a count, on the pool as it is (one thread per processor). Either way
// with fewer threads when not all of them can start.
template <class F>
std::invoke_result_t<F> with_worker_pool(std::optional<unsigned> workers, F&& f) {
    const auto wanted =
        workers ? *workers : static_cast<unsigned>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
    const unsigned size = startable_worker_pool(wanted);
    if (!workers && size == wanted) return std::forward<F>(f)();
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size);
    tbb::task_arena arena(static_cast<int>(size));
    return arena.execute(std::forward<F>(f));
}

}  // namespace tarn::structures
