// roll, flip and rot90.  Each result is a fresh row-major copy of a view of
// the input (reversed, sliced or exchanged axes): values are only moved, and
// every memory layout of equal inputs gives the same result.
#include <array>
#include <cstring>
#include <utility>

#include "array/shape_ops.h"
#include "manipulation/common.h"
#include "py/args.h"
#include "py/module.h"

namespace qv {

namespace {

// Empty views are never offset: with another axis empty, an offset along a
// long axis would point far outside the one-slot storage.
core::Array reversed(const core::Array& v, std::size_t axis) {
    return v.empty_elements() ? v : v.reversed(axis);
}

// --- roll ----------------------------------------------------------------------------

PyObject* roll_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("roll", {{"a"}, {"shift"}, {"axis"}});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::int64_t shift = py::arg_i64(a[1], "shift");
    const std::int64_t axis = a.given(2) ? py::arg_i64(a[2], "axis") : 0;
    const std::size_t nd = x->data.ndim();
    // A 0-d array has no axis to roll along, so it is copied before the axis is checked, and the
    // axis value has no effect.
    if (nd == 0) return wrap_new(deep_copy(*x));
    const std::size_t k = manip::signed_axis(axis, nd);
    const std::size_t n = x->data.dims[k];
    return wrap_new(x->map_parts([&](const core::Array& p) {
        core::Array out = core::Array::uninit(p.dims);
        // This must come before the modulo below, since an empty part may have n equal to 0 and
        // the remainder would divide by zero.
        if (p.empty_elements()) return out;
        // The remainder takes the sign of shift, so a negative one is raised by n to give s in [0,
        // n). With n = 5, a shift of 7 gives s = 2, and a shift of -2 gives s = 3.
        const std::int64_t r = shift % std::int64_t(n);
        const std::size_t s = std::size_t(r < 0 ? r + std::int64_t(n) : r);
        // The last s slices move to the front and the other n - s follow. Together the two copies
        // fill all n positions, which they must because out starts uninitialized. With n = 5 and s
        // = 2, 0 1 2 3 4 becomes 3 4 0 1 2.
        out.slice_axis(k, 0, s, 1).assign_from(p.slice_axis(k, std::ptrdiff_t(n - s), s, 1));
        out.slice_axis(k, std::ptrdiff_t(s), n - s, 1).assign_from(p.slice_axis(k, 0, n - s, 1));
        return out;
    }));
}

// --- flip ----------------------------------------------------------------------------

PyObject* flip_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("flip", {{"a"}, py::opt("axis")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::size_t nd = x->data.ndim();
    // Reversing the whole row-major list is reversing every axis.
    std::size_t first = 0, last = nd;
    if (a.given(1)) {
        first = manip::signed_axis(py::arg_i64(a[1], "axis"), nd);
        last = first + 1;
    }
    return wrap_new(x->map_parts([&](const core::Array& p) {
        core::Array v = p;
        // Each pass only changes the view; elements move once, in to_c. Without an axis, [[1, 2],
        // [3, 4]] becomes [[4, 3], [2, 1]].
        for (std::size_t i = first; i < last; ++i) v = reversed(v, i);
        return v.to_c();
    }));
}

// --- rot90 ---------------------------------------------------------------------------

PyObject* rot90_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("rot90",
                                   {{"a"}, py::opt("k"), py::opt("axis1"), py::opt("axis2")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::int64_t k = a[1] ? py::arg_i64(a[1], "k") : 1;
    const std::uint64_t p = a[2] ? py::arg_u64(a[2], "axis1") : 0;
    const std::uint64_t q = a[3] ? py::arg_u64(a[3], "axis2") : 1;
    const std::size_t nd = x->data.ndim();
    if (nd < 2) throw core::Error("rot90 requires at least 2D array");
    // The axis checks precede the zero-turn shortcut, so bad axes are rejected even when k is a
    // multiple of 4.
    if (p >= nd || q >= nd) throw core::Error("axis out of bounds");
    if (p == q) throw core::Error("axes must be different");
    // Conversion to unsigned wraps modulo 2^64, a multiple of 4, so the low two bits are k modulo
    // 4 for negative k too: -1 gives 3.
    const unsigned turns = unsigned(std::uint64_t(k) & 3);
    if (turns == 0) return wrap_new(deep_copy(*x));
    return wrap_new(x->map_parts([&](const core::Array& part) {
        core::Array v = part;
        if (turns & 1) {
            // Dims and strides must be swapped as a pair, so that each length keeps its own step
            // through storage.
            std::swap(v.dims[p], v.dims[q]);
            std::swap(v.strides[p], v.strides[q]);
        }
        // Both reversals act on the axes after any swap. From [[1, 2], [3, 4]] with axes 0 and 1,
        // one turn gives [[3, 1], [4, 2]], two give [[4, 3], [2, 1]] and three give [[2, 4], [1,
        // 3]].
        if (turns != 1) v = reversed(v, p);
        if (turns != 3) v = reversed(v, q);
        return v.to_c();
    }));
}

// CPython reads the text before the -- marker as the call signature, so keep it in step with the
// Signature in each function.
py::Function f_roll("roll", py::fast<roll_impl>, "roll(a, shift, axis)\n--\n\n");
py::Function f_rot90("rot90", py::fast<rot90_impl>, "rot90(a, k=1, axis1=0, axis2=1)\n--\n\n");
py::Function f_flip("flip", py::fast<flip_impl>, "flip(a, axis=None)\n--\n\n");

}  // namespace

}  // namespace qv
