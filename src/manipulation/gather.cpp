// Gathering and scattering through arrays of indices: take_along_axis,
// put_along_axis and choose.  Index values are floats read as unsigned
// integers (truncated, negatives and NaN as 0), so -1 never counts from the end.
#include <algorithm>
#include <string>
#include <vector>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "core/scalar.h"
#include "manipulation/common.h"
#include "py/args.h"
#include "py/array_list.h"
#include "py/module.h"

namespace qv {

namespace {

// --- along one axis -------------------------------------------------------------------

// The positions one call visits: arr's lengths with n_idx on the axis.
struct Along {
    std::size_t axis = 0;
    std::size_t len = 0;  // arr's length on the axis: every index must be below it
    core::Dims dims;
    core::Array idx;  // indices cut to dims
};

// The leading part of `a` with these dims (no longer than a's on any axis).
core::Array leading(const core::Array& a, const core::Dims& dims) {
    core::Array v = a;
    for (std::size_t d = 0; d < dims.size(); ++d) v = v.slice_axis(d, 0, dims[d], 1);
    return v;
}

// At least `dims` on every axis, the axis itself compared with `axis_len`.
bool covers(const core::Array& a, const core::Dims& dims, std::size_t axis, std::size_t axis_len) {
    if (a.ndim() != dims.size()) return false;
    for (std::size_t d = 0; d < dims.size(); ++d)
        if (a.dims[d] < (d == axis ? axis_len : dims[d])) return false;
    return true;
}

// Shared checks of take/put, in their order up to the layout tests of arr
// and indices.  `name` prefixes the texts; `layout` runs the caller's own
// tests between the axis and the indices' shape.
template <class Layout>
Along along(const core::Array& arr, const core::Array& indices, std::int64_t axis,
            const std::string& name, Layout layout) {
    if (arr.ndim() == 0) throw core::Error(name + ": 0-d array not supported");
    Along g;
    g.axis = core::wrap_axis(axis, arr.ndim(), (name + ": axis out of bounds").c_str());
    g.len = arr.dims[g.axis];
    layout();
    // The walk below reads indices only inside arr's other lengths, so a
    // shorter (or broadcast-like) indices would run past its storage.
    if (!covers(indices, arr.dims, g.axis, 0))
        throw core::Error(name + ": indices shape not aligned with arr");
    g.dims = arr.dims;
    g.dims[g.axis] = indices.dims[g.axis];
    g.idx = leading(indices, g.dims);
    return g;
}

// A view of `part` over g.dims whose every element sits at the start of its
// lane (stride 0 on the axis): walked in lock step with the indices, element
// i of the lane is i strides further.
core::Array lane_starts(const core::Array& part, const Along& g) {
    core::Array v = part;
    v.dims = g.dims;
    v.strides[g.axis] = 0;
    return v;
}

std::size_t to_index(double x) { return std::size_t(core::saturating_u64(x)); }

// Every index of g before anything happens: a failed put leaves arr as it was.
void check_indices(const Along& g, const char* text) {
    const std::size_t L = g.len;
    g.idx.for_each([&](double x) {
        if (core::saturating_u64(x) >= L) throw core::Error(text);
    });
}

// f(lane, index, e) at every position of g in row-major order: `lane` is
// part's element at the start of the position's lane, `e` other's element
// at the position.
template <class F>
void walk_along(const core::Array& part, const Along& g, const core::Array& other, F f) {
    const core::Array base = lane_starts(part, g);
    core::zip_each<3>({&base, &g.idx, &other},
                      [&f](const std::array<double*, 3>& p) { f(p[0], *p[1], p[2]); });
}

// part[lane, idx] = src in row-major order of g.dims, so of two writes to
// one position the one with the larger position along the axis wins.
void scatter(const core::Array& part, const Along& g, const core::Array& src) {
    const std::ptrdiff_t s = part.strides[g.axis];
    walk_along(part, g, src, [s](double* lane, double x, const double* v) {
        lane[std::ptrdiff_t(to_index(x)) * s] = *v;
    });
}

PyObject* take_along_axis_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kw) {
    static const py::Signature sig("take_along_axis", {{"arr"}, {"indices"}, {"axis"}});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef arr = ArrayRef::shared_arg(p[0], "arr");
    const ArrayRef ind = ArrayRef::shared_arg(p[1], "indices");
    const std::int64_t axis = py::arg_i64(p[2], "axis");
    const core::Array& a = arr->data;
    const Along g = along(a, ind->data, axis, "take_along_axis", [&] {
        manip::require_row_major(a, "take_along_axis requires contiguous arr");
        manip::require_row_major(ind->data, "take_along_axis requires contiguous indices");
    });

    core::Array out = core::Array::uninit(g.dims);
    const std::ptrdiff_t s = a.strides[g.axis];
    const std::size_t L = g.len;
    walk_along(a, g, out, [s, L](const double* lane, double x, double* o) {
        const std::uint64_t i = core::saturating_u64(x);
        // "take_along_index" is the established text callers match on.
        if (i >= L) throw core::Error("take_along_index: index out of bounds");
        *o = lane[std::ptrdiff_t(i) * s];
    });
    return wrap_new(std::move(out));
}

PyObject* put_along_axis_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kw) {
    static const py::Signature sig("put_along_axis",
                                   {{"arr"}, {"indices"}, {"values"}, {"axis"}});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef arr = ArrayRef::exclusive_arg(p[0], "arr");
    const ArrayRef ind = ArrayRef::shared_arg(p[1], "indices");
    const ArrayRef val = ArrayRef::shared_arg(p[2], "values");
    const std::int64_t axis = py::arg_i64(p[3], "axis");
    NdArray& target = arr.mut();
    const core::Array& a = target.data;
    const core::Array& v = val->data;
    const bool single = v.ndim() == 0 || v.size() == 1;
    const Along g = along(a, ind->data, axis, "put_along_axis", [&] {
        if (v.ndim() != 0 && v.ndim() != a.ndim())
            throw core::Error("put_along_axis: values ndim " + std::to_string(v.ndim()) +
                              " not aligned with arr ndim " + std::to_string(a.ndim()));
        manip::require_row_major(a, "put_along_axis requires contiguous arr");
        manip::require_row_major(ind->data, "put_along_axis requires contiguous indices");
        manip::require_row_major(v, "put_along_axis requires contiguous values");
    });
    if (!single && !covers(v, g.dims, g.axis, g.dims[g.axis]))
        throw core::Error("put_along_axis: values shape not aligned with arr");
    check_indices(g, "put_along_axis: index out of bounds");

    // A single value (0-d, or every length 1) is spread over every position.
    const auto source = [&](const core::Array& part) {
        return single ? part.broadcast_to(g.dims) : leading(part, g.dims);
    };
    scatter(a, g, source(v));
    if (target.imag) {
        const core::Array zero = core::Array::scalar(0.0);
        scatter(*target.imag, g, val->imag ? source(*val->imag) : zero.broadcast_to(g.dims));
    }
    Py_RETURN_NONE;
}

// --- choose ---------------------------------------------------------------------------

// One choice, read in logical order, with how it faces each axis of `a`:
// coordinate c reads min(c, lim) * stride, so a length-1 axis, one `a`
// lacks, or a shorter one repeats its last element.
struct Choice {
    core::Array values;  // row-major
    std::vector<std::size_t> lim, stride;
    // Read at a's own flat position times `step` (1: a's shape; 0: one
    // value, or the 0.0 of an empty choice); null when it must broadcast.
    const double* flat = nullptr;
    std::size_t step = 0;
};

constexpr double kEmptyChoice = 0.0;

Choice facing(const core::Array& data, const core::Dims& shape) {
    Choice c;
    c.values = row_major(data);
    const core::Dims& dims = data.dims;
    const std::size_t n = shape.size(), m = dims.size();
    c.lim.assign(n, 0);
    c.stride.assign(n, 0);
    if (data.empty_elements()) {
        c.flat = &kEmptyChoice;
        return c;
    }
    if (dims == shape || data.size() == 1) {
        c.flat = c.values.ptr;
        c.step = dims == shape;
    }
    std::size_t st = 1;
    for (std::size_t d = m; d-- > 0;) {
        // Choice axis d faces axis d + n - m of a, when there is one.
        if (d + n >= m && dims[d] > 1) {
            c.lim[d + n - m] = dims[d] - 1;
            c.stride[d + n - m] = st;
        }
        st *= dims[d];
    }
    return c;
}

// The selection over a (row-major) from the faced choices.
core::Array select(const core::Array& a, const std::vector<Choice>& choices, bool direct) {
    core::Array out = core::Array::uninit(a.dims);
    const std::size_t n = a.ndim(), size = a.size();
    const auto choice_at = [&](std::size_t q) -> const Choice& {
        const std::uint64_t j = core::saturating_u64(a.ptr[q]);
        if (j >= choices.size())
            throw core::Error("choose: index " + std::to_string(j) + " out of range [0, " +
                              std::to_string(choices.size()) + ")");
        return choices[std::size_t(j)];
    };
    if (direct) {
        for (std::size_t q = 0; q < size; ++q) {
            const Choice& ch = choice_at(q);
            out.ptr[q] = ch.flat[q * ch.step];
        }
        return out;
    }
    std::vector<std::size_t> c(n, 0);  // coordinates of position q
    for (std::size_t q = 0; q < size; ++q) {
        const Choice& ch = choice_at(q);
        double v = kEmptyChoice;
        if (ch.values.size() != 0) {
            std::size_t off = 0;
            for (std::size_t e = 0; e < n; ++e) off += std::min(c[e], ch.lim[e]) * ch.stride[e];
            v = ch.values.ptr[off];
        }
        out.ptr[q] = v;
        for (std::size_t e = n; e-- > 0;) {
            if (++c[e] < a.dims[e]) break;
            c[e] = 0;
        }
    }
    return out;
}

PyObject* choose_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("choose", {{"a"}, {"choices"}});
    const py::Args p = sig.parse(args, nargs, kw);
    const ArrayRef ar = ArrayRef::shared_arg(p[0], "a");
    py::check_list(p[1], "choices");
    const std::size_t N = std::size_t(PyList_GET_SIZE(p[1]));
    if (N == 0) throw core::Error("choose: need at least one choice");
    const core::Array& a = ar->data;
    core::Array out;
    {
        // Held rather than copied: no Python code runs until they are given
        // back, before the result object is made.
        const py::BorrowedArrays items(p[1]);
        std::vector<Choice> choices;
        choices.reserve(N);
        bool direct = true;
        for (std::size_t i = 0; i < items.size(); ++i) {
            choices.push_back(facing(items[i].data, a.dims));
            direct = direct && choices.back().flat;
        }
        manip::require_row_major(a, "choose requires contiguous a");
        out = select(a, choices, direct);
    }
    return wrap_new(std::move(out));
}

py::Function reg_take_along_axis("take_along_axis", py::fast<take_along_axis_impl>,
                                 "take_along_axis(arr, indices, axis)\n--\n\n"
                                 "沿轴按索引数组取值。");
py::Function reg_put_along_axis(
    "put_along_axis", py::fast<put_along_axis_impl>,
    "put_along_axis(arr, indices, values, axis)\n--\n\n"
    "沿轴按索引数组写入值（原地修改）。\n\n"
    "语义：indices 与 values 同形（或可广播），按对应位置元素级取值。\n"
    "即对每个 (其它维度坐标, k)，写入 arr[..., idx[..., k], ...] = values[..., k, ...]。");
py::Function reg_choose("choose", py::fast<choose_impl>,
                        "choose(a, choices)\n--\n\n"
                        "按索引数组从 choices 中选值。\n"
                        "a 为索引数组（0..n-1），choices 为候选值数组列表。\n"
                        "每个 choice 可以是标量（广播）或与 a 同形的数组（逐元素取值）。\n"
                        "choice 会沿 a 的形状广播。");

}  // namespace

}  // namespace qv
