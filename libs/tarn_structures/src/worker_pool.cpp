#include "tarn_structures/worker_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tarn_binutils/log.hpp"

namespace tarn::structures {
namespace {

constexpr const char* kPoolTarget = "tarn_structures::worker_pool";
// A loop is cut into up to this many pieces per thread. A thread that runs slower than the others
// (one that joins late, one the system holds back, one whose share costs more) holds up the end of
// the loop by the piece it is in, a thirty-second of a share here; at 4 pieces per thread that was
// about an eighth of every loop on 8 threads.
constexpr std::size_t kPiecesPerThread = 32;
// The least work of a piece, in the units its caller counts: less is not worth a thread's wake-up.
constexpr std::size_t kPieceCost = std::size_t{1} << 16;

// The pieces [first, last) of a loop that one thread works through, as one word (first in the
// high half, last in the low one): the thread takes them from the front, and a thread that has
// run out of its own takes the back half in one step. Each thread so walks consecutive pieces,
// the memory beside its last one. Dealt one by one to whichever thread asks, neighbouring pieces
// would go to different threads that share the pages and cache lines at every piece's edges: the
// light's z rows (512 bytes in each layer) took 2.7 times the processor time so.
struct alignas(64) Run {
    std::atomic<std::uint64_t> pieces{0};
};
constexpr std::uint64_t kFirstPiece = std::uint64_t{1} << 32;
static_assert(std::uint64_t{kMaxWorkerThreads} * kPiecesPerThread < kFirstPiece);
constexpr std::uint64_t pieces_from(std::size_t first, std::size_t last) { return first * kFirstPiece + last; }
constexpr std::size_t first_of(std::uint64_t pieces) { return static_cast<std::size_t>(pieces >> 32); }
constexpr std::size_t last_of(std::uint64_t pieces) { return static_cast<std::size_t>(pieces & (kFirstPiece - 1)); }

thread_local WorkerPool* t_pool = nullptr;  // the pool whose run() this thread is in
thread_local unsigned t_limit = std::numeric_limits<unsigned>::max();  // the threads its loops may use
thread_local bool t_in_body = false;        // inside a loop's body: a nested loop runs on the spot

struct InBody {
    bool previous = std::exchange(t_in_body, true);
    ~InBody() { t_in_body = previous; }
};

// One parallel loop: its pieces, dealt to the threads that join it.
struct Loop {
    void (*call)(void*, std::size_t, std::size_t);
    void* body;
    std::size_t begin;
    std::size_t end;
    std::size_t pieces;  // of equal length within an item
    unsigned helpers;    // the pool's threads that join it: those of a lower index
    Run* runs;           // one per thread that joins it, the calling one's first
    std::atomic<bool> failed{false};
    std::exception_ptr error;  // the first, under the pool's mutex
    unsigned inside = 0;       // the pool's threads running its pieces, under the pool's mutex
};

// Moves the back half of the next run after `own` that has pieces left into run `own` (empty, and
// taken from only by its own thread), or returns false when no run has any.
bool take_back_half(Loop& loop, unsigned own) {
    const unsigned runs = loop.helpers + 1;
    for (unsigned k = 1; k < runs; ++k) {
        std::atomic<std::uint64_t>& other = loop.runs[(own + k) % runs].pieces;
        std::uint64_t was = other.load(std::memory_order_relaxed);
        while (first_of(was) < last_of(was)) {
            const std::size_t taken = (last_of(was) - first_of(was) + 1) / 2;
            if (other.compare_exchange_weak(was, was - taken, std::memory_order_relaxed)) {  // lowers its last
                loop.runs[own].pieces.store(pieces_from(last_of(was) - taken, last_of(was)), std::memory_order_relaxed);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

struct WorkerPool::Shared {
    // A thread's place in the pool.
    struct Worker {
        Shared* shared;
        unsigned index;
    };

    std::mutex mutex;
    std::condition_variable work;  // the threads wait for a loop, or to end
    std::condition_variable left;  // the caller waits for the threads to leave a loop
    Loop* loop = nullptr;          // the loop threads may join
    std::uint64_t loops = 0;       // loops posted so far
    unsigned held = std::numeric_limits<unsigned>::max();  // threads of a lower index stay
    std::vector<Worker> workers;   // reserved at once: a thread's element never moves
    std::vector<pthread_t> threads;
    std::unique_ptr<Run[]> runs;   // one per thread, the calling one's first, set for each loop
    std::atomic<bool> looping{false};  // a loop holds the runs

    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared() { end_threads_from(0); }

    // Runs the loop's pieces, those of run `own` first, then the back half of another run at a
    // time, until none is left or one has failed.
    void run_pieces(Loop& loop, unsigned own) {
        const InBody in_body;
        const std::size_t items = loop.end - loop.begin;
        std::atomic<std::uint64_t>& mine = loop.runs[own].pieces;
        do {
            for (;;) {
                const std::uint64_t was = mine.fetch_add(kFirstPiece, std::memory_order_relaxed);
                const std::size_t i = first_of(was);
                if (i >= last_of(was) || loop.failed.load(std::memory_order_relaxed)) break;
                try {
                    loop.call(loop.body, loop.begin + items * i / loop.pieces, loop.begin + items * (i + 1) / loop.pieces);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!loop.error) loop.error = std::current_exception();
                    loop.failed.store(true, std::memory_order_relaxed);
                }
            }
        } while (!loop.failed.load(std::memory_order_relaxed) && take_back_half(loop, own));
    }

    // Ends the threads from index `from` on and waits for them.
    void end_threads_from(unsigned from) {
        {
            std::lock_guard lock(mutex);
            held = from;
        }
        work.notify_all();
        for (std::size_t i = from; i < threads.size(); ++i) ::pthread_join(threads[i], nullptr);
        threads.resize(std::min<std::size_t>(from, threads.size()));
    }

    // A pool thread: joins every loop posted while it waits, until it is told to end. It
    // allocates nothing, so an idle one costs its stack alone.
    static void* serve(void* worker_pointer) noexcept {
        const auto& worker = *static_cast<const Worker*>(worker_pointer);
        auto& shared = *worker.shared;
        std::unique_lock lock(shared.mutex);
        std::uint64_t seen = 0;  // a thread that starts late still joins the first loop
        for (;;) {
            shared.work.wait(lock, [&] {
                return worker.index >= shared.held ||
                       (shared.loop && shared.loops != seen && worker.index < shared.loop->helpers);
            });
            if (worker.index >= shared.held) return nullptr;
            seen = shared.loops;
            Loop& loop = *shared.loop;
            ++loop.inside;
            lock.unlock();
            shared.run_pieces(loop, worker.index + 1);
            lock.lock();
            if (--loop.inside == 0) shared.left.notify_all();
        }
    }

    // Runs `loop` on the calling thread and on its helpers, and returns when all of them have
    // left it.
    void run(Loop& loop) {
        {
            std::lock_guard lock(mutex);
            this->loop = &loop;
            ++loops;
        }
        work.notify_all();
        run_pieces(loop, 0);
        std::unique_lock lock(mutex);
        this->loop = nullptr;  // no thread joins it any more
        left.wait(lock, [&] { return loop.inside == 0; });
    }
};

WorkerPool::WorkerPool(unsigned size) : shared_(std::make_unique<Shared>()) {
    const unsigned wanted = std::max(size, 1u);
    const unsigned others = wanted - 1;
    if (others == 0) return;
    auto& threads = shared_->threads;
    std::string failure;
    pthread_attr_t attributes;
    if (const int error = ::pthread_attr_init(&attributes); error != 0) {
        failure = std::system_category().message(error);
    } else {
        if (const int error = ::pthread_attr_setstacksize(&attributes, kWorkerStackBytes); error != 0)
            failure = std::system_category().message(error);
        try {
            shared_->workers.reserve(others);
            threads.reserve(others);
            shared_->runs = std::make_unique<Run[]>(wanted);
        } catch (const std::bad_alloc&) {
            failure = "not enough memory";
        }
        while (failure.empty() && threads.size() < others) {
            auto& worker = shared_->workers.emplace_back(Shared::Worker{shared_.get(), static_cast<unsigned>(threads.size())});
            pthread_t thread;
            if (const int error = ::pthread_create(&thread, &attributes, Shared::serve, &worker); error != 0)
                failure = std::system_category().message(error);
            else
                threads.push_back(thread);
        }
        ::pthread_attr_destroy(&attributes);
    }
    const auto started = static_cast<unsigned>(threads.size());
    if (started == others) return;
    const unsigned kept = started / 2;
    shared_->end_threads_from(kept);
    TARN_WARN(kPoolTarget,
              "The worker pool could start only {} of the {} threads it needs besides the calling one ({}); it runs as a "
              "pool of {} instead of {}",
              started, others, failure, 1 + kept, wanted);
}

WorkerPool::~WorkerPool() = default;  // Shared ends the threads

unsigned WorkerPool::size() const noexcept { return 1 + static_cast<unsigned>(shared_->threads.size()); }

WorkerPool::Scope::Scope(WorkerPool& pool) : previous_(std::exchange(t_pool, &pool)) {}

WorkerPool::Scope::~Scope() { t_pool = previous_; }

WorkerLimit::WorkerLimit(unsigned threads) noexcept : previous_(std::exchange(t_limit, std::max(threads, 1u))) {}

WorkerLimit::~WorkerLimit() { t_limit = previous_; }

unsigned worker_pool_size() noexcept { return t_pool ? std::min(t_pool->size(), t_limit) : 1; }

unsigned processor_count() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    int count = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
    if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(static_cast<unsigned>(std::max(count, 1)), 1u, kMaxWorkerThreads);
}

void detail::parallel_for(std::size_t begin, std::size_t end, std::size_t cost_per_item,
                          void (*call)(void*, std::size_t, std::size_t), void* body) {
    if (end <= begin) return;
    WorkerPool* const pool = t_in_body ? nullptr : t_pool;
    const std::size_t items = end - begin;
    const std::size_t least = std::max<std::size_t>(kPieceCost / std::max<std::size_t>(cost_per_item, 1), 1);
    const std::size_t threads = pool ? worker_pool_size() : 1;
    const std::size_t pieces = std::min(items / least, threads * kPiecesPerThread);
    if (threads == 1 || pieces <= 1) {
        const InBody in_body;
        call(body, begin, end);
        return;
    }
    auto& shared = *pool->shared_;
    if (shared.looping.exchange(true, std::memory_order_acquire))
        throw std::logic_error("A worker pool runs one loop at a time, and another thread's loop is running on this one");
    struct Release {
        std::atomic<bool>& looping;
        ~Release() { looping.store(false, std::memory_order_release); }
    } release{shared.looping};
    Loop loop{call, body, begin, end, pieces, static_cast<unsigned>(std::min(threads, pieces) - 1), shared.runs.get()};
    // Each thread's run starts as its consecutive share of the pieces.
    const std::size_t shares = loop.helpers + 1;
    for (std::size_t t = 0; t < shares; ++t)
        loop.runs[t].pieces.store(pieces_from(pieces * t / shares, pieces * (t + 1) / shares), std::memory_order_relaxed);
    shared.run(loop);
    if (loop.error) std::rethrow_exception(loop.error);
}

}  // namespace tarn::structures
