#include "mathematics/element_maps.h"

#include <cmath>

#include "array/ndarray.h"
#include "broadcast/engine.h"
#include "mathematics/unary_kernels.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::numeric {

namespace {

using math::bits_of;
using math::from_bits;
using math::kTwo52;

constexpr std::uint64_t kSign = 0x8000000000000000ULL;
constexpr std::uint64_t kExpMask = 0x7FF0000000000000ULL;

// The element rules below use compares, selects and bit operations only,
// so that their loops run on vector registers.

inline double signbit_value(double v) { return math::one_if_negative(v); }

// Nearest integer, ties to even (the default rounding mode does the work).
inline double rint_value(double v) {
    const double a = std::fabs(v);
    const double r = std::copysign((a + kTwo52) - kTwo52, v);
    return a < kTwo52 ? r : v;  // large values, infinities and NaN pass unchanged
}

// Nearest integer, ties away from zero: the even neighbour of a tie below
// it moves up by one.
inline double round_value(double v) {
    const double a = std::fabs(v);
    const double n = (a + kTwo52) - kTwo52;
    const double up = n + double(a - n == 0.5);
    const double r = std::copysign(up, v);
    return a < kTwo52 ? r : v;
}

double spacing_value(double v) {
    if (v != v) return v;
    const std::uint64_t u = bits_of(v);
    if ((u & ~kSign) == 0) return from_bits(1);  // both zeros: smallest subnormal
    if (v == HUGE_VAL) return NAN;
    // Next value above: away from zero for positives, towards zero for negatives.
    const double next = (u & kSign) ? from_bits(u - 1) : from_bits(u + 1);
    return next - v;
}

double sinc_value(double v) {
    if (v == 0.0) return 1.0;
    const double y = v * 3.141592653589793;
    return std::sin(y) / y;
}

PyObject* round_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("round", {{"x"}, {"ndigits"}});
    py::Args a = sig.parse(args, nargs, kw);
    ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    if (!a.given(1))
        return wrap_new(bc::serial_map(x->data, [](double v) { return round_value(v); }));
    const std::int32_t n = py::arg_i32(a[1], "ndigits");
    const double f = pow10_int(n);
    if (f == 0.0) {
        // 10^|n| overflowed: every finite value rounds to a zero of its sign.
        return wrap_new(bc::serial_map(x->data, [](double v) {
            return std::isfinite(v) ? std::copysign(0.0, v) : v;
        }));
    }
    return wrap_new(bc::serial_map(x->data, [f](double v) {
        const double y = v * f;
        // An infinite scale, or a value too large to scale, already has
        // no digits beyond the requested ones.
        if (!std::isfinite(y)) return v;
        return round_value(y) / f;
    }));
}

PyObject* heaviside_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("heaviside", {{"x"}, {"h0"}});
    py::Args a = sig.parse(args, nargs, kw);
    ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const double h0 = py::arg_f64(a[1], "h0");
    return wrap_new(bc::serial_map(x->data, [h0](double v) {
        return v > 0.0 ? 1.0 : (v < 0.0 ? 0.0 : h0);
    }));
}

PyObject* frexp_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("frexp", {{"x"}});
    py::Args a = sig.parse(args, nargs, kw);
    ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const core::Array& d = x->data;
    core::Array man = core::Array::uninit(d.dims);
    core::Array ex = core::Array::uninit(d.dims);
    py::without_gil([&] {
        double* pm = man.ptr;
        double* pe = ex.ptr;
        d.for_each([&](const double& v) {
            const auto [m, e] = frexp_value(v);
            *pm++ = m;
            *pe++ = double(e);
        });
    });
    py::Ref rm = wrap(std::move(man));
    py::Ref re = wrap(std::move(ex));
    return py::check(PyTuple_Pack(2, rm.get(), re.get()));
}

constexpr char kSignbit[] = "signbit";
constexpr char kRint[] = "rint";
constexpr char kSpacing[] = "spacing";
constexpr char kSinc[] = "sinc";

py::Function reg_signbit("signbit", py::fast<rule_impl<kSignbit, signbit_value>>,
                         "signbit(x)\n--\n\n");
py::Function reg_rint("rint", py::fast<rule_impl<kRint, rint_value>>, "rint(x)\n--\n\n");
py::Function reg_round("round", py::fast<round_impl>, "round(x, ndigits)\n--\n\n");
py::Function reg_spacing("spacing", py::fast<rule_impl<kSpacing, spacing_value>>,
                         "spacing(x)\n--\n\n");
py::Function reg_sinc("sinc", py::fast<rule_impl<kSinc, sinc_value>>, "sinc(x)\n--\n\n");
py::Function reg_heaviside("heaviside", py::fast<heaviside_impl>, "heaviside(x, h0)\n--\n\n");
py::Function reg_frexp("frexp", py::fast<frexp_impl>,
                       "frexp(x)\n--\n\n返回 (尾数数组, 指数数组) 二元组。");

}  // namespace

double pow10_int(std::int32_t n) {
    std::uint32_t m = n < 0 ? 0u - std::uint32_t(n) : std::uint32_t(n);
    double p = (m & 1u) ? 10.0 : 1.0;
    double b = 10.0;
    for (m >>= 1; m != 0; m >>= 1) {
        b = b * b;
        if (m & 1u) p = p * b;
    }
    return n >= 0 ? p : 1.0 / p;
}

std::pair<double, std::int64_t> frexp_value(double v) {
    const std::uint64_t u = bits_of(v);
    const std::uint64_t e = (u & kExpMask) >> 52;
    if ((u & ~kSign) == 0 || e == 0x7FF) return {v, 0};
    if (e == 0) {
        const auto [m, k] = frexp_value(v * 18446744073709551616.0);  // 2^64
        return {m, k - 64};
    }
    const double m = from_bits((u & ~kExpMask) | (std::uint64_t(1022) << 52));
    return {m, std::int64_t(e) - 1022};
}

}  // namespace qv::numeric
