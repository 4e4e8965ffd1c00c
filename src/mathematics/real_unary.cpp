// The real unary functions of the mathematics group. All but `abs` read only
// the real part of their argument; every result is real.
#include "array/ndarray.h"
#include "mathematics/unary_map.h"
#include "py/args.h"
#include "py/module.h"
#include "threadpool/pool.h"

namespace qv::math {
namespace {

using Threshold = std::uint64_t (*)();

// Functions that hand their kernel to real_unary_map by address.
template <const char* Name, UnaryKernel K, Threshold T>
PyObject* by_address(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig(Name, {{"x"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const std::uint64_t threshold = T();
    return wrap_new(real_unary_map(x->data, threshold, K));
}

// Functions with the engine's steps compiled around their kernel.
template <const char* Name, double (*K)(double), Threshold T>
PyObject* fixed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig(Name, {{"x"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const std::uint64_t threshold = T();
    return wrap_new(unary_map_fixed<K>(x->data, threshold));
}

constexpr char kAbs[] = "abs";

// abs: magnitudes of complex input by hypot (serial, no threshold), the
// cleared sign bit of real input.
PyObject* abs_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig(kAbs, {{"x"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    const std::uint64_t threshold = tp::threshold_cheap();
    if (x->imag) {
        core::Array mag = py::without_gil([&] { return complex_magnitude(x->data, *x->imag); });
        return wrap_new(std::move(mag));
    }
    return wrap_new(unary_map_fixed<kern::abs>(x->data, threshold));
}

#define QV_NAME(id) constexpr char k_##id[] = #id;
QV_NAME(log1p)
QV_NAME(expm1)
QV_NAME(acosh)
QV_NAME(asinh)
QV_NAME(atanh)
QV_NAME(cbrt)
QV_NAME(sign)
QV_NAME(log2)
QV_NAME(asin)
QV_NAME(acos)
QV_NAME(atan)
QV_NAME(floor)
QV_NAME(ceil)
QV_NAME(trunc)
QV_NAME(fix)
QV_NAME(square)
QV_NAME(reciprocal)
QV_NAME(deg2rad)
QV_NAME(rad2deg)
#undef QV_NAME

constexpr Threshold kCheap = tp::threshold_cheap;
constexpr Threshold kExpensive = tp::threshold_expensive;

#define QV_BY_ADDRESS(id, cost) \
    py::Function reg_##id(#id, py::fast<by_address<k_##id, kern::id, cost>>, #id "(x)\n--\n\n");
#define QV_FIXED(id, kernel, cost) \
    py::Function reg_##id(#id, py::fast<fixed<k_##id, kern::kernel, cost>>, #id "(x)\n--\n\n");

QV_BY_ADDRESS(log1p, kExpensive)
QV_BY_ADDRESS(expm1, kExpensive)
QV_BY_ADDRESS(acosh, kExpensive)
QV_BY_ADDRESS(asinh, kExpensive)
QV_BY_ADDRESS(atanh, kExpensive)
QV_FIXED(cbrt, cbrt, kExpensive)
QV_FIXED(log2, log2, kExpensive)
QV_FIXED(asin, asin, kExpensive)
QV_FIXED(acos, acos, kExpensive)
QV_FIXED(atan, atan, kExpensive)
QV_FIXED(sign, sign, kCheap)
QV_FIXED(floor, floor, kCheap)
QV_FIXED(ceil, ceil, kCheap)
QV_FIXED(trunc, trunc, kCheap)
QV_FIXED(fix, trunc, kCheap)
QV_FIXED(square, square, kCheap)
QV_FIXED(reciprocal, reciprocal, kCheap)
QV_FIXED(deg2rad, deg2rad, kCheap)
QV_FIXED(rad2deg, rad2deg, kCheap)
py::Function reg_abs("abs", py::fast<abs_impl>, "abs(x)\n--\n\n");

#undef QV_BY_ADDRESS
#undef QV_FIXED

}  // namespace
}  // namespace qv::math
