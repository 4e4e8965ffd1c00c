// diag, diagonal_ext, fill_diagonal and the triangle index lists.  Only the
// real parts are read: every result is real.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "core/scalar.h"
#include "manipulation/common.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::manip_diag {

namespace {

// Start of diagonal `offset` on (row axis, column axis).
struct DiagStart {
    std::uint64_t row = 0, col = 0;
};
DiagStart diag_start(std::int64_t offset) {
    const std::uint64_t m = core::magnitude_u64(offset);
    return offset < 0 ? DiagStart{m, 0} : DiagStart{0, m};
}

// Diagonal length on lengths (d1, d2) from that start; 0 when it starts outside.
std::size_t diag_len(std::size_t d1, std::size_t d2, DiagStart s) {
    if (s.row >= d1 || s.col >= d2) return 0;
    return std::min(d1 - std::size_t(s.row), d2 - std::size_t(s.col));
}

// The diagonal of axes (ax1, ax2) as a view of shape (other axes..., len): one
// stride that steps both axes, so core's copy does the walking.  Only for
// arrays with elements and len > 0 (the start must lie inside the array).
core::Array diagonal_view(const core::Array& a, std::size_t ax1, std::size_t ax2, DiagStart s,
                          std::size_t len) {
    core::Array v;
    v.store = a.store;
    v.ptr = a.ptr + std::ptrdiff_t(s.row) * a.strides[ax1] + std::ptrdiff_t(s.col) * a.strides[ax2];
    for (std::size_t i = 0; i < a.ndim(); ++i) {
        if (i == ax1 || i == ax2) continue;
        v.dims.push_back(a.dims[i]);
        v.strides.push_back(a.strides[i]);
    }
    v.dims.push_back(len);
    v.strides.push_back(a.strides[ax1] + a.strides[ax2]);
    return v;
}

core::Dims other_dims(const core::Dims& dims, std::size_t ax1, std::size_t ax2, std::size_t len) {
    core::Dims r;
    for (std::size_t i = 0; i < dims.size(); ++i)
        if (i != ax1 && i != ax2) r.push_back(dims[i]);
    r.push_back(len);
    return r;
}

PyObject* diag_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("diag", {{"v"}, py::opt("k")});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef v = ArrayRef::shared_arg(p[0], "v");
    const std::int64_t k = p[1] ? py::arg_i64(p[1], "k") : 0;
    const core::Array& x = v->data;
    const DiagStart s = diag_start(k);
    if (x.ndim() == 2) {
        const std::size_t len = diag_len(x.dims[0], x.dims[1], s);
        if (len == 0) return wrap_new(core::Array::uninit(core::Dims{0}));
        return wrap_new(diagonal_view(x, 0, 1, s, len).to_c());
    }
    const std::size_t len = x.size();
    const std::size_t n = core::checked_add(len, std::size_t(core::magnitude_u64(k)));
    core::Array r = core::Array::zeros(core::Dims{n, n});
    if (len) {
        core::RowMajorCursor cur(x);
        double* q = r.ptr + std::size_t(s.row) * n + std::size_t(s.col);
        for (std::size_t i = 0; i < len; ++i, q += n + 1) *q = cur.next();
    }
    return wrap_new(std::move(r));
}

PyObject* diagonal_ext_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("diagonal_ext",
                                   {{"a"}, py::opt("offset"), py::opt("axis1"), py::opt("axis2")});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const std::int64_t offset = p[1] ? py::arg_i64(p[1], "offset") : 0;
    const std::int64_t axis1 = p[2] ? py::arg_i64(p[2], "axis1") : 0;
    const std::int64_t axis2 = p[3] ? py::arg_i64(p[3], "axis2") : 1;
    const core::Array& x = a->data;
    const std::size_t nd = x.ndim();
    if (nd < 2) throw core::Error("diagonal_ext: requires at least 2D array");
    // Equality is tested before range, on the wrapped values.
    std::size_t ax1, ax2;
    const bool in1 = core::try_wrap_axis(axis1, nd, ax1);
    const bool in2 = core::try_wrap_axis(axis2, nd, ax2);
    if (ax1 == ax2) throw core::Error("diagonal_ext: axis1 and axis2 cannot be equal");
    if (!in1 || !in2) throw core::Error("diagonal_ext: axis out of bounds");
    const DiagStart s = diag_start(offset);
    const std::size_t len = diag_len(x.dims[ax1], x.dims[ax2], s);
    if (len == 0) return wrap_new(core::Array::uninit(other_dims(x.dims, ax1, ax2, 0)));
    manip::require_row_major(x, "diagonal_ext requires contiguous array");
    // Another axis of length 0 leaves nothing to read.
    if (x.empty_elements()) return wrap_new(core::Array::uninit(other_dims(x.dims, ax1, ax2, len)));
    return wrap_new(diagonal_view(x, ax1, ax2, s, len).to_c());
}

// Step between diagonal positions in row-major flat positions.
std::size_t fill_step(const core::Dims& dims) {
    if (dims.size() == 2) return dims[1] + 1;
    const std::size_t d = dims[0];
    for (std::size_t len : dims)
        if (len != d) throw core::Error("All dimensions of input must be of equal length");
    // 1 + d + ... + d^(ndim-1) never exceeds the element count d^ndim.
    std::size_t step = 1, power = 1;
    for (std::size_t i = 1; i < dims.size(); ++i) step += (power *= d);
    return step;
}

PyObject* fill_diagonal_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("fill_diagonal", {{"arr"}, {"vals"}, py::opt("wrap")});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef arr = ArrayRef::exclusive_arg(p[0], "arr");
    ArrayRef vals = ArrayRef::shared_arg(p[1], "vals");
    const bool wrap = p[2] ? py::arg_bool(p[2], "wrap") : false;
    NdArray& target = arr.mut();
    const core::Array& x = target.data;
    if (x.ndim() < 2) throw core::Error("fill_diagonal requires at least 2D array");
    const std::vector<double> re = vals->data.to_vector();
    const std::size_t m = x.size();
    if (re.empty() || m == 0) Py_RETURN_NONE;
    const std::size_t step = fill_step(x.dims);
    std::size_t end = m;
    if (x.ndim() == 2 && !wrap) {
        std::size_t square;
        if (!__builtin_mul_overflow(x.dims[1], x.dims[1], &square)) end = std::min(m, square);
    }
    manip::require_row_major(x, "fill_diagonal requires contiguous array");
    // A complex target takes the values' imaginary parts too (0 from a real
    // source), so a written position holds the value written and nothing else.
    std::vector<double> im;
    if (target.imag && vals->imag) im = vals->imag->to_vector();
    std::size_t c = 0;
    for (std::size_t pos = 0; pos < end; pos += step, ++c) {
        const std::size_t j = c % re.size();
        x.ptr[pos] = re[j];
        if (target.imag)
            target.imag->ptr[offset_of_flat(*target.imag, pos)] = im.empty() ? 0.0 : im[j];
    }
    Py_RETURN_NONE;
}

// --- triangles ------------------------------------------------------------------------

using i128 = __int128;

// Sum over j in [0, n) of clamp(j + a, 0, m): the element count of a triangle
// whose row j holds clamp(j + a, 0, m) columns.  Rows with no column come
// first, then a ramp of one more column per row, then full rows.
std::size_t triangle_count(i128 a, std::uint64_t n, std::uint64_t m) {
    if (m == 0) return 0;
    const i128 first = std::max<i128>(0, 1 - a);  // first row with a column
    if (first >= i128(n)) return 0;
    const i128 rows = i128(n) - first;
    if (rows > i128(core::kMaxElements)) core::throw_too_big();  // one column each at least
    const i128 c0 = std::min<i128>(first + a, i128(m));
    const i128 ramp = std::min<i128>(rows, i128(m) - c0);
    // Bounded by 2^60 rows of fewer than 2^64 columns: no overflow in 128 bits.
    const i128 total = ramp * c0 + ramp * (ramp - 1) / 2 + (rows - ramp) * i128(m);
    if (total > i128(core::kMaxElements)) core::throw_too_big();
    return std::size_t(total);
}

// Rows and columns of one triangle: row i holds the columns [lo(i), hi(i)).
template <bool Lower>
PyObject* triangle_indices(const char* name, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kw) {
    static const py::Signature sig(name, {{"n"}, py::opt("k"), py::opt("m")});
    py::Args p = sig.parse(args, nargs, kw);
    const std::uint64_t n = py::arg_u64(p[0], "n");
    const std::int64_t k = p[1] ? py::arg_i64(p[1], "k") : 0;
    const std::uint64_t m = p.given(2) ? py::arg_u64(p[2], "m") : n;
    // Lower row i: columns [0, i + k + 1); upper row i: [i + k, m), read in
    // reverse row order as the same clamp.
    const std::size_t count = Lower ? triangle_count(i128(k) + 1, n, m)
                                    : triangle_count(i128(m) - k - i128(n) + 1, n, m);
    core::Array rows = core::Array::uninit(core::Dims{count});
    core::Array cols = core::Array::uninit(core::Dims{count});
    std::size_t out = 0;
    if (count) {
        const i128 start = Lower ? std::max<i128>(0, -i128(k)) : 0;
        for (i128 i = start; i < i128(n) && out < count; ++i) {
            const i128 lo = Lower ? 0 : std::max<i128>(i + k, 0);
            const i128 hi = Lower ? std::min<i128>(i128(m), i + k + 1) : i128(m);
            const double row = core::u64_to_f64(std::uint64_t(i));
            for (i128 j = lo; j < hi; ++j, ++out) {
                rows.ptr[out] = row;
                cols.ptr[out] = core::u64_to_f64(std::uint64_t(j));
            }
        }
    }
    py::Ref r = wrap(std::move(rows));
    py::Ref c = wrap(std::move(cols));
    return py::check(PyTuple_Pack(2, r.get(), c.get()));
}

PyObject* tril_indices_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    return triangle_indices<true>("tril_indices", args, nargs, kw);
}
PyObject* triu_indices_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    return triangle_indices<false>("triu_indices", args, nargs, kw);
}

py::Function reg_diag("diag", py::fast<diag_impl>, "diag(v, k=0)\n--\n\n");
py::Function reg_tril("tril_indices", py::fast<tril_indices_impl>,
                      "tril_indices(n, k=0, m=None)\n--\n\n");
py::Function reg_triu("triu_indices", py::fast<triu_indices_impl>,
                      "triu_indices(n, k=0, m=None)\n--\n\n");
py::Function reg_fill_diagonal(
    "fill_diagonal", py::fast<fill_diagonal_impl>,
    "fill_diagonal(arr, vals, wrap=False)\n--\n\n"
    "就地填充主对角线（支持 wrap 参数）。\n\n"
    "写入规则：\n"
    "- 2D：step = shape[1] + 1；不 wrap 时 end = shape[1]^2；wrap 时 end = None。\n"
    "  沿 flat 视图按 step 步长写入，越界自动停止。\n"
    "- N-D (n>2)：要求所有维度等长；step = 1 + cumprod(shape[:-1]).sum()。");
py::Function reg_diagonal_ext("diagonal_ext", py::fast<diagonal_ext_impl>,
                              "diagonal_ext(a, offset=0, axis1=0, axis2=1)\n--\n\n"
                              "提取对角线（支持 axis1/axis2 参数）。");

}  // namespace

}  // namespace qv::manip_diag
