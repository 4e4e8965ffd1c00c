// Phase unwrapping along one axis.
#include <algorithm>
#include <vector>

#include "array/ndarray.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::numeric {

namespace {

// One unit in the last place above the double nearest to 2*pi.
constexpr double kDefaultPeriod = 6.283185307179587;

PyObject* unwrap_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(
        "unwrap", {{"p"}, py::opt("discont"), py::opt("axis"), py::opt("period")});
    py::Args a = sig.parse(args, nargs, kw);
    ArrayRef p = ArrayRef::shared_arg(a[0], "p");
    const bool has_discont = a.given(1);
    const double discont = has_discont ? py::arg_f64(a[1], "discont") : 0.0;
    const std::int64_t axis = a[2] ? py::arg_i64(a[2], "axis") : -1;
    const double period = a[3] ? py::arg_f64(a[3], "period") : kDefaultPeriod;
    const core::Array& data = p->data;
    if (data.ndim() == 0) return wrap_new(p->clone());

    const double limit = has_discont ? discont : period * 0.5;
    const std::size_t nd = data.ndim();
    const std::size_t k = core::wrap_axis(axis, nd);

    core::Array out = data.to_c();
    const auto [outer, len, inner] = core::slabs(data.dims, k);
    if (outer != 0 && inner != 0 && len >= 2) {
        // One running correction per line; lines of one outer block are
        // walked side by side so memory is read in order. The rows are
        // corrected in place, so `prev` keeps the input row before.
        std::vector<double> corr(inner), prev(inner);
        for (std::size_t o = 0; o < outer; ++o) {
            std::fill(corr.begin(), corr.end(), 0.0);
            double* block = out.ptr + o * len * inner;
            std::copy_n(block, inner, prev.begin());
            for (std::size_t t = 1; t < len; ++t) {
                double* row = block + t * inner;
                for (std::size_t j = 0; j < inner; ++j) {
                    const double x = row[j];
                    const double d = x - prev[j];
                    double c = corr[j];
                    if (d > limit)
                        c = c - period;
                    else if (d < -limit)
                        c = c + period;
                    corr[j] = c;
                    prev[j] = x;
                    row[j] = c + x;
                }
            }
        }
    }
    return wrap_new(std::move(out));
}

py::Function reg_unwrap("unwrap", py::fast<unwrap_impl>,
                        "unwrap(p, discont=None, axis=..., period=6.283185307179587)\n--\n\n");

}  // namespace

}  // namespace qv::numeric
