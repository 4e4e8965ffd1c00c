#include "core/room.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <dlfcn.h>
#include <malloc.h>
#endif
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace core {

namespace {

// Linux's strict accounting ("2"): an allocation may fail before any limit
// of the process is met.  Read once: it is the machine's setting.
bool strict_overcommit() noexcept {
#if defined(__linux__)
    static const bool strict = [] {
        std::FILE* f = std::fopen("/proc/sys/vm/overcommit_memory", "r");
        if (!f) return false;
        const int mode = std::fgetc(f);
        std::fclose(f);
        return mode == '2';
    }();
    return strict;
#else
    return false;
#endif
}

}  // namespace

bool has_room(std::size_t bytes, Taken taken) noexcept {
#if defined(__unix__) || defined(__APPLE__)
    if (taken == Taken::Mapped) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        munmap(p, bytes);
        return true;
    }
#endif
    void* volatile p = std::malloc(bytes);
    if (!p) return false;
    std::free(p);
    return true;
}

bool find_room(std::size_t bytes, Taken taken) noexcept {
    return has_room(bytes, taken) || (release_cached_blocks() && has_room(bytes, taken));
}

bool room_is_limited() noexcept {
#if defined(__unix__) || defined(__APPLE__)
    for (int which : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit r{};
        if (getrlimit(which, &r) != 0 || r.rlim_cur != RLIM_INFINITY) return true;
    }
#endif
    return strict_overcommit();
}

std::size_t mapped_block_bytes() noexcept {
#if defined(__GLIBC__)
    static const std::size_t page = std::size_t(getpagesize());
    // Above the sizes of the thread's cache of freed blocks, which may hold
    // blocks of other threads' heaps.
    constexpr std::size_t kProbe = 2048;
    void* const p = std::malloc(kProbe);
    if (!p) return page;
    const bool apart = malloc_usable_size(p) + 2 * sizeof(std::size_t) >= page;
    std::free(p);
    return apart ? page : 0;
#else
    return 0;
#endif
}

namespace {

std::atomic_flag looking = ATOMIC_FLAG_INIT;

// The last reading of the room under the limits (SIZE_MAX: none in force),
// trusted for a while by holds that need at most half of it, so that calls
// in flight together need not each read it, one at a time.  Made under
// Looking; a large allocation of ours under a limit ends it.
std::atomic<std::size_t> reading_left{0};
std::atomic<std::uint64_t> reading_until{0};  // 0: none

// A child has none of the calls in flight, nor the allocations and the look
// of other threads.  Registered as the module is loaded, before any of them.
[[maybe_unused]] const bool forget_in_child = [] {
#if defined(__unix__) || defined(__APPLE__)
    pthread_atfork(nullptr, nullptr, [] {
        room_held.store(0);
        allocating_unlooked.store(0);
        allocating_looked.store(0);
        looking.clear();
        reading_until.store(0);
    });
#endif
    return true;
}();

void pause(int spins) {
    if (spins < 64)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// One look at a time: looks made at once would each find the room promised
// to the others taken by the others' looks.
class Looking {
public:
    Looking() {
        for (int spins = 0; looking.test_and_set(std::memory_order_acquire);) pause(spins++);
    }
    ~Looking() { looking.clear(std::memory_order_release); }
    Looking(const Looking&) = delete;
    Looking& operator=(const Looking&) = delete;
};

// The room left under the limits on the address space and the data
// segment, as the system counts it: `known` false where it cannot be read,
// SIZE_MAX where neither limit is set.  Read, not tried: no allocation.
std::size_t room_under_limits(bool& known) noexcept {
    known = true;
#if defined(__linux__)
    rlimit as{}, data{};
    if (getrlimit(RLIMIT_AS, &as) != 0 || getrlimit(RLIMIT_DATA, &data) != 0) {
        known = false;
        return 0;
    }
    if (as.rlim_cur == RLIM_INFINITY && data.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    // Pages of the whole address space, and of the data segment with the
    // main stack (the data limit counts less: the smaller room is kept).
    char text[160];
    ssize_t got = -1;
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        got = read(fd, text, sizeof text - 1);
        close(fd);
    }
    unsigned long long pages[6];
    if (got <= 0) {
        known = false;
        return 0;
    }
    text[got] = '\0';
    if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &pages[0], &pages[1], &pages[2],
                    &pages[3], &pages[4], &pages[5]) != 6) {
        known = false;
        return 0;
    }
    const unsigned long long page = static_cast<unsigned long long>(getpagesize());
    const auto left = [page](rlim_t limit, unsigned long long used) -> std::size_t {
        if (limit == RLIM_INFINITY) return SIZE_MAX;
        const unsigned long long bytes = used * page;
        return limit > bytes ? std::size_t(std::min<unsigned long long>(limit - bytes, SIZE_MAX - 1))
                             : 0;
    };
    return std::min(left(as.rlim_cur, pages[0]), left(data.rlim_cur, pages[5]));
#else
    known = false;
    return 0;
#endif
}

constexpr std::uint64_t kReadingNs = 1'000'000;

std::uint64_t now_ns() noexcept {
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

void remember_reading(std::size_t left) noexcept {
    reading_until.store(0);
    reading_left.store(left);
    reading_until.store(now_ns() + kReadingNs);
}

void forget_reading() noexcept {
    if (reading_until.load() != 0 && reading_left.load() != SIZE_MAX) reading_until.store(0);
}

bool recent_reading_spares(std::size_t all) noexcept {
    const std::uint64_t until = reading_until.load();
    if (until == 0 || now_ns() >= until) return false;
    const std::size_t left = reading_left.load();
    // the reading was not replaced while its room was read
    if (reading_until.load() != until) return false;
    return left == SIZE_MAX || all <= left / 2;
}

// Whether `bytes` more fit beside the `others` held already.  Under a limit
// the room is read rather than tried: a try takes, for as long as it lasts,
// the room that calls in flight count on.
bool fits_beside(std::size_t others, std::size_t bytes) noexcept {
    std::size_t all;
    if (__builtin_add_overflow(others, bytes, &all)) return false;
    bool known;
    const std::size_t left = room_under_limits(known);
    const bool strict = strict_overcommit();
    if (known && (left != SIZE_MAX || !strict)) remember_reading(left);
    if (known && left != SIZE_MAX) return left >= all;
    return !(known ? strict : room_is_limited()) || has_room(all);
}

}  // namespace

void allocated_unlooked() noexcept { forget_reading(); }

void HeldRoom::release() noexcept {
    if (bytes_ != 0) room_held.fetch_sub(bytes_);
    bytes_ = 0;
}

void* allocate_looking(std::size_t bytes, void* (*call)(void*), void* allocate) noexcept {
    const Looking one;
    if (!fits_beside(room_held.load(), bytes)) return nullptr;
    void* const p = call(allocate);
    forget_reading();
    return p;
}

bool has_room_beside(std::size_t others, std::size_t bytes, Taken taken) noexcept {
    // No large allocation of ours is under way, and any begun from now on
    // looks first, seeing this hold: a recent reading stands for theirs.
    std::size_t all;
    if (!__builtin_add_overflow(others, bytes, &all) && allocating_unlooked.load() == 0 &&
        allocating_looked.load() == 0 && recent_reading_spares(all))
        return has_room(bytes, taken);
    const Looking one;
    // Large allocations that began before the hold was seen end first: the
    // ones begun since wait for this look.
    for (int spins = 0; allocating_unlooked.load() != 0;) pause(spins++);
    // The room held by others is read first: where it is short, the try
    // below would take theirs for as long as it lasts.
    return (others == 0 || fits_beside(others, bytes)) && has_room(bytes, taken);
}

bool make_throw_state() noexcept {
#if defined(__GLIBC__) && defined(__GLIBCXX__)
    // The state is a block of the runtime's thread-local storage, with the
    // thread's table of such blocks, which may have to grow: two small
    // blocks, each of a page where the thread has no heap of its own.
    if (!find_room(kThreadExitBytes * 4)) return false;
    abi::__cxa_eh_globals* const made = abi::__cxa_get_globals();
    asm volatile("" : : "r"(made) : "memory");
#endif
    can_throw_here = true;
    return true;
}

std::size_t thread_stack_size(std::size_t usable) noexcept {
#if defined(__GLIBC__)
    // glibc's own minimum for a new thread counts that storage.
    static const std::size_t reserved = [] {
        using MinStack = std::size_t (*)(const pthread_attr_t*);
        const auto min_stack =
            reinterpret_cast<MinStack>(dlsym(RTLD_DEFAULT, "__pthread_get_minstack"));
        pthread_attr_t attr;
        if (!min_stack || pthread_attr_init(&attr) != 0) return std::size_t(0);
        const std::size_t n = min_stack(&attr);
        pthread_attr_destroy(&attr);
        return n;
    }();
    if (reserved) return usable + reserved;
#endif
#if defined(PTHREAD_STACK_MIN)
    return std::max<std::size_t>(usable, PTHREAD_STACK_MIN);
#else
    return usable;
#endif
}

}  // namespace core
