// Borrow flags: 0 free, n > 0 shared borrows, -1 one exclusive borrow.
// A refused borrow fails at once; the flag is a guard, never a lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "py/error.h"

namespace py {

using BorrowFlag = std::atomic<std::intptr_t>;

inline bool try_borrow_shared(BorrowFlag& f) {
    std::intptr_t v = f.load(std::memory_order_relaxed);
    do {
        if (v == -1) return false;
    } while (!f.compare_exchange_weak(v, v + 1, std::memory_order_acquire,
                                      std::memory_order_relaxed));
    return true;
}
inline void release_shared(BorrowFlag& f) { f.fetch_sub(1, std::memory_order_release); }

inline bool try_borrow_exclusive(BorrowFlag& f) {
    std::intptr_t expected = 0;
    return f.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                     std::memory_order_relaxed);
}
inline void release_exclusive(BorrowFlag& f) { f.store(0, std::memory_order_release); }

[[noreturn]] inline void raise_mut_borrowed() {
    raise(PyExc_RuntimeError, "Already mutably borrowed");
}
[[noreturn]] inline void raise_borrowed() { raise(PyExc_RuntimeError, "Already borrowed"); }

// RAII guard over one borrow; released on every exit path.
template <bool (*Take)(BorrowFlag&), void (*Give)(BorrowFlag&), void (*Refused)()>
class Borrow {
public:
    Borrow() = default;
    // Raises the refusal error when the borrow is not available.
    explicit Borrow(BorrowFlag& f) : f_(&f) {
        if (!Take(f)) {
            f_ = nullptr;
            Refused();
        }
    }
    // An empty guard instead of an error when the borrow is not available.
    static Borrow attempt(BorrowFlag& f) {
        Borrow b;
        if (Take(f)) b.f_ = &f;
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
    // Leaves the borrow taken past this guard; its holder gives it back by hand.
    void keep() { f_ = nullptr; }
    void reset() {
        if (f_) Give(*f_);
        f_ = nullptr;
    }

private:
    BorrowFlag* f_ = nullptr;
};

using SharedBorrow = Borrow<try_borrow_shared, release_shared, raise_mut_borrowed>;
using ExclusiveBorrow = Borrow<try_borrow_exclusive, release_exclusive, raise_borrowed>;

}  // namespace py
