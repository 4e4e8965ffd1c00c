// Per-thread caches of freed fixed-size blocks, for the allocations every
// small result makes (its storage, its Python object).  Each thread keeps at
// most Cap blocks of one size; a block freed on another thread than the one
// that took it simply joins that thread's cache.  Nothing is shared between
// threads, so no lock is needed, and a thread's blocks go back to the system
// when it ends.  Sanitizer builds keep no blocks: a recycled block would hide
// a use after free from the allocator's quarantine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/room.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QV_SANITIZED 1
#define QV_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#else
#define QV_SANITIZED 0
#define QV_POISON(p, n) ((void)(p), (void)(n))
#endif

namespace core {

template <std::size_t Bytes, std::uint32_t Cap>
class SmallBlocks {
    static_assert(Bytes >= sizeof(void*));

public:
    // A block of Bytes bytes (malloc alignment), or null when memory is out.
    static void* take() noexcept {
        State& s = state;
        if (Node* n = s.head) {
            s.head = n->next;
            --s.count;
            return n;
        }
        return allocate(Bytes);
    }

    static void give(void* p) noexcept {
        State& s = state;
        if (QV_SANITIZED || s.count >= Cap || s.phase == kClosed) return std::free(p);
        if (s.phase == kNew && !arm()) return std::free(p);
        Node* n = static_cast<Node*>(p);
        n->next = s.head;
        s.head = n;
        ++s.count;
    }

private:
    struct Node {
        Node* next;
    };
    enum : std::uint8_t { kNew, kArmed, kClosed };
    // Trivially destructible, so it stays usable while the thread's other
    // thread-local objects are being destroyed.
    struct State {
        Node* head;
        std::uint32_t count;
        std::uint8_t phase;
    };
    static inline thread_local State state QV_TLS_FAST{nullptr, 0, kNew};

    // Registered on the first block kept: empties the cache at thread exit,
    // after which blocks freed on this thread go straight back to the system.
    struct Drain {
        ~Drain() {
            State& s = state;
            s.phase = kClosed;
            while (Node* n = s.head) {
                s.head = n->next;
                std::free(n);
            }
            s.count = 0;
        }
    };
    // False, the block not to be kept, where there is no room to register
    // that (kThreadExitBytes).
    static bool arm() noexcept {
        if (!has_room(kThreadExitBytes)) return false;
        static thread_local Drain drain;
        (void)drain;
        state.phase = kArmed;
        return true;
    }
};

}  // namespace core
