// Seeded fills, the distribution parameter checks, size arguments and the
// serial draws shared by the random functions and the two random classes.
//
// An array with at least one axis comes from one call seed:
//
//     const std::uint64_t s = with_thread_generator([](auto& g) { return draw_u64(g); });
//     core::Array r = py::without_gil([&] {
//         return parallel_seeded_fill(dims, s, UniformKernel{low, scale});
//     });
//
// A kernel is a formula of one value from a generator, k(g) -> double; the
// same kernel serves the parallel fill, the serial fill and a 0-d value.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/array.h"
#include "core/error.h"
#include "core/join.h"
#include "py/args.h"
#include "py/convert.h"
#include "py/error.h"
#include "random/engine.h"
#include "random/samplers.h"
#include "threadpool/pool.h"

namespace rnd {

// Fixed so that values never depend on the pool: chunk k always holds
// positions k * 65536 up to the next chunk and has its own generator.
inline constexpr std::size_t RANDOM_CHUNK_SIZE = 65536;
inline constexpr int kChunkShift = 16;
static_assert(RANDOM_CHUNK_SIZE == std::size_t(1) << kChunkShift);

// --- distribution parameter checks --------------------------------------------
//
// Run before anything is drawn; the first failing row of a distribution
// raises ValueError with its text.  A comparison with NaN fails.

namespace text {
inline constexpr const char* kUniformOrder =
    "low > high (or equal if exclusive) in uniform distribution";
inline constexpr const char* kUniformRange = "Non-finite range in uniform distribution";
inline constexpr const char* kNormalStd =
    "variation parameter is non-finite in (log)normal distribution";
inline constexpr const char* kBetaA = "alpha is not positive in beta distribution";
inline constexpr const char* kBetaB = "beta is not positive in beta distribution";
inline constexpr const char* kGammaShape = "shape is not positive in gamma distribution";
inline constexpr const char* kGammaScale = "scale is not positive in gamma distribution";
inline constexpr const char* kExponentialLambda =
    "lambda is negative (including -0.0) or NaN in exponential distribution";
inline constexpr const char* kPoissonFinite = "lambda is infinite or nan in Poisson distribution";
inline constexpr const char* kPoissonPositive = "lambda is not positive in Poisson distribution";
inline constexpr const char* kPoissonTooLarge =
    "lambda is too large in Poisson distribution, see MAX_LAMBDA";
inline constexpr const char* kBinomialLow = "p < 0 or is NaN in binomial distribution";
inline constexpr const char* kBinomialHigh = "p > 1 in binomial distribution";
inline constexpr const char* kWeibullScale = "scale is not positive in Weibull distribution";
inline constexpr const char* kWeibullShape = "shape is not positive in Weibull distribution";
inline constexpr const char* kCauchyScale = "scale is not positive in Cauchy distribution";
}  // namespace text

inline void require(bool ok, const char* message) {
    if (!ok) throw core::Error(message);
}

// The scale of a real uniform draw low + scale * u: high - low, or else the
// largest double below it with which the largest u (1 - 2^-52) no longer
// rounds to high or above, so that no value reaches high.  The draw grows
// with the scale, so the scale is bisected over its bit patterns (a rounded
// sum may need it cut by far more than a few units in the last place).
inline double uniform_scale(double low, double high) {
    require(low < high, text::kUniformOrder);
    const double full = high - low;
    require(std::isfinite(full), text::kUniformRange);
    const auto below_high = [&](std::uint64_t bits) {
        return low + std::bit_cast<double>(bits) * 0.9999999999999998 < high;
    };
    std::uint64_t ok = 0, bad = std::bit_cast<std::uint64_t>(full);  // scale 0 gives low
    if (below_high(bad)) return full;
    while (bad - ok > 1) {
        const std::uint64_t mid = ok + (bad - ok) / 2;
        (below_high(mid) ? ok : bad) = mid;
    }
    return std::bit_cast<double>(ok);
}
inline void check_uniform_int(std::int64_t low, std::int64_t high) {
    require(low < high, text::kUniformOrder);
}
// A negative std passes; the mean is not checked.
inline void check_normal(double std) { require(std::isfinite(std), text::kNormalStd); }
inline void check_beta(double a, double b) {
    require(a > 0, text::kBetaA);
    require(b > 0, text::kBetaB);
}
inline void check_gamma(double shape, double scale) {
    require(shape > 0, text::kGammaShape);
    require(scale > 0, text::kGammaScale);
}
// The factor of a standard exponential draw for a scale argument: the rate
// is 1 / scale, the factor its reciprocal (which may differ from scale in the
// last bit).  -0.0 and NaN rates are refused, +infinity passes.
inline double exponential_factor(double scale) {
    const double lambda = 1.0 / scale;
    require(!std::isnan(lambda) && !std::signbit(lambda), text::kExponentialLambda);
    return 1.0 / lambda;
}
inline void check_poisson(double lam) {
    require(std::isfinite(lam), text::kPoissonFinite);
    require(lam > 0, text::kPoissonPositive);
    require(lam < 12 || lam <= MAX_LAMBDA, text::kPoissonTooLarge);
}
inline void check_binomial(double p) {
    require(p >= 0, text::kBinomialLow);
    require(p <= 1, text::kBinomialHigh);
}
// In the distribution's own terms: `scale` multiplies, `shape` is the one
// whose reciprocal is the exponent.
inline void check_weibull(double scale, double shape) {
    require(scale > 0, text::kWeibullScale);
    require(shape > 0, text::kWeibullShape);
}
inline void check_cauchy(double scale) { require(scale > 0, text::kCauchyScale); }

// --- kernels of the closed-form members -------------------------------------
//
// One IEEE operation per step, in the order written (no contraction).

struct UniformKernel {
    double low, scale;
    double operator()(ChaChaGenerator& g) const {
        const double u = uniform_unit_52(draw_u64(g));
        return low + scale * u;
    }
};

struct CauchyKernel {
    double loc, scale;
    double operator()(ChaChaGenerator& g) const {
        const double u = uniform_unit_53(draw_u64(g));
        return loc + scale * std::tan(u * 3.141592653589793);
    }
};

struct NormalKernel {
    double mean, std;
    double operator()(ChaChaGenerator& g) const { return mean + std * sample_standard_normal(g); }
};

struct ExponentialKernel {
    double factor;
    double operator()(ChaChaGenerator& g) const {
        return factor * sample_standard_exponential(g);
    }
};

struct GammaKernel {
    GammaSampler sampler;
    double operator()(ChaChaGenerator& g) const { return sample_gamma(sampler, g); }
};

struct BetaKernel {
    BetaSampler sampler;
    double operator()(ChaChaGenerator& g) const { return sample_beta(sampler, g); }
};

// lo + an index below range, wrapping: range 2^64 - 1 reaches from -2^63.
struct IntegerKernel {
    std::int64_t lo;
    std::uint64_t range, zone;
    IntegerKernel(std::int64_t lo_, std::int64_t hi)
        : lo(lo_), range(std::uint64_t(hi) - std::uint64_t(lo_)), zone(lemire_zone(range)) {}
    double operator()(ChaChaGenerator& g) const {
        const std::uint64_t v = std::uint64_t(lo) + draw_bounded_u64(g, range, zone);
        return double(std::int64_t(v));
    }
};

// u from (0, 1], so the logarithm stays finite and u = 1 gives exactly 0.
struct WeibullKernel {
    double inverse_shape, scale;
    double operator()(ChaChaGenerator& g) const {
        const double u = uniform_unit_53_open_closed(draw_u64(g));
        return scale * std::pow(-std::log(u), inverse_shape);
    }
};

// --- results --------------------------------------------------------------------

// A row-major result of these dims, every value still to be written: the
// Overflow shape error when the lengths multiply beyond the signed size,
// "array is too big" or MemoryError when the values cannot be stored.  With a
// zero length the product is 0 whatever the others are, so a length that is
// no usable length is refused as zeros refuses it, not as an overflow.
inline core::Array new_result(const core::Dims& dims) {
    if (std::find(dims.begin(), dims.end(), std::size_t(0)) == dims.end())
        core::check_nonzero_product(dims);
    return core::Array::uninit(dims);
}

// --- the parallel seeded fill -------------------------------------------------

// Values of k at every position of a new row-major array: chunk c from
// seed_generator_from_u64(chunk_seed(call_seed, c)), positions in order.
// Runs on the default pool (never the global one), so neither the worker
// count nor set_num_threads changes a value; one chunk runs inline.  Touches
// no Python object: callers release the interpreter lock around it.
// `out` comes from new_result, so a refused size is reported before the
// call seed is drawn.
template <class Kernel>
void parallel_seeded_fill_into(core::Array& out, std::uint64_t call_seed, const Kernel& k) {
    const std::size_t n = out.size();
    double* const p = out.ptr;
    // One chunk: its own generator, its positions in order.
    auto chunk = [&](std::size_t c) {
        ChaChaGenerator g = seed_generator_from_u64(chunk_seed(call_seed, c));
        const std::size_t end = std::min(n, (c + 1) << kChunkShift);
        for (std::size_t i = c << kChunkShift; i < end; ++i) p[i] = k(g);
    };
    const std::size_t count = (n + RANDOM_CHUNK_SIZE - 1) >> kChunkShift;
    if (count <= 1) {
        if (count == 1) chunk(0);
        return;
    }
    tp::run_in_default_pool([&] { tp::parallel_for(count, chunk); });
}

template <class Kernel>
core::Array parallel_seeded_fill(const core::Dims& dims, std::uint64_t call_seed,
                                 const Kernel& k) {
    core::Array out = new_result(dims);
    parallel_seeded_fill_into(out, call_seed, k);
    return out;
}

// --- serial draws ------------------------------------------------------------------

// Every value of `out` in row-major order from g, one kernel call each.
template <class Kernel>
void draw_into(ChaChaGenerator& g, core::Array& out, const Kernel& k) {
    const std::size_t n = out.size();
    for (std::size_t i = 0; i < n; ++i) out.ptr[i] = k(g);
}

// Bounded integers straight from the buffered words while whole draws remain
// there: the same draws, without the per-draw bookkeeping.  A rejection or
// the buffer's end falls back to the kernel, which continues the stream.
inline void draw_into(ChaChaGenerator& g, core::Array& out, const IntegerKernel& k) {
    const std::size_t n = out.size();
    double* const p = out.ptr;
    const std::uint64_t lo = std::uint64_t(k.lo);
    for (std::size_t i = 0; i < n;) {
        const std::size_t whole = (ChaChaGenerator::kBufferWords - g.pos) / 2;
        if (whole == 0) {
            p[i++] = k(g);
            continue;
        }
        const std::size_t stop = std::min(n, i + whole);
        const std::uint32_t* w = g.buffer + g.pos;
        for (; i < stop; ++i, w += 2) {
            const std::uint64_t x = w[0] | (std::uint64_t(w[1]) << 32);
            const unsigned __int128 m = (unsigned __int128)x * k.range;
            if (std::uint64_t(m) < k.zone) break;
            p[i] = double(std::int64_t(lo + std::uint64_t(m >> 64)));
        }
        g.pos = unsigned(w - g.buffer);
        if (i < stop) {
            g.pos += 2;  // the rejected draw
            p[i++] = k(g);
        }
    }
}

// The array is allocated before the first draw, so a refused size draws
// nothing.  An empty dims gives a 0-d array of one value.
template <class Kernel>
core::Array serial_fill(ChaChaGenerator& g, const core::Dims& dims, const Kernel& k) {
    core::Array out = new_result(dims);
    draw_into(g, out, k);
    return out;
}

// A family result from a generator source: `with_gen(f)` runs f on the
// generator (under whatever guard the source needs) and returns its value.
// No axes: one kernel value drawn directly.  Otherwise one call seed, then
// the parallel fill with the interpreter lock released.  Storage is claimed
// before the draw and values are boxed after it, so the guard never sees a
// failure.
template <class WithGen, class Kernel>
core::Array seeded_result(const core::Dims& dims, WithGen&& with_gen, const Kernel& k) {
    if (dims.empty()) {
        const double v = with_gen([&](ChaChaGenerator& g) { return k(g); });
        return core::Array::scalar(v);
    }
    core::Array out = new_result(dims);
    const std::uint64_t s = with_gen([](ChaChaGenerator& g) { return draw_u64(g); });
    py::without_gil([&] { parallel_seeded_fill_into(out, s, k); });
    return out;
}

// Every value of a serial family (randint) from one guarded run.
template <class WithGen, class Kernel>
core::Array serial_result(const core::Dims& dims, WithGen&& with_gen, const Kernel& k) {
    core::Array out = new_result(dims);
    with_gen([&](ChaChaGenerator& g) {
        draw_into(g, out, k);
        return 0;
    });
    return out;
}

// --- Python side -----------------------------------------------------------------

// The integer conversion of o, or false with its error discarded.
bool try_u64(PyObject* o, std::uint64_t& out);
// A size argument (null when absent): None, () and [] give no dims; an
// integer n gives (n); a tuple or list its items.  Errors carry no note.
core::Dims parse_size(PyObject* size);
// The positional arguments of rand and randn that convert to non-negative
// integers, in order; the others are skipped.  Never fails.
core::Dims shape_from_args(PyObject* const* args, Py_ssize_t n);

// --- the arguments of the families that several front ends offer ------------------
//
// Parameters in order, then the size, then the checks: the module function
// and the methods of both classes refuse a call alike.  a holds the
// parameters, then size.

template <class Kernel>
struct Request {
    core::Dims dims;
    Kernel kernel;
};

inline Request<UniformKernel> uniform_request(const py::Args& a) {
    const double low = py::arg_f64_or(a[0], "low", 0.0);
    const double high = py::arg_f64_or(a[1], "high", 1.0);
    core::Dims dims = parse_size(a[2]);
    return {std::move(dims), UniformKernel{low, uniform_scale(low, high)}};
}
inline Request<NormalKernel> normal_request(const py::Args& a) {
    const double loc = py::arg_f64_or(a[0], "loc", 0.0);
    const double scale = py::arg_f64_or(a[1], "scale", 1.0);
    core::Dims dims = parse_size(a[2]);
    check_normal(scale);
    return {std::move(dims), NormalKernel{loc, scale}};
}
inline Request<BetaKernel> beta_request(const py::Args& a) {
    const double pa = py::arg_f64(a[0], "a");
    const double pb = py::arg_f64(a[1], "b");
    core::Dims dims = parse_size(a[2]);
    check_beta(pa, pb);
    return {std::move(dims), BetaKernel{BetaSampler(pa, pb)}};
}
inline Request<GammaKernel> gamma_request(const py::Args& a) {
    const double shape = py::arg_f64(a[0], "shape_param");
    const double scale = py::arg_f64_or(a[1], "scale", 1.0);
    core::Dims dims = parse_size(a[2]);
    check_gamma(shape, scale);
    return {std::move(dims), GammaKernel{GammaSampler(shape, scale)}};
}
inline Request<ExponentialKernel> exponential_request(const py::Args& a) {
    const double scale = py::arg_f64_or(a[0], "scale", 1.0);
    core::Dims dims = parse_size(a[1]);
    return {std::move(dims), ExponentialKernel{exponential_factor(scale)}};
}

// f() with a failing entropy source raised as OSError.
template <class F>
auto entropy_guard(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const EntropyError& e) {
        errno = e.code;
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::PyErrSet{};
    }
}

// f(g) on the calling thread's THREAD_GENERATOR (created on first use).
// f must not run Python code.
template <class F>
auto with_thread_generator(F&& f) -> decltype(f(thread_generator())) {
    ChaChaGenerator& g = entropy_guard([]() -> ChaChaGenerator& { return thread_generator(); });
    return f(g);
}

// A fresh seed for a generator made without one.
inline std::uint64_t fresh_seed() { return entropy_guard([] { return thread_random_source(); }); }

}  // namespace rnd
