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

// RAII guards; released on every exit path.
class SharedBorrow {
public:
    SharedBorrow() = default;
    explicit SharedBorrow(BorrowFlag& f) : f_(&f) {
        if (!try_borrow_shared(f)) {
            f_ = nullptr;
            raise_mut_borrowed();
        }
    }
    SharedBorrow(SharedBorrow&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
    SharedBorrow& operator=(SharedBorrow&& o) noexcept {
        if (this != &o) {
            reset();
            f_ = o.f_;
            o.f_ = nullptr;
        }
        return *this;
    }
    ~SharedBorrow() { reset(); }
    void reset() {
        if (f_) release_shared(*f_);
        f_ = nullptr;
    }

private:
    BorrowFlag* f_ = nullptr;
};

class ExclusiveBorrow {
public:
    ExclusiveBorrow() = default;
    explicit ExclusiveBorrow(BorrowFlag& f) : f_(&f) {
        if (!try_borrow_exclusive(f)) {
            f_ = nullptr;
            raise_borrowed();
        }
    }
    ExclusiveBorrow(ExclusiveBorrow&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
    ExclusiveBorrow& operator=(ExclusiveBorrow&& o) noexcept {
        if (this != &o) {
            reset();
            f_ = o.f_;
            o.f_ = nullptr;
        }
        return *this;
    }
    ~ExclusiveBorrow() { reset(); }
    void reset() {
        if (f_) release_exclusive(*f_);
        f_ = nullptr;
    }

private:
    BorrowFlag* f_ = nullptr;
};

}  // namespace py
