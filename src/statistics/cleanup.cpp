// Cleaned copies of an array's values: NaN and infinities replaced, or the
// zeros cut off the ends.  Both keep the interpreter lock and run on the
// calling thread.
#include <limits>
#include <string>

#include "broadcast/engine.h"
#include "py/module.h"
#include "statistics/reduce.h"

namespace qv::stats {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMaxFinite = std::numeric_limits<double>::max();

struct NanToNum {
    double nan, posinf, neginf;
    double operator()(double v) const {
        return v != v ? nan : v == kInf ? posinf : v == -kInf ? neginf : v;
    }
};

PyObject* nan_to_num_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(
        "nan_to_num", {{"x"}, py::opt("nan"), py::opt("posinf"), py::opt("neginf")});
    const py::Args a = sig.parse(args, nargs, kw);
    const ArrayRef x = ArrayRef::shared_arg(a[0], "x");
    NanToNum f{0.0, kMaxFinite, -kMaxFinite};
    // A given None is converted (and refused) for nan, but means the default
    // for the infinities.
    if (a[1]) f.nan = py::arg_f64(a[1], "nan");
    if (a.given(2)) f.posinf = py::arg_f64(a[2], "posinf");
    if (a.given(3)) f.neginf = py::arg_f64(a[3], "neginf");
    // The engine's serial map, into a row-major result whatever x's layout.
    const core::Array& d = x->data;
    return wrap_new(bc::lockstep_result<1>({&d}, d.layout_flags(), core::Order::C,
                                           bc::MapRun<NanToNum>{f}, false));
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
