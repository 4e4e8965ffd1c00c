// Room for allocations: the freed large blocks our arrays keep for reuse
// (array.cpp) are given back to the system before an allocation is given up.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace core {

// Gives the freed large blocks kept for reuse back to the system; whether
// there were any.
bool release_cached_blocks() noexcept;

// malloc(bytes), or calloc when zeroed, after the kept blocks are given back:
// null when there were none or there is no room even then.
void* allocate_after_release(std::size_t bytes, bool zeroed) noexcept;

// malloc(bytes), or calloc when zeroed, tried once more after the kept blocks
// are given back; null when there is no room even then.
inline void* allocate(std::size_t bytes, bool zeroed = false) noexcept {
    void* p = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
    return p ? p : allocate_after_release(bytes, zeroed);
}

// Whether `bytes` can be had from malloc now: a look before handing work to
// code that ends the process when an allocation fails.
bool can_allocate(std::size_t bytes) noexcept;

// The same, giving back the kept blocks when there is no room at first.
// Never under a lock that a fork handler takes: the blocks' own is taken.
bool find_room(std::size_t bytes) noexcept;

// Whether a limit on the address space or the data segment is in force: read
// at every call, since it may be set at any time.
bool room_is_limited() noexcept;

// Whether `bytes` can be mapped now as one piece of its own (a thread stack,
// a work buffer): a malloc may find that room in the address space another
// thread's heap keeps reserved, which a mapping cannot use.
bool can_map(std::size_t bytes) noexcept;

// The stack size to ask for a thread of ours that uses at most `usable` bytes
// of its stack: the C library takes the static thread-local storage of the
// libraries loaded at startup (preloaded ones too, however large) from the
// stack it is given.
std::size_t thread_stack_size(std::size_t usable) noexcept;

// From now on a failed operator new gives back the kept blocks and tries
// again, before any handler that was installed before (once per process).
void release_cached_blocks_on_failed_new();

}  // namespace core
