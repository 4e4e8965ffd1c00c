// split_rs and compress; also the slab gatherer that compress shares with
// insert_rs and delete_rs.  Results are real and row-major.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "array/shape_ops.h"
#include "core/select.h"
#include "manipulation/common.h"
#include "py/args.h"
#include "py/module.h"
#include "py/sequence.h"

namespace manip {

core::Array gather_slabs(const double* src, std::size_t len, const core::Dims& out_dims,
                         std::size_t axis, const Runs& runs, const double* fill) {
    core::Array out = core::Array::uninit(out_dims);
    if (out.empty_elements()) return out;
    const Slabs s = slabs(out_dims, axis);
    double* o = out.ptr;
    for (std::size_t u = 0; u < s.outer; ++u) {
        // u * len * inner stays inside the source whenever it has slabs.
        const double* block = src + u * len * s.inner;
        for (const auto& [first, count] : runs) {
            const bool from_fill = first == kFillSlab;
            const double* from = from_fill ? fill + u * s.inner : block + first * s.inner;
            const std::size_t n = (from_fill ? 1 : count) * s.inner;
            std::memcpy(o, from, n * sizeof(double));
            o += n;
        }
    }
    return out;
}

}  // namespace manip

namespace qv {

namespace {

using manip::Runs;

// --- split_rs ----------------------------------------------------------------

// Cut positions from a count of sections or a sequence of positions; any other
// value (negative, float, str ...) gives no cut.
struct Cuts {
    bool sections = false;
    std::uint64_t k = 0;
    std::vector<std::int64_t> at;
};

Cuts read_cuts(PyObject* o) {
    Cuts c;
    try {
        c.k = py::to_u64(o);
        c.sections = true;
        return c;
    } catch (const py::PyErrSet&) {
        PyErr_Clear();
    }
    try {
        c.at = py::to_i64_seq(o);
    } catch (const py::PyErrSet&) {
        PyErr_Clear();
        c.at.clear();
    }
    return c;
}

PyObject* split_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("split_rs",
                                   {{"a"}, {"indices_or_sections"}, py::opt("axis")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "a");
    const std::int64_t axis = a[2] ? py::arg_i64(a[2], "axis") : 0;
    const core::Array& d = x->data;
    const std::size_t ax = manip::signed_axis(axis, d.ndim());
    const std::size_t len = d.dims[ax];
    const Cuts cuts = read_cuts(a[1]);

    // Boundaries with equal neighbours dropped.  More sections than positions
    // give every position its own piece, so a huge count never makes a huge list.
    std::vector<std::size_t> bounds{0};
    const auto add = [&](std::size_t b) {
        if (b != bounds.back()) bounds.push_back(b);
    };
    std::size_t sections = 0;  // pieces of the sections form, generated below
    if (cuts.sections) {
        const std::uint64_t k = std::max<std::uint64_t>(cuts.k, 1);
        sections = std::size_t(std::min<std::uint64_t>(k, len));
    } else {
        for (std::int64_t p : cuts.at) {
            // Positions outside [0, len] make no cut.
            const std::size_t b = manip::from_end(p, len);
            if (b <= len) add(b);
        }
        add(len);
    }
    const std::size_t pieces = cuts.sections ? sections : bounds.size() - 1;
    if (pieces > std::size_t(PY_SSIZE_T_MAX)) throw std::bad_alloc();
    py::Ref list = py::checked(PyList_New(Py_ssize_t(pieces)));

    const auto piece = [&](std::size_t lo, std::size_t hi) {
        core::Dims dims = d.dims;
        dims[ax] = lo < hi ? hi - lo : 0;
        // No offset view of an empty array (it could point far past its storage).
        if (lo >= hi || d.empty_elements()) return core::Array::uninit(dims);
        return d.slice_axis(ax, std::ptrdiff_t(lo), hi - lo, 1).to_c();
    };
    // Section i ends at floor(i * len / sections), stepped as quotient and
    // remainder so that no product passes 64 bits.
    const std::size_t q = sections ? len / sections : 0, r = sections ? len % sections : 0;
    std::size_t lo = 0, rem = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        std::size_t hi;
        if (cuts.sections) {
            hi = lo + q;
            if (rem >= sections - r) {
                rem -= sections - r;
                ++hi;
            } else {
                rem += r;
            }
        } else {
            lo = bounds[i];
            hi = bounds[i + 1];
        }
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), wrap_new(piece(lo, hi)));
        lo = hi;
    }
    return list.release();
}

// --- compress ----------------------------------------------------------------

// Runs of consecutive positions whose flags are set.
Runs selected_runs(const core::Flags& flags) {
    Runs runs;
    const std::uint8_t* bits = flags.bits();
    for (std::size_t j = 0; j < flags.size(); ++j) {
        if (!(bits[j / 8] >> (j % 8) & 1)) continue;
        if (!runs.empty() && runs.back().first + runs.back().second == j) {
            ++runs.back().second;
        } else {
            runs.emplace_back(j, 1);
        }
    }
    return runs;
}

PyObject* compress_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("compress", {{"condition"}, {"a"}, py::opt("axis")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef cond = ArrayRef::shared_arg(a[0], "condition");
    const ArrayRef x = ArrayRef::shared_arg(a[1], "a");
    const bool flat = !a.given(2);
    const std::int64_t axis = flat ? 0 : py::arg_i64(a[2], "axis");
    const core::Array& d = x->data;
    if (flat) return wrap_new(core::select_flagged(cond->data, d));

    const std::size_t ax = manip::signed_axis(axis, d.ndim());
    const std::size_t len = d.dims[ax];
    const core::Flags flags(cond->data, std::min(cond->data.size(), len));
    const std::size_t selected = flags.count();
    core::Dims dims = d.dims;
    dims[ax] = selected;
    // Slices are read straight from the storage, so only a row-major input
    // will do; an empty selection reads nothing.
    if (selected > 0) manip::require_row_major(d, "compress requires contiguous array");
    if (selected == 0 || d.empty_elements()) return wrap_new(core::Array::uninit(dims));
    const core::Slabs s = core::slabs(dims, ax);
    if (s.inner > 1)
        return wrap_new(manip::gather_slabs(d.ptr, len, dims, ax, selected_runs(flags), nullptr));
    // Single elements: each row compacted by the same flags.  A row's writes
    // past its end land in the next row before that row is written.
    return wrap_new(core::compacted(dims, [&](double* out) {
        for (std::size_t o = 0; o < s.outer; ++o)
            flags.compact(d.ptr + o * len, out + o * selected);
    }));
}

py::Function f_split("split_rs", py::fast<split_impl>,
                     "split_rs(a, indices_or_sections, axis=0)\n--\n\n");
py::Function f_compress("compress", py::fast<compress_impl>,
                        "compress(condition, a, axis=None)\n--\n\n按布尔条件沿轴筛选元素。");

}  // namespace

}  // namespace qv
