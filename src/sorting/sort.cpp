// sort and argsort along an axis, as module functions and ndarray methods.
#include <algorithm>
#include <cstdint>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "py/args.h"
#include "py/module.h"
#include "sorting/lanes.h"
#include "sorting/stable_sort.h"
#include "sorting/value_sort.h"
#include "threadpool/pool.h"

namespace qv::sorting_entry {

namespace {

using ::sorting::Lanes;

// Sorts or ranks each lane of an array along one axis into a new array of doubles with the same
// shape. The four Python entry points parse their arguments and meet in sort_common, which settles
// the axis and lets go of the interpreter lock. Want then picks the kind of lane work, and
// sort_all runs it directly for one dimension or on the global pool for more. A lane is written at
// the offsets it is read from, so pieces share no output element.
enum class Want { Values, Positions };

// One lane of values, read from src in steps of `inner`, written sorted to
// dst in the same steps.
struct ValueLanes {
    using Scratch = ::sorting::ValueSort;
    static void run(const double* src, double* dst, std::ptrdiff_t step, std::size_t L,
                    Scratch& s) {
        s(src, step, dst, step, L);
    }
};

// Writes, for each rank o, the position within the lane of the value that takes it: 30, 10, 20
// gives 1, 2, 0. Positions leave as doubles, whatever Idx is.
template <class Idx>
struct PositionLanes {
    using Scratch = ::sorting::PositionScratch<Idx>;
    static void run(const double* src, double* dst, std::ptrdiff_t step, std::size_t L,
                    Scratch& s) {
        ::sorting::sort_positions(
            L, [&](std::size_t j) { return src[std::ptrdiff_t(j) * step]; },
            [&](std::size_t o, std::size_t j) { dst[std::ptrdiff_t(o) * step] = double(j); }, s);
    }
};

// Every lane of the row-major src into dst, lanes split among the workers
// of the current pool; each piece keeps one scratch for all its lanes.
template <class Kind>
void sort_lanes(const double* src, double* dst, const Lanes& ln) {
    const std::size_t lanes = ln.count();
    // No more pieces than lanes, so each piece has at least one: 10 lanes and 2 workers give 8
    // pieces, of which piece 3 takes lanes 3 and 4.
    const std::size_t pieces = std::min(lanes, tp::current_workers() * 4);
    const std::ptrdiff_t step = std::ptrdiff_t(ln.inner);
    tp::parallel_for(pieces, [&](std::size_t p) {
        const std::size_t lo = lanes * p / pieces, hi = lanes * (p + 1) / pieces;
        // Sorting writes to the scratch, so pieces running at once must not share one.
        typename Kind::Scratch s(ln.L);
        for (std::size_t i = lo; i < hi; ++i) {
            const std::size_t b = ln.base(i);
            Kind::run(src + b, dst + b, step, ln.L, s);
        }
    });
}

template <class Kind>
void sort_all(const core::Array& a, std::size_t axis, double* dst) {
    // Lane offsets come from the dimensions alone, so they fit only elements laid out in row-major
    // order.
    const core::Array src = row_major(a);
    if (a.ndim() == 1) {
        typename Kind::Scratch s(a.dims[0]);
        Kind::run(src.ptr, dst, 1, a.dims[0], s);
        return;
    }
    const Lanes ln = ::sorting::lanes_of(a.dims, axis);
    tp::PoolHandle pool = tp::global_pool();
    tp::run_on(pool, [&] { sort_lanes<Kind>(src.ptr, dst, ln); });
}

// Runs without the interpreter lock; the caller has checked the axis.
core::Array sort_along(const core::Array& a, std::size_t axis, Want want) {
    // May start uninitialized, since the lanes together cover every element.
    core::Array out = core::Array::uninit(a.dims);
    if (a.empty_elements()) return out;
    if (want == Want::Values) {
        sort_all<ValueLanes>(a, axis, out.ptr);
    } else if (a.dims[axis] <= 0xFFFFFFFFu) {
        // The largest position is one less than the length, so it fits 32 bits here.
        sort_all<PositionLanes<std::uint32_t>>(a, axis, out.ptr);
    } else {
        sort_all<PositionLanes<std::uint64_t>>(a, axis, out.ptr);
    }
    return out;
}

PyObject* sort_common(const ArrayRef& a, PyObject* axis_obj, Want want) {
    const std::int64_t axis = axis_obj ? py::arg_i64(axis_obj, "axis") : -1;
    const std::size_t t = core::wrap_axis(axis, a->data.ndim(), "Axis out of bounds");
    // The axis is converted and checked before this, because raising Python errors needs the lock;
    // wrapping the result waits until it is held again.
    core::Array out = py::without_gil([&] { return sort_along(a->data, t, want); });
    return wrap_new(std::move(out));
}

template <Want W>
PyObject* sort_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(W == Want::Values ? "sort" : "argsort",
                                   {{"a"}, py::opt("axis")});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    return sort_common(a, p[1], W);
}

template <Want W>
PyObject* sort_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(W == Want::Values ? "ndarray.sort" : "ndarray.argsort",
                                   {py::opt("axis")});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef a = ArrayRef::shared_self(self);
    return sort_common(a, p[0], W);
}

py::Function f_sort("sort", py::fast<sort_function<Want::Values>>, "sort(a, axis=...)\n--\n\n");
py::Function f_argsort("argsort", py::fast<sort_function<Want::Positions>>,
                       "argsort(a, axis=...)\n--\n\n");
// Despite the list-like name, the method leaves the array as it is and returns a sorted copy.
py::Method m_sort("ndarray", "sort", py::fast<sort_method<Want::Values>>,
                  "sort($self, axis=...)\n--\n\n");
py::Method m_argsort("ndarray", "argsort", py::fast<sort_method<Want::Positions>>,
                     "argsort($self, axis=...)\n--\n\n");

}  // namespace

}  // namespace qv::sorting_entry
