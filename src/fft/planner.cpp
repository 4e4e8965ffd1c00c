#include "fft/planner.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "core/array.h"

namespace qv::fft {

namespace {

// Guards every call into FFTW's planner, plan destruction included.  Held
// across fork, so a child never inherits a planner caught mid-change (or the
// lock taken for good).  Never destroyed: threads may end during exit.
std::mutex& planner_lock() {
    static std::mutex* lock = [] {
        auto* m = new std::mutex;
        pthread_atfork([] { planner_lock().lock(); }, [] { planner_lock().unlock(); },
                       [] { planner_lock().unlock(); });
        return m;
    }();
    return *lock;
}

int alignment(void* p) { return fftw_alignment_of(static_cast<double*>(p)); }

fftw_iodim64 one_axis(std::size_t n) { return fftw_iodim64{std::ptrdiff_t(n), 1, 1}; }

// Whether n has a prime factor above 4096: FFTW then goes through Rader's or
// Bluestein's algorithm, with buffers of several times the whole length.
bool has_large_prime_factor(std::size_t n) {
    for (std::size_t d = 2; d <= 4096 && d <= n / d; d += d == 2 ? 1 : 2)
        while (n % d == 0) n /= d;
    return n > 4096;
}

// What FFTW may allocate to plan a transform of n values or to run it, at
// `per_value` bytes a value, with room to spare: measured peaks over lengths
// up to several millions stay below three quarters of it.  A fresh planner's
// own tables and the buffers of short runs make the fixed part.
std::size_t fftw_bytes(std::size_t n, std::size_t per_value, std::size_t fixed) {
    std::size_t bytes;
    if (__builtin_mul_overflow(n, per_value, &bytes) ||
        __builtin_add_overflow(bytes, fixed, &bytes))
        throw std::bad_alloc();
    return bytes;
}

constexpr std::size_t kFixed = std::size_t(512) << 10;

// Planning makes many small blocks.  In a thread that maps each apart
// (core::mapped_block_bytes) they take a page each: measured, up to 850 of
// them live at once for a plan over all lengths tried, and 1,350 kept for
// good by the planner that the first plan of the process makes.
constexpr std::size_t kPlanBlocks = 1536;
constexpr std::size_t kPlannerBlocks = 1536;
bool planner_made = false;  // guarded by planner_lock()

std::size_t plan_bytes(std::size_t n) {
    std::size_t fixed = kFixed;
    if (const std::size_t block = core::mapped_block_bytes())
        fixed += block * (planner_made ? kPlanBlocks : kPlanBlocks + kPlannerBlocks);
    return fftw_bytes(n, has_large_prime_factor(n) ? 128 : 32, fixed);
}

// Whether n has no prime factor above 5.
bool only_factors_up_to_5(std::size_t n) {
    if (n == 0) return false;
    for (const std::size_t d : {2, 3, 5})
        while (n % d == 0) n /= d;
    return n == 1;
}

// A run makes few blocks, however they are taken.  Lengths of factors up to
// 5 run all but in place: measured over every one up to 8.4 million, a real
// run takes up to 8 bytes a value beyond the fixed part, a complex one 0.1.
std::size_t run_bytes(std::size_t n, bool real) {
    std::size_t per_value = 32;
    if (has_large_prime_factor(n))
        per_value = 64;
    else if (only_factors_up_to_5(n))
        per_value = real ? 12 : 8;
    return fftw_bytes(n, per_value, kFixed);
}

// `bytes` held (core::hold_room) or std::bad_alloc; large blocks our arrays
// keep for reuse are given up first.  `held` is let go meanwhile: the
// blocks' lock is never taken under the planner's, as a fork may take the
// two in either order.
core::HeldRoom claim(std::size_t bytes, std::unique_lock<std::mutex>* held = nullptr) {
    try {
        return core::hold_room(bytes);
    } catch (const std::bad_alloc&) {
    }
    if (held) held->unlock();
    const bool released = core::release_cached_blocks();
    if (held) held->lock();
    if (!released) throw std::bad_alloc();
    return core::hold_room(bytes);
}

// FFTW's planner remembers every problem it has solved, a few hundred bytes
// a plan, in tables reallocated whole as they grow.  Kept, they make a length
// planned again after its plan left a cache many times cheaper; forgotten
// once they are large or memory is short, they stay within the claim.
constexpr unsigned kMaxRemembered = 4096;         // plans
constexpr std::size_t kTableBytesPerPlan = 1024;  // with room for a reallocation
// Forgetting makes new, empty tables.
constexpr std::size_t kEmptyTables = std::size_t(64) << 10;
unsigned remembered = 0;                          // guarded by planner_lock()

// claim() of the memory to plan n values and to grow the planner's tables,
// held until the plan is made; `hold` holds planner_lock().
core::HeldRoom claim_for_plan(std::size_t n, std::unique_lock<std::mutex>& hold) {
    const std::size_t need = plan_bytes(n);
    std::size_t with_tables;
    if (remembered < kMaxRemembered &&
        !__builtin_add_overflow(need, remembered * kTableBytesPerPlan, &with_tables)) {
        try {
            core::HeldRoom room = core::hold_room(with_tables);
            ++remembered;
            return room;
        } catch (const std::bad_alloc&) {
        }
    }
    // Only tables that hold something are forgotten: before the first plan
    // there is no planner yet, and forgetting would make one, with
    // allocations that no claim covers.
    if (remembered > 0) {
        const core::HeldRoom tables = claim(kEmptyTables, &hold);
        fftw_forget_wisdom();
        remembered = 0;
    }
    core::HeldRoom room = claim(need, &hold);
    remembered = 1;
    return room;
}

}  // namespace

Planner::~Planner() {
    std::lock_guard<std::mutex> hold(planner_lock());
    for (auto& [key, entry] : plans_) fftw_destroy_plan(entry.plan);
}

template <class Make>
fftw_plan Planner::find_or_make(const Key& key, Make&& make) {
    auto it = plans_.find(key);
    if (it != plans_.end()) {
        it->second.last_use = ++uses_;
        return it->second.plan;
    }
    fftw_plan plan;
    {
        std::unique_lock<std::mutex> hold(planner_lock());
        if (plans_.size() >= kMaxPlans) {
            auto oldest = std::min_element(plans_.begin(), plans_.end(), [](auto& a, auto& b) {
                return a.second.last_use < b.second.last_use;
            });
            fftw_destroy_plan(oldest->second.plan);
            plans_.erase(oldest);
        }
        const core::HeldRoom room = claim_for_plan(std::get<0>(key), hold);
        plan = make();
        planner_made = true;
    }
    // ESTIMATE plans of one axis always exist; a null one means no memory.
    if (!plan) throw std::bad_alloc();
    try {
        plans_.emplace(key, Entry{plan, ++uses_});
    } catch (...) {
        std::lock_guard<std::mutex> hold(planner_lock());
        fftw_destroy_plan(plan);
        throw;
    }
    return plan;
}

fftw_plan Planner::complex_plan(std::size_t n, fftw_complex* buf) {
    const int a = alignment(buf);
    return find_or_make(Key{n, false, a, a}, [&] {
        const fftw_iodim64 dim = one_axis(n);
        return fftw_plan_guru64_dft(1, &dim, 0, nullptr, buf, buf, sign_, FFTW_ESTIMATE);
    });
}

fftw_plan Planner::real_plan(std::size_t n, double* in, fftw_complex* out) {
    return find_or_make(Key{n, true, alignment(in), alignment(out)}, [&] {
        const fftw_iodim64 dim = one_axis(n);
        return fftw_plan_guru64_dft_r2c(1, &dim, 0, nullptr, in, out,
                                        FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    });
}

void Planner::run_complex(std::size_t n, fftw_complex* buf) {
    const fftw_plan plan = complex_plan(n, buf);
    const core::HeldRoom room = claim(run_bytes(n, false));
    fftw_execute_dft(plan, buf, buf);
}

void Planner::run_real(std::size_t n, double* in, fftw_complex* out) {
    const fftw_plan plan = real_plan(n, in, out);
    const core::HeldRoom room = claim(run_bytes(n, true));
    fftw_execute_dft_r2c(plan, in, out);
}

namespace {

// A thread's planners are torn down when it ends.
struct Planners {
    Planner forward{FFTW_FORWARD};
    Planner inverse{FFTW_BACKWARD};
};

}  // namespace

Planner& forward_planner() { return core::thread_own<Planners>().forward; }

Planner& inverse_planner() { return core::thread_own<Planners>().inverse; }

}  // namespace qv::fft
