// Set operations on the distinct values of two arrays, and membership.
// Both read only the real parts and run on the calling thread.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "array/ndarray.h"
#include "array/shape_ops.h"
#include "broadcast/engine.h"
#include "py/args.h"
#include "py/module.h"
#include "setops/common.h"
#include "setops/keys.h"

namespace qv {

namespace {

using namespace setops_entry;

setops::Keys set_of(const core::Array& a) {
    const core::Array v = row_major(a);
    return setops::set_keys(v.ptr, v.size());
}

// Two sets walked in step by key; `both`, `only1` and `only2` say which
// members the result keeps.  Every step writes the smaller key and only a
// kept one moves on, so that no branch waits on the keys.
core::Array merge(const core::Array& a, const core::Array& b, bool both, bool only1,
                  bool only2) {
    const setops::Keys s1 = set_of(a), s2 = set_of(b);
    const std::size_t n1 = s1.size(), n2 = s2.size();
    setops::Keys out(n1 + n2);
    std::size_t i = 0, k = 0, o = 0;
    while (i < n1 && k < n2) {
        const std::uint64_t x = s1[i], y = s2[k];
        const bool first = x < y, second = y < x;
        out[o] = first ? x : y;
        o += (first & only1) | (second & only2) | (!first & !second & both);
        i += !second;
        k += !first;
    }
    if (only1) o = std::size_t(std::copy(s1.begin() + i, s1.end(), out.begin() + o) - out.begin());
    if (only2) o = std::size_t(std::copy(s2.begin() + k, s2.end(), out.begin() + o) - out.begin());
    return setops::values_of(out.begin(), o);
}

core::Array intersect(const core::Array& a, const core::Array& b) {
    return merge(a, b, true, false, false);
}
core::Array difference(const core::Array& a, const core::Array& b) {
    return merge(a, b, false, true, false);
}
core::Array symmetric(const core::Array& a, const core::Array& b) {
    return merge(a, b, false, true, true);
}
core::Array united(const core::Array& a, const core::Array& b) {
    const std::size_t n1 = a.size(), n = core::checked_add(n1, b.size());
    const sorting::Buffer<double> v(n);
    a.copy_to_c(v.get());
    b.copy_to_c(v.get() + n1);
    const setops::Keys keys = setops::set_keys(v.get(), n);
    return setops::values_of(keys.begin(), keys.size());
}

// --- isin -------------------------------------------------------------------------------

// The numbers of `test`, zeros as +0.0.  Looking a value up by its exact
// pattern gives what a scan or a bisection of the sorted numbers would.  A
// test set too large for a small table, or made to collide in it, is
// bisected instead.
class TestSet {
public:
    explicit TestSet(const core::Array& test) {
        std::vector<double> numbers;
        numbers.reserve(test.size());
        test.for_each([&](double x) {
            if (!std::isnan(x)) numbers.push_back(x == 0.0 ? 0.0 : x);
        });
        set_.insert_run(numbers.data(), numbers.size(), setops::RawBits{}, kHashed);
        hashed_ = set_.size() <= kHashed && !set_.crowded();
        if (!hashed_)
            sorted_ = setops::sorted_distinct_keys(numbers.data(), numbers.size(),
                                                   setops::RawBits{});
    }
    bool has(double x) const {
        if (std::isnan(x)) return false;
        const std::uint64_t k = setops::raw_bit_key(x == 0.0 ? 0.0 : x);
        if (hashed_) return set_.contains(k);
        return std::binary_search(sorted_->begin(), sorted_->end(), k);
    }

private:
    static constexpr std::size_t kHashed = std::size_t(1) << 16;
    setops::KeySet set_;
    bool hashed_ = true;
    std::optional<setops::Keys> sorted_;
};

core::Array membership(const core::Array& element, const core::Array& test, bool invert) {
    const TestSet set(test);
    const double yes = invert ? 0.0 : 1.0, no = invert ? 1.0 : 0.0;
    // A one-block argument keeps its strides (column-major in, column-major out).
    return bc::serial_map(element, [&](double x) { return set.has(x) ? yes : no; });
}

// --- entry points -------------------------------------------------------------------------

template <const char* Name, core::Array (*Op)(const core::Array&, const core::Array&)>
PyObject* pair_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(Name, {{"ar1"}, {"ar2"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "ar1");
    ArrayRef b = ArrayRef::shared_arg(p[1], "ar2");
    return wrap_new(Op(a->data, b->data));
}

PyObject* isin_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("isin", {{"element"}, {"test"}, py::opt("invert")});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef element = ArrayRef::shared_arg(p[0], "element");
    ArrayRef test = ArrayRef::shared_arg(p[1], "test");
    const bool invert = flag(p[2], "invert", false);
    return wrap_new(membership(element->data, test->data, invert));
}

constexpr char kIntersect[] = "intersect1d";
constexpr char kUnion[] = "union1d";
constexpr char kDiff[] = "setdiff1d";
constexpr char kXor[] = "setxor1d";

}  // namespace

static py::Function reg_intersect(kIntersect, py::fast<pair_impl<kIntersect, intersect>>,
                                  "intersect1d(ar1, ar2)\n--\n\n");
static py::Function reg_union(kUnion, py::fast<pair_impl<kUnion, united>>,
                              "union1d(ar1, ar2)\n--\n\n");
static py::Function reg_diff(kDiff, py::fast<pair_impl<kDiff, difference>>,
                             "setdiff1d(ar1, ar2)\n--\n\n");
static py::Function reg_xor(kXor, py::fast<pair_impl<kXor, symmetric>>,
                            "setxor1d(ar1, ar2)\n--\n\n");
static py::Function reg_isin("isin", py::fast<isin_impl>,
                             "isin(element, test, invert=False)\n--\n\n");

}  // namespace qv
