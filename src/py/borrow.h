// Borrow flags: shared borrows or one exclusive borrow, each taken by a call
// for its duration, and shared borrows that a buffer export keeps past the
// call.  A refused borrow fails at once; the flag is a guard, never a lock.
//
// A forked child has only the thread that forked, so the borrows of every
// other thread would never be given back there.  A flag therefore counts the
// borrows of threads within one fork generation, and a count stamped by an
// older generation is void.  The forking thread's own borrows are carried
// into the child's generation (each thread lists the borrows it holds), and
// exports, held by objects that the child keeps, count in every generation.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "core/smallblocks.h"
#include "py/error.h"

namespace py {

// [generation: 12 bits | exports: 32 bits | thread borrows: 20 bits]; the
// thread part is the shared count, or kExclusive.
using BorrowFlag = std::atomic<std::uint64_t>;

namespace borrow_detail {

inline constexpr std::uint64_t kThreadMask = (std::uint64_t(1) << 20) - 1;
inline constexpr std::uint64_t kExclusive = kThreadMask;
inline constexpr std::uint64_t kExportOne = kThreadMask + 1;
inline constexpr std::uint64_t kExportMask = ((std::uint64_t(1) << 32) - 1) * kExportOne;
inline constexpr std::uint64_t kGenMask = ~(kExportMask | kThreadMask);
inline constexpr int kGenShift = 52;

// Bumped in every forked child, before anything runs there.
inline std::atomic<std::uint32_t> fork_generation{0};

inline std::uint64_t current_gen_bits() {
    return std::uint64_t(fork_generation.load(std::memory_order_relaxed)) << kGenShift;
}

// Flag word w as generation g sees it: thread borrows of another one are void.
inline std::uint64_t seen_from(std::uint64_t w, std::uint64_t g) {
    return (w & kGenMask) == g ? w : g | (w & kExportMask);
}

// One borrow a guard holds, linked into its thread's list.
struct Held {
    Held* prev;
    Held* next;
    BorrowFlag* flag;
    bool exclusive;
};
inline thread_local Held* held_by_thread QV_TLS_FAST = nullptr;

}  // namespace borrow_detail

// Gives back a shared borrow kept past its guard (see Borrow::keep).
inline void release_shared(BorrowFlag& f) {
    using namespace borrow_detail;
    const std::uint64_t g = current_gen_bits();
    std::uint64_t w = f.load(std::memory_order_relaxed);
    while (!f.compare_exchange_weak(w, seen_from(w, g) - kExportOne, std::memory_order_release,
                                    std::memory_order_relaxed)) {
    }
}

[[noreturn]] inline void raise_mut_borrowed() {
    raise(PyExc_RuntimeError, "Already mutably borrowed");
}
[[noreturn]] inline void raise_borrowed() { raise(PyExc_RuntimeError, "Already borrowed"); }

// The thread's list holds the addresses of live guards only: each one takes
// itself out before it goes.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

// RAII guard over one borrow; released on every exit path, on the thread
// that took it.
template <bool Exclusive>
class Borrow {
public:
    Borrow() = default;
    // Raises the refusal error when the borrow is not available.
    explicit Borrow(BorrowFlag& f) {
        if (take(f)) return;
        if constexpr (Exclusive)
            raise_borrowed();
        else
            raise_mut_borrowed();
    }
    // An empty guard instead of an error when the borrow is not available.
    static Borrow attempt(BorrowFlag& f) {
        Borrow b;
        b.take(f);
        return b;
    }
    Borrow(Borrow&& o) noexcept { adopt(o); }
    Borrow& operator=(Borrow&& o) noexcept {
        if (this != &o) {
            reset();
            adopt(o);
        }
        return *this;
    }
    ~Borrow() { reset(); }
    explicit operator bool() const { return held_.flag != nullptr; }
    // Hands the shared borrow to an object that outlives the call; the object
    // gives it back with release_shared.
    void keep()
        requires(!Exclusive)
    {
        held_.flag->fetch_add(borrow_detail::kExportOne - 1, std::memory_order_relaxed);
        unlink();
    }
    void reset() {
        if (!held_.flag) return;
        held_.flag->fetch_sub(Exclusive ? borrow_detail::kExclusive : 1,
                              std::memory_order_release);
        unlink();
    }

private:
    bool take(BorrowFlag& f) {
        using namespace borrow_detail;
        const std::uint64_t g = current_gen_bits();
        std::uint64_t w = f.load(std::memory_order_relaxed);
        for (;;) {
            const std::uint64_t v = seen_from(w, g);
            std::uint64_t want;
            if constexpr (Exclusive) {
                if (v != g) return false;
                want = g | kExclusive;
            } else {
                // The last count below kExclusive is refused too.
                if ((v & kThreadMask) >= kExclusive - 1) return false;
                want = v + 1;
            }
            if (f.compare_exchange_weak(w, want, std::memory_order_acquire,
                                        std::memory_order_relaxed))
                break;
        }
        held_ = Held{nullptr, held_by_thread, &f, Exclusive};
        if (held_.next) held_.next->prev = &held_;
        held_by_thread = &held_;
        return true;
    }
    void unlink() {
        using borrow_detail::held_by_thread;
        if (held_.prev)
            held_.prev->next = held_.next;
        else
            held_by_thread = held_.next;
        if (held_.next) held_.next->prev = held_.prev;
        held_ = {};
    }
    // Takes over o's borrow and its place in the thread's list.
    void adopt(Borrow& o) {
        held_ = o.held_;
        if (!held_.flag) return;
        if (held_.prev)
            held_.prev->next = &held_;
        else
            borrow_detail::held_by_thread = &held_;
        if (held_.next) held_.next->prev = &held_;
        o.held_ = {};
    }

    borrow_detail::Held held_{};
};

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

using SharedBorrow = Borrow<false>;
using ExclusiveBorrow = Borrow<true>;

// A lock over an object's state, held for short stretches in which no Python
// code runs.  A holder that does not exist in a forked child leaves it free
// there.
class ObjectLock {
public:
    void lock();
    void unlock() {
        word_.store(std::uint64_t(borrow_detail::fork_generation.load(std::memory_order_relaxed))
                        << 1,
                    std::memory_order_release);
    }

private:
    // fork generation << 1 | held
    std::atomic<std::uint64_t> word_{0};
};

}  // namespace py
