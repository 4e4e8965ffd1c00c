// Shared pieces of the reductions and statistics: axis rules, the lane
// geometry of a reduction along one axis, lane drivers (serial and on the
// global pool), a NaN-last sort, and the entry skeleton of the functions and
// methods.
//
// Lanes: a reduction of a row-major element copy along an axis has
// outer_len x inner_len lanes; lane d = o * inner_len + i reads element k at
// o * axis_len * inner_len + k * inner_len + i, and its value goes to slot d.
//
// Elsewhere: the row-major copy is row_major() / Array::to_c() (or
// Array::copy_to_c into a buffer), a result from a shape and a vector is
// Array::from_vec, and doubles become counts and positions through
// core::saturating_u64 / saturating_i64 (truncated, NaN as 0).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "core/array.h"
#include "py/args.h"
#include "threadpool/pool.h"

namespace qv::stats {

// --- axes -----------------------------------------------------------------------------

inline constexpr const char* kAxisOutOfBounds = "axis out of bounds";
// The text of the cumulative methods (and of diff).
inline constexpr const char* kAxisOutOfBoundsCap = "Axis out of bounds";

using core::wrap_axis;
// No wrapping: every negative axis is refused.
std::size_t exact_axis(std::int64_t axis, std::size_t ndim);

// dims without one axis.
core::Dims without_axis(const core::Dims& dims, std::size_t axis);

struct AxisPlan {
    std::size_t outer_len = 1;
    std::size_t axis_len = 0;
    std::size_t inner_len = 1;
    core::Dims out_shape;

    std::size_t lanes() const { return outer_len * inner_len; }
    std::size_t block() const { return axis_len * inner_len; }
};

// Lanes along a normalised axis.  out_shape: dims without the axis, or with
// its length set to 1 when keepdims.
AxisPlan lanes_along(const core::Dims& dims, std::size_t axis, bool keepdims);
// Same for an optional axis (wrapped, "axis out of bounds"); without one, a
// single lane of every element and a 0-d shape (all 1s when keepdims).
AxisPlan axis_plan(const core::Dims& dims, std::optional<std::int64_t> axis, bool keepdims);
// The shape of a reduction over everything: 0-d, or all 1s when keepdims.
core::Dims all_reduced_shape(const core::Dims& dims, bool keepdims);
// v as the result of a reduction of an array of `dims` over everything.
core::Array whole_result(const core::Dims& dims, bool keepdims, double v);
// A row-major result of dims without `axis`, given that axis back as length
// 1 when keepdims.
core::Array kept_axis(core::Array r, const core::Dims& dims, std::size_t axis, bool keepdims);

// --- lane drivers -------------------------------------------------------------------------

// A run of adjacent lanes d, d + 1, ..., d + width - 1 sharing one outer
// index: element k of lane d + j is rows[k * inner_len + j].
struct Segment {
    const double* rows;
    std::size_t d;
    std::size_t width;
};

// At most this many lanes per segment, so a kernel's running values stay in
// the first-level cache while it walks k.
inline constexpr std::size_t kSegmentWidth = 512;

// kernel(seg) for the lanes [d0, d1) of a row-major copy.  Kernels walk k
// outermost and the lanes of the segment innermost: each lane still sees its
// elements in k order, and the lanes side by side vectorise.
template <class Kernel>
void for_segments(const AxisPlan& p, const double* copy, std::size_t d0, std::size_t d1,
                  Kernel&& kernel) {
    while (d0 < d1) {
        const std::size_t o = d0 / p.inner_len, i = d0 % p.inner_len;
        const std::size_t w = std::min({p.inner_len - i, d1 - d0, kSegmentWidth});
        kernel(Segment{copy + o * p.block() + i, d0, w});
        d0 += w;
    }
}

// Rows this many steps ahead are asked for early: a segment narrower than its
// rows reads memory in short strided runs that the hardware does not predict.
inline constexpr std::size_t kRowsAhead = 8;

// f(row, k) for k = 0, 1, ..., axis_len - 1: row[j] is element k of lane
// g.d + j.
template <class F>
void for_rows(const AxisPlan& p, const Segment& g, F&& f) {
    const bool gaps = p.inner_len > g.width;
    for (std::size_t k = 0; k < p.axis_len; ++k) {
        const double* row = g.rows + k * p.inner_len;
        if (gaps && k + kRowsAhead < p.axis_len) {
            const double* ahead = row + kRowsAhead * p.inner_len;
            for (std::size_t j = 0; j < g.width; j += 8) __builtin_prefetch(ahead + j);
            __builtin_prefetch(ahead + g.width - 1);
        }
        f(row, k);
    }
}

// f(begin, end) over contiguous pieces of [0, n) across the workers of the
// pool that runs the calling thread (serially outside every pool).
template <class F>
void split_range(std::size_t n, F&& f) {
    if (n == 0) return;
    const std::size_t pieces = std::min<std::size_t>(n, 4 * tp::current_workers());
    const std::size_t q = n / pieces, r = n % pieces;
    tp::parallel_for(pieces, [&](std::size_t c) {
        const std::size_t begin = c * q + std::min(c, r);
        f(begin, begin + q + (c < r));
    });
}

// A new array of the plan's result shape whose slot d holds lane d's value:
// kernel(seg, out + seg.d) over the lanes of a row-major copy of x.  With
// on_pool the lanes are cut into contiguous ranges across the workers of the
// global pool (the caller waits); each lane is computed by one thread, so the
// values never depend on the cut.
template <class Kernel>
core::Array lane_values(const core::Array& x, const AxisPlan& p, bool on_pool, Kernel&& kernel) {
    const core::Array copy = row_major(x);
    core::Array out = core::Array::uninit(p.out_shape);
    const auto each = [&](const Segment& g) { kernel(g, out.ptr + g.d); };
    if (!on_pool) {
        for_segments(p, copy.ptr, 0, p.lanes(), each);
        return out;
    }
    tp::run_in_pool([&] {
        split_range(p.lanes(), [&](std::size_t d0, std::size_t d1) {
            for_segments(p, copy.ptr, d0, d1, each);
        });
    });
    return out;
}

// The kernel of one running value per lane: init, then step(value, element)
// for k = 0, 1, ...
template <class Step>
auto running_kernel(const AxisPlan& p, double init, Step step) {
    return [&p, init, step](const Segment& g, double* q) {
        if (g.width == 1) {
            // One lane alone: its running value stays in a register.
            double r = init;
            for (std::size_t k = 0; k < p.axis_len; ++k) r = step(r, g.rows[k * p.inner_len]);
            *q = r;
            return;
        }
        // Running values on the stack: lanes next to another thread's share
        // cache lines of the result.
        double acc[kSegmentWidth];
        std::fill_n(acc, g.width, init);
        for_rows(p, g, [&](const double* row, std::size_t) {
            for (std::size_t j = 0; j < g.width; ++j) acc[j] = step(acc[j], row[j]);
        });
        std::copy_n(acc, g.width, q);
    };
}

// The lanes of a scan over a row-major working copy r: along a normalised
// axis, or one lane of every element without one (r is then made 1-D).
inline AxisPlan scan_plan(core::Array& r, std::optional<std::size_t> axis) {
    if (axis) return lanes_along(r.dims, *axis, false);
    r = r.reshaped(core::Dims{r.size()});
    return lanes_along(r.dims, 0, false);
}

// Running values in place along the lanes of blocks [o0, o1) of a row-major
// scan.  step(state, e) combines a lane's state with its element at offset e,
// stores the new element there and returns it as the lane's next state; each
// lane starts from `start`, and at(e) reads the new element e back.
template <class S, class At, class Step>
void scan_walk(const AxisPlan& p, std::size_t o0, std::size_t o1, S start, At at, Step step) {
    // No elements: the leading lengths may still multiply to a huge count.
    if (p.block() == 0) return;
    const std::size_t inner = p.inner_len;
    for (std::size_t o = o0; o < o1; ++o) {
        const std::size_t b = o * p.block();
        if (inner == 1) {
            // One lane: its state stays in registers.
            S r = start;
            for (std::size_t k = 0; k < p.axis_len; ++k) r = step(r, b + k);
            continue;
        }
        for (std::size_t i = 0; i < inner; ++i) step(start, b + i);
        for (std::size_t k = 1; k < p.axis_len; ++k) {
            const std::size_t row = b + k * inner;
            for (std::size_t i = 0; i < inner; ++i) step(at(row - inner + i), row + i);
        }
    }
}

// scan_walk of one real array: element k becomes step(new element k - 1,
// element k), element 0 step(init, element 0).
template <class Step>
void scan_blocks(double* data, const AxisPlan& p, std::size_t o0, std::size_t o1, double init,
                 Step step) {
    scan_walk(
        p, o0, o1, init, [data](std::size_t e) { return data[e]; },
        [data, step](double r, std::size_t e) { return data[e] = step(r, data[e]); });
}

// --- sorting -----------------------------------------------------------------------------

// Strict weak order of doubles: plain less-than, every NaN after every number.
inline bool less_nan_last(double a, double b) { return a < b || (a == a && b != b); }
inline void stable_sort_nan_last(std::vector<double>& v) {
    std::stable_sort(v.begin(), v.end(), less_nan_last);
}

// --- messages ------------------------------------------------------------------------------

// The interpreter's repr of v (1.0, 1e+16, -inf, nan), for messages that name
// a value; needs the interpreter lock.
std::string float_text(double v);

// --- entries -------------------------------------------------------------------------------

// Parameters after the array, in this order.
enum Param : unsigned { kAxis = 1, kDdof = 2, kKeepdims = 4 };

struct Options {
    std::optional<std::int64_t> axis;  // None is the same as absent
    std::uint64_t ddof = 0;
    bool keepdims = false;
};

// The description of an entry: the array parameter (none for a method, whose
// array is self), then those of `params`.  Method names are "ndarray.<name>".
py::Signature signature(const char* name, const char* array, unsigned params);
// Converts the arguments from a[first] on, each failure with its note.
Options read_options(const py::Args& a, std::size_t first, unsigned params);

// A reduction of a real part under its options.
using Core = core::Array (*)(const core::Array&, const Options&);

struct Reduction {
    const char* name;
    unsigned params;
    Core core;
    const char* array = "x";
};

// The module function: array checked and borrowed (with its note), the other
// arguments converted, then the core, with the interpreter lock released when
// Release.
template <const Reduction& R, bool Release>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig = signature(R.name, R.array, R.params);
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], R.array);
    const Options o = read_options(a, 1, R.params);
    if constexpr (Release) return wrap_new(py::without_gil([&] { return R.core(x->data, o); }));
    return wrap_new(R.core(x->data, o));
}

// The ndarray method: self borrowed without a note; the lock is kept.
template <const Reduction& R>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig = signature(R.name, nullptr, R.params);
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef s = ArrayRef::shared_self(self);
    const Options o = read_options(a, 0, R.params);
    return wrap_new(R.core(s->data, o));
}

}  // namespace qv::stats
