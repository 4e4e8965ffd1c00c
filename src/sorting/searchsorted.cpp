// Insertion points in ascending data: searchsorted over the flat elements by
// halving, searchsorted_axis lane by lane by a scan from the front of each lane.
#include <cstdint>
#include <vector>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "core/array.h"
#include "py/args.h"
#include "py/convert.h"
#include "py/module.h"
#include "sorting/lanes.h"

namespace qv {

namespace {

// searchsorted: an element x stays before v when x < v (left side) or
// x <= v (right side); NaN on either side never stays before.
template <bool Right>
struct StaysBefore {
    static bool test(double x, double v) { return Right ? x <= v : x < v; }
};
// searchsorted_axis: x lets the scan for u pass unless x >= u (left) or
// x > u (right); NaN on either side never stops it.
template <bool Right>
struct Passes {
    static bool test(double x, double u) { return Right ? !(x > u) : !(x >= u); }
};

// Halving search over at(0) .. at(n - 1): the count of leading elements for
// which Pred holds, when it holds for a prefix of them.
template <class Pred, class At>
std::size_t halving(At at, std::size_t n, double u) {
    if (n == 0) return 0;
    std::size_t base = 0, size = n;
    while (size > 1) {
        const std::size_t half = size / 2;
        base = Pred::test(at(base + half), u) ? base + half : base;
        size -= half;
    }
    return base + Pred::test(at(base), u);
}

// halving() of every w[q] into out[q * step]; groups of keys step together,
// so their loads overlap instead of waiting on one another.
template <class Pred>
void halving_all(const double* x, std::size_t n, const double* w, std::size_t count,
                 double* out, std::size_t step) {
    constexpr std::size_t kGroup = 8;
    std::size_t q = 0;
    for (; q + kGroup <= count; q += kGroup) {
        std::size_t base[kGroup] = {};
        for (std::size_t size = n; size > 1;) {
            const std::size_t half = size / 2;
            for (std::size_t g = 0; g < kGroup; ++g)
                base[g] = Pred::test(x[base[g] + half], w[q + g]) ? base[g] + half : base[g];
            size -= half;
        }
        for (std::size_t g = 0; g < kGroup; ++g)
            out[(q + g) * step] = double(base[g] + Pred::test(x[base[g]], w[q + g]));
    }
    const auto at = [x](std::size_t i) { return x[i]; };
    for (; q < count; ++q) out[q * step] = double(halving<Pred>(at, n, w[q]));
}

// --- side ---------------------------------------------------------------------------------

void check_side_type(PyObject* side) {
    if (side && !PyUnicode_Check(side))
        py::with_note("side", [&] { py::raise_not_instance(side, "str"); });
}

// Absent means "left"; the type was checked before.
bool right_side(PyObject* side) {
    if (!side || PyUnicode_CompareWithASCIIString(side, "left") == 0) return false;
    if (PyUnicode_CompareWithASCIIString(side, "right") == 0) return true;
    throw core::Error("side must be 'left' or 'right'");
}

// --- searchsorted -------------------------------------------------------------------------

PyObject* searchsorted_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("searchsorted", {{"a"}, {"v"}, py::opt("side")});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const double v = py::arg_f64(p[1], "v");
    check_side_type(p[2]);
    const bool right = right_side(p[2]);
    // The search reads some 64 elements: a view is read where it lies, not copied.
    const core::Array& x = a->data;
    const std::size_t n = x.size();
    const auto search = [&](auto at) {
        return right ? halving<StaysBefore<true>>(at, n, v) : halving<StaysBefore<false>>(at, n, v);
    };
    const std::size_t r =
        x.is_c_contiguous() ? search([&](std::size_t i) { return x.ptr[i]; })
                            : search([&](std::size_t i) { return x.ptr[offset_of_flat(x, i)]; });
    return py::uint_obj(r).release();
}

// --- searchsorted_axis --------------------------------------------------------------------

// A lane as a list that a halving search counts exactly like the scan from
// the front: the lane itself when it ascends without NaN, else its running
// maximum over the values that are not NaN (NaN before the first of them).
// The first element that stops the scan for u is the first where that
// maximum does, since NaN stops nothing and the maximum only grows.
const double* search_keys(const double* lane, std::size_t L, double* scratch) {
    bool ascending = lane[0] == lane[0];
    for (std::size_t k = 1; ascending && k < L; ++k) ascending = lane[k - 1] <= lane[k];
    if (ascending) return lane;
    double m = lane[0];
    for (std::size_t k = 0; k < L; ++k) {
        const double x = lane[k];
        if (x > m || m != m) m = x;
        scratch[k] = m;
    }
    return scratch;
}

template <bool Right>
std::size_t scan(const double* lane, std::size_t L, std::size_t step, double u) {
    std::size_t k = 0;
    while (k < L && Passes<Right>::test(lane[k * step], u)) ++k;
    return k;
}

template <bool Right>
void count_number(const core::Array& x, const sorting::Lanes& lanes, double u, double* out) {
    for (std::size_t i = 0; i < lanes.count(); ++i)
        out[i] = double(scan<Right>(x.ptr + lanes.base(i), lanes.L, lanes.inner, u));
}

// Lane (o, j) writes w's counts at (o * n + q) * inner + j for q = 0 ... n-1.
template <bool Right>
void count_array(const core::Array& x, const sorting::Lanes& lanes, const double* w,
                 std::size_t n, double* out) {
    const std::size_t L = lanes.L, inner = lanes.inner;
    std::vector<double> lane(inner == 1 ? 0 : L), scratch(L);
    for (std::size_t i = 0; i < lanes.count(); ++i) {
        const double* src = x.ptr + lanes.base(i);
        if (inner != 1) {
            lanes.read(x.ptr, i, lane.data());
            src = lane.data();
        }
        const std::size_t o = i / inner, j = i % inner;
        halving_all<Passes<Right>>(search_keys(src, L, scratch.data()), L, w, n,
                                   out + o * n * inner + j, inner);
    }
}

PyObject* searchsorted_axis_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kw) {
    static const py::Signature sig("searchsorted_axis",
                                   {{"a"}, {"v"}, py::opt("side"), py::opt("axis")});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    check_side_type(p[2]);
    const std::int64_t axis_arg = p.given(3) ? py::arg_i64(p[3], "axis") : -1;
    const core::Array& data = a->data;
    const std::size_t axis = core::wrap_axis(axis_arg, data.ndim(), "axis out of bounds");
    const bool right = right_side(p[2]);

    // A number first; anything else must be an array (and its errors carry no note).
    double u = 0.0;
    const bool number = py::try_f64(p[1], u);
    ArrayRef values;
    if (!number) {
        PyErr_Clear();
        values = ArrayRef::shared(p[1]);
    }
    const core::Array w = number ? core::Array() : row_major(values->data);
    const std::size_t n = number ? 0 : w.size();

    core::Dims dims = data.dims;
    if (number) {
        dims.erase(axis);
    } else {
        dims[axis] = n;
    }
    // Without elements in a the counts are all 0 (or there are none): no lane
    // is visited, as the other lengths may be huge.
    if (data.empty_elements()) return wrap_new(core::Array::zeros(dims));
    core::Array out = core::Array::uninit(dims);
    if (out.empty_elements()) return wrap_new(std::move(out));

    const core::Array x = row_major(data);
    const sorting::Lanes lanes = sorting::lanes_of(data.dims, axis);
    if (number) {
        right ? count_number<true>(x, lanes, u, out.ptr)
              : count_number<false>(x, lanes, u, out.ptr);
    } else {
        right ? count_array<true>(x, lanes, w.ptr, n, out.ptr)
              : count_array<false>(x, lanes, w.ptr, n, out.ptr);
    }
    return wrap_new(std::move(out));
}

py::Function reg_searchsorted("searchsorted", py::fast<searchsorted_impl>,
                              "searchsorted(a, v, side=\"left\")\n--\n\n");
py::Function reg_searchsorted_axis("searchsorted_axis", py::fast<searchsorted_axis_impl>,
                                   "searchsorted_axis(a, v, side=\"left\", axis=None)\n--\n\n");

}  // namespace

}  // namespace qv
