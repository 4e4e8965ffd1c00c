// Phase unwrapping along one axis.
#include <algorithm>
#include <cmath>
#include <vector>

#include "array/ndarray.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::numeric {

namespace {

// One unit in the last place above the double nearest to 2*pi.
constexpr double kDefaultPeriod = 6.283185307179587;

// a modulo b with the sign of b: fmod, moved by b when the signs differ, a
// zero with b's sign (NumPy's remainder, bit for bit).  The quotients 0 and 1
// of a positive b, the usual ones here, skip the library's fmod: a and a - b
// are its exact results there.
inline double floored_mod(double a, double b) {
    double m;
    if (b > 0.0 && a > -b && a < b + b)
        m = a >= b ? a - b : a;
    else
        m = std::fmod(a, b);
    if (b == 0.0) return m;
    if (m == 0.0) return std::copysign(0.0, b);
    return (b < 0.0) != (m < 0.0) ? m + b : m;
}

// The change of correction a step d calls for: the multiple of the period
// that brings d into [-period/2, period/2] (a step of exactly +period/2 keeps
// its sign), computed as NumPy does so that the values agree.  An infinite
// step has no such multiple and changes nothing.
inline double step_correction(double d, double period, double half) {
    if (!std::isfinite(d)) return 0.0;
    double w = floored_mod(d + half, period) - half;
    if (w == -half && d > 0.0) w = half;
    return w - d;
}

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

    const double half = period * 0.5;
    const double limit = has_discont ? discont : half;
    const std::size_t nd = data.ndim();
    const std::size_t k = core::wrap_axis(axis, nd);

    core::Array out = data.to_c();
    const auto [outer, len, inner] = core::slabs(data.dims, k);
    if (outer != 0 && inner != 0 && len >= 2) {
        // Element x of a line after `prev`, under the line's running
        // correction c.  Steps up to the threshold (and NaN steps) change
        // nothing.
        const auto next = [=](double x, double& prev, double& c) {
            const double d = x - prev;
            prev = x;
            if (std::fabs(d) > limit) c = c + step_correction(d, period, half);
            return c + x;
        };
        if (inner == 1) {
            // Lines along memory: their running values stay in registers.
            for (std::size_t o = 0; o < outer; ++o) {
                double* line = out.ptr + o * len;
                double prev = line[0], c = 0.0;
                for (std::size_t t = 1; t < len; ++t) line[t] = next(line[t], prev, c);
            }
        } else {
            // Lines of one outer block are walked side by side so memory is
            // read in order.  The rows are corrected in place, so `prev`
            // keeps the input row before.
            std::vector<double> corr(inner), prev(inner);
            for (std::size_t o = 0; o < outer; ++o) {
                std::fill(corr.begin(), corr.end(), 0.0);
                double* block = out.ptr + o * len * inner;
                std::copy_n(block, inner, prev.begin());
                for (std::size_t t = 1; t < len; ++t) {
                    double* row = block + t * inner;
                    for (std::size_t j = 0; j < inner; ++j) row[j] = next(row[j], prev[j], corr[j]);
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
