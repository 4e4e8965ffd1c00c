// Eigenvalues and eigenvectors of real 2x2 and 3x3 matrices in closed form:
// the quadratic formula, the trigonometric cubic, vectors from the rows of
// a - lambda*I.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>

#include "linalg/eig_small.h"
#include "linalg/refine.h"
#include "py/module.h"

namespace la {

namespace {

enum class Who { Eig, Eigvals };

// A complex pair whose imaginary part is at most this much of the largest
// entry is taken as a real double eigenvalue split by rounding: rounding the
// entries moves a real triple eigenvalue by up to eps^(1/3) (6e-6) of them,
// into the complex plane.
constexpr double kComplexPart = 1.5e-5;

// Eigenvalues into lam (n of them) by the closed forms; false where these
// find two of them complex.
bool eigenvalues(const Small& a, double lam[3]) {
    if (a.n == 2) {
        const double tr = a(1, 1) + a(0, 0);
        const double det = a(1, 1) * a(0, 0) - a(1, 0) * a(0, 1);
        double disc = tr * tr + det * -4.0;
        if (disc < 0.0) {
            // A symmetric matrix has real eigenvalues: below zero, the
            // discriminant of a (nearly) double one is rounding.
            if (!is_symmetric(a)) return false;
            disc = 0.0;
        }
        const double s = std::sqrt(disc);
        lam[0] = (tr + s) * 0.5;
        lam[1] = (tr - s) * 0.5;
        return true;
    }
    const double tr = (a(0, 0) + a(1, 1)) + a(2, 2);
    const double m00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    const double m22 = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    const double m11 = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
    const double c1 = m00 + (m22 + m11);
    const double det = det3(a);
    const double p = c1 - (tr * tr) / 3.0;
    const double q = ((c1 * tr) / 3.0 - ((tr * tr) * 2.0 * tr) / 27.0) - det;
    return trig_roots(p, q, tr / -3.0, lam);
}

// shown[k]: whether lam[k] lies within kValueTol of the exact eigenvalue, by
// the Newton step; the unit-scaled a's largest entry is at least 1.
void eigenvalues_shown(const Small& a, const double* lam, bool symmetric, bool shown[3]) {
    const double limit[3] = {kValueTol, kValueTol, kValueTol};
    eigenvalues_shown(a, lam, limit, symmetric, shown);
}

[[noreturn]] void refuse_complex(Who who) {
    throw core::Error(who == Who::Eig ? "eig does not support complex eigenvalues"
                                      : "eigvals does not support complex eigenvalues");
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
    // Candidates from the cross products of rows 0 and 1, 0 and 2, 1 and 2
    // of a - lk I, each formed only where the ones before it are too short.
    const double d0 = a(0, 0) - lk, d1 = a(1, 1) - lk, d2 = a(2, 2) - lk;
    double x[3];
    const auto norm = [&x] { return std::sqrt(x[2] * x[2] + (x[0] * x[0] + x[1] * x[1])); };
    x[0] = a(1, 2) * a(0, 1) - a(0, 2) * d1;
    x[1] = a(1, 0) * a(0, 2) - a(1, 2) * d0;
    x[2] = d0 * d1 - a(1, 0) * a(0, 1);
    double len = norm();
    if (!(len > 1e-12)) {
        x[0] = a(0, 1) * d2 - a(2, 1) * a(0, 2);
        x[1] = a(0, 2) * a(2, 0) - d0 * d2;
        x[2] = a(2, 1) * d0 - a(0, 1) * a(2, 0);
        len = norm();
        if (!(len > 1e-12)) {
            x[0] = d1 * d2 - a(2, 1) * a(1, 2);
            x[1] = a(1, 2) * a(2, 0) - a(1, 0) * d2;
            x[2] = a(2, 1) * a(1, 0) - a(2, 0) * d1;
            len = norm();
        }
    }
    for (std::size_t t = 0; t < 3; ++t) v[t] = x[t] / len;
    return len > 1e-12;
}

// Eigenvalues, and column k of cols the unit eigenvector of lam[k].
struct Eigen {
    std::size_t n = 0;
    double lam[3] = {};
    double cols[3][3] = {};
};

// Column k of out.cols the closed-form unit eigenvector of lam[k], a unit
// vector of the null space of a - lam[k] I where the formula degenerates,
// and a basis of the eigenspace for a cluster c; under the symmetric
// treatment the cluster's eigenvalues become the Rayleigh quotients.
void closed_form_vectors(const Small& a, Eigen& out, Cluster c, bool symmetric) {
    for (std::size_t k = 0; k < a.n; ++k)
        if (!closed_form_vector(a, out.lam[k], out.cols[k]) && std::isfinite(out.lam[k]))
            null_vector(a, out.lam[k], out.cols, k, out.cols[k]);
    if (c.size != 0) resolve_cluster(a, out.lam, c, symmetric, out.cols);
}

// The spectrum of shifted QR steps on a = 2^-e input, pairs complex by at
// most tol counted real. A graded 3x3 can be far from normal, and the
// steps' error grows with that, to millions of times eps |A|: where
// balancing changes it, the steps on the balanced matrix decide, and each
// value of the steps on a itself within kValueTol of theirs is kept. The
// 2x2 roots depend on the off-diagonal entries through their product only.
Spectrum qr_spectrum(const Small& input, const Small& a, int e, double tol, double lam[3]) {
    const Spectrum plain = qr_eigenvalues(a, tol, lam);
    Small b;
    int eb;
    if (a.n != 3 || !balance(input, b, eb)) return plain;
    double bal[3];
    const Spectrum spectrum = qr_eigenvalues(b, times_pow2(tol, e - eb), bal);
    if (spectrum == Spectrum::Unsettled) return plain;
    if (spectrum == Spectrum::Complex) return spectrum;
    const double limit = kValueTol * largest_entry(a);
    for (std::size_t k = 0; k < 3; ++k) {
        bal[k] = times_pow2(bal[k], eb - e);
        if (plain != Spectrum::Real || !(std::fabs(lam[k] - bal[k]) <= limit)) lam[k] = bal[k];
    }
    std::sort(lam, lam + 3, std::greater<>());
    return spectrum;
}

// The eigenvalues of a matrix that is not symmetric are checked by the
// Newton step, which shows them real where it passes (each of its disks,
// centred on the real axis, holds one root, so no conjugate pair). Where it
// fails, or the closed forms found no real eigenvalues (NaN in out.lam), the
// real Schur form of shifted QR steps (backward stable: within a few eps
// times the condition number of the balanced matrix) decides: false for a
// complex pair beyond kComplexPart of the largest entry, else its
// eigenvalues, with each closed-form value within kValueTol of the QR one
// kept. The vectors follow the final eigenvalues, and one whose residual
// exceeds the bound becomes a smallest singular vector of a - lam I.
bool refine_general(const Small& input, const Small& a, int e, Eigen& out, bool vectors) {
    const std::size_t n = a.n;
    bool shown[3] = {false, false, true};
    eigenvalues_shown(a, out.lam, false, shown);
    const double scale = largest_entry(a);
    bool changed = false;
    if (!(shown[0] && shown[1] && shown[2])) {
        double qr[3];
        const Spectrum spectrum = qr_spectrum(input, a, e, kComplexPart * scale, qr);
        // Steps that do not settle leave the closed form's real values, if any.
        const bool unsettled = spectrum == Spectrum::Unsettled;
        if (spectrum == Spectrum::Complex || (unsettled && std::isnan(out.lam[0]))) return false;
        if (spectrum == Spectrum::Real) {
            for (std::size_t k = 0; k < n; ++k)
                if (!(std::fabs(out.lam[k] - qr[k]) <= kValueTol * scale)) {
                    out.lam[k] = qr[k];
                    changed = true;
                }
            std::sort(out.lam, out.lam + n, std::greater<>());
        }
    }
    if (!vectors) return true;
    const Cluster c = find_cluster(out.lam, n, kClusterWidth);
    if (changed) closed_form_vectors(a, out, c, false);
    const auto shifted = [&a, n](double lam) {
        Small m = a;
        for (std::size_t i = 0; i < n; ++i) m.m[i][i] = a(i, i) - lam;
        return m;
    };
    // Members of a cluster take the next smallest singular vector in turn,
    // so that they keep spanning its eigenspace where it has room.
    std::size_t taken = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (residual(a, out.lam[k], out.cols[k]) <= kVectorTol * scale) continue;
        const bool member = k >= c.first && k < c.first + c.size;
        double sig[3], vs[3][3];
        jacobi_singular_values(shifted(out.lam[k]), sig, vs);
        const double* v = vs[n - 1 - (member ? taken++ : 0)];
        if (!(residual(a, out.lam[k], v) <= kVectorTol * scale)) v = vs[n - 1];
        const double sign = dot_n(n, v, out.cols[k]) < 0.0 ? -1.0 : 1.0;
        for (std::size_t t = 0; t < n; ++t) out.cols[k][t] = sign * v[t];
    }
    return true;
}

// A symmetric input's eigenvalues, from the closed forms where they are
// real: a repeated eigenvalue gets a basis of its eigenspace and the
// Rayleigh quotients of those vectors. They are shown by the Newton step or
// by vectors (eig computes vectors anyway, eigvals only where the step
// fails), the same for both, with Jacobi rotations where both fail. True
// where the results are those of input itself, not of its scaled copy a: a
// diagonal input with a repeated value gives its own diagonal.
bool symmetric_eigen(const Small& input, const Small& a, bool real, Eigen& out, bool vectors) {
    const std::size_t n = a.n;
    if (!real) {
        // Rounding of the cubic: the rotations alone.
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t t = 0; t < 3; ++t) out.cols[k][t] = k == t ? 1.0 : 0.0;
        jacobi_eigen(a, out.lam, out.cols);
        return false;
    }
    const Cluster c = find_cluster(out.lam, n, kSymmetricClusterWidth);
    if (c.size != 0 && is_diagonal(input)) {
        diagonal_eigen(input, out.lam, out.cols);
        return true;
    }
    const auto bounded = [&] {
        bool shown[3] = {false, false, false};
        if (c.size == 0) eigenvalues_shown(a, out.lam, true, shown);
        return shown[0] && shown[1] && (n == 2 || shown[2]);
    };
    if (!vectors && bounded()) return false;
    closed_form_vectors(a, out, c, true);
    // Eigenvalues shown either way stay, also where the vectors come from
    // the rotations.
    SymmetricCheck check = check_symmetric(a, out.lam, out.cols);
    check.values = check.values || (vectors && bounded());
    if (!check.values || (vectors && !check.vectors)) {
        double lam[3];
        std::copy_n(out.lam, n, lam);
        jacobi_eigen(a, out.lam, out.cols);
        if (check.values) std::copy_n(lam, n, out.lam);
    }
    return false;
}

// The closed forms run on the matrix scaled to entries in [1, 2) (a matrix
// with a non-finite entry as it is), and their results are checked. eigvals
// takes the same route for the eigenvalues as eig.
Eigen eigen_small(const Small& input, Who who, bool vectors) {
    Eigen out;
    const std::size_t n = out.n = input.n;
    if (!input.finite()) {
        if (!eigenvalues(input, out.lam)) refuse_complex(who);
        if (vectors)
            for (std::size_t k = 0; k < n; ++k) closed_form_vector(input, out.lam[k], out.cols[k]);
        return out;
    }
    Small a = input;
    const int e = scale_to_unit(a);
    const bool real = eigenvalues(a, out.lam);
    if (is_symmetric(a)) {
        if (symmetric_eigen(input, a, real, out, vectors)) return out;
    } else {
        if (!real) {
            std::fill_n(out.lam, n, NAN);
        } else if (vectors) {
            closed_form_vectors(a, out, find_cluster(out.lam, n, kClusterWidth), false);
        }
        if (!refine_general(input, a, e, out, vectors)) refuse_complex(who);
    }
    for (std::size_t k = 0; k < n; ++k) out.lam[k] = times_pow2(out.lam[k], e);
    return out;
}

// Shared by eig and eigh, which give the same results for every input.
PyObject* eig_pair(const core::Array& arr) {
    if (!is_square(arr)) throw core::Error("eig requires a square matrix");
    if (arr.dims[0] != 2 && arr.dims[0] != 3)
        throw core::Error("eig only supports 2x2 and 3x3 matrices");
    const Eigen r = eigen_small(read_small(arr), Who::Eig, true);
    const std::size_t n = r.n;
    double vec[9];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k) vec[i * n + k] = r.cols[k][i];
    const py::Ref w = small_result(core::Dims{n}, r.lam, n);
    const py::Ref v = small_result(core::Dims{n, n}, vec, n * n);
    return py::check(PyTuple_Pack(2, w.get(), v.get()));
}

PyObject* eigh_body(const core::Array& a) {
    if (!is_square(a)) throw core::Error("eigh requires a square matrix");
    if (a.dims[0] != 2 && a.dims[0] != 3)
        throw core::Error("eigh only supports 2x2 and 3x3 matrices");
    return eig_pair(a);
}

PyObject* eigvals_body(const core::Array& arr) {
    if (!is_square(arr)) throw core::Error("eigvals requires a square matrix");
    if (arr.dims[0] != 2 && arr.dims[0] != 3)
        throw core::Error("eigvals only supports 2x2 and 3x3 matrices");
    const Eigen r = eigen_small(read_small(arr), Who::Eigvals, false);
    return small_result(core::Dims{r.n}, r.lam, r.n).release();
}

constexpr char kEig[] = "eig";
constexpr char kEigh[] = "eigh";
constexpr char kEigvals[] = "eigvals";

py::Function reg_eig("linalg.eig", py::fast<one_array_entry<kEig, eig_pair>>, "eig(a)\n--\n\n");
py::Function reg_eigvals("linalg.eigvals", py::fast<one_array_entry<kEigvals, eigvals_body>>,
                         "eigvals(a)\n--\n\n");
py::Function reg_eigh("linalg.eigh", py::fast<one_array_entry<kEigh, eigh_body>>,
                      "eigh(a)\n--\n\n");

}  // namespace

}  // namespace la
