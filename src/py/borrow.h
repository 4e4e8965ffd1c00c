// Borrow flags: shared borrows or one exclusive borrow, each taken by a call
// for its duration, and shared borrows that a buffer export keeps past the
// call.  A refused borrow fails at once; the flag is a guard, never a lock.
//
// A forked child has only the thread that forked, so the borrows of every
// other thread would never be given back there.  A flag therefore counts the
// borrows of threads within one fork generation, and a count stamped by an
// older generation is void.  The forking thread's own borrows are carried
// into the child's generation (each thread notes the flags it holds), and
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
// Shared borrows are refused from this many exports on, so that every thread
// borrow standing can still become one.
inline constexpr std::uint64_t kExportCap = kExportMask - kThreadMask * kExportOne;
static_assert(kExportCap / kExportOne - 1 + (kExclusive - 1) <= kExportMask / kExportOne);
inline constexpr int kGenShift = 52;

// Bumped in a forked child, before anything runs there.
inline std::atomic<std::uint32_t> fork_generation{0};

inline std::uint64_t current_gen_bits() {
    return std::uint64_t(fork_generation.load(std::memory_order_relaxed)) << kGenShift;
}

// Flag word w as generation g sees it: thread borrows of another one are void.
inline std::uint64_t seen_from(std::uint64_t w, std::uint64_t g) {
    return (w & kGenMask) == g ? w : g | (w & kExportMask);
}

// The flags a thread holds, each with 1 added for an exclusive borrow.  Past
// the first few only a count is kept; a fork with such a count then voids
// nothing at all (see borrow.cpp).
struct Held {
    static constexpr std::uint32_t kNoted = 8;
    std::uintptr_t noted[kNoted];
    std::uint32_t count;    // entries of `noted` in use
    std::uint32_t unnoted;  // borrows held beyond them
};
inline thread_local Held held_by_thread QV_TLS_FAST{};

inline std::uintptr_t note_of(BorrowFlag* f, bool exclusive) {
    return reinterpret_cast<std::uintptr_t>(f) | std::uintptr_t(exclusive);
}

inline void note(std::uintptr_t e) {
    Held& h = held_by_thread;
    if (h.count < Held::kNoted)
        h.noted[h.count++] = e;
    else
        ++h.unnoted;
}

void unnote_out_of_order(std::uintptr_t e);

// Guards end mostly in reverse order of their start.
inline void unnote(std::uintptr_t e) {
    Held& h = held_by_thread;
    if (h.count && h.noted[h.count - 1] == e)
        --h.count;
    else
        unnote_out_of_order(e);
}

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
    Borrow(Borrow&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
    Borrow& operator=(Borrow&& o) noexcept {
        if (this != &o) {
            reset();
            f_ = o.f_;
            o.f_ = nullptr;
        }
        return *this;
    }
    ~Borrow() { reset(); }
    explicit operator bool() const { return f_ != nullptr; }
    // Hands the shared borrow to an object that outlives the call; the object
    // gives it back with release_shared.
    void keep()
        requires(!Exclusive)
    {
        f_->fetch_add(borrow_detail::kExportOne - 1, std::memory_order_relaxed);
        borrow_detail::unnote(borrow_detail::note_of(f_, false));
        f_ = nullptr;
    }
    void reset() {
        if (f_) give_back();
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
                // One more would read as the exclusive mark.
                if ((v & kThreadMask) >= kExclusive - 1 || (v & kExportMask) >= kExportCap)
                    return false;
                want = v + 1;
            }
            if (f.compare_exchange_weak(w, want, std::memory_order_acquire,
                                        std::memory_order_relaxed))
                break;
        }
        note(note_of(&f, Exclusive));
        f_ = &f;
        return true;
    }
    void give_back() {
        f_->fetch_sub(Exclusive ? borrow_detail::kExclusive : 1, std::memory_order_release);
        borrow_detail::unnote(borrow_detail::note_of(f_, Exclusive));
        f_ = nullptr;
    }

    BorrowFlag* f_ = nullptr;
};

using SharedBorrow = Borrow<false>;
using ExclusiveBorrow = Borrow<true>;

// A lock over an object's state, held for short stretches in which no Python
// code runs.  A holder that does not exist in a forked child leaves it free
// there.
class ObjectLock {
public:
    void lock();
    void unlock() { word_.store(free_word(), std::memory_order_release); }

private:
    static std::uint64_t free_word() {
        return std::uint64_t(borrow_detail::fork_generation.load(std::memory_order_relaxed)) << 1;
    }

    // fork generation << 1 | held
    std::atomic<std::uint64_t> word_{0};
};

}  // namespace py
