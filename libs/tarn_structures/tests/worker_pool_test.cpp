#include "tarn_structures/worker_pool.hpp"

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace tarn::structures {
namespace {

// The threads a parallel loop of slow steps runs on.
std::size_t threads_used() {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    tbb::parallel_for(tbb::blocked_range<int>(0, 64, 1), [&](const tbb::blocked_range<int>&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(mutex);
        ids.insert(std::this_thread::get_id());
    });
    return ids.size();
}

TEST(WorkerPool, SizedByTheCountGivenElseByTheProcessors) {
    for (unsigned workers : {1u, 2u, 3u}) {
        SCOPED_TRACE(workers);
        const auto [concurrency, used] = with_worker_pool(workers, [] {
            return std::pair{tbb::this_task_arena::max_concurrency(), threads_used()};
        });
        EXPECT_EQ(concurrency, static_cast<int>(workers));
        EXPECT_LE(used, workers);
    }
    // More threads than processors when asked for.
    const unsigned many = std::thread::hardware_concurrency() + 2;
    EXPECT_EQ(with_worker_pool(many, [] { return tbb::this_task_arena::max_concurrency(); }), static_cast<int>(many));
    // Without a count, and after a sized run, the pool is as the machine gives it.
    EXPECT_EQ(with_worker_pool(std::nullopt, [] { return tbb::this_task_arena::max_concurrency(); }),
              tbb::this_task_arena::max_concurrency());
    EXPECT_EQ(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism),
              static_cast<std::size_t>(tbb::info::default_concurrency()));
}

}  // namespace
}  // namespace tarn::structures
