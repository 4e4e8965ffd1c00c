#include "fft/planner.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <new>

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
        std::lock_guard<std::mutex> hold(planner_lock());
        if (plans_.size() >= kMaxPlans) {
            auto oldest = std::min_element(plans_.begin(), plans_.end(), [](auto& a, auto& b) {
                return a.second.last_use < b.second.last_use;
            });
            fftw_destroy_plan(oldest->second.plan);
            plans_.erase(oldest);
        }
        plan = make();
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

Planner& forward_planner() {
    thread_local Planner p(FFTW_FORWARD);
    return p;
}

Planner& inverse_planner() {
    thread_local Planner p(FFTW_BACKWARD);
    return p;
}

}  // namespace qv::fft
