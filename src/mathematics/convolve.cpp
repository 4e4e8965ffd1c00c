// Discrete convolution and correlation by direct summation, and the
// mathematics group's polynomial product.
#include <algorithm>
#include <string>
#include <vector>

#include "array/ndarray.h"
#include "core/clones.h"
#include "mathematics/convolve.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::numeric {

std::vector<double> full_product(const std::vector<double>& a, const std::vector<double>& v,
                                 bool skip_zero) {
    const std::size_t na = a.size(), nv = v.size();
    const std::size_t len = core::checked_add(na, nv) - 1;
    std::vector<double> full(len, 0.0);
    double* out = full.data();
    const double* vv = v.data();
    for (std::size_t i = 0; i < na; ++i) {
        const double ai = a[i];
        if (skip_zero && ai == 0.0) continue;
        double* o = out + i;
        for (std::size_t j = 0; j < nv; ++j) o[j] = o[j] + ai * vv[j];
    }
    return full;
}

namespace {

constexpr std::size_t kLanes = 32;

// One output by its own sum: terms a[i] * v[k - i] for i in [lo, hi], in
// increasing i, starting from +0.0.
inline double output_at(const double* a, const double* v, std::size_t k, std::size_t lo,
                        std::size_t hi) {
    double acc = 0.0;
    for (std::size_t i = lo; i <= hi; ++i) acc = acc + a[i] * v[k - i];
    return acc;
}

// Full blocks of kLanes outputs in [begin, end), each output summing exactly
// min(na, nv) terms; returns where the blocks stopped. On x86-64 a wider
// vector clone is picked at load time when the processor has one; every
// clone performs the same operations in the same order.
QV_CLONES_AVX2
std::size_t block_sums(const double* a, const double* v, std::size_t na, std::size_t nv,
                       std::size_t begin, std::size_t end, double* out) {
    std::size_t k = begin;
    for (; k + kLanes <= end; k += kLanes) {
        double acc[kLanes] = {};
        if (na >= nv) {
            // i = k - j runs upwards while j runs down.
            for (std::size_t j = nv; j-- > 0;) {
                const double vj = v[j];
                const double* ap = a + (k - j);
                for (std::size_t l = 0; l < kLanes; ++l) acc[l] = acc[l] + ap[l] * vj;
            }
        } else {
            for (std::size_t i = 0; i < na; ++i) {
                const double ai = a[i];
                const double* vp = v + (k - i);
                for (std::size_t l = 0; l < kLanes; ++l) acc[l] = acc[l] + ai * vp[l];
            }
        }
        for (std::size_t l = 0; l < kLanes; ++l) out[k + l] = acc[l];
    }
    return k;
}

// The same sums as full_product (same terms, same order per output), but
// each block of kLanes consecutive outputs whose terms all cover the same
// index pattern keeps its partial sums in registers.
std::vector<double> full_convolution(const std::vector<double>& av, const std::vector<double>& vv) {
    const std::size_t na = av.size(), nv = vv.size();
    const std::size_t lo_n = na < nv ? na : nv, hi_n = na < nv ? nv : na;
    // With two long inputs most outputs are partial sums: the row form is
    // as good there.
    if (lo_n * 4 > hi_n) return full_product(av, vv, false);
    const std::size_t len = core::checked_add(na, nv) - 1;
    std::vector<double> full(len);
    const double* a = av.data();
    const double* v = vv.data();
    double* out = full.data();
    // Outputs lo_n - 1 .. hi_n - 1 each sum exactly lo_n terms.
    const std::size_t first = lo_n - 1, last = hi_n - 1;
    std::size_t k = block_sums(a, v, na, nv, first, last + 1, out);
    for (; k <= last; ++k) {
        const std::size_t lo = k + 1 >= nv ? k + 1 - nv : 0;
        out[k] = output_at(a, v, k, lo, k < na ? k : na - 1);
    }
    for (std::size_t e = 0; e < first; ++e) {
        const std::size_t lo = e + 1 >= nv ? e + 1 - nv : 0;
        out[e] = output_at(a, v, e, lo, e < na ? e : na - 1);
    }
    for (std::size_t e = last + 1; e < len; ++e) {
        const std::size_t lo = e + 1 >= nv ? e + 1 - nv : 0;
        out[e] = output_at(a, v, e, lo, e < na ? e : na - 1);
    }
    return full;
}

// The window of the full convolution that `mode` names; false for an
// unknown mode.
bool mode_window(const std::string& mode, std::size_t na, std::size_t nv, std::size_t& start,
                 std::size_t& len) {
    if (mode == "full") {
        start = 0;
        len = na + nv - 1;
    } else if (mode == "same") {
        start = (nv - 1) / 2;
        len = na;
    } else if (mode == "valid") {
        start = (na < nv ? na : nv) - 1;
        len = (na > nv ? na - nv : nv - na) + 1;
    } else {
        return false;
    }
    return true;
}

PyObject* convolve_common(const char* default_mode, bool reverse_v,
                          PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig_conv("convolve", {{"a"}, {"v"}, py::opt("mode")});
    static const py::Signature sig_corr("correlate", {{"a"}, {"v"}, py::opt("mode")});
    const py::Signature& sig = reverse_v ? sig_corr : sig_conv;
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    ArrayRef v = ArrayRef::shared_arg(p[1], "v");
    const std::string mode = p[2] ? py::arg_str(p[2], "mode") : std::string(default_mode);
    std::vector<double> av = a->data.to_vector();
    std::vector<double> vv = v->data.to_vector();
    if (reverse_v) std::reverse(vv.begin(), vv.end());
    if (av.empty() || vv.empty()) return wrap_new(core::Array::uninit({0}));
    std::size_t start = 0, len = 0;
    if (!mode_window(mode, av.size(), vv.size(), start, len))
        py::raise(PyExc_ValueError, "unsupported mode: " + mode);
    const std::vector<double> full = py::without_gil([&] { return full_convolution(av, vv); });
    return wrap_new(core::Array::from_vec({len}, full.data() + start, len));
}

PyObject* convolve_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    return convolve_common("full", false, args, nargs, kw);
}

PyObject* correlate_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    return convolve_common("valid", true, args, nargs, kw);
}

PyObject* polymul_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("polymul", {{"a1"}, {"a2"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a1 = ArrayRef::shared_arg(p[0], "a1");
    ArrayRef a2 = ArrayRef::shared_arg(p[1], "a2");
    const std::vector<double> x = a1->data.to_vector();
    const std::vector<double> y = a2->data.to_vector();
    if (x.empty() || y.empty()) return wrap_new(core::Array::uninit({0}));
    const std::vector<double> full = full_product(x, y, true);
    return wrap_new(core::Array::from_vec({full.size()}, full));
}

py::Function reg_convolve("convolve", py::fast<convolve_impl>,
                          "convolve(a, v, mode=\"full\")\n--\n\n");
py::Function reg_correlate("correlate", py::fast<correlate_impl>,
                           "correlate(a, v, mode=\"valid\")\n--\n\n");
py::Function reg_polymul("polymul#math", py::fast<polymul_impl>, "polymul(a1, a2)\n--\n\n");

}  // namespace

}  // namespace qv::numeric
