#pragma once
// The data-parallel worker pool that world loading runs on: one thread per processor, unless
// the operator sets its size (VELLORIN_WORKER_THREADS), as for a container limited to fewer CPUs
// than the machine shows. The pool starts all its threads at once, on the calling thread, where a
// thread that cannot be created is an error code, and holds them until it ends: its loops never
// create a thread, so a limit reached later (by this process or by others of its user) costs them
// nothing. A started thread allocates nothing until a loop gives it work, so starting the pool
// costs the threads' stacks and no allocator arenas.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarn::structures {

// The largest pool size accepted.
inline constexpr unsigned kMaxWorkerThreads = 4096;
// The stack of each of the pool's threads: the loops' bodies keep their buffers on the heap.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{256} << 10;

namespace detail {
void parallel_for(std::size_t begin, std::size_t end, std::size_t cost_per_item,
                  void (*call)(void*, std::size_t, std::size_t), void* body);
}  // namespace detail

class WorkerPool {
public:
    // Starts the `size - 1` threads besides the calling one (none for a size of 0 or 1). When one
    // cannot start, the pool keeps half of those that did (the rest of the limit is left to the
    // loading itself and to other processes), ends the others and warns, naming the cause and
    // the counts.
    explicit WorkerPool(unsigned size);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads that run its loops, the calling one among them.
    unsigned size() const noexcept;

    // Runs `f` on the calling thread with every parallel_for it calls spread over this pool. The
    // pool runs one loop at a time: a loop of another thread's run() that would start while one
    // runs throws std::logic_error instead. A loop called from inside a body runs on the spot.
    template <class F>
    std::invoke_result_t<F> run(F&& f) {
        const Scope scope(*this);
        return std::forward<F>(f)();
    }

    struct Shared;  // what the pool's threads share, defined by the pool alone

private:
    friend void detail::parallel_for(std::size_t, std::size_t, std::size_t, void (*)(void*, std::size_t, std::size_t),
                                     void*);

    class Scope {
    public:
        explicit Scope(WorkerPool& pool);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        WorkerPool* previous_;
    };
    std::unique_ptr<Shared> shared_;
};

// Within its scope, the calling thread's loops run on at most `threads` threads of its pool (at
// least the calling one): always the same ones, so that the others allocate nothing.
class WorkerLimit {
public:
    explicit WorkerLimit(unsigned threads) noexcept;
    ~WorkerLimit();
    WorkerLimit(const WorkerLimit&) = delete;
    WorkerLimit& operator=(const WorkerLimit&) = delete;

private:
    unsigned previous_;
};

// The threads that run the parallel loops of the calling thread: its pool's size, or its limit
// where that is smaller; 1 outside a pool.
unsigned worker_pool_size() noexcept;

// The processors this process may run on.
unsigned processor_count() noexcept;

// Calls body(first, last) for consecutive pieces of [begin, end) (0 <= begin), each of at least
// 65,536 units of work at `cost_per_item` units per item (cells or bytes it touches, say), on the
// threads of the pool running on this thread, the calling one among them; outside a pool, inside a
// body, or when the range is no more than one piece, on the calling thread alone. Each thread runs
// a consecutive share of the pieces in order, then the back half of what another has left, so a
// thread held up (or joining late) holds up no more than the piece it is in. Returns when every
// piece has run. The first exception a piece throws is rethrown here once the pieces already
// started have ended; the others do not run. While another thread's loop runs on the same pool,
// throws std::logic_error without running a piece (see WorkerPool::run).
template <class Index, class Body>
void parallel_for(Index begin, Index end, std::size_t cost_per_item, Body&& body) {
    static_assert(std::is_integral_v<Index>);
    using B = std::remove_reference_t<Body>;
    detail::parallel_for(
        static_cast<std::size_t>(begin), static_cast<std::size_t>(std::max(begin, end)), cost_per_item,
        [](void* b, std::size_t first, std::size_t last) {
            (*static_cast<B*>(b))(static_cast<Index>(first), static_cast<Index>(last));
        },
        const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

// Runs `f` on a pool of `workers` threads, the calling one among them, else of one per processor;
// of fewer when not all of them can start.
template <class F>
std::invoke_result_t<F> with_worker_pool(std::optional<unsigned> workers, F&& f) {
    WorkerPool pool(workers ? *workers : processor_count());
    return pool.run(std::forward<F>(f));
}

}  // namespace tarn::structures
