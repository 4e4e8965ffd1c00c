// Room for allocations.  Some libraries end the process when an allocation
// of their own fails (FFTW, OpenBLAS, the C library's thread set-up), so work
// is handed to them only once their memory is known to be there; the freed
// large blocks our arrays keep for reuse (array.cpp) are given back before
// that look, or an allocation of ours, is given up.  Every such look goes
// through here, so that they all follow the same rules.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

// The module is loaded once and never unloaded, and this state is a few
// bytes: the fixed-offset access spares a call into the dynamic loader.
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define QV_TLS_FAST __attribute__((tls_model("initial-exec")))
#else
#define QV_TLS_FAST
#endif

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

// How a library takes its memory: from the C library's heap, or as a mapping
// of its own (a thread stack, a work buffer), which cannot use the room that
// another thread's heap keeps reserved.
enum class Taken : std::uint8_t { Heap, Mapped };

// Whether `bytes` can be taken now, as `taken`.
bool has_room(std::size_t bytes, Taken taken = Taken::Heap) noexcept;

// The same, giving back the kept blocks when there is no room at first.
// Never under a lock that a fork handler takes: the blocks' own is taken.
bool find_room(std::size_t bytes, Taken taken = Taken::Heap) noexcept;

// The bytes each small block the calling thread allocates takes where it
// maps every one apart, 0 where it has a heap: glibc gives a thread that
// found no room for a heap of its own (one started under a tight limit on
// the address space) none, and maps each of its blocks, a page at least.
std::size_t mapped_block_bytes() noexcept;

// Room promised to calls in flight into the libraries that end the process
// when an allocation of their own fails (FFTW, OpenBLAS): held from the look
// that found it until the call is over, and counted by every later look, as
// those calls may not have taken it yet.
class HeldRoom {
public:
    HeldRoom() noexcept = default;
    HeldRoom(HeldRoom&& o) noexcept : bytes_(std::exchange(o.bytes_, 0)) {}
    HeldRoom& operator=(HeldRoom&& o) noexcept {
        if (this != &o) {
            release();
            bytes_ = std::exchange(o.bytes_, 0);
        }
        return *this;
    }
    ~HeldRoom() { release(); }

private:
    friend HeldRoom hold_room(std::size_t bytes, Taken taken);
    explicit HeldRoom(std::size_t bytes) noexcept : bytes_(bytes) {}
    void release() noexcept;
    std::size_t bytes_ = 0;
};

// All the room held now, and the large allocations of ours under way
// (allocate_beside_held): those that may take room without a look, and
// those that look first.
inline std::atomic<std::size_t> room_held{0};
inline std::atomic<int> allocating_unlooked{0};
inline std::atomic<int> allocating_looked{0};

// Whether `bytes` more, held already, can be had now beside the `others`
// held before them, as `taken`.
bool has_room_beside(std::size_t others, std::size_t bytes, Taken taken) noexcept;

// `bytes` held for the caller, where they and all the room held already can
// be had now, as `taken`; std::bad_alloc otherwise.
inline HeldRoom hold_room(std::size_t bytes, Taken taken = Taken::Heap) {
    if (bytes == 0) return HeldRoom();
    // No allocation comes near, and the sums cannot wrap.
    if (bytes > (std::size_t(-1) >> 2)) throw std::bad_alloc();
    HeldRoom held(bytes);
    const std::size_t others = room_held.fetch_add(bytes);
    // Alone where no allocation of ours is under way either: any begun from
    // now on sees this hold.
    const bool alone =
        others == 0 && allocating_unlooked.load() == 0 && allocating_looked.load() == 0;
    if (!(alone ? has_room(bytes, taken) : has_room_beside(others, bytes, taken)))
        throw std::bad_alloc();
    return held;
}

// allocate() of a block of `bytes`, where it leaves the room held for calls
// in flight to them, else null (where a limit is in force).  While none is
// held it runs at once: a hold made meanwhile waits for it to be over before
// it looks (hold_room), so that the room it takes is seen.  So allocate()
// takes no lock that anyone holds while a hold of theirs waits.
void* allocate_looking(std::size_t bytes, void* (*call)(void*), void* allocate) noexcept;
void allocated_unlooked() noexcept;
template <class F>
void* allocate_beside_held(std::size_t bytes, F&& allocate) noexcept {
    allocating_unlooked.fetch_add(1);
    if (room_held.load() == 0) {
        void* const p = allocate();
        allocated_unlooked();
        allocating_unlooked.fetch_sub(1);
        return p;
    }
    // Counted all along, so that a hold sees it under way.
    allocating_looked.fetch_add(1);
    allocating_unlooked.fetch_sub(1);
    using Fn = std::remove_reference_t<F>;
    void* const p = allocate_looking(
        bytes, [](void* f) -> void* { return (*static_cast<Fn*>(f))(); },
        const_cast<void*>(static_cast<const void*>(&allocate)));
    allocating_looked.fetch_sub(1);
    return p;
}

// Whether an allocation may fail while memory is still free: a limit on the
// address space or the data segment is in force (read at every call, since
// it may be set at any time), or the system refuses to overcommit memory.
bool room_is_limited() noexcept;

// The stack size to ask for a thread of ours that uses at most `usable` bytes
// of its stack: the C library takes the static thread-local storage of the
// libraries loaded at startup (preloaded ones too, however large) from the
// stack it is given.
std::size_t thread_stack_size(std::size_t usable) noexcept;

// The C library registers the destructor of a thread's own object on the
// object's first use in the thread, with an allocation of its own, and ends
// the process when it finds no memory for it: room for that (with some to
// spare) is looked for before such a first use.
inline constexpr std::size_t kThreadExitBytes = std::size_t(4) << 10;

// The calling thread's own T (one for each Tag), made on its first use in
// the thread and destroyed when the thread ends; std::bad_alloc where there
// is no room to register that.
template <class T, class Tag = T>
T& thread_own() {
    static thread_local bool ready = false;
    if (!ready) {
        if (!find_room(kThreadExitBytes)) throw std::bad_alloc();
        ready = true;
    }
    static thread_local T object;
    return object;
}

// The C++ runtime makes a thread's exception state on the thread's first
// throw, often the std::bad_alloc of memory running short, and the C library
// ends the process when it finds no memory for it.  So every entry from
// Python has it made first, where a lack of room can still be told as an
// error: false, and nothing thrown, when there is none.
inline thread_local bool can_throw_here QV_TLS_FAST = false;
bool make_throw_state() noexcept;
inline bool ready_to_throw() noexcept { return can_throw_here || make_throw_state(); }

// From now on a failed operator new gives back the kept blocks and tries
// again, before any handler that was installed before (once per process).
void release_cached_blocks_on_failed_new();

}  // namespace core
