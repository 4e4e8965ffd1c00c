// Worker pools, the element-count thresholds and parallel dispatch.
//
// Two process-wide pools exist:
//   - the global pool (`global_pool()`), sized from QUORVEX_NUM_THREADS or the
//     CPU count and replaced by set_num_threads / parallel_context;
//   - the default pool (`default_pool()`), sized to the CPU count on first use
//     and never replaced (random fills, cumulative scans).
//
// Jobs run on worker threads and never touch Python.  Any exception a job (or
// a piece of it) throws is captured on the worker and rethrown on the thread
// that waits for it, so std::bad_alloc from a worker becomes MemoryError at
// the entry point as usual.
//
// Typical element-wise use (the GIL may be held or released; jobs never need it):
//
//     if (n < tp::threshold_cheap()) return serial();
//     return tp::run_in_pool([&] {
//         core::Array out = ...;                 // allocate inside the job
//         tp::split_run(whole_block, split_fn, leaf_fn);
//         return out;
//     });
//
// `split_run` cuts a piece by recursive halving (at most kMaxHalvings levels,
// as many levels as the running pool's worker count asks for) and runs the
// leaves on the workers of the pool that runs the calling thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tp {

// --- thresholds ---------------------------------------------------------------

inline constexpr std::uint64_t kDefaultCheap = 262144;
inline constexpr std::uint64_t kDefaultMedium = 49152;
inline constexpr std::uint64_t kDefaultExpensive = 32768;

extern std::atomic<std::uint64_t> PARALLEL_THRESHOLD_CHEAP;
extern std::atomic<std::uint64_t> PARALLEL_THRESHOLD_MEDIUM;
extern std::atomic<std::uint64_t> PARALLEL_THRESHOLD_EXPENSIVE;

// The one rule: n elements go to the pool when n >= the threshold of their
// cost, read once per operation.
inline std::uint64_t threshold_cheap() {
    return PARALLEL_THRESHOLD_CHEAP.load(std::memory_order_relaxed);
}
inline std::uint64_t threshold_medium() {
    return PARALLEL_THRESHOLD_MEDIUM.load(std::memory_order_relaxed);
}
inline std::uint64_t threshold_expensive() {
    return PARALLEL_THRESHOLD_EXPENSIVE.load(std::memory_order_relaxed);
}

// --- pools --------------------------------------------------------------------

class Pool;  // opaque; see pool.cpp
// Shared handle.  When the last handle of a pool drops, its workers are told
// to exit; nobody waits for them.
using PoolHandle = std::shared_ptr<Pool>;

// Worker count of a pool (>= 1).
std::size_t worker_count(const Pool& p);

// Handle to the global pool, built on first use.  Returns an empty handle when
// the operating system refuses to start the workers; callers then run their
// job on the calling thread (run_in_pool does this by itself).  A pool that
// could not be built is tried again once a limit on the process's address
// space, data segment or thread count has changed, or a few seconds later.
PoolHandle global_pool();
// The second process-wide pool: CPU-count workers, never replaced.  Empty
// handle when it cannot be built, tried again as the global pool is.
PoolHandle default_pool();

// Builds a pool of max(n, 1) workers and installs it as the global pool; the
// caller has capped n at the CPU count (costly to ask twice).  Throws
// std::runtime_error when the pool cannot be built (nothing changes then).
PoolHandle rebuild_global_pool(std::uint64_t n);
// Swaps `h` into the global slot and stores `n` as its thread count; returns
// the handle that was there.
PoolHandle swap_global_pool(PoolHandle h, std::uint64_t n);
// Copy of the handle in the global slot without creating a pool.
PoolHandle peek_global_pool();

// NUM_THREADS: worker count of the pool last installed, 0 before any.
std::uint64_t num_threads();
// Number of CPUs the process may run on (affinity mask, cgroup quota); >= 1.
// Asked anew at every call.
std::uint64_t cpu_count();
// QUORVEX_NUM_THREADS (when valid and non-zero, capped) or the CPU count.
std::uint64_t default_thread_count();
// Parser of QUORVEX_NUM_THREADS values: optional '+' then ASCII digits fitting
// in 64 bits; nullopt otherwise.
std::optional<std::uint64_t> parse_thread_count(const char* text);

// Pool whose worker is the calling thread, or nullptr.  For identity tests
// only (compare with handle.get()); never dereference it.
Pool* current_pool();
// Worker count that parallel loops on the calling thread split for: that of
// the pool the thread works for, 1 outside every pool.
std::size_t current_workers();

// --- running jobs ---------------------------------------------------------------

namespace detail {
// Runs fn(ctx) once on `pool` following the dispatch rule (inline on one of
// its own workers, queued + blocking wait from outside, queued + helping from
// a worker of another pool) and rethrows what it threw.  A null pool runs it
// on the caller.
void run_on(const PoolHandle& pool, void (*fn)(void*), void* ctx);
// Runs body(ctx, i) for every i in [0, n) on the workers of the pool that runs
// the calling thread (the caller takes part); serially outside every pool.
// Rethrows the first exception of any index after all started ones finished.
void parallel_for(std::size_t n, void (*body)(void*, std::size_t), void* ctx);
}  // namespace detail

// Runs job() on `pool` and returns its result (exceptions travel back).
template <class Job>
auto run_on(const PoolHandle& pool, Job&& job) -> std::invoke_result_t<Job&> {
    using R = std::invoke_result_t<Job&>;
    if constexpr (std::is_void_v<R>) {
        auto thunk = [](void* c) { (*static_cast<std::remove_reference_t<Job>*>(c))(); };
        detail::run_on(pool, thunk, static_cast<void*>(&job));
    } else {
        struct Ctx {
            std::remove_reference_t<Job>* job;
            std::optional<R> out;
        } ctx{&job, std::nullopt};
        auto thunk = [](void* c) {
            auto* x = static_cast<Ctx*>(c);
            x->out.emplace((*x->job)());
        };
        detail::run_on(pool, thunk, &ctx);
        return std::move(*ctx.out);
    }
}

// The dispatch routine of every thresholded parallel operation: holds a
// handle of the global pool for the whole run.
template <class Job>
auto run_in_pool(Job&& job) -> std::invoke_result_t<Job&> {
    PoolHandle h = global_pool();
    return run_on(h, std::forward<Job>(job));
}

// Same on the default pool.
template <class Job>
auto run_in_default_pool(Job&& job) -> std::invoke_result_t<Job&> {
    PoolHandle h = default_pool();
    return run_on(h, std::forward<Job>(job));
}

// body(i) for i in [0, n) across the current pool's workers.
template <class Body>
void parallel_for(std::size_t n, Body&& body) {
    auto thunk = [](void* c, std::size_t i) {
        (*static_cast<std::remove_reference_t<Body>*>(c))(i);
    };
    detail::parallel_for(n, thunk, static_cast<void*>(&body));
}

// --- recursive halving ----------------------------------------------------------

inline constexpr int kMaxHalvings = 10;

// Halving levels for a pool of w workers: pieces = smallest power of two
// greater than w, at most 2^kMaxHalvings.
inline int halving_depth(std::size_t w) {
    int d = 0;
    while (w > 0 && d < kMaxHalvings) {
        w >>= 1;
        ++d;
    }
    return d;
}

// Cuts `whole` into leaves by recursive halving and runs leaf(piece) for each
// on the current pool (see parallel_for).  split(p, first, second) halves p
// into two non-empty pieces and returns true, or returns false when p cannot
// be halved (one element); a leaf is never split further.  Pieces follow the
// halving chain order (first half before second).
template <class P, class Split, class Leaf>
void split_run(P whole, Split&& split, Leaf&& leaf) {
    std::vector<P> pieces;
    const int depth = halving_depth(current_workers());
    pieces.reserve(std::size_t(1) << depth);
    // Depth-first, explicit stack: first halves come out first.
    struct Item {
        P p;
        int left;
    };
    std::vector<Item> stack;
    stack.push_back(Item{std::move(whole), depth});
    while (!stack.empty()) {
        Item it = std::move(stack.back());
        stack.pop_back();
        if (it.left > 0) {
            P a, b;
            if (split(it.p, a, b)) {
                stack.push_back(Item{std::move(b), it.left - 1});
                stack.push_back(Item{std::move(a), it.left - 1});
                continue;
            }
        }
        pieces.push_back(std::move(it.p));
    }
    if (pieces.size() == 1) {
        leaf(pieces[0]);
        return;
    }
    parallel_for(pieces.size(), [&](std::size_t i) { leaf(pieces[i]); });
}

}  // namespace tp
