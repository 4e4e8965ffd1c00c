// Closed forms for 2x2 and 3x3 matrices: determinants, the adjugate, the
// inverse, linear solves and the plain triple-loop product.
//
// The formulas are templates over the element type, so the real and the
// complex routes share one grouping of every sum; a matrix is any callable
// m(i, j) returning its element.
//
// Each closed form runs on its matrix scaled by a power of two that brings
// the largest entry to [1, 2): the formulas square and cube entries and test
// them against fixed bounds, so only then does c*A give c times the answer
// for A (bit for bit), whatever the power of two c.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "array/ndarray.h"
#include "core/array.h"
#include "core/scalar.h"
#include "py/args.h"

namespace la {

// Complex value with one IEEE operation per real step (no library rescaling
// of infinities, unlike std::complex's product).
struct Cx {
    double re = 0.0, im = 0.0;
};
inline Cx operator+(Cx x, Cx y) { return {x.re + y.re, x.im + y.im}; }
inline Cx operator-(Cx x, Cx y) { return {x.re - y.re, x.im - y.im}; }
inline Cx operator-(Cx x) { return {-x.re, -x.im}; }
inline Cx operator*(Cx x, Cx y) { return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re}; }

// Element (i, j) of a 2-D view, through its strides.
inline double& at2(const core::Array& a, std::size_t i, std::size_t j) {
    return a.ptr[std::ptrdiff_t(i) * a.strides[0] + std::ptrdiff_t(j) * a.strides[1]];
}

// Elements of a 2-D view as a callable matrix.
struct View2 {
    const core::Array& a;
    double operator()(std::size_t i, std::size_t j) const { return at2(a, i, j); }
};

// An n x n matrix (n <= 3) at its logical positions.
struct Small {
    std::size_t n = 0;
    double m[3][3] = {};
    double operator()(std::size_t i, std::size_t j) const { return m[i][j]; }
    bool finite() const {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                if (!std::isfinite(m[i][j])) return false;
        return true;
    }
};

// a: 2-D, at most 3x3.
inline Small read_small(const core::Array& a) {
    Small s;
    s.n = a.dims[0];
    for (std::size_t i = 0; i < s.n; ++i)
        for (std::size_t j = 0; j < a.dims[1]; ++j)
            s.m[i][j] = at2(a, i, j);
    return s;
}

inline bool is_square(const core::Array& a) { return a.ndim() == 2 && a.dims[0] == a.dims[1]; }

using core::times_pow2;

// The largest magnitude among some values, kept as bits: without the sign,
// the integer order of doubles is their numeric order, and infinities and
// NaNs come above every finite value.
class Magnitude {
public:
    void add(double x) {
        top_ = std::max(top_, std::bit_cast<std::uint64_t>(x) & ~(std::uint64_t(1) << 63));
    }
    // e with 2^-e times the largest magnitude in [1, 2); 0, no scaling at all,
    // where a value is not finite or every value is zero.
    int unit_exponent() const {
        constexpr std::uint64_t kInf = std::uint64_t(0x7ff) << 52;
        if (top_ == 0 || top_ >= kInf) return 0;
        const int biased = int(top_ >> 52);
        return biased != 0 ? biased - 1023 : std::ilogb(std::bit_cast<double>(top_));
    }

private:
    std::uint64_t top_ = 0;
};

// Multiplies every value that for_each(f) hands to f (as double&) by the
// power of two 2^-e that brings the largest of them to [1, 2), or with even
// set to [1, 4) by an even e; returns e.
template <class ForEach>
int scale_to_unit(ForEach&& for_each, bool even = false) {
    Magnitude top;
    for_each([&top](double& x) { top.add(x); });
    int e = top.unit_exponent();
    if (even) e -= e & 1;
    core::scale_by_pow2(for_each, -e);
    return e;
}

inline int scale_to_unit(Small& a) {
    return scale_to_unit([&a](auto&& f) {
        for (std::size_t i = 0; i < a.n; ++i)
            for (std::size_t j = 0; j < a.n; ++j) f(a.m[i][j]);
    });
}

// The refusals of the small-matrix routines.
[[noreturn]] inline void fail(const char* text) { throw core::Error(text); }

// Products of two elements commute exactly; the order of the sums is fixed.
template <class M>
auto det2(const M& m) {
    return m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
}

template <class M>
auto det3(const M& m) {
    return (m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
            m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0))) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// The products p[k] and q[k] of the cyclic cofactors c[i][j] = p - q,
// k = 3 j + i, of the first column (n = 3) or of all (n = 9).
template <class M, class T>
[[gnu::always_inline]] inline void cofactor_products(const M& m, std::size_t n, T* p, T* q) {
    p[0] = m(1, 1) * m(2, 2), q[0] = m(1, 2) * m(2, 1);
    p[1] = m(1, 2) * m(2, 0), q[1] = m(1, 0) * m(2, 2);
    p[2] = m(1, 0) * m(2, 1), q[2] = m(1, 1) * m(2, 0);
    if (n == 3) return;
    p[3] = m(0, 2) * m(2, 1), q[3] = m(0, 1) * m(2, 2);
    p[4] = m(0, 0) * m(2, 2), q[4] = m(0, 2) * m(2, 0);
    p[5] = m(0, 1) * m(2, 0), q[5] = m(0, 0) * m(2, 1);
    p[6] = m(0, 1) * m(1, 2), q[6] = m(0, 2) * m(1, 1);
    p[7] = m(0, 2) * m(1, 0), q[7] = m(0, 0) * m(1, 2);
    p[8] = m(0, 0) * m(1, 1), q[8] = m(0, 1) * m(1, 0);
}

// Cyclic cofactors: c[i][j] is the first product minus the second; with
// full false only the first column, c[i][0]. Returns the determinant as det3
// gives it: its expansion is along that column, and x - y * (-c) equals
// x + y * c bit for bit.
template <class M, class T>
[[gnu::always_inline]] inline T adjugate3(const M& m, T (&c)[3][3], bool full = true) {
    T p[9], q[9];
    const std::size_t n = full ? 9 : 3;
    cofactor_products(m, n, p, q);
    for (std::size_t k = 0; k < n; ++k) c[k % 3][k / 3] = p[k] - q[k];
    return (m(0, 0) * c[0][0] + m(0, 1) * c[1][0]) + m(0, 2) * c[2][0];
}

// A determinant at unit size (of the matrix scaled by one power of two to a
// largest entry in [1, 2)) below kLostDet may have lost bits to underflow,
// or its reciprocal be about to overflow. A matrix that is not singular can
// come to that only where its nonzero entries span more than kSpread
// binades (graded_widely): below that spread every product of the closed
// forms and of elimination stays in the range, so that such a determinant
// is what it is, an exact zero included.
constexpr double kLostDet = 0x1p-960;
constexpr int kSpread = 200;

// For a real 2x2 or 3x3 a: false where an entry is not finite.
bool graded_widely(const core::Array& a);

// Whether d, the determinant of a at unit size, may be lost to the range.
inline bool lost_to_grading(const core::Array& a, double d) {
    return std::fabs(d) < kLostDet && graded_widely(a);
}

// A finite real n x n a (n = 2 or 3) as 2^row[i] E[i][j] 2^col[j], the
// powers of two bringing each column of a, then each row of the result, to
// a largest magnitude in [1, 2): so every row and column of E is at unit
// size. Each entry of E is scaled once from a's, keeping the small ones'
// bits.
struct Equilibrated {
    Small e;
    int row[3], col[3];
};
Equilibrated equilibrate(const core::Array& a);

// Inverse of a 2x2 or 3x3 matrix (real part only; "Singular matrix" when the
// determinant equals zero) or of a (k, 2, 2) stack on the worker pool (no
// singularity test). Throws core::Error with the inv texts.
core::Array inv_small(const core::Array& a);
// The same for an array that may be complex: a complex stack keeps both
// parts, anything else is the inverse of its real part.
qv::NdArray inv_small(const qv::NdArray& a);

// x with a x = b for a 2x2 or 3x3 a and a b of shape (n,) or (n, k); complex
// when either operand is. Throws core::Error with the solve texts.
qv::NdArray solve_small(const qv::NdArray& a, const qv::NdArray& b);

// out = x y into row-major out (rows x cols), x and y callables as above: a
// running sum from 0.0 per element, k ascending.
template <class X, class Y>
void naive_product(std::size_t rows, std::size_t inner, std::size_t cols, const X& x, const Y& y,
                   double* out) {
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            double s = 0.0;
            for (std::size_t k = 0; k < inner; ++k) s = s + x(i, k) * y(k, j);
            out[i * cols + j] = s;
        }
}

// Row-major x y of two 2-D arrays whose inner lengths agree.
core::Array matmul_naive(const core::Array& x, const core::Array& y);

// Entry of a function of one array argument `a`, borrowed shared for the call.
template <const char* Name, PyObject* (*Body)(const core::Array&)>
PyObject* one_array_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig(Name, {{"a"}});
    py::Args p = sig.parse(args, nargs, kw);
    qv::ArrayRef x = qv::ArrayRef::shared_arg(p[0], "a");
    return Body(x->data);
}

// A row-major result of these dims over n values.
inline py::Ref small_result(core::Dims dims, const double* v, std::size_t n) {
    return qv::wrap(core::Array::from_vec(dims, v, n));
}

}  // namespace la
