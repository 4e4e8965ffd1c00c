// linalg.inv and linalg.det.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "linalg/refine.h"
#include "linalg/small.h"
#include "py/args.h"

namespace la {

namespace {

using qv::ArrayRef;

PyObject* inv_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
    static const py::Signature sig("inv", {{"a"}});
    py::Args p = sig.parse(args, nargs, kw);
    ArrayRef a = ArrayRef::shared_arg(p[0], "a");
    return qv::wrap_new(inv_small(*a));
}

// Elimination with partial pivoting, kept out of line; the expansion d
// stands for a matrix with a non-finite entry.
template <class M>
[[gnu::noinline, gnu::cold]] double det3_eliminated(const M& m, double d) {
    Small s;
    s.n = 3;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) s.m[i][j] = m(i, j);
    return s.finite() ? lu_factor<double>(3, s).det : d;
}

// The expansion along the first row, or elimination where its cofactors
// cancel; bound: one on the entries' magnitudes, if any.
template <class M>
double det3_checked(const M& m, double bound) {
    double c[3][3];
    const double d = adjugate3(m, c, false);
    return cofactors_cancel(m, c, false, bound) ? det3_eliminated(m, d) : d;
}

template <class M>
double det_of(std::size_t n, const M& m, double bound) {
    return n == 2 ? det2(m) : det3_checked(m, bound);
}

// m = 2^e S gives det m = 2^(n e) det S, scaled once, so that it overflows
// only where the determinant does; a matrix graded so widely that det S is
// lost goes on with every row and column at unit size.
[[gnu::noinline, gnu::cold]] double det_scaled(const core::Array& m) {
    const std::size_t n = m.dims[0];
    Small s = read_small(m);
    const int e = scale_to_unit(s);
    const double d = det_of(n, s, 2.0);
    if (!lost_to_grading(m, d)) return times_pow2(d, int(n) * e);
    const Equilibrated q = equilibrate(m);
    int scale = 0;
    for (std::size_t i = 0; i < n; ++i) scale += q.row[i] + q.col[i];
    return times_pow2(det_of(n, q.e, 2.0), scale);
}

// The determinant of the N x N m. Where every product of the closed form
// and of elimination stays in the range for m as given (its nonzero entries
// lie within 2^+-300 and span at most kSpread binades), they run on m as it
// is: the result is that of m at unit size scaled back, bit for bit.
template <std::size_t N>
double det_fixed(const core::Array& m) {
    double x[N][N];
    // The largest and the smallest nonzero magnitude as bits shifted past
    // the sign, where a zero wraps to the top of the smallest.
    std::uint64_t hi = 0, lo = ~std::uint64_t(0);
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) {
            x[i][j] = at2(m, i, j);
            const std::uint64_t u = std::bit_cast<std::uint64_t>(x[i][j]) << 1;
            hi = std::max(hi, u);
            lo = std::min(lo, u - 1);
        }
    const int top = int(hi >> 53), bottom = int((lo + 1) >> 53);
    if (hi != 0 && (top > 1023 + 300 || bottom < 1023 - 300 || top - bottom > kSpread))
        return det_scaled(m);
    const auto v = [&x](std::size_t i, std::size_t j) { return x[i][j]; };
    return N == 2 ? det2(v) : det3_checked(v, std::bit_cast<double>(hi >> 1));
}

PyObject* det_body(const core::Array& m) {
    if (m.ndim() != 2 || m.dims[0] != m.dims[1]) throw core::Error("det requires a square matrix");
    double d;
    if (m.dims[0] == 2)
        d = det_fixed<2>(m);
    else if (m.dims[0] == 3)
        d = det_fixed<3>(m);
    else
        throw core::Error("det only supports 2x2 and 3x3 matrices");
    return py::float_obj(d).release();
}

constexpr char kDet[] = "det";

py::Function f_inv("linalg.inv", py::fast<inv_impl>, "inv(a)\n--\n\n矩阵求逆 (2x2, 3x3)");
py::Function f_det("linalg.det", py::fast<one_array_entry<kDet, det_body>>,
                   "det(a)\n--\n\n行列式 (2x2, 3x3)");

}  // namespace

}  // namespace la
