// Eigenvalues and eigenvectors of real 2x2 and 3x3 matrices in closed form:
// the quadratic formula, the trigonometric cubic, vectors from the rows of
// a - lambda*I.
#include <cmath>
#include <cstddef>

#include "linalg/eig_small.h"
#include "py/module.h"

namespace la {

namespace {

enum class Who { Eig, Eigvals };

// Eigenvalues into lam (n of them); the refusal text names the caller.
void eigenvalues(const Small& a, Who who, double lam[3]) {
    const char* complex_text = who == Who::Eig ? "eig does not support complex eigenvalues"
                                               : "eigvals does not support complex eigenvalues";
    if (a.n == 2) {
        const double tr = a(1, 1) + a(0, 0);
        const double det = a(1, 1) * a(0, 0) - a(1, 0) * a(0, 1);
        double disc = tr * tr + det * -4.0;
        if (who == Who::Eig ? tr * tr < det * 4.0 : disc < 0.0) {
            // A symmetric matrix has real eigenvalues: below zero, the
            // discriminant of a (nearly) double one is rounding.
            if (!is_symmetric(a)) throw core::Error(complex_text);
            disc = 0.0;
        }
        const double s = std::sqrt(disc);
        lam[0] = (tr + s) * 0.5;
        lam[1] = (tr - s) * 0.5;
        return;
    }
    const double tr = (a(0, 0) + a(1, 1)) + a(2, 2);
    const double m00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    const double m22 = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    const double m11 = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
    const double c1 = m00 + (m22 + m11);
    const double det = det3(a);
    const double p = c1 - (tr * tr) / 3.0;
    const double q = ((c1 * tr) / 3.0 - ((tr * tr) * 2.0 * tr) / 27.0) - det;
    if (!trig_roots(p, q, tr / -3.0, lam)) throw core::Error(complex_text);
}

// The closed-form unit eigenvector of lk into v; false when it degenerates
// (2x2: a zero vector, or one whose length overflows; 3x3: every candidate
// at most 1e-12 long).
bool closed_form_vector(const Small& a, double lk, double v[3]) {
    if (a.n == 2) {
        double x, y;
        if (std::fabs(a(0, 1)) > 1e-12 || std::fabs(lk - a(0, 0)) > 1e-12) {
            x = a(0, 1);
            y = lk - a(0, 0);
        } else {
            x = lk - a(1, 1);
            y = a(1, 0);
        }
        const double len = std::sqrt(x * x + y * y);
        v[0] = x / len;
        v[1] = y / len;
        return len > 0.0 && std::isfinite(len);
    }
    const double d0 = a(0, 0) - lk, d1 = a(1, 1) - lk, d2 = a(2, 2) - lk;
    const double cand[3][3] = {
        {a(1, 2) * a(0, 1) - a(0, 2) * d1, a(1, 0) * a(0, 2) - a(1, 2) * d0,
         d0 * d1 - a(1, 0) * a(0, 1)},
        {a(0, 1) * d2 - a(2, 1) * a(0, 2), a(0, 2) * a(2, 0) - d0 * d2,
         a(2, 1) * d0 - a(0, 1) * a(2, 0)},
        {d1 * d2 - a(2, 1) * a(1, 2), a(1, 2) * a(2, 0) - a(1, 0) * d2,
         a(2, 1) * a(1, 0) - a(2, 0) * d1},
    };
    double len[3];
    for (std::size_t c = 0; c < 3; ++c)
        len[c] = std::sqrt(cand[c][2] * cand[c][2] +
                           (cand[c][0] * cand[c][0] + cand[c][1] * cand[c][1]));
    const std::size_t pick = len[0] > 1e-12 ? 0 : (len[1] > 1e-12 ? 1 : 2);
    for (std::size_t t = 0; t < 3; ++t) v[t] = cand[pick][t] / len[pick];
    return len[pick] > 1e-12;
}

// Eigenvalues, and column k of cols the unit eigenvector of lam[k].
struct Eigen {
    std::size_t n = 0;
    double lam[3] = {};
    double cols[3][3] = {};
};

// The closed forms run on the matrix scaled to entries in [1, 2) (a matrix
// with a non-finite entry as it is). A repeated eigenvalue gets a basis of
// its eigenspace, and under the symmetric treatment (eigh, or an input equal
// to its transpose) eigenvalues as the Rayleigh quotients of those vectors.
Eigen eigen_small(const Small& input, Who who, bool hermitian, bool vectors) {
    Eigen out;
    const std::size_t n = out.n = input.n;
    if (!input.finite()) {
        eigenvalues(input, who, out.lam);
        if (vectors)
            for (std::size_t k = 0; k < n; ++k) closed_form_vector(input, out.lam[k], out.cols[k]);
        return out;
    }
    Small a = input;
    const int e = scale_to_unit(a);
    eigenvalues(a, who, out.lam);
    const bool symmetric = hermitian || is_symmetric(a);
    const Cluster c =
        find_cluster(out.lam, n, symmetric ? kSymmetricClusterWidth : kClusterWidth);
    if (c.size != 0 && is_diagonal(input)) {
        diagonal_eigen(input, out.lam, out.cols);
        return out;
    }
    if (vectors)
        for (std::size_t k = 0; k < n; ++k)
            if (!closed_form_vector(a, out.lam[k], out.cols[k]) && std::isfinite(out.lam[k]))
                null_vector(a, out.lam[k], out.cols, k, out.cols[k]);
    if (c.size != 0 && (vectors || symmetric)) resolve_cluster(a, out.lam, c, symmetric, out.cols);
    for (std::size_t k = 0; k < n; ++k) out.lam[k] = times_pow2(out.lam[k], e);
    return out;
}

// Shared by eig and eigh; eigh treats its input as symmetric.
PyObject* eig_pair(const core::Array& arr, bool hermitian) {
    if (!is_square(arr)) throw core::Error("eig requires a square matrix");
    if (arr.dims[0] != 2 && arr.dims[0] != 3)
        throw core::Error("eig only supports 2x2 and 3x3 matrices");
    const Eigen r = eigen_small(read_small(arr), Who::Eig, hermitian, true);
    const std::size_t n = r.n;
    double vec[9];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k) vec[i * n + k] = r.cols[k][i];
    const py::Ref w = small_result(core::Dims{n}, r.lam, n);
    const py::Ref v = small_result(core::Dims{n, n}, vec, n * n);
    return py::check(PyTuple_Pack(2, w.get(), v.get()));
}

PyObject* eig_body(const core::Array& a) { return eig_pair(a, false); }

PyObject* eigh_body(const core::Array& a) {
    if (!is_square(a)) throw core::Error("eigh requires a square matrix");
    if (a.dims[0] != 2 && a.dims[0] != 3)
        throw core::Error("eigh only supports 2x2 and 3x3 matrices");
    return eig_pair(a, true);
}

PyObject* eigvals_body(const core::Array& arr) {
    if (!is_square(arr)) throw core::Error("eigvals requires a square matrix");
    if (arr.dims[0] != 2 && arr.dims[0] != 3)
        throw core::Error("eigvals only supports 2x2 and 3x3 matrices");
    const Eigen r = eigen_small(read_small(arr), Who::Eigvals, false, false);
    return small_result(core::Dims{r.n}, r.lam, r.n).release();
}

constexpr char kEig[] = "eig";
constexpr char kEigh[] = "eigh";
constexpr char kEigvals[] = "eigvals";

py::Function reg_eig("linalg.eig", py::fast<one_array_entry<kEig, eig_body>>, "eig(a)\n--\n\n");
py::Function reg_eigvals("linalg.eigvals", py::fast<one_array_entry<kEigvals, eigvals_body>>,
                         "eigvals(a)\n--\n\n");
py::Function reg_eigh("linalg.eigh", py::fast<one_array_entry<kEigh, eigh_body>>,
                      "eigh(a)\n--\n\n");

}  // namespace

}  // namespace la
