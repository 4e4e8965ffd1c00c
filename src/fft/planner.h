// Per-thread FFTW plan caches, each keeping the plans used last.
//
// FFTW's planner keeps process-wide state, so plans are made and destroyed
// under one lock; running a plan is safe from any thread.  Each thread has a
// forward and an inverse planner, made on first use and torn down (under the
// lock) when the thread ends.  Plans are made with FFTW_ESTIMATE, which never
// writes the arrays it plans on, so the caller may plan on filled buffers.
//
// FFTW ends the process when an allocation of its own fails, so the memory a
// plan and a run of it may take is claimed and given back just before; when
// it is not there, std::bad_alloc is thrown instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>

#include <fftw3.h>

namespace qv::fft {

class Planner {
public:
    explicit Planner(int sign) : sign_(sign) {}
    ~Planner();
    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    // Transforms n complex values in place in buf.  n > 0.
    void run_complex(std::size_t n, fftw_complex* buf);
    // Forward only: n real values in `in` to the n / 2 + 1 first values of
    // their transform in `out` (input left as it is).  n > 0.  (No split
    // output: such a plan also fixes the distance between the two parts.)
    void run_real(std::size_t n, double* in, fftw_complex* out);

private:
    fftw_plan complex_plan(std::size_t n, fftw_complex* buf);
    fftw_plan real_plan(std::size_t n, double* in, fftw_complex* out);

    // Length, real input, and the FFTW alignment class of each array: a plan
    // may only run on arrays aligned as the ones it was made for.
    using Key = std::tuple<std::size_t, bool, int, int>;
    struct Entry {
        fftw_plan plan;
        std::uint64_t last_use;
    };
    // Each plan holds tables of about its length, so a thread that meets
    // many lengths keeps only the ones it used last.
    static constexpr std::size_t kMaxPlans = 32;

    template <class Make>
    fftw_plan find_or_make(const Key& key, Make&& make);

    int sign_;
    std::uint64_t uses_ = 0;
    std::map<Key, Entry> plans_;
};

Planner& forward_planner();
Planner& inverse_planner();

}  // namespace qv::fft
