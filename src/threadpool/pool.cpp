// Pool internals: one shared queue of ranges per pool, workers that claim
// indices from the front range, and callers that block (or help their own
// pool) until their range is complete.
#include "threadpool/pool.h"
#include "core/array.h"
#include "core/threadname.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <latch>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif

namespace tp {

std::atomic<std::uint64_t> PARALLEL_THRESHOLD_CHEAP{kDefaultCheap};
std::atomic<std::uint64_t> PARALLEL_THRESHOLD_MEDIUM{kDefaultMedium};
std::atomic<std::uint64_t> PARALLEL_THRESHOLD_EXPENSIVE{kDefaultExpensive};

namespace {

// Bumped in a forked child: pools built before carry an older value and have
// no workers in the child.
std::atomic<std::uint64_t> g_fork_gen{0};

// Pause hint for spin loops.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// Waking a sleeping thread costs tens of microseconds, about as much as a
// whole small job, so idle workers and waiters poll for a while before
// they sleep; back-to-back jobs then find every worker awake. Past a short
// busy phase the poll yields between looks, so that a loaded machine's
// runnable threads (our own workers among them) get the core.
constexpr std::chrono::microseconds kBusyPoll{20};
constexpr std::chrono::microseconds kWorkerPoll{100};
// A worker whose pieces are done keeps polling while the job still runs on
// others (up to this long), so that the job that follows finds it awake; the
// worker that splits a job waits as long for the last piece.
constexpr std::chrono::microseconds kWorkerPollInJob{2000};
// A thread outside the pool waiting for its job.
constexpr std::chrono::microseconds kWaiterPoll{1000};

// Polls ready() until it holds (true) or `budget` has passed (false).
template <class Ready>
bool spin_until(Ready&& ready, std::chrono::microseconds budget) {
    if (ready()) return true;
    const auto start = std::chrono::steady_clock::now();
    const auto busy_end = start + std::min(budget, kBusyPoll);
    const auto deadline = start + budget;
    for (;;) {
        for (int k = 0; k < 64; ++k) {
            cpu_relax();
            if (ready()) return true;
        }
        if (std::chrono::steady_clock::now() >= busy_end) break;
    }
    for (;;) {
        std::this_thread::yield();
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return ready();
    }
}

// Takes m, polling a while before blocking: the sections under these locks
// are a few instructions long, while a thread blocked on a lock wakes only
// tens of microseconds later.
inline void lock_polling(std::mutex& m) {
    for (int k = 0; k < 1000; ++k) {
        if (m.try_lock()) return;
        cpu_relax();
    }
    m.lock();
}

struct PollingLock {
    std::mutex& m;
    explicit PollingLock(std::mutex& mu) : m(mu) { lock_polling(m); }
    ~PollingLock() { m.unlock(); }
    PollingLock(const PollingLock&) = delete;
    PollingLock& operator=(const PollingLock&) = delete;
};

// A unit of queued work: body(ctx, i) for i in [0, n).  Indices are claimed
// with one atomic add; the last finisher wakes the waiter.
struct Range {
    void (*body)(void*, std::size_t);
    void* ctx;
    std::size_t n;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex m;
    std::condition_variable cv;
    int sleepers = 0;  // guarded by m
    std::exception_ptr err;

    Range(void (*b)(void*, std::size_t), void* c, std::size_t count) : body(b), ctx(c), n(count) {}

    bool exhausted() const { return next.load(std::memory_order_relaxed) >= n; }

    // Claims and runs indices until none is left.  Returns whether it ran any.
    bool work() {
        bool any = false;
        for (;;) {
            std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= n) return any;
            any = true;
            try {
                body(ctx, i);
            } catch (...) {
                PollingLock g(m);
                if (!err) err = std::current_exception();
            }
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
                // Looked at under m, so a waiter cannot test for the end and
                // go to sleep between this count and the look.
                bool wake;
                {
                    PollingLock g(m);
                    wake = sleepers > 0;
                }
                if (wake) cv.notify_all();
            }
        }
    }
    bool is_finished() const { return done.load(std::memory_order_acquire) >= n; }
    // Sleeps until every index is done, or at most `limit` when one is given.
    void sleep(std::optional<std::chrono::microseconds> limit = std::nullopt) {
        const auto finished = [&] { return is_finished(); };
        std::unique_lock<std::mutex> g(m);
        ++sleepers;
        if (limit)
            cv.wait_for(g, *limit, finished);
        else
            cv.wait(g, finished);
        --sleepers;
    }
    void wait(std::chrono::microseconds poll) {
        if (!spin_until([&] { return is_finished(); }, poll)) sleep();
    }
    void rethrow() {
        if (err) std::rethrow_exception(err);
    }
};

}  // namespace

// Shared by the pool object and its workers, so workers of a dropped pool
// can finish and exit on their own.
struct PoolState {
    std::size_t n = 0;
    Pool* owner = nullptr;  // identity only; never dereferenced
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Range>> queue;
    std::atomic<bool> stop{false};  // set under m
    // Bumped (under m) by every push and by stop, so idle workers can poll it
    // without the lock.
    std::atomic<std::uint64_t> gen{0};
    int sleepers = 0;  // workers blocked on cv; guarded by m
    std::atomic<int> jobs_in_flight{0};  // queued from outside and not finished
    const std::uint64_t fork_gen = g_fork_gen.load();

    bool has_workers_here() const { return fork_gen == g_fork_gen.load(); }

    // Every push wakes all sleeping workers: a queued job is about to split
    // into pieces for all of them, so they start polling now rather than
    // being woken one by one later.
    void push(std::shared_ptr<Range> r) {
        bool wake;
        {
            PollingLock g(m);
            queue.push_back(std::move(r));
            gen.fetch_add(1, std::memory_order_release);
            wake = sleepers > 0;
        }
        if (wake) cv.notify_all();
    }
    void shut_down() {
        {
            PollingLock g(m);
            stop = true;
            gen.fetch_add(1, std::memory_order_release);
        }
        cv.notify_all();
    }
    // Front range that still has unclaimed indices (dropping exhausted ones).
    std::shared_ptr<Range> front_locked() {
        while (!queue.empty()) {
            if (!queue.front()->exhausted()) return queue.front();
            queue.pop_front();
        }
        return nullptr;
    }
    bool try_run_one() {
        std::shared_ptr<Range> r;
        {
            PollingLock g(m);
            r = front_locked();
        }
        if (!r) return false;
        r->work();
        return true;
    }
};

namespace {
thread_local PoolState* tl_state = nullptr;

// Thread names are limited to 15 bytes on Linux.
std::string worker_name(std::size_t index) {
    return ("quorvex-wk-" + std::to_string(index)).substr(0, 15);
}

// How the workers of a pool being built got on: each notes a failure, then
// counts down once.
struct Startup {
    explicit Startup(std::size_t n) : reported(std::ptrdiff_t(n)) {}
    std::latch reported;
    std::atomic<bool> failed{false};
};

// The per-thread state that throwing an exception needs is otherwise made on
// the worker's first throw, which under memory pressure is a std::bad_alloc
// and finds no memory for it: the C library then ends the process.  Made
// here, with memory known to be there, a failure shows at pool creation.
bool set_up_worker() {
    if (!core::find_room(std::size_t(64) << 10)) return false;
    // That state is allocated (by the C library, which ends the process when
    // it cannot) from the heap that other threads, starting workers as well,
    // share: the room just found may be gone by then. Small blocks of each
    // size up to 1 KB, taken and given back, wait in this thread's own cache
    // for the allocations of the throw.
    constexpr std::size_t kSizes = 64;
    void* small[kSizes];
    std::size_t taken = 0;
    while (taken < kSizes && (small[taken] = std::malloc((taken + 1) * 16))) ++taken;
    for (std::size_t i = 0; i < taken; ++i) std::free(small[i]);
    if (taken < kSizes) return false;
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    return true;
}

void worker_main(std::shared_ptr<PoolState> st, std::string name,
                 std::shared_ptr<Startup> startup) {
    core::set_thread_name(name);
    // Before the first thread-local variable, whose storage the C library
    // allocates on first use and ends the process when it cannot.
    const bool ok = set_up_worker();
    if (ok) tl_state = st.get();
    if (!ok) startup->failed.store(true);
    startup->reported.count_down();
    startup.reset();
    if (!ok) return;
    for (;;) {
        // Read before looking at the queue: a push after the look changes it.
        const std::uint64_t seen = st->gen.load(std::memory_order_acquire);
        if (st->stop.load(std::memory_order_acquire)) return;
        if (st->try_run_one()) continue;
        const auto idle_since = std::chrono::steady_clock::now();
        bool pushed = false;
        for (;;) {
            if (spin_until([&] { return st->gen.load(std::memory_order_acquire) != seen; },
                           kWorkerPoll)) {
                pushed = true;
                break;
            }
            if (st->jobs_in_flight.load(std::memory_order_relaxed) == 0 ||
                std::chrono::steady_clock::now() - idle_since >= kWorkerPollInJob)
                break;
        }
        if (pushed) continue;
        lock_polling(st->m);
        std::unique_lock<std::mutex> g(st->m, std::adopt_lock);
        while (!st->stop && st->gen.load(std::memory_order_relaxed) == seen) {
            ++st->sleepers;
            st->cv.wait(g);
            --st->sleepers;
        }
    }
}
}  // namespace

class Pool {
public:
    std::shared_ptr<PoolState> st;
    // A pool from before a fork is never touched in the child: its lock may
    // be held by a thread that does not exist there.
    ~Pool() {
        if (st->has_workers_here()) {
            st->shut_down();
            core::release_cached_blocks();
        }
    }
};

std::size_t worker_count(const Pool& p) { return p.st->n; }

namespace {

// Workers run our own loops, whose recursion is bounded (sorts included),
// never Python or the BLAS: they need nothing like the C library's default
// stack of several MB, whose address space an array may need under a limit.
// The test suite takes at most about 22 KB of a worker's stack, 35 KB
// under the sanitizers.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kWorkerStack = std::size_t(1) << 20;
#else
constexpr std::size_t kWorkerStack = std::size_t(256) << 10;
#endif

struct WorkerStart {
    std::shared_ptr<PoolState> st;
    std::string name;
    std::shared_ptr<Startup> startup;
};

void* worker_entry(void* arg) {
    std::unique_ptr<WorkerStart> w(static_cast<WorkerStart*>(arg));
    worker_main(std::move(w->st), std::move(w->name), std::move(w->startup));
    return nullptr;
}

// Starts one worker: 0, or the error of the start. A start refused for want
// of memory is tried once more after the kept blocks are given back.
int start_worker(std::unique_ptr<WorkerStart> w) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr)) return rc;
    pthread_attr_setstacksize(&attr, core::thread_stack_size(kWorkerStack));
    const std::string name = w->name;
    pthread_t th;
    int rc = pthread_create(&th, &attr, worker_entry, w.get());
    if ((rc == EAGAIN || rc == ENOMEM) && core::release_cached_blocks())
        rc = pthread_create(&th, &attr, worker_entry, w.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return rc;
    w.release();
#if defined(__linux__)
    // Named from here too, so the names are in place once the pool is
    // handed out (the worker names itself as well, for other systems);
    // detached only then, as a worker that has exited has no name to take.
    if (!name.empty()) pthread_setname_np(th, name.c_str());
#endif
    pthread_detach(th);
    return 0;
}

// Whether n workers fit, their stacks and what they allocate as they start,
// after the kept blocks are given back if need be. Looked at before any of
// them starts: a pool given up half-built leaves the stacks of the workers it
// did start to the C library, which keeps them for later threads, room that
// the calls then running serially miss; and a worker that starts with no
// room for its thread-local storage ends the process.
bool workers_fit(std::size_t n) {
    // A worker's first allocation, of the 64 KB set_up_worker looks at, may
    // make it a heap of its own, which the C library grants with 128 KB
    // more; the rest is room to spare.
    constexpr std::size_t kHeap = std::size_t(256) << 10;
    const std::size_t each =
        core::thread_stack_size(kWorkerStack) + std::size_t(getpagesize()) + kHeap;
    std::size_t bytes;
    if (__builtin_mul_overflow(n, each, &bytes)) return false;
    return core::find_room(bytes, core::Taken::Mapped);
}

// Only the global pool's workers carry the "quorvex-wk-" names; the default
// pool's take the process's name, not that of whichever thread (one of our
// workers, say) happened to start them, so the names stay unique.
PoolHandle build_pool(std::size_t n, bool named) {
    auto st = std::make_shared<PoolState>();
    st->n = n;
    auto pool = std::make_shared<Pool>();
    pool->st = st;
    st->owner = pool.get();
    auto startup = std::make_shared<Startup>(n);
    const auto cannot = [](int error) {
        return std::runtime_error("the worker thread pool cannot be created: " +
                                  std::generic_category().message(error));
    };
    // Refused as a thread whose stack cannot be mapped is.
    if (!workers_fit(n)) throw cannot(EAGAIN);
    const std::string plain = named ? std::string() : core::process_name();
    for (std::size_t i = 0; i < n; ++i) {
        // `pool` going out of scope stops the workers already started.
        if (int rc = start_worker(std::unique_ptr<WorkerStart>(
                new WorkerStart{st, named ? worker_name(i) : plain, startup})))
            throw cannot(rc);
    }
    startup->reported.wait();
    if (startup->failed.load()) throw cannot(ENOMEM);
    return pool;
}

// A pool that could not be built is not tried again on every call: the try
// would most likely fail again, and the stacks of the workers it did start,
// which the C library keeps for later threads, take room that the serial
// calls need. It is tried again once a limit on the process's address
// space, data segment or thread count has changed, or after kRetryAfter,
// by which time arrays may have been freed.
constexpr std::chrono::seconds kRetryAfter{2};

struct Limits {
    rlim_t as = 0, data = 0, nproc = 0;
    bool operator==(const Limits&) const = default;
};

Limits limits_now() {
    auto cur = [](int which) {
        rlimit r{};
        return getrlimit(which, &r) == 0 ? r.rlim_cur : RLIM_INFINITY;
    };
    return {cur(RLIMIT_AS), cur(RLIMIT_DATA), cur(RLIMIT_NPROC)};
}

// The last failed try, while the slot is empty.
struct Refusal {
    Limits limits;
    std::chrono::steady_clock::time_point at;

    static Refusal now() { return {limits_now(), std::chrono::steady_clock::now()}; }
};

// Whether a pool refused as `last` is to be left untried for now.
bool still_refused(const std::optional<Refusal>& last) {
    return last && std::chrono::steady_clock::now() - last->at < kRetryAfter &&
           last->limits == limits_now();
}

// Never destroyed: the global pool's workers live until the process ends.
struct GlobalSlot {
    std::shared_mutex lock;
    PoolHandle handle;
    std::optional<Refusal> refused;
};
struct DefaultSlot {
    std::mutex lock;
    PoolHandle handle;
    std::optional<Refusal> refused;
};
std::atomic<GlobalSlot*> g_slot{nullptr};
std::atomic<DefaultSlot*> g_default{nullptr};
std::atomic<std::uint64_t> NUM_THREADS{0};

// A forked child has none of the parent's workers (and possibly a lock taken
// by a thread that no longer exists): it starts from fresh, empty slots.  The
// parent's pools are abandoned in the child, never touched again.
void after_fork_in_child() {
    g_fork_gen.fetch_add(1);
    g_slot.store(new GlobalSlot());
    g_default.store(new DefaultSlot());
    NUM_THREADS.store(0);
}

#if defined(__unix__) || defined(__APPLE__)
struct ForkHook {
    ForkHook() { pthread_atfork(nullptr, nullptr, after_fork_in_child); }
} fork_hook;
#endif

template <class T>
T& lazy(std::atomic<T*>& cell) {
    T* p = cell.load(std::memory_order_acquire);
    if (p) return *p;
    T* fresh = new T();
    T* expected = nullptr;
    if (!cell.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
        delete fresh;
        return *expected;
    }
    return *fresh;
}

GlobalSlot& slot() { return lazy(g_slot); }

// CPUs granted by a quota of `quota` per `period` (rounded up), 0 for none.
std::uint64_t quota_cpus(double quota, double period) {
    if (!(quota > 0) || !(period > 0)) return 0;
    const double c = std::ceil(quota / period);
    return c < 1 ? 1 : c < 1e18 ? std::uint64_t(c) : 0;
}

// Quota of one cgroup directory: cgroup v2 "cpu.max" ("<quota> <period>" or
// "max <period>"), else v1 "cpu.cfs_quota_us" / "cpu.cfs_period_us" (-1 for none).
std::uint64_t dir_quota(const std::string& dir) {
    {
        std::ifstream f(dir + "/cpu.max");
        std::string q;
        double period = 0;
        if (f >> q >> period)
            return q == "max" ? 0 : quota_cpus(std::strtod(q.c_str(), nullptr), period);
    }
    std::ifstream fq(dir + "/cpu.cfs_quota_us"), fp(dir + "/cpu.cfs_period_us");
    double quota = -1, period = 0;
    if (fq >> quota && fp >> period) return quota_cpus(quota, period);
    return 0;
}

// Smallest CPU quota over the process's cgroup and its ancestors, 0 for none.
// A hierarchy is looked up at the process's own path (the host's view) and
// at its mount root (a container's own cgroup mounted there).
std::uint64_t cgroup_limit() {
    std::uint64_t best = 0;
    auto take = [&](std::uint64_t v) {
        if (v && (!best || v < best)) best = v;
    };
    auto walk_up = [&](const std::string& mount, std::string rel) {
        take(dir_quota(mount));
        while (!rel.empty() && rel != "/") {
            take(dir_quota(mount + rel));
            rel.erase(rel.find_last_of('/'));
        }
    };
    std::ifstream f("/proc/self/cgroup");
    std::string line;
    while (std::getline(f, line)) {
        // "<id>:<controllers>:<path>"; v2 has id 0 and no controllers.
        const std::size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
        if (c1 == std::string::npos || c2 == std::string::npos) continue;
        const std::string ctl = line.substr(c1 + 1, c2 - c1 - 1), rel = line.substr(c2 + 1);
        if (ctl.empty()) {
            walk_up("/sys/fs/cgroup", rel);
        } else if (("," + ctl + ",").find(",cpu,") != std::string::npos) {
            walk_up("/sys/fs/cgroup/cpu", rel);
            if (ctl != "cpu") walk_up("/sys/fs/cgroup/" + ctl, rel);
        }
    }
    return best;
}

}  // namespace

std::uint64_t cpu_count() {
    std::uint64_t n = 0;
#if defined(__linux__)
    // The mask grows until the kernel's CPU count fits in it.
    for (int cpus = 1024; n == 0 && cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int rc = sched_getaffinity(0, size, set);
        if (rc == 0) n = std::uint64_t(CPU_COUNT_S(size, set));
        CPU_FREE(set);
        if (rc != 0 && errno != EINVAL) break;
    }
#endif
    if (n == 0) n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    if (std::uint64_t q = cgroup_limit()) n = std::min(n, q);
    return n;
}

std::optional<std::uint64_t> parse_thread_count(const char* text) {
    if (!text) return std::nullopt;
    const char* p = text;
    if (*p == '+') ++p;
    if (*p == '\0') return std::nullopt;
    std::uint64_t v = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        std::uint64_t d = std::uint64_t(*p - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::uint64_t default_thread_count() {
    const std::uint64_t cpus = cpu_count();
    // Digits and '+' are ASCII, so invalid UTF-8 fails the parse as well.
    auto v = parse_thread_count(std::getenv("QUORVEX_NUM_THREADS"));
    if (!v || *v == 0) return cpus;
    return std::min(*v, cpus);
}

std::uint64_t num_threads() { return NUM_THREADS.load(); }

PoolHandle global_pool() {
    GlobalSlot& s = slot();
    {
        std::shared_lock<std::shared_mutex> g(s.lock);
        if (s.handle) return s.handle;
        if (still_refused(s.refused)) return nullptr;
    }
    std::unique_lock<std::shared_mutex> g(s.lock);
    if (s.handle) return s.handle;
    if (still_refused(s.refused)) return nullptr;
    std::uint64_t n = default_thread_count();
    try {
        s.handle = build_pool(std::size_t(n), true);
    } catch (const std::runtime_error&) {
        s.refused = Refusal::now();
        return nullptr;  // serial fallback
    }
    s.refused.reset();
    NUM_THREADS.store(n);
    return s.handle;
}

PoolHandle peek_global_pool() {
    GlobalSlot& s = slot();
    std::shared_lock<std::shared_mutex> g(s.lock);
    return s.handle;
}

PoolHandle swap_global_pool(PoolHandle h, std::uint64_t n) {
    // A pool saved before a fork (a parallel_context left in the child) would
    // take jobs that no worker runs: the slot is emptied instead, as the fork
    // left it, and the next use builds a fresh pool.
    if (h && !h->st->has_workers_here()) {
        h.reset();
        n = 0;
    }
    GlobalSlot& s = slot();
    PoolHandle old;
    {
        std::unique_lock<std::shared_mutex> g(s.lock);
        old = std::move(s.handle);
        s.handle = std::move(h);
        if (s.handle) s.refused.reset();
        NUM_THREADS.store(n);
    }
    return old;  // dropped by the caller, outside the lock
}

PoolHandle rebuild_global_pool(std::uint64_t n) {
    const std::uint64_t count = std::max<std::uint64_t>(n, 1);
    PoolHandle fresh = build_pool(std::size_t(count), true);
    PoolHandle old = swap_global_pool(fresh, count);
    old.reset();
    return fresh;
}

PoolHandle default_pool() {
    DefaultSlot& d = lazy(g_default);
    std::lock_guard<std::mutex> g(d.lock);
    if (!d.handle) {
        if (still_refused(d.refused)) return nullptr;
        try {
            d.handle = build_pool(std::size_t(cpu_count()), false);
        } catch (const std::runtime_error&) {
            d.refused = Refusal::now();
            return nullptr;
        }
    }
    return d.handle;
}

Pool* current_pool() { return tl_state ? tl_state->owner : nullptr; }

std::size_t current_workers() { return tl_state ? tl_state->n : 1; }

namespace detail {

void run_on(const PoolHandle& pool, void (*fn)(void*), void* ctx) {
    if (!pool || tl_state == pool->st.get()) {
        fn(ctx);
        return;
    }
    struct Once {
        void (*fn)(void*);
        void* ctx;
    } once{fn, ctx};
    auto body = [](void* c, std::size_t) {
        auto* o = static_cast<Once*>(c);
        o->fn(o->ctx);
    };
    auto r = std::make_shared<Range>(body, &once, 1);
    PoolState& st = *pool->st;
    st.jobs_in_flight.fetch_add(1, std::memory_order_relaxed);
    st.push(r);
    if (PoolState* own = tl_state) {
        // A worker of another pool keeps its own pool going while it waits.
        while (!r->is_finished()) {
            if (!own->try_run_one()) r->sleep(std::chrono::microseconds(200));
        }
    } else {
        r->wait(kWaiterPoll);
    }
    st.jobs_in_flight.fetch_sub(1, std::memory_order_relaxed);
    r->rethrow();
}

void parallel_for(std::size_t n, void (*body)(void*, std::size_t), void* ctx) {
    if (n == 0) return;
    PoolState* st = tl_state;
    if (!st || n == 1 || st->n <= 1) {
        for (std::size_t i = 0; i < n; ++i) body(ctx, i);
        return;
    }
    auto r = std::make_shared<Range>(body, ctx, n);
    st->push(r);
    r->work();
    r->wait(kWorkerPollInJob);
    r->rethrow();
}

}  // namespace detail

}  // namespace tp
