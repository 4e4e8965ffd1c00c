#include "core/array.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/smallblocks.h"
#include "core/threadname.h"

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <sys/mman.h>
#endif

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#define QV_LARGE_BLOCKS 1
#include <signal.h>

#include <chrono>
#include <condition_variable>
#endif

namespace core {

const char* shape_error_text(ShapeErrorKind kind) {
    switch (kind) {
        case ShapeErrorKind::IncompatibleShape:
            return "ShapeError/IncompatibleShape: incompatible shapes";
        case ShapeErrorKind::IncompatibleLayout:
            return "ShapeError/IncompatibleLayout: incompatible memory layout";
        case ShapeErrorKind::RangeLimited:
            return "ShapeError/RangeLimited: the shape does not fit in type limits";
        case ShapeErrorKind::OutOfBounds:
            return "ShapeError/OutOfBounds: out of bounds indexing";
        case ShapeErrorKind::Unsupported:
            return "ShapeError/Unsupported: unsupported operation";
        case ShapeErrorKind::Overflow:
            return "ShapeError/Overflow: arithmetic overflow";
    }
    return "ShapeError/Unsupported: unsupported operation";
}

bool try_size(const Dims& dims, std::size_t& out) {
    // The lengths must fit even when one of them is 0: every axis length has
    // to stay usable as a signed index and a Python length.
    std::size_t n = 1;
    bool zero = false;
    for (std::size_t d : dims) {
        if (d == 0) {
            zero = true;
            continue;
        }
        if (__builtin_mul_overflow(n, d, &n) || n > kMaxElements) return false;
    }
    out = zero ? 0 : n;
    return true;
}

std::string shape_list(const Dims& dims) {
    std::string s = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(dims[i]);
    }
    s += "]";
    return s;
}

std::size_t checked_size(const Dims& dims) {
    std::size_t n;
    if (!try_size(dims, n)) throw_too_big();
    return n;
}

namespace {
// Written in place, so a fresh result's strides are not built in a
// temporary and then copied over.
void set_default_strides(const Dims& dims, Order order, Strides& s) {
    const std::size_t nd = dims.size();
    s.assign(nd, 0);
    for (std::size_t d : dims)
        if (d == 0) return;
    std::ptrdiff_t acc = 1;
    if (order == Order::C) {
        for (std::size_t i = nd; i-- > 0;) {
            s[i] = acc;
            acc *= std::ptrdiff_t(dims[i]);
        }
    } else {
        for (std::size_t i = 0; i < nd; ++i) {
            s[i] = acc;
            acc *= std::ptrdiff_t(dims[i]);
        }
    }
}
}  // namespace

bool try_wrap_axis(std::int64_t axis, std::size_t ndim, std::size_t& out) {
    std::uint64_t a = static_cast<std::uint64_t>(axis);
    if (axis < 0) a += ndim;
    out = std::size_t(a);
    return a < ndim;
}

std::size_t wrap_axis(std::int64_t axis, std::size_t ndim, const char* text) {
    std::size_t a;
    if (!try_wrap_axis(axis, ndim, a)) throw Error(text);
    return a;
}

Strides default_strides(const Dims& dims, Order order) {
    Strides s;
    set_default_strides(dims, order, s);
    return s;
}

namespace {

#if QV_LARGE_BLOCKS
// Large blocks are mapped on 2 MiB boundaries and advised to be backed by
// huge pages: a fresh result then costs a few hundred faults instead of one
// per 4 KiB page. Freed ones are kept, up to a cap, for the next result of
// about the same size, which then takes no fault at all. Zeroed requests
// always take fresh pages: the kernel zeroes them on first touch, on the
// thread that writes them.
//
// A kept block is memory nobody else can have: it goes back to the system
// once it has gone unused for kKeepFor (as the common allocators decay their
// dirty pages), and under a limit on the address space or the data segment
// nothing is kept at all. A thread of its own, made with the first kept
// block, gives back the blocks of a process that has stopped making large
// results; it sleeps while nothing is kept.
constexpr std::size_t kHuge = std::size_t(2) << 20;
constexpr std::size_t kLargeBytes = std::size_t(4) << 20;
constexpr std::size_t kCacheSlots = 4;
constexpr std::size_t kCacheBytes = std::size_t(512) << 20;
constexpr std::chrono::milliseconds kKeepFor{1000};
// The trimming thread only waits and unmaps.
constexpr std::size_t kTrimmerStack = std::size_t(64) << 10;

using Clock = std::chrono::steady_clock;

struct CachedBlock {
    void* p = nullptr;
    std::size_t bytes = 0;
    std::uint64_t stamp = 0;  // order of giving back
    Clock::time_point since{};
};

using Blocks = std::array<CachedBlock, kCacheSlots>;

struct BlockCache {
    std::mutex lock;
    Blocks slots{};
    std::size_t held = 0;
    std::uint64_t clock = 0;
    // The trimming thread: whether it exists (or is being made), and whether
    // it waits with no deadline, for a block to be kept.
    bool trimmer = false;
    bool trimmer_asleep = false;
    std::condition_variable wake;
};

BlockCache& block_cache();

// Set once the cache exists: giving its blocks back, from a failed allocation
// too, never makes it.
std::atomic<BlockCache*> made_cache{nullptr};

void unmap_all(const Blocks& blocks) {
    for (const CachedBlock& b : blocks)
        if (b.p) munmap(b.p, b.bytes);
}

// Empties the slots (under the lock); the blocks are unmapped by the caller,
// outside it.
Blocks take_all(BlockCache& c) {
    Blocks out = c.slots;
    c.slots = {};
    c.held = 0;
    return out;
}

BlockCache* make_block_cache() {
    auto* c = new BlockCache;
    // A fork while another thread holds the lock would leave it held in the
    // child for good. The child has no trimming thread, nor a use for the
    // parent's blocks: their pages, shared until written, would otherwise
    // stay the child's once the parent gives its copies back.
    pthread_atfork([] { block_cache().lock.lock(); }, [] { block_cache().lock.unlock(); },
                   [] {
                       BlockCache& k = block_cache();
                       const Blocks out = take_all(k);
                       k.trimmer = k.trimmer_asleep = false;
                       new (&k.wake) std::condition_variable;  // its waiter is gone
                       k.lock.unlock();
                       unmap_all(out);
                   });
    made_cache.store(c, std::memory_order_release);
    return c;
}

BlockCache& block_cache() {
    static BlockCache* c = make_block_cache();  // never destroyed: arrays may outlive exit
    return *c;
}

// Gives back the blocks left unused for kKeepFor, sleeping in between.
void* trim_kept_blocks(void*) {
    // Named as the process, not as the thread (one of our workers, say) that
    // happened to make it; left unnamed where even that finds no memory.
    if (ready_to_throw()) {
        try {
            set_thread_name(process_name());
        } catch (const std::bad_alloc&) {
        }
    }
    BlockCache& c = block_cache();
    std::unique_lock<std::mutex> g(c.lock);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Blocks out{};
        bool any_out = false, any_left = false;
        Clock::time_point first_due = Clock::time_point::max();
        for (CachedBlock& b : c.slots) {
            if (!b.p) continue;
            if (now - b.since >= kKeepFor) {
                out[std::size_t(&b - c.slots.data())] = b;
                c.held -= b.bytes;
                b = CachedBlock{};
                any_out = true;
            } else {
                any_left = true;
                first_due = std::min(first_due, b.since + kKeepFor);
            }
        }
        if (any_out) {
            g.unlock();
            unmap_all(out);
            g.lock();
        } else if (any_left) {
            c.wake.wait_until(g, first_due);
        } else {
            c.trimmer_asleep = true;
            c.wake.wait(g);
            c.trimmer_asleep = false;
        }
    }
}

bool start_trimmer() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, thread_stack_size(kTrimmerStack));
    // Signals sent to the process go to the other threads.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pthread_t th;
    const int rc = pthread_create(&th, &attr, trim_kept_blocks, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

std::size_t round_to_huge(std::size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }

void* map_aligned(std::size_t bytes) {
    const std::size_t span = bytes + kHuge;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        // Under a limit, the room of the block itself may be all there is:
        // the block goes unaligned rather than be refused.
        raw = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return nullptr;
        madvise(raw, bytes, MADV_HUGEPAGE);
        return raw;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (base + kHuge - 1) & ~std::uintptr_t(kHuge - 1);
    const std::size_t head = start - base;
    if (head) munmap(raw, head);
    if (span - head > bytes) munmap(reinterpret_cast<void*>(start + bytes), span - head - bytes);
    madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

// A kept block of at least `bytes` and not much more, or null.
void* take_cached(std::size_t bytes) {
    BlockCache& c = block_cache();
    std::lock_guard<std::mutex> g(c.lock);
    CachedBlock* best = nullptr;
    for (CachedBlock& b : c.slots)
        if (b.p && b.bytes >= bytes && b.bytes - bytes <= bytes / 4 &&
            (!best || b.bytes < best->bytes))
            best = &b;
    if (!best) return nullptr;
    void* p = best->p;
    c.held -= best->bytes;
    *best = CachedBlock{};
    return p;
}

// The newest block is kept, pushing out the oldest ones: a workload that moves
// on to other sizes must not find the cache full of sizes it no longer uses.
void give_back(void* p, std::size_t bytes) {
    if (bytes > kCacheBytes) {
        munmap(p, bytes);
        return;
    }
    if (room_is_limited()) {
        munmap(p, bytes);
        release_cached_blocks();
        return;
    }
    Blocks out{};
    std::size_t n_out = 0;
    bool start = false, wake = false;
    BlockCache& c = block_cache();
    {
        std::lock_guard<std::mutex> g(c.lock);
        auto oldest = [&c]() -> CachedBlock* {
            CachedBlock* o = nullptr;
            for (CachedBlock& b : c.slots)
                if (b.p && (!o || b.stamp < o->stamp)) o = &b;
            return o;
        };
        auto evict = [&](CachedBlock* b) {
            c.held -= b->bytes;
            out[n_out++] = *b;
            *b = CachedBlock{};
        };
        while (c.held + bytes > kCacheBytes) evict(oldest());
        CachedBlock* free_slot = nullptr;
        for (CachedBlock& b : c.slots)
            if (!b.p) free_slot = &b;
        if (!free_slot) {
            free_slot = oldest();
            evict(free_slot);
        }
        *free_slot = CachedBlock{p, bytes, ++c.clock, Clock::now()};
        c.held += bytes;
        start = !c.trimmer;
        c.trimmer = true;
        wake = c.trimmer_asleep;
    }
    unmap_all(out);
    if (wake) c.wake.notify_one();
    // Without the thread that gives them back, no block stays.
    if (start && !start_trimmer()) {
        {
            std::lock_guard<std::mutex> g(c.lock);
            c.trimmer = false;
        }
        release_cached_blocks();
    }
}
#endif

}  // namespace

bool release_cached_blocks() noexcept {
#if QV_LARGE_BLOCKS
    BlockCache* c = made_cache.load(std::memory_order_acquire);
    if (!c) return false;
    Blocks out;
    {
        std::lock_guard<std::mutex> g(c->lock);
        out = take_all(*c);
    }
    unmap_all(out);
    return std::any_of(out.begin(), out.end(), [](const CachedBlock& b) { return b.p; });
#else
    return false;
#endif
}

namespace {

std::new_handler next_new_handler = nullptr;

void on_failed_new() {
    if (release_cached_blocks()) return;
    if (next_new_handler) return next_new_handler();
    throw std::bad_alloc();
}

}  // namespace

void* allocate_after_release(std::size_t bytes, bool zeroed) noexcept {
    if (!release_cached_blocks()) return nullptr;
    return zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
}

void release_cached_blocks_on_failed_new() {
    static const bool installed = [] {
        next_new_handler = std::set_new_handler(on_failed_new);
        return true;
    }();
    (void)installed;
}

namespace {

// Small element buffers sit behind the storage header, in the one block that
// also holds the reference counts: a small result costs one allocation, and
// that block is recycled through the thread's cache.
template <std::size_t K>
struct InlineStorage : Storage {
    alignas(16) double slots[K];
    InlineStorage() {
        p = slots;
        in_block = true;
    }
};

template <class T, std::uint32_t Cap>
struct BlockAlloc {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    using value_type = T;
    template <class U>
    struct rebind {
        using other = BlockAlloc<U, Cap>;
    };
    BlockAlloc() = default;
    template <class U>
    BlockAlloc(const BlockAlloc<U, Cap>&) noexcept {}
    T* allocate(std::size_t n) {
        void* p = n == 1 ? SmallBlocks<sizeof(T), Cap>::take() : nullptr;
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { SmallBlocks<sizeof(T), Cap>::give(p); }
    friend bool operator==(const BlockAlloc&, const BlockAlloc&) { return true; }
};

template <std::size_t K, std::uint32_t Cap>
std::shared_ptr<Storage> inline_storage(std::size_t n, bool zeroed) {
    auto s = std::allocate_shared<InlineStorage<K>>(BlockAlloc<InlineStorage<K>, Cap>{});
    const std::size_t used = n ? n : 1;
    s->n = n;
    if (zeroed) std::memset(s->slots, 0, used * sizeof(double));
    // The unused slots stay out of bounds for the sanitizers, as the end of
    // an exactly sized buffer would be.
    QV_POISON(s->slots + used, (K - used) * sizeof(double));
    return s;
}

}  // namespace

namespace {

// Large arrays leave the room held for calls into FFTW or OpenBLAS in flight
// (core::hold_room) to them, which end the process when it is gone; smaller
// ones fit in the room spared in what those calls are given.
constexpr std::size_t kBesideHeld = std::size_t(1) << 20;

template <class F>
void* allocate_large(std::size_t bytes, F&& allocate) {
    void* p = allocate_beside_held(bytes, allocate);
    if (!p && release_cached_blocks()) p = allocate_beside_held(bytes, allocate);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

Storage::~Storage() {
    if (in_block) return;
#if QV_LARGE_BLOCKS
    if (mapped) {
        give_back(p, mapped);
        return;
    }
#endif
    std::free(p);
}

std::shared_ptr<Storage> Storage::alloc(std::size_t n, bool zeroed) {
    if (n > kMaxElements) throw_too_big();
    const std::size_t slots = n ? n : 1;
    if (slots <= 16) return inline_storage<16, 64>(n, zeroed);
    if (slots <= 128) return inline_storage<128, 16>(n, zeroed);
    auto s = std::make_shared<Storage>();
#if QV_LARGE_BLOCKS
    if (slots * sizeof(double) >= kLargeBytes) {
        const std::size_t bytes = round_to_huge(slots * sizeof(double));
        void* p = zeroed ? nullptr : take_cached(bytes);
        // the mapping is made with room to align it, given back at once
        if (!p) p = allocate_large(bytes + kHuge, [bytes] { return map_aligned(bytes); });
        s->p = static_cast<double*>(p);
        s->mapped = bytes;
        s->n = n;
        return s;
    }
#endif
    const std::size_t bytes = slots * sizeof(double);
    if (bytes >= kBesideHeld) {
        // Not core::allocate: the kept blocks' lock is not taken while the
        // allocation is counted, as a fork holds it while it waits for calls
        // in flight, whose holds may wait for this (allocate_large gives the
        // blocks back outside).
        s->p = static_cast<double*>(allocate_large(bytes, [bytes, zeroed] {
            return zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
        }));
    } else {
        s->p = static_cast<double*>(allocate(bytes, zeroed));
        if (!s->p) throw std::bad_alloc();
    }
    s->n = n;
    return s;
}

namespace {
Array fresh(const Dims& dims, Order order, bool zeroed) {
    Array a;
    a.store = Storage::alloc(checked_size(dims), zeroed);
    a.ptr = a.store->p;
    a.dims = dims;
    set_default_strides(dims, order, a.strides);
    return a;
}
}  // namespace

Array Array::uninit(const Dims& dims, Order order) { return fresh(dims, order, false); }

Array Array::zeros(const Dims& dims, Order order) { return fresh(dims, order, true); }

Array Array::full(const Dims& dims, double v, Order order) {
    Array a = uninit(dims, order);
    std::fill_n(a.ptr, a.size(), v);
    return a;
}

Array Array::scalar(double v) {
    Array a;
    a.store = Storage::alloc(1, false);
    a.ptr = a.store->p;
    a.ptr[0] = v;
    return a;
}

std::size_t data_count(const Dims& dims) {
    std::size_t n = 1;
    bool zero = false, overflow = false;
    for (std::size_t d : dims) {
        if (d == 0) zero = true;
        if (!overflow && __builtin_mul_overflow(n, d, &n)) overflow = true;
    }
    if (!zero && (overflow || n > std::size_t(PTRDIFF_MAX)))
        throw ShapeError(ShapeErrorKind::Overflow);
    return zero ? 0 : n;
}

Array Array::from_vec(const Dims& dims, const double* values, std::size_t count) {
    const std::size_t n = data_count(dims);
    if (count < n) throw ShapeError(ShapeErrorKind::OutOfBounds);
    if (count > n) throw ShapeError(ShapeErrorKind::IncompatibleShape);
    Array a = uninit(dims, Order::C);
    if (n) std::memcpy(a.ptr, values, n * sizeof(double));
    return a;
}

Array Array::from_vec(const Dims& dims, const std::vector<double>& values) {
    return from_vec(dims, values.data(), values.size());
}

Array Array::uninit_like_strides(const Dims& dims, const Strides& strides) {
    Array a;
    const std::size_t n = checked_size(dims);
    a.store = Storage::alloc(n, false);
    a.dims = dims;
    a.strides = strides;
    std::ptrdiff_t back = 0;
    for (std::size_t i = 0; i < dims.size(); ++i)
        if (strides[i] < 0 && dims[i] > 1) back -= strides[i] * std::ptrdiff_t(dims[i] - 1);
    a.ptr = a.store->p + (n ? back : 0);
    return a;
}

bool Array::is_c_contiguous() const {
    if (empty_elements()) return true;
    std::ptrdiff_t acc = 1;
    for (std::size_t i = dims.size(); i-- > 0;) {
        if (dims[i] == 1) continue;
        if (strides[i] != acc) return false;
        acc *= std::ptrdiff_t(dims[i]);
    }
    return true;
}

bool Array::is_f_contiguous() const {
    if (empty_elements()) return true;
    std::ptrdiff_t acc = 1;
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (dims[i] == 1) continue;
        if (strides[i] != acc) return false;
        acc *= std::ptrdiff_t(dims[i]);
    }
    return true;
}

bool Array::is_gapfree() const {
    const std::size_t nd = dims.size();
    if (empty_elements()) return true;
    if (is_c_contiguous()) return true;
    if (nd == 1) return dims[0] <= 1 || strides[0] == -1 || strides[0] == 1;
    SmallVec<std::size_t> order;
    for (std::size_t i = 0; i < nd; ++i)
        if (dims[i] != 1) order.push_back(i);
    auto mag = [&](std::size_t i) {
        return strides[i] < 0 ? -strides[i] : strides[i];
    };
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return mag(x) < mag(y); });
    std::ptrdiff_t acc = 1;
    for (std::size_t i : order) {
        if (mag(i) != acc) return false;
        acc *= std::ptrdiff_t(dims[i]);
    }
    return true;
}

std::uint32_t Array::layout_flags() const {
    const std::size_t nd = dims.size();
    if (nd == 0) return 15;
    if (empty_elements() || is_c_contiguous()) {
        std::size_t big = 0;
        for (std::size_t d : dims) big += d > 1;
        return big <= 1 ? 15 : 5;
    }
    if (nd == 1) return 0;
    if (is_f_contiguous()) return 10;
    if (dims[0] > 1 && strides[0] == 1) return 8;
    if (dims[nd - 1] > 1 && strides[nd - 1] == 1) return 4;
    return 0;
}

double* Array::lowest() const {
    double* p = ptr;
    for (std::size_t i = 0; i < dims.size(); ++i)
        if (strides[i] < 0 && dims[i] > 1) p += strides[i] * std::ptrdiff_t(dims[i] - 1);
    return p;
}

double* Array::highest() const {
    double* p = ptr;
    for (std::size_t i = 0; i < dims.size(); ++i)
        if (strides[i] > 0 && dims[i] > 1) p += strides[i] * std::ptrdiff_t(dims[i] - 1);
    return p;
}

Array Array::copy_span() const {
    double* lo = lowest();
    const std::size_t span = std::size_t(highest() - lo) + 1;
    Array a;
    a.store = Storage::alloc(span, false);
    std::memcpy(a.store->p, lo, span * sizeof(double));
    a.ptr = a.store->p + (ptr - lo);
    a.dims = dims;
    a.strides = strides;
    return a;
}

Array Array::clone() const {
    if (empty_elements()) {
        Array a;
        a.store = Storage::alloc(0, false);
        a.ptr = a.store->p;
        a.dims = dims;
        a.strides = strides;
        return a;
    }
    return is_gapfree() ? copy_span() : to_c();
}

void Array::copy_to_c(double* out) const {
    if (is_c_contiguous()) {
        const std::size_t n = size();
        if (n) std::memcpy(out, ptr, n * sizeof(double));
        return;
    }
    Array v;
    v.ptr = out;
    v.dims = dims;
    v.strides = default_strides(dims, Order::C);
    copy_into(v, *this);
}

Array Array::to_c() const {
    Array a = uninit(dims, Order::C);
    copy_to_c(a.ptr);
    return a;
}

Array Array::to_order(Order order) const {
    if (order == Order::C) return to_c();
    Array a = uninit(dims, Order::F);
    a.assign_from(*this);
    return a;
}

std::vector<double> Array::to_vector() const {
    std::vector<double> v(size());
    copy_to_c(v.data());
    return v;
}

void Array::assign_from(const Array& src) const { copy_into(*this, src); }

void Array::fill(double v) const {
    if (empty_elements()) return;
    if (is_gapfree()) {
        std::fill_n(lowest(), size(), v);
    } else {
        for_each([v](double& e) { e = v; });
    }
}

Array Array::index_axis(std::size_t axis, std::size_t index) const {
    Array v = *this;
    v.ptr += std::ptrdiff_t(index) * strides[axis];
    v.dims.erase(axis);
    v.strides.erase(axis);
    return v;
}

Array Array::slice_axis(std::size_t axis, std::ptrdiff_t start, std::size_t len,
                        std::ptrdiff_t step) const {
    Array v = *this;
    if (len) v.ptr += start * strides[axis];
    v.dims[axis] = len;
    v.strides[axis] = strides[axis] * step;
    return v;
}

Array Array::reversed(std::size_t axis) const {
    Array v = *this;
    if (dims[axis] > 0) v.ptr += std::ptrdiff_t(dims[axis] - 1) * strides[axis];
    v.strides[axis] = -strides[axis];
    return v;
}

Array Array::permuted(const std::vector<std::size_t>& axes) const {
    Array v = *this;
    for (std::size_t i = 0; i < axes.size(); ++i) {
        v.dims[i] = dims[axes[i]];
        v.strides[i] = strides[axes[i]];
    }
    return v;
}

Array Array::transposed() const {
    Array v = *this;
    std::reverse(v.dims.begin(), v.dims.end());
    std::reverse(v.strides.begin(), v.strides.end());
    return v;
}

Array Array::inserted_axis(std::size_t axis) const {
    Array v = *this;
    v.dims.insert(axis, 1);
    v.strides.insert(axis, 0);
    return v;
}

Array Array::broadcast_to(const Dims& target) const {
    const std::size_t nd = dims.size(), td = target.size();
    if (nd > td) throw ShapeError(ShapeErrorKind::IncompatibleShape);
    Array v = *this;
    v.dims = target;
    v.strides = Strides(td, 0);
    for (std::size_t i = 0; i < nd; ++i) {
        const std::size_t ti = td - nd + i;
        if (dims[i] == target[ti]) {
            v.strides[ti] = strides[i];
        } else if (dims[i] == 1) {
            v.strides[ti] = 0;
        } else {
            throw ShapeError(ShapeErrorKind::IncompatibleShape);
        }
    }
    return v;
}

Array Array::reshaped(const Dims& new_dims) const {
    std::size_t n;
    if (!try_size(new_dims, n) || n != size()) throw ShapeError(ShapeErrorKind::IncompatibleShape);
    if (!is_c_contiguous()) throw ShapeError(ShapeErrorKind::IncompatibleLayout);
    Array v = *this;
    v.dims = new_dims;
    v.strides = default_strides(new_dims, Order::C);
    return v;
}

std::pair<Array, Array> Array::split_at(std::size_t axis, std::size_t index) const {
    Array a = *this, b = *this;
    a.dims[axis] = index;
    b.dims[axis] = dims[axis] - index;
    if (b.dims[axis]) b.ptr += std::ptrdiff_t(index) * strides[axis];
    return {std::move(a), std::move(b)};
}

}  // namespace core
