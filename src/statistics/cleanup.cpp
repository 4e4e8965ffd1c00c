// Cleaned copies of an array's values: NaN and infinities replaced, or the
// zeros cut off the ends.  Both keep the interpreter lock and run on the
// calling thread.
#include <bit>
#include <cstdint>
#include <limits>
#include <string>

#include "broadcast/engine.h"
#include "py/module.h"
#include "statistics/reduce.h"

namespace qv::stats {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMaxFinite = std::numeric_limits<double>::max();
constexpr std::uint64_t kSign = std::uint64_t(1) << 63;
constexpr std::uint64_t kInfBits = std::bit_cast<std::uint64_t>(kInf);

// Masks on the bits, as in the engine's first_nan: floating-point compares
// against infinity and a select on the sign compile to unpredictable branches.
struct NanToNum {
    std::uint64_t nan, posinf, neginf;  // bits of the replacements
    double operator()(double v) const {
        const std::uint64_t u = std::bit_cast<std::uint64_t>(v);
        const std::uint64_t mag = u & ~kSign;
        const std::uint64_t neg = -(u >> 63);
        const std::uint64_t inf = posinf ^ ((posinf ^ neginf) & neg);
        const std::uint64_t is_inf = -std::uint64_t(mag == kInfBits);
        const std::uint64_t is_nan = -std::uint64_t(mag > kInfBits);
        const std::uint64_t r = (u & ~is_inf) | (inf & is_inf);
        return std::bit_cast<double>((r & ~is_nan) | (nan & is_nan));
    }
};

PyObject* nan_to_num_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(
        "nan_to_num", {{"x"}, py::opt("nan"), py::opt("posinf"), py::opt("neginf")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    // A given None is converted (and refused) for nan, but means the default
    // for the infinities.
    const double nan = a[1] ? py::arg_f64(a[1], "nan") : 0.0;
    const double posinf = a.given(2) ? py::arg_f64(a[2], "posinf") : kMaxFinite;
    const double neginf = a.given(3) ? py::arg_f64(a[3], "neginf") : -kMaxFinite;
    const NanToNum f{std::bit_cast<std::uint64_t>(nan), std::bit_cast<std::uint64_t>(posinf),
                     std::bit_cast<std::uint64_t>(neginf)};
    return wrap_new(bc::row_major_map(x->data, f));
}

PyObject* trim_zeros_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("trim_zeros", {{"filt"}, py::opt("trim")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef filt = ArrayRef::shared_arg(a[0], "filt");
    const std::string trim = a[1] ? py::arg_str(a[1], "trim") : std::string("fb");
    // Only the lower-case letters count.
    const bool front = trim.find('f') != std::string::npos;
    const bool back = trim.find('b') != std::string::npos;
    const core::Array v = row_major(filt->data);
    const double* p = v.ptr;
    std::size_t start = 0, end = v.size();
    if (front)
        while (start < end && p[start] == 0.0) ++start;
    if (back)
        while (end > start && p[end - 1] == 0.0) --end;
    return wrap_new(core::Array::from_vec(core::Dims{end - start}, p + start, end - start));
}

py::Function f_nan_to_num("nan_to_num", py::fast<nan_to_num_impl>,
                          "nan_to_num(x, nan=0.0, posinf=None, neginf=None)\n--\n\n");
py::Function f_trim_zeros("trim_zeros", py::fast<trim_zeros_impl>,
                          "trim_zeros(filt, trim=\"fb\")\n--\n\n");

}  // namespace

}  // namespace qv::stats
