#include "tarn_structures/worker_pool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarn_binutils/testing/capture_log.hpp"

namespace tarn::structures {
namespace {

// Work enough for one piece per item.
constexpr std::size_t kPieceOfWork = std::size_t{1} << 16;

// The threads a parallel loop runs on. Each piece waits (10 s at most) until as many threads as
// the pool has have joined the loop: a pool that serves its loops has them all.
std::size_t threads_used() {
    const std::size_t pool = worker_pool_size();
    std::mutex mutex;
    std::condition_variable joined;
    std::set<std::thread::id> ids;
    parallel_for(0, 64, kPieceOfWork, [&](int, int) {
        std::unique_lock lock(mutex);
        ids.insert(std::this_thread::get_id());
        joined.notify_all();
        joined.wait_for(lock, std::chrono::seconds(10), [&] { return ids.size() >= pool; });
    });
    return ids.size();
}

TEST(WorkerPool, SizedByTheCountGivenElseByTheProcessors) {
    for (unsigned workers : {1u, 2u, 3u}) {
        SCOPED_TRACE(workers);
        const auto [size, used] = with_worker_pool(workers, [] { return std::pair{worker_pool_size(), threads_used()}; });
        EXPECT_EQ(size, workers);
        EXPECT_EQ(used, workers);
    }
    // More threads than processors when asked for.
    const unsigned many = std::thread::hardware_concurrency() + 2;
    EXPECT_EQ(with_worker_pool(many, [] { return worker_pool_size(); }), many);
    // Without a count, one per processor; outside a pool, loops run on the calling thread.
    EXPECT_EQ(with_worker_pool(std::nullopt, [] { return worker_pool_size(); }), processor_count());
    EXPECT_EQ(worker_pool_size(), 1u);
    EXPECT_EQ(threads_used(), 1u);
    // A limit within a pool: its loops run on that many of its threads.
    const auto limited = with_worker_pool(4u, [] {
        const WorkerLimit two(2);
        return std::pair{worker_pool_size(), threads_used()};
    });
    EXPECT_EQ(limited, (std::pair{2u, std::size_t{2}}));
}

// Every item runs once, on pieces of at least the work asked for; a piece that throws ends the
// loop with its exception, and the pool goes on serving.
TEST(WorkerPool, RunsEveryItemOnceAndPassesOnAThrow) {
    with_worker_pool(4u, [] {
        for (const std::size_t cost : {std::size_t{1}, std::size_t{100}, kPieceOfWork}) {
            SCOPED_TRACE(cost);
            std::vector<std::atomic<int>> runs(100'003);
            std::atomic<std::size_t> smallest{runs.size()};
            parallel_for(std::size_t{0}, runs.size(), cost, [&](std::size_t first, std::size_t last) {
                for (std::size_t i = first; i != last; ++i) ++runs[i];
                for (auto least = smallest.load(); last - first < least && !smallest.compare_exchange_weak(least, last - first);) {
                }
            });
            for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << i;
            EXPECT_GE(smallest * cost, kPieceOfWork);
        }
        EXPECT_THROW(parallel_for(0, 64, kPieceOfWork,
                                  [](int first, int) {
                                      if (first == 40) throw std::bad_alloc();
                                  }),
                     std::bad_alloc);
        EXPECT_EQ(threads_used(), 4u);
    });
}

// A thread held up in one item holds up no other: the rest of its share of the loop goes to the
// threads that are free. The first item waits (10 s at most) until every other item has run.
TEST(WorkerPool, AThreadHeldUpInAnItemHoldsUpNoOther) {
    for (const unsigned workers : {2u, 8u}) {
        SCOPED_TRACE(workers);
        constexpr int kItems = 64;
        std::mutex mutex;
        std::condition_variable ran;
        int others = 0;
        bool waited = false;
        with_worker_pool(workers, [&] {
            parallel_for(0, kItems, kPieceOfWork, [&](int first, int last) {
                std::unique_lock lock(mutex);
                for (int i = first; i != last; ++i) {
                    if (i == 0)
                        waited = ran.wait_for(lock, std::chrono::seconds(10), [&] { return others == kItems - 1; });
                    else
                        ++others;
                }
                ran.notify_all();
            });
        });
        EXPECT_TRUE(waited);
        EXPECT_EQ(others, kItems - 1);
    }
}

// A pool runs one loop at a time. While one thread's loop runs, a loop that another thread starts
// on the same pool throws std::logic_error and runs nothing; the running loop still runs each of
// its items once, and afterwards the pool serves either thread's loops on all its threads. The
// running loop's first item waits (10 s at most) until the other loop has been tried.
TEST(WorkerPool, RefusesALoopOfAnotherThreadWhileOneRuns) {
    constexpr int kItems = 64;
    WorkerPool pool(4);
    std::vector<std::atomic<int>> runs(kItems);
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool tried = false;
    std::thread running([&] {
        pool.run([&] {
            parallel_for(0, kItems, kPieceOfWork, [&](int first, int last) {
                for (int i = first; i != last; ++i) {
                    if (i == 0) {
                        std::unique_lock lock(mutex);
                        started = true;
                        changed.notify_all();
                        changed.wait_for(lock, std::chrono::seconds(10), [&] { return tried; });
                    }
                    ++runs[i];
                }
            });
        });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return started; });
    }
    std::atomic<int> other_items{0};
    bool refused = false;
    pool.run([&] {
        try {
            parallel_for(0, kItems, kPieceOfWork, [&](int first, int last) { other_items += last - first; });
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    {
        std::lock_guard lock(mutex);
        tried = true;
    }
    changed.notify_all();
    running.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(other_items, 0);
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(runs[i], 1) << i;
    EXPECT_EQ(pool.run([] { return threads_used(); }), 4u);
    std::thread([&] { EXPECT_EQ(pool.run([] { return threads_used(); }), 4u); }).join();
}

// In a process limited to `room` more threads (root runs as nobody, for whom the limit holds; any
// other user gets no room at all), runs a pool of 64 and exits with 0 when it ran on the pool its
// one warning names; the warning goes to standard error.
[[noreturn]] void run_pool_with_room_for(rlim_t room) {
    tarn::log::CaptureLog log;
    const bool root = ::geteuid() == 0;
    const rlimit limit{root ? 1 + room : 1, root ? 1 + room : 1};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)))
        std::_Exit(2);
    const auto [size, used] = with_worker_pool(64u, [] { return std::pair{worker_pool_size(), threads_used()}; });
    const std::string warning = log.events.size() == 1 ? log.events[0].message : "";
    std::smatch named;
    const bool ok = std::regex_search(warning, named, std::regex("as a pool of ([0-9]+) instead of 64$")) &&
                    size == std::stoul(named[1]) && used == size;
    std::fprintf(stderr, "%s\n", warning.c_str());
    std::_Exit(ok ? 0 : 1);
}

// A limit of threads (a user's processes, a container's pids) met while the pool starts: whether
// some of its threads can start or none, the pool runs on those it can have, with a warning.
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

// Runs a pool of 8 whose user may start no more threads once the pool has started, and exits
// with 0 when its loops ran on all 8.
[[noreturn]] void run_pool_then_leave_no_room() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    const auto [size, used] = with_worker_pool(8u, [] {
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(2);
        threads_used();  // the next loop, too
        return std::pair{worker_pool_size(), threads_used()};
    });
    std::fprintf(stderr, "a pool of %u ran on %zu threads\n", size, used);
    std::_Exit(size == 8 && used == 8 ? 0 : 1);
}

// The same limit met once the pool has started, as when another process of the user takes the
// free thread slots while the world loads: the pool's loops create no thread, so they run on all
// of its threads and nothing ends the process.
TEST(WorkerPoolDeathTest, RunsOnItsThreadsWhenNoneCanStartAnyMore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_pool_then_leave_no_room(), ::testing::ExitedWithCode(0), "a pool of 8 ran on 8 threads");
}

// The bytes the process's address space spans.
std::uint64_t address_space() {
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE));
}

// Exits with 0 when starting a pool of 8 threads besides the calling one takes no more address
// space than their stacks, their guard pages and the threads' own data (256 KiB each at most),
// and 4 MiB for anything else.
[[noreturn]] void start_pool_and_measure() {
    constexpr unsigned kThreads = 8;
    const std::uint64_t before = address_space();
    const std::uint64_t held = with_worker_pool(kThreads + 1, [] { return address_space(); });
    const std::uint64_t growth = held > before ? held - before : 0;
    std::fprintf(stderr, "the pool's %u threads took %llu KiB of address space\n", kThreads,
                 static_cast<unsigned long long>(growth >> 10));
    std::_Exit(growth <= kThreads * (kWorkerStackBytes + (256 << 10)) + (4 << 20) ? 0 : 1);
}

// Starting the pool costs the address space of its threads' stacks, and nothing a thread's first
// allocation would set up (glibc's arena of 64 MiB per thread, kept after the thread ends): under
// an address-space limit the load needs that room. Measured in a fresh process, which has no
// arena to hand over yet.
TEST(WorkerPoolDeathTest, StartingCostsTheThreadsStacksAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_pool_and_measure(), ::testing::ExitedWithCode(0), "the pool's 8 threads took");
}

}  // namespace
}  // namespace tarn::structures
