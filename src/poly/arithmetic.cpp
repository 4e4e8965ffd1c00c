// Polynomial evaluation and arithmetic on coefficient arrays, highest power
// first. Every function reads only the real parts and runs on the calling
// thread under the interpreter lock.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "array/ndarray.h"
#include "core/clones.h"
#include "mathematics/convolve.h"
#include "poly/coef.h"
#include "poly/power.h"
#include "py/args.h"
#include "py/module.h"

namespace qv::poly {

namespace {

using Coefs = std::vector<double>;

// --- evaluation ----------------------------------------------------------------------------

constexpr std::size_t kLanes = 256;

// out[j] = sum over k of c[k] * t[j]^(L-1-k), each term's power by its own
// square-and-multiply and the terms added in k order from +0.0; lanes only
// share the squarings, which int_power would repeat identically.
QV_CLONES_AVX2
void eval_block(const double* c, std::size_t L, std::size_t levels, const double* t,
                std::size_t w, double* sq, double* out) {
    double r[kLanes], s[kLanes];
    square_chains(t, w, levels, kLanes, sq);
    std::fill_n(s, w, 0.0);
    for (std::size_t k = 0; k < L; ++k) {
        powers_from_chains(sq, kLanes, w, L - 1 - k, r);
        const double ck = c[k];
        for (std::size_t j = 0; j < w; ++j) s[j] = s[j] + ck * r[j];
    }
    std::copy_n(s, w, out);
}

PyObject* polyval_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("polyval_rs", {{"coef"}, {"x"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef coef = ArrayRef::shared_arg(p[0], "coef");
    ArrayRef xr = ArrayRef::shared_arg(p[1], "x");
    const Coefs c = coef->data.to_vector();
    const core::Array& x = xr->data;
    if (c.empty()) return wrap_new(core::Array::zeros(x.dims));
    core::Array out = core::Array::uninit(x.dims);
    const std::size_t n = out.size();
    if (n == 0) return wrap_new(std::move(out));
    std::vector<double> copy;
    const double* t = x.ptr;
    if (!x.is_c_contiguous()) {
        copy = x.to_vector();
        t = copy.data();
    }
    const std::size_t levels = square_levels(c.size() - 1);
    std::vector<double> sq(levels * kLanes);
    for (std::size_t i = 0; i < n; i += kLanes) {
        const std::size_t w = std::min(kLanes, n - i);
        eval_block(c.data(), c.size(), levels, t + i, w, sq.data(), out.ptr + i);
    }
    return wrap_new(std::move(out));
}

// --- sums, products, quotients ----------------------------------------------------------

struct Add {
    static constexpr const char* name = "polyadd";
    static double apply(double acc, double v) { return acc + v; }
};
struct Sub {
    static constexpr const char* name = "polysub";
    static double apply(double acc, double v) { return acc - v; }
};

// a and b aligned at the constant term over max(la, lb) zeros; a is added,
// b goes in by Op.
template <class Op>
PyObject* align_combine(PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(Op::name, {{"a"}, {"b"}});
    const CoefPair ab = two_coef_args(sig, args, nargs, kw);
    const std::size_t la = ab.a.size(), lb = ab.b.size(), n = std::max(la, lb);
    Coefs r(n, 0.0);
    for (std::size_t i = 0; i < la; ++i) r[n - la + i] = r[n - la + i] + ab.a[i];
    for (std::size_t j = 0; j < lb; ++j) r[n - lb + j] = Op::apply(r[n - lb + j], ab.b[j]);
    return vector_result(r);
}

PyObject* polyadd_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    return align_combine<Add>(args, nargs, kw);
}

PyObject* polysub_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    return align_combine<Sub>(args, nargs, kw);
}

PyObject* polymul_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("polymul", {{"a"}, {"b"}});
    const CoefPair ab = two_coef_args(sig, args, nargs, kw);
    const std::size_t la = ab.a.size(), lb = ab.b.size();
    // two empty factors: an empty product rather than a negative length
    if (la == 0 && lb == 0) return vector_result({});
    return vector_result(numeric::full_product(ab.a, ab.b, false));
}

// Leading values below 1e-14 in magnitude go, one value always stays.
void trim_leading(Coefs& r) {
    std::size_t drop = 0;
    while (r.size() - drop > 1 && std::fabs(r[drop]) < 1e-14) ++drop;
    r.erase(r.begin(), r.begin() + std::ptrdiff_t(drop));
}

PyObject* polydiv_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("polydiv", {{"u"}, {"v"}});
    CoefPair uv = two_coef_args(sig, args, nargs, kw, "u", "v");
    Coefs& u = uv.a;
    const Coefs& v = uv.b;
    const std::size_t lu = u.size(), lv = v.size();
    if (lv == 0 || std::fabs(v[0]) < 1e-300)
        throw core::Error("除数多项式不能为零或首项系数为零");
    Coefs q;
    Coefs rem;
    if (lu < lv) {
        q.assign(1, 0.0);
        rem = std::move(u);
    } else {
        const std::size_t lq = lu - lv + 1;
        const double inv = 1.0 / v[0];
        q.resize(lq);
        for (std::size_t i = 0; i < lq; ++i) {
            const double qi = inv * u[i];
            q[i] = qi;
            for (std::size_t j = 0; j < lv; ++j) u[i + j] = u[i + j] - qi * v[j];
        }
        rem.assign(u.begin() + std::ptrdiff_t(lq), u.end());
    }
    trim_leading(rem);
    py::Ref qa = wrap(core::Array::from_vec({q.size()}, q));
    py::Ref ra = wrap(core::Array::from_vec({rem.size()}, rem));
    return py::checked(PyTuple_Pack(2, qa.get(), ra.get())).release();
}

// --- derivative and integral ------------------------------------------------------------

// v after steps 0, 1, ..., count - 1 of v = step(v, s). Multiplying or dividing
// by a positive finite factor leaves a zero, an infinity or a NaN as it is, so
// the chain stops there with the bits the remaining steps would give.
template <class Step>
double chain(double v, std::uint64_t count, Step step) {
    for (std::uint64_t s = 0; s < count; ++s) {
        v = step(v, s);
        if (v == 0.0 || !std::isfinite(v)) break;
    }
    return v;
}

PyObject* polyder_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("polyder_rs", {{"coef"}, py::opt("m")});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef coef = ArrayRef::shared_arg(p[0], "coef");
    const std::uint64_t m = p[1] ? py::arg_u64(p[1], "m") : 1;
    const Coefs c = coef->data.to_vector();
    const std::size_t L = c.size();
    // nothing to differentiate stays nothing
    if (m == 0 || L == 0) return vector_result(c);
    // L - 1 steps leave one value; the next turns it into [0.0] for good
    if (m >= L) return vector_result({0.0});
    // step s multiplies c[i] by the power it has then, L - 1 - s - i
    Coefs r(L - m);
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = chain(c[i], m, [&](double v, std::uint64_t s) {
            return v * double(L - 1 - s - i);
        });
    return vector_result(r);
}

PyObject* polyint_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("polyint_rs", {{"coef"}, py::opt("m"), py::opt("k")});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef coef = ArrayRef::shared_arg(p[0], "coef");
    const std::uint64_t m = p[1] ? py::arg_u64(p[1], "m") : 1;
    const double k = p[2] ? py::arg_f64(p[2], "k") : 0.0;
    const Coefs c = coef->data.to_vector();
    const std::size_t L = c.size();
    if (m == 0) return vector_result(c);
    const std::size_t n = core::checked_add(L, m);
    core::Array out = core::Array::uninit({n});
    // Step s divides position i by its new power L + s - i; the k appended at
    // step a sits at L + a and meets the divisors 1, 2, ... from step a + 1 on.
    for (std::size_t i = 0; i < L; ++i)
        out.ptr[i] = chain(c[i], m, [&](double v, std::uint64_t s) {
            return v / double(L - i + s);
        });
    for (std::size_t a = 0; a < m; ++a)
        out.ptr[L + a] = chain(k, m - 1 - a, [](double v, std::uint64_t s) {
            return v / double(s + 1);
        });
    return wrap_new(std::move(out));
}

// --- from roots -----------------------------------------------------------------------------

PyObject* from_roots_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("poly_from_roots", {{"roots"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef rr = ArrayRef::shared_arg(p[0], "roots");
    const Coefs roots = rr->data.to_vector();
    Coefs c(core::checked_add(roots.size(), 1), 0.0);
    c[0] = 1.0;
    // c[len] starts as the missing term 0.0; updated from the top down so each
    // entry still sees the previous polynomial's c[j - 1]
    for (std::size_t len = 1; len <= roots.size(); ++len) {
        const double rho = roots[len - 1];
        for (std::size_t j = len; j >= 1; --j) c[j] = (0.0 - rho * c[j - 1]) + c[j];
    }
    return vector_result(c);
}

py::Function f_polyval("polyval_rs", py::fast<polyval_impl>, "polyval_rs(coef, x)\n--\n\n");
py::Function f_polyder("polyder_rs", py::fast<polyder_impl>, "polyder_rs(coef, m=1)\n--\n\n");
py::Function f_polyint("polyint_rs", py::fast<polyint_impl>,
                       "polyint_rs(coef, m=1, k=0.0)\n--\n\n");
py::Function f_polyadd("polyadd", py::fast<polyadd_impl>, "polyadd(a, b)\n--\n\n");
py::Function f_polysub("polysub", py::fast<polysub_impl>, "polysub(a, b)\n--\n\n");
py::Function f_polymul("polymul", py::fast<polymul_impl>, "polymul(a, b)\n--\n\n");
py::Function f_polydiv("polydiv", py::fast<polydiv_impl>,
                       "polydiv(u, v)\n--\n\n多项式除法，返回 (商, 余数)");
py::Function f_from_roots("poly_from_roots", py::fast<from_roots_impl>,
                          "poly_from_roots(roots)\n--\n\n由根序列返回多项式系数");

}  // namespace

}  // namespace qv::poly
