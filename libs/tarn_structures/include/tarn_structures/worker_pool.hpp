#pragma once
// The data-parallel worker pool that world loading runs on: one thread per processor, unless
// the operator sets its size (VELLORIN_WORKER_THREADS), as for a container limited to fewer CPUs
// than the machine shows.

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace tarn::structures {

// The largest pool size accepted.
inline constexpr unsigned kMaxWorkerThreads = 4096;

// Runs `f` with every parallel loop inside it on at most `workers` threads, the calling thread
// among them; without a count, on the pool as it is.
template <class F>
std::invoke_result_t<F> with_worker_pool(std::optional<unsigned> workers, F&& f) {
    if (!workers) return std::forward<F>(f)();
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, *workers);
    tbb::task_arena arena(static_cast<int>(*workers));
    return arena.execute(std::forward<F>(f));
}

}  // namespace tarn::structures
