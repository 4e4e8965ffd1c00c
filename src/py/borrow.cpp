#include "py/borrow.h"

#include <chrono>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace py {

namespace borrow_detail {

void unnote_out_of_order(std::uintptr_t e) {
    Held& h = held_by_thread;
    for (std::uint32_t i = h.count; i-- > 0;) {
        if (h.noted[i] == e) {
            h.noted[i] = h.noted[--h.count];
            return;
        }
    }
    --h.unnoted;
}

}  // namespace borrow_detail

namespace {

using namespace borrow_detail;

// In the child: a new generation, into which only the forking thread's own
// borrows are carried (it is the thread running this handler).  When it
// holds more than it noted, nothing is voided: a borrow left standing only
// refuses, while one voided under a running call would let its array change.
void carry_borrows_into_child() {
    const Held& h = held_by_thread;
    if (h.unnoted) return;
    const std::uint64_t g = std::uint64_t(fork_generation.fetch_add(1) + 1) << kGenShift;
    for (std::uint32_t i = 0; i < h.count; ++i) {
        BorrowFlag* f = reinterpret_cast<BorrowFlag*>(h.noted[i] & ~std::uintptr_t(1));
        const bool exclusive = h.noted[i] & 1;
        const std::uint64_t v = seen_from(f->load(std::memory_order_relaxed), g);
        f->store(v + (exclusive ? kExclusive : 1), std::memory_order_relaxed);
    }
}

#if defined(__unix__) || defined(__APPLE__)
[[maybe_unused]] const bool fork_handler_registered =
    pthread_atfork(nullptr, nullptr, carry_borrows_into_child) == 0;
#endif

}  // namespace

void ObjectLock::lock() {
    for (unsigned tries = 0;; ++tries) {
        const std::uint64_t held = free_word() | 1;
        std::uint64_t w = word_.load(std::memory_order_relaxed);
        // Anything but held in this generation: free, or held by a thread of
        // an older one, which this process does not have.
        if (w != held) {
            if (word_.compare_exchange_weak(w, held, std::memory_order_acquire,
                                            std::memory_order_relaxed))
                return;
            continue;
        }
        if (tries < 100)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

}  // namespace py
