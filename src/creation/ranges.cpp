// Evenly spaced values and coordinate grids. Every value is computed from its
// index alone (never accumulated), one rounding per operation.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "array/ndarray.h"
#include "py/args.h"
#include "py/module.h"

namespace qv {

namespace {

// Implements the Python functions that fill arrays with linear, logarithmic or geometric
// sequences, and the one that spreads 1-D inputs over a common grid. Each entry point parses its
// arguments into plain numbers first. The functions with a fixed sample count pass a formula to
// samples, which handles counts of zero and one and lets by_index fill an uninitialised array.
// arange runs its own loop, as its length is settled only by testing the computed values against
// stop. The objects at the end tie the entry points to their Python names.
[[noreturn]] void no_samples() { throw core::Error("Number of samples must be positive"); }

core::Array vector_of(std::uint64_t n) { return core::Array::uninit(core::Dims{std::size_t(n)}); }

// p[i] = f(double(i)) for i < n. Indices go through 32-bit blocks so the
// conversions vectorise; base + j is exact (both integers far below 2^53).
template <typename F>
void by_index(double* p, std::uint64_t n, F f) {
    // A block of 2^30 keeps both len and j within a signed 32-bit integer.
    constexpr std::uint64_t kBlock = std::uint64_t(1) << 30;
    for (std::uint64_t b = 0; b < n; b += kBlock) {
        const double base = double(b);
        const std::int32_t len = std::int32_t(std::min(kBlock, n - b));
        double* q = p + b;
        for (std::int32_t j = 0; j < len; ++j) q[j] = f(base + double(j));
    }
}

// Ceiling of a non-negative count, saturating; NaN and non-positive give 0.
std::uint64_t count_bound(double q) {
    // Written as a negation because NaN fails every comparison; q <= 0.0 would let it through to
    // the cast.
    if (!(q > 0.0)) return 0;
    const double c = std::ceil(q);
    // The constant is 2^64, the first double too large for the result type, and converting it or
    // infinity would be undefined.
    if (c >= 18446744073709551616.0) return UINT64_MAX;
    return std::uint64_t(c);
}

PyObject* arange_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("arange", {{"start"}, {"stop"}, py::opt("step")});
    py::Args a = sig.parse(args, nargs, kwnames);
    const double start = py::arg_f64(a[0], "start");
    const double stop = py::arg_f64(a[1], "stop");
    const double step = a[2] ? py::arg_f64(a[2], "step") : 1.0;
    if (step == 0.0) throw core::Error("Step cannot be zero");
    // Both branches give a positive quotient when the step leads from start towards stop, and a
    // negative one, hence an empty array, when it leads away. For 5, 0, -2 it is 5 / 2 = 2.5, so
    // three candidates: 5, 3, 1.
    const double q = step > 0.0 ? (stop - start) / step : (start - stop) / (-step);
    const std::uint64_t c = count_bound(q);
    // Sized for the candidate count, which rounding can make larger than the number of values
    // kept.
    core::Array out = vector_of(c);
    double* p = out.ptr;
    // Candidates are computed a chunk at a time (a loop that vectorises); the
    // first one that fails its test ends the sequence.
    constexpr std::uint64_t kChunk = 2048;
    std::size_t n = 0;
    // n == b holds only while every earlier chunk passed whole, so a chunk that ends short stops
    // the loop.
    for (std::uint64_t b = 0; b < c && n == b; b += kChunk) {
        const std::uint64_t e = std::min(c, b + kChunk);
        const double base = double(b);
        const std::int32_t len = std::int32_t(e - b);
        double* q = p + b;
        for (std::int32_t j = 0; j < len; ++j) q[j] = start + step * (base + double(j));
        // With a non-zero count bound, start, stop and step are finite, so
        // the candidates are monotone and the passing ones form a prefix:
        // when a chunk's last candidate passes, all of it does.
        const double last = q[len - 1];
        if (step > 0.0 ? last < stop : last > stop) {
            n = e;
        } else if (step > 0.0) {
            while (n < e && p[n] < stop) ++n;
        } else {
            while (n < e && p[n] > stop) ++n;
        }
    }
    // Only the shape shrinks; the allocation stays as it was. With 1, 1.3, 0.1 the quotient rounds
    // to just above 3, so c is 4, but the fourth candidate comes out equal to 1.3, fails the test
    // and leaves n at 3.
    if (n != c) {
        out.dims = core::Dims{n};
        out.strides = core::default_strides(out.dims, core::Order::C);
    }
    return wrap_new(std::move(out));
}

// num samples f(double(i)); a single sample is start itself.
template <typename F>
core::Array samples(std::uint64_t num, double start, F f) {
    // Tested before f is ever called, since callers may have divided by num - 1 = 0 to get the
    // step that f holds.
    if (num == 1) return core::Array::from_vec(core::Dims{1}, &start, 1);
    if (num == 0) no_samples();
    core::Array out = vector_of(num);
    by_index(out.ptr, num, f);
    return out;
}

core::Array linspace_values(std::uint64_t num, bool endpoint, double start, double stop) {
    // With the endpoint there are num - 1 gaps, without it num: five samples from 0 to 1 are 0.25
    // apart in the first case and 0.2 in the second. A num of 0 or 1 gives a meaningless step
    // here, which samples never uses.
    const double step = (stop - start) / double(endpoint ? num - 1 : num);
    return samples(num, start, [=](double i) { return start + i * step; });
}

PyObject* linspace_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("linspace",
                                   {{"start"}, {"stop"}, py::opt("num"), py::opt("endpoint")});
    py::Args a = sig.parse(args, nargs, kwnames);
    const double start = py::arg_f64(a[0], "start");
    const double stop = py::arg_f64(a[1], "stop");
    const std::uint64_t num = a[2] ? py::arg_u64(a[2], "num") : 50;
    const bool endpoint = a[3] ? py::arg_bool(a[3], "endpoint") : true;
    return wrap_new(linspace_values(num, endpoint, start, stop));
}

PyObject* logspace_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("logspace", {{"start"}, {"stop"}, {"num"}, {"base"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    const double start = py::arg_f64(a[0], "start");
    const double stop = py::arg_f64(a[1], "stop");
    const std::uint64_t num = py::arg_u64(a[2], "num");
    const double base = py::arg_f64(a[3], "base");
    // Holds the exponents first; the loop below replaces them in place. For 0, 2, 3 samples and
    // base 10, the exponents 0, 1, 2 become 1, 10, 100. A num of zero has already thrown here.
    core::Array out = linspace_values(num, true, start, stop);
    double* p = out.ptr;
    for (std::uint64_t i = 0; i < num; ++i) p[i] = std::pow(base, p[i]);
    return wrap_new(std::move(out));
}

PyObject* geomspace_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("geomspace", {{"start"}, {"stop"}, {"num"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    const double start = py::arg_f64(a[0], "start");
    const double stop = py::arg_f64(a[1], "stop");
    const std::uint64_t num = py::arg_u64(a[2], "num");
    const double ls = std::log(start);
    const double le = std::log(stop);
    // Equal steps between logarithms give a constant ratio between samples: 1 to 100 in three
    // samples steps by ln(100) / 2 = ln(10), giving 1, 10, 100 up to rounding.
    const double step = (le - ls) / double(num - 1);
    return wrap_new(samples(num, start, [=](double i) { return std::exp(ls + i * step); }));
}

PyObject* meshgrid_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("meshgrid", {py::kwonly("indexing")}, true);
    py::Args a = sig.parse(args, nargs, kwnames);
    bool ij = false;
    if (a[0]) {
        // Compared as code points: a string that has no UTF-8 form is simply not "ij".
        py::with_note("indexing", [&] {
            if (!PyUnicode_Check(a[0])) py::raise_not_instance(a[0], "str");
        });
        ij = PyUnicode_CompareWithASCIIString(a[0], "ij") == 0;
    }
    const std::size_t n = std::size_t(a.n_extra);
    if (n == 0) throw core::Error("Need at least one array");
    std::vector<core::Array> inputs;
    inputs.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        ArrayRef r = ArrayRef::shared(a.extra[k]);
        if (r->data.ndim() != 1) throw core::Error("All inputs must be 1-D arrays");
        // Any stride is fine: the copy is in standard layout.
        inputs.push_back(r->data.to_c());
    }
    // In the default layout the first two axes trade places: inputs of lengths 3 and 2 give grids
    // of shape (2, 3), where "ij" gives (3, 2). Further axes keep their order, and a single input
    // has nothing to trade.
    const bool swap = !ij && n >= 2;
    core::Dims shape;
    for (std::size_t k = 0; k < n; ++k) shape.push_back(inputs[k].dims[0]);
    if (swap) std::swap(shape[0], shape[1]);
    core::checked_size(shape);

    py::Ref result = py::checked(PyTuple_New(Py_ssize_t(n)));
    for (std::size_t k = 0; k < n; ++k) {
        // Must mirror the swap made in shape, so that the length along axis equals that of input
        // k.
        const std::size_t axis = swap && k < 2 ? 1 - k : k;
        // Each value of x fills a run of inner elements, and the whole pass over x repeats outer
        // times. For shape (2, 3), axis 1 writes x0 x1 x2 twice, and axis 0 writes x0 three times,
        // then x1 three times.
        const auto [outer, len, inner] = core::slabs(shape, axis);
        core::Array out = core::Array::uninit(shape);
        if (outer * len * inner != 0) {
            const double* x = inputs[k].ptr;
            double* p = out.ptr;
            for (std::size_t o = 0; o < outer; ++o)
                for (std::size_t j = 0; j < len; ++j, p += inner) std::fill_n(p, inner, x[j]);
        }
        // PyTuple_SET_ITEM takes over the reference, so the grid must not be released here as
        // well.
        PyTuple_SET_ITEM(result.get(), Py_ssize_t(k), wrap_new(std::move(out)));
    }
    return result.release();
}

// The defaults in these signature strings are text only; the values used are set in the functions
// above, so change both together.
py::Function reg_arange("arange", py::fast<arange_impl>, "arange(start, stop, step=1.0)\n--\n\n");
py::Function reg_linspace("linspace", py::fast<linspace_impl>,
                          "linspace(start, stop, num=50, endpoint=True)\n--\n\n");
py::Function reg_logspace("logspace", py::fast<logspace_impl>,
                          "logspace(start, stop, num, base)\n--\n\n");
py::Function reg_geomspace("geomspace", py::fast<geomspace_impl>,
                           "geomspace(start, stop, num)\n--\n\n");
py::Function reg_meshgrid("meshgrid", py::fast<meshgrid_impl>,
                          "meshgrid(*args, indexing=\"xy\")\n--\n\n");

}  // namespace

}  // namespace qv
