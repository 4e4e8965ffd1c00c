// Discrete convolution and correlation by direct summation, and the
// mathematics group's polynomial product.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "array/ndarray.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::numeric {

namespace {

core::Array vector_array(const double* v, std::size_t n) {
    core::Dims d;
    d.push_back(n);
    core::Array out = core::Array::uninit(d);
    if (n) std::memcpy(out.ptr, v, n * sizeof(double));
    return out;
}

// full[i + j] += a[i] * v[j], each output accumulating its terms in
// increasing i; with skip_zero a zero a[i] contributes nothing at all.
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
    if (av.empty() || vv.empty()) return wrap_new(vector_array(nullptr, 0));
    std::size_t start = 0, len = 0;
    if (!mode_window(mode, av.size(), vv.size(), start, len))
        throw core::Error("unsupported mode: " + mode);
    std::vector<double> full;
    {
        py::AllowThreads nogil;
        full = full_product(av, vv, false);
    }
    return wrap_new(vector_array(full.data() + start, len));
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
    if (x.empty() || y.empty()) return wrap_new(vector_array(nullptr, 0));
    const std::vector<double> full = full_product(x, y, true);
    return wrap_new(vector_array(full.data(), full.size()));
}

py::Function reg_convolve("convolve", py::fast<convolve_impl>,
                          "convolve(a, v, mode=\"full\")\n--\n\n");
py::Function reg_correlate("correlate", py::fast<correlate_impl>,
                           "correlate(a, v, mode=\"valid\")\n--\n\n");
py::Function reg_polymul("polymul#math", py::fast<polymul_impl>, "polymul(a1, a2)\n--\n\n");

}  // namespace

}  // namespace qv::numeric
