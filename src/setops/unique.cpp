// Distinct values of an array: unique, unique_full, unique_axis, unique_all_rs.
// All four read only the real part and run on the calling thread.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "py/args.h"
#include "py/module.h"
#include "setops/common.h"
#include "setops/keys.h"
#include "sorting/stable_sort.h"
#include "sorting/value_sort.h"

namespace qv {

namespace {

using namespace setops_entry;

// --- unique: raw-bit order ---------------------------------------------------------------

core::Array unique_values(const core::Array& a) {
    const core::Array x = row_major(a);
    // Raw patterns as keys keep +0.0 apart from -0.0 and NaNs of different patterns apart, and
    // they put negative numbers after positive ones: -1, 2, 0 comes out as 0, 2, -1.
    const setops::Keys keys = setops::sorted_distinct_keys(x.ptr, x.size(), setops::RawBits{});
    core::Array out = core::Array::uninit(core::Dims{keys.size()});
    if (!keys.empty()) std::memcpy(out.ptr, keys.begin(), keys.size() * sizeof(double));
    return out;
}

// --- unique_full: groups within 1e-15 -----------------------------------------------------

struct Wanted {
    bool index = false, inverse = false, counts = false;
};

// The distinct values, then each array that was asked for, in this order.
std::vector<core::Array> wanted_list(Wanted want, core::Array&& values, core::Array&& first,
                                     core::Array&& inverse, core::Array&& counts) {
    // Arrays that were not asked for leave no gap: with inverse and counts alone, the list is
    // values, inverse, counts.
    std::vector<core::Array> out;
    out.push_back(std::move(values));
    if (want.index) out.push_back(std::move(first));
    if (want.inverse) out.push_back(std::move(inverse));
    if (want.counts) out.push_back(std::move(counts));
    return out;
}

// Sorts the positions, then walks them once, comparing each value with the one that opened the
// current group rather than with its neighbour, so a group can't drift. With 0, 0.6e-15 and
// 1.2e-15 the second joins 0, but the third is 1.2e-15 away from 0 and opens a new group. A NaN
// fails both tests, so each one forms a group of its own.
std::vector<core::Array> unique_grouped(const core::Array& a, Wanted want) {
    const core::Array c = row_major(a);
    const double* x = c.ptr;
    const std::size_t n = c.size();
    // Plain less-than under a stable sort, NaNs last in input order.
    std::vector<std::size_t> pos(n);
    {
        sorting::PositionScratch<std::size_t> scratch(n);
        sorting::sort_positions(
            n, [&](std::size_t i) { return x[i]; },
            [&](std::size_t o, std::size_t i) { pos[o] = i; }, scratch);
    }

    std::vector<double> values, first, counts, inverse(want.inverse ? n : 0);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t p = pos[k];
        const double v = x[p];
        // Equality first, so equal infinities (whose difference is NaN) join.
        const bool joins =
            !values.empty() && (v == values.back() || std::fabs(v - values.back()) < 1e-15);
        if (joins) {
            counts.back() += 1.0;
        } else {
            values.push_back(v);
            // The position of the group's smallest value, and the earliest one among equals
            // because the sort is stable.
            first.push_back(double(p));
            counts.push_back(1.0);
        }
        if (want.inverse) inverse[p] = double(values.size() - 1);
    }
    return wanted_list(want, vec1d(values), vec1d(first), vec1d(inverse), vec1d(counts));
}

// --- unique_axis: distinct sub-arrays -----------------------------------------------------

// Rows that hold a NaN are never equal, not even to themselves.
bool rows_equal(const double* m, std::size_t w, std::size_t a, std::size_t b) {
    // The sort order ranks two NaNs as equal, so rows that differ in nothing else end up side by
    // side, and it is this test that keeps them apart.
    const double* p = m + a * w;
    const double* q = m + b * w;
    for (std::size_t j = 0; j < w; ++j)
        if (!(p[j] == q[j])) return false;
    return true;
}

// The chosen axis is moved to the front to give a matrix of R rows, the row numbers are sorted,
// equal neighbours are grouped, and one row per group is copied back along the axis. For rows B,
// A, B the sorted groups are A and B. With sorted false, B comes first because it appears first,
// and the inverse is 0, 1, 0.
std::vector<core::Array> unique_rows(const core::Array& a, std::int64_t axis, Wanted want,
                                     bool sorted) {
    const std::size_t nd = a.ndim();
    if (nd == 0) throw core::Error("axis argument to unique is not supported for 0-d arrays");
    std::size_t ax;
    if (!core::try_wrap_axis(axis, nd, ax))
        throw core::Error("axis " + std::to_string(axis) +
                          " is out of bounds for array of dimension " + std::to_string(nd));
    const std::size_t R = a.dims[ax];

    const core::Array none = core::Array::uninit(core::Dims{0});
    // No rows, or rows without values (all equal): nothing is read, and the
    // other lengths, which may be huge, are never walked.
    if (R == 0)
        return wanted_list(want, core::Array::uninit(a.dims), none.clone(), none.clone(),
                           none.clone());
    // R is at least 1 here and the sub-arrays hold no values, so they form one group: shape (3, 0)
    // on axis 0 gives shape (1, 0), first index 0, an inverse of three zeros and a count of 3.
    if (a.empty_elements()) {
        core::Dims dims = a.dims;
        dims[ax] = 1;
        return wanted_list(want, core::Array::uninit(dims), core::Array::full(core::Dims{1}, 0.0),
                      want.inverse ? core::Array::zeros(core::Dims{R}) : none.clone(),
                      core::Array::full(core::Dims{1}, double(R)));
    }

    // Row r of the matrix holds every value at index r along the axis, in
    // row-major order of the other axes: the array with that axis first.
    std::vector<std::size_t> axis_first(nd);
    // Moves ax to the front and keeps the other axes in order: with nd = 3 and ax = 2, the list 0,
    // 1, 2 becomes 2, 0, 1.
    std::iota(axis_first.begin(), axis_first.end(), std::size_t(0));
    std::rotate(axis_first.begin(), axis_first.begin() + std::ptrdiff_t(ax),
                axis_first.begin() + std::ptrdiff_t(ax) + 1);
    const std::vector<double> m = a.permuted(axis_first).to_vector();
    const std::size_t w = m.size() / R;

    std::vector<std::size_t> order(R);
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Only row numbers move. NaNs rank as equal here because std::stable_sort needs a strict weak
    // ordering, which plain less-than on NaNs would break.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
        return setops::compare_rows_nan_last(m.data(), w, p, q);
    });

    std::vector<std::size_t> group_of(R), first;
    std::vector<double> counts;
    for (std::size_t k = 0; k < R; ++k) {
        const std::size_t r = order[k];
        // Comparing neighbours is enough: equal rows without a NaN are equivalent in the sort
        // order and so stand together.
        if (k && rows_equal(m.data(), w, order[k - 1], r)) {
            counts.back() += 1.0;
            first.back() = std::min(first.back(), r);
        } else {
            first.push_back(r);
            counts.push_back(1.0);
        }
        group_of[r] = first.size() - 1;
    }
    const std::size_t G = first.size();
    std::vector<std::size_t> emit(G);  // group shown at each output position
    std::iota(emit.begin(), emit.end(), std::size_t(0));
    // Lists the groups by first appearance. No two groups share a first row, so there are no ties
    // for std::sort to disorder.
    if (!sorted)
        std::sort(emit.begin(), emit.end(),
                  [&](std::size_t p, std::size_t q) { return first[p] < first[q]; });
    // The inverse permutation of emit, which turns a group number into its output position. For
    // emit 2, 0, 1 it is 1, 2, 0.
    std::vector<std::size_t> place(G);
    for (std::size_t g = 0; g < G; ++g) place[emit[g]] = g;

    core::Dims dims = a.dims;
    dims[ax] = G;
    core::Array distinct = core::Array::uninit(dims);
    // A view of distinct with the axis first, so that writing through rows fills distinct in its
    // own layout.
    const core::Array rows = distinct.permuted(axis_first);
    core::Array picked = core::Array::uninit(rows.dims);
    for (std::size_t g = 0; g < G; ++g)
        std::memcpy(picked.ptr + g * w, m.data() + first[emit[g]] * w, w * sizeof(double));
    core::copy_into(rows, picked);
    std::vector<double> first_out(G), counts_out(G), inverse(want.inverse ? R : 0);
    for (std::size_t g = 0; g < G; ++g) {
        first_out[g] = double(first[emit[g]]);
        counts_out[g] = counts[emit[g]];
    }
    for (std::size_t r = 0; r < inverse.size(); ++r) inverse[r] = double(place[group_of[r]]);
    return wanted_list(want, std::move(distinct), vec1d(first_out), vec1d(inverse),
                       vec1d(counts_out));
}

// --- unique_all_rs: total order -----------------------------------------------------------

std::vector<core::Array> unique_all(const core::Array& a) {
    std::vector<double> x = a.to_vector();
    // -0.0 == 0.0 holds, so this rewrites negative zeros. set_keys merges the zeros into +0.0, and
    // the lookup by ordered_key below has to start from the same zero.
    for (double& v : x)
        if (v == 0.0) v = 0.0;
    const setops::Keys keys = setops::set_keys(x.data(), x.size());
    core::Array distinct = setops::values_of(keys.begin(), keys.size());
    // Stays valid for nan_entry because distinct is moved from only after the loop.
    const double* values = distinct.ptr;
    const std::size_t m = keys.size();
    // A NaN whose pattern was merged into its run's first goes where its run
    // went: the NaN entry of its sign, else the only NaN entry.
    const auto nan_entry = [&](double v) -> std::size_t {
        const bool neg = std::signbit(v);
        if (neg && std::isnan(values[0]) && std::signbit(values[0])) return 0;
        if (!neg && std::isnan(values[m - 1]) && !std::signbit(values[m - 1])) return m - 1;
        // Reached when the input holds nothing but NaNs, of both signs: set_keys has then kept a
        // single negative one, m is 1, and the positive NaNs go there too.
        return std::isnan(values[0]) ? 0 : m - 1;
    };
    std::vector<double> indices(m, -1.0), counts(m, 0.0), inverse(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) {
        const std::uint64_t key = sorting::ordered_key(x[j]);
        // Finds the first key not below this one. A number's key is present, so a miss means a NaN
        // that was merged away. q == m is tested first, since keys[m] would be past the end.
        std::size_t q = std::size_t(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
        if (q == m || keys[q] != key) q = nan_entry(x[j]);
        inverse[j] = double(q);
        counts[q] += 1.0;
        // j rises, so the first hit is the smallest position, and -1 marks an entry not yet seen.
        // For 3, -0.0, 3, 0.0 the values are 0, 3, the indices 1, 0, the inverse 1, 0, 1, 0 and
        // the counts 2, 2.
        if (indices[q] < 0.0) indices[q] = double(j);
    }
    return wanted_list(Wanted{true, true, true}, std::move(distinct), vec1d(indices),
                       vec1d(inverse), vec1d(counts));
}

// --- entry points -------------------------------------------------------------------------

PyObject* unique_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("unique", {{"a"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    return wrap_new(unique_values(a->data));
}

// Reads three options in a row starting at position at, so a signature that uses it must list
// return_index, return_inverse and return_counts in that order.
Wanted wanted(const py::Args& p, std::size_t at) {
    Wanted w;
    w.index = flag(p[at], "return_index", false);
    w.inverse = flag(p[at + 1], "return_inverse", false);
    w.counts = flag(p[at + 2], "return_counts", false);
    return w;
}

PyObject* unique_full_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("unique_full", {{"a"}, py::opt("return_index"),
                                                   py::opt("return_inverse"),
                                                   py::opt("return_counts")});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const Wanted w = wanted(p, 1);
    return list_of(unique_grouped(a->data, w));
}

PyObject* unique_axis_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("unique_axis", {{"a"}, {"axis"}, py::opt("return_index"),
                                                   py::opt("return_inverse"),
                                                   py::opt("return_counts"), py::opt("sorted")});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    const std::int64_t axis = py::arg_i64(p[1], "axis");
    const Wanted w = wanted(p, 2);
    const bool sorted = flag(p[5], "sorted", true);
    return list_of(unique_rows(a->data, axis, w, sorted));
}

PyObject* unique_all_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("unique_all_rs", {{"x"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef x = ArrayRef::shared_arg(p[0], "x");
    return list_of(unique_all(x->data));
}

}  // namespace

static py::Function reg_unique("unique", py::fast<unique_impl>, "unique(a)\n--\n\n");
// The defaults in this text are separate from the fallbacks that wanted applies, so the two must
// be changed together.
static py::Function reg_unique_full(
    "unique_full", py::fast<unique_full_impl>,
    "unique_full(a, return_index=False, return_inverse=False, return_counts=False)\n--\n\n");
static py::Function reg_unique_axis(
    "unique_axis", py::fast<unique_axis_impl>,
    "unique_axis(a, axis, return_index=False, return_inverse=False, return_counts=False, "
    "sorted=True)\n--\n\n");
static py::Function reg_unique_all("unique_all_rs", py::fast<unique_all_impl>,
                                   "unique_all_rs(x)\n--\n\n");

}  // namespace qv
