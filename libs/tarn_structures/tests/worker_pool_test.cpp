#include "tarn_structures/worker_pool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "tarn_binutils/testing/capture_log.hpp"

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

// In a process limited to `room` more threads (root runs as nobody, for whom the limit holds; any
// other user gets no room at all), runs a pool of 64 and exits with 0 when it ran on at most the
// pool its one warning names; the warning goes to standard error.
[[noreturn]] void run_pool_with_room_for(rlim_t room) {
    tarn::log::CaptureLog log;
    const bool root = ::geteuid() == 0;
    const rlimit limit{root ? 1 + room : 1, root ? 1 + room : 1};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)))
        std::_Exit(2);
    const auto [concurrency, used] = with_worker_pool(64u, [] {
        return std::pair{tbb::this_task_arena::max_concurrency(), threads_used()};
    });
    const std::string warning = log.events.size() == 1 ? log.events[0].message : "";
    std::smatch size;
    const bool ok = std::regex_search(warning, size, std::regex("as a pool of ([0-9]+) instead of 64$")) &&
                    concurrency == std::stoi(size[1]) && used <= static_cast<std::size_t>(concurrency);
    std::fprintf(stderr, "%s\n", warning.c_str());
    std::_Exit(ok ? 0 : 1);
}

// The pool starts its threads itself, partly from inside its own threads, where one that cannot
// be created would end the process. Whether some of them can start or none, the pool runs on
// those it can have, with a warning.
TEST(WorkerPoolDeathTest, RunsWithTheThreadsThatCanStart) {
    // A fresh process for each: the limit and the pool's threads stay there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const rlim_t room : {rlim_t{0}, rlim_t{4}}) {
        SCOPED_TRACE(room);
        EXPECT_EXIT(run_pool_with_room_for(room), ::testing::ExitedWithCode(0),
                    "The worker pool could start only [0-9]+ of the 63 threads it needs besides the calling one "
                    "\\(Resource temporarily unavailable\\)");
    }
}

}  // namespace
}  // namespace tarn::structures
