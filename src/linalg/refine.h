// Checks of the 2x2 and 3x3 closed forms against the accuracy of a
// backward-stable method, and the methods that take over where a check
// fails: Jacobi rotations for symmetric eigenproblems and singular values,
// shifted QR steps for the eigenvalues of other matrices, and elimination
// with partial pivoting for determinants, inverses and solves.
//
// The closed forms lose accuracy where their formulas cancel: close or
// widely spread eigenvalues, small singular values, nearly dependent
// columns. Where a check passes, the closed form's bits stand. Everything
// here runs on matrices scaled to a largest entry in [1, 2), so tolerances
// are plain multiples of eps; the standard bounds are 200 eps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "linalg/small.h"

namespace la {

constexpr double kEps = 0x1p-52;

inline bool finite_value(double x) { return std::isfinite(x); }
inline bool finite_value(Cx x) { return std::isfinite(x.re) && std::isfinite(x.im); }

// x / y without overflow in the intermediate |y|^2 (Smith's method).
inline Cx operator/(Cx x, Cx y) {
    if (std::fabs(y.re) >= std::fabs(y.im)) {
        const double r = y.im / y.re, d = y.re + y.im * r;
        return {(x.re + x.im * r) / d, (x.im - x.re * r) / d};
    }
    const double r = y.re / y.im, d = y.re * r + y.im;
    return {(x.re * r + x.im) / d, (x.im * r - x.re) / d};
}

// --- determinants, inverses and solves ------------------------------------------------------

// |x|, and for a complex value the cheap modulus |re| + |im|.
inline double mag(double x) { return std::fabs(x); }
inline double mag(Cx x) { return std::fabs(x.re) + std::fabs(x.im); }

// Where the cofactors p - q of the cyclic rule cancel to below 1/kCancel of
// the largest one, the closed forms built on them lose more than a small
// multiple of eps times the condition number (their error grows as |p| + |q|
// while the condition number as the largest cofactor).
constexpr double kCancel = 8.0;

// The largest |p| + |q| of the cofactors p - q of m (the first column, or
// all where full).
template <class M>
double cofactor_terms(const M& m, bool full) {
    using T = decltype(m(0, 0));
    T p[9], q[9];
    const std::size_t n = full ? 9 : 3;
    cofactor_products(m, n, p, q);
    double terms = 0.0;
    for (std::size_t k = 0; k < n; ++k) terms = std::max(terms, mag(p[k]) + mag(q[k]));
    return terms;
}

// Whether the cofactors c that adjugate3 formed from m (full or the first
// column) cancel. With entries of magnitude below `bound`, |p| + |q| stays
// below 2 bound^2, and a large enough cofactor settles it without them.
// Meaningless for NaN and infinite entries: callers keep such matrices on
// the closed forms.
template <class M, class T>
bool cofactors_cancel(const M& m, const T (&c)[3][3], bool full, double bound) {
    const std::size_t n = full ? 9 : 3;
    double top = 0.0;
    for (std::size_t k = 0; k < n; ++k) top = std::max(top, mag(c[k % 3][k / 3]));
    return kCancel * top < 2.0 * bound * bound && cofactor_terms(m, full) > kCancel * top;
}

// An n x n LU factorisation with partial pivoting (n <= 3): row k of the
// factors holds original row perm[k]; L below the diagonal (unit diagonal),
// U on and above it. det is exactly zero where a pivot column is all zero.
template <class T>
struct Lu {
    std::size_t n;
    T m[3][3];
    std::size_t perm[3];
    T det;
};

template <class T, class M>
Lu<T> lu_factor(std::size_t n, const M& a) {
    Lu<T> f;
    f.n = n;
    for (std::size_t i = 0; i < n; ++i) {
        f.perm[i] = i;
        for (std::size_t j = 0; j < n; ++j) f.m[i][j] = a(i, j);
    }
    bool odd = false, zero = false;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t p = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (mag(f.m[i][k]) > mag(f.m[p][k])) p = i;
        if (p != k) {
            for (std::size_t j = 0; j < n; ++j) std::swap(f.m[p][j], f.m[k][j]);
            std::swap(f.perm[p], f.perm[k]);
            odd = !odd;
        }
        if (mag(f.m[k][k]) == 0.0) {
            zero = true;
            continue;
        }
        for (std::size_t i = k + 1; i < n; ++i) {
            const T l = f.m[i][k] / f.m[k][k];
            f.m[i][k] = l;
            for (std::size_t j = k + 1; j < n; ++j) f.m[i][j] = f.m[i][j] - l * f.m[k][j];
        }
    }
    T det = f.m[0][0];
    for (std::size_t k = 1; k < n; ++k) det = det * f.m[k][k];
    f.det = zero ? T{} : (odd ? -det : det);
    return f;
}

// x = A^-1 v in place, for the factors of a non-singular A.
template <class T>
void lu_solve(const Lu<T>& f, T (&x)[3]) {
    T y[3];
    for (std::size_t k = 0; k < f.n; ++k) y[k] = x[f.perm[k]];
    for (std::size_t i = 1; i < f.n; ++i)
        for (std::size_t j = 0; j < i; ++j) y[i] = y[i] - f.m[i][j] * y[j];
    for (std::size_t i = f.n; i-- > 0;) {
        for (std::size_t j = i + 1; j < f.n; ++j) y[i] = y[i] - f.m[i][j] * y[j];
        y[i] = y[i] / f.m[i][i];
    }
    for (std::size_t k = 0; k < f.n; ++k) x[k] = y[k];
}

// --- eigenvalues and singular values ------------------------------------------------------

// Tolerances of the checks. Results whose own bounds are all that is at
// stake, checked by their computed errors: orthonormality and residuals of
// vectors, the rebuilt matrix of QR and SVD.
constexpr double kVectorTol = 150 * kEps;
// Eigenvalues and singular values shown to within this much of the largest
// entry (or singular value) keep their bits: half the bound, for the
// first-order estimates.
constexpr double kValueTol = 100 * kEps;

// ok[k]: whether lam[k], among the eigenvalues lam (descending, n of them)
// of the n x n m, lies within limit[k] of an exact one, a real one. Shown by
// Newton steps: det(m - lam I) and its rounding against the derivative, the
// product of the gaps to the other eigenvalues; none is shown unless every
// step is small against its gaps, which isolates each root.
void eigenvalues_shown(const Small& m, const double* lam, const double* limit, bool symmetric,
                       bool ok[3]);

// The largest magnitude of a's entries: at most its 2-norm, so tolerances
// relative to it are no looser than relative to the norm.
double largest_entry(const Small& a);

// The largest |V^T V - I| entry of the first n columns (cols[k] is column k).
double orthonormality_error(std::size_t n, const double (*cols)[3]);

// |a v - lam v|, the residual of the unit vector v.
double residual(const Small& a, double lam, const double* v);

// What unit eigenvectors cols of the unit-scaled finite symmetric a show
// about its eigenvalues lam (descending) and themselves. With
// R = a V - V Lambda and V^T V = I + D, V's polar factor Q = V (I + D)^-1/2
// makes Q^T a Q - Lambda symmetric: its diagonal is the Rayleigh quotients'
// offsets from lam, and its off-diagonal part, at most
// eta = |R| + |D| (lam_0 - lam_n-1) / 2, moves each eigenvalue by at most
// eta and, where the gap to the others is wider than 4 eta, by at most
// eta^2 / (gap - 2 eta).
struct SymmetricCheck {
    bool values;   // lam within kValueTol (at most kValueTol s) of the eigenvalues
    bool vectors;  // V orthonormal and R small to kVectorTol
};
SymmetricCheck check_symmetric(const Small& a, const double* lam, const double (*cols)[3]);

// Eigenvalues (descending) and orthonormal eigenvectors of a symmetric a by
// Jacobi rotations on V^T a V, V an orthonormal basis made from the columns
// of cols; each result vector takes the sign of the starting column of its
// position.
void jacobi_eigen(const Small& a, double lam[3], double cols[3][3]);

// The finite input balanced, as LAPACK balances: b = 2^-e D^-1 input D at
// unit size, D = diag(2^k[i]) bringing each row and its column, off the
// diagonal, to within a factor of 2 of each other in 1-norm. The same
// eigenvalues, and a norm as small as such a similarity makes it, which a
// graded matrix needs: the QR steps' error grows with the norm and with
// how far the matrix is from normal. False, leaving b and e, where D = I.
bool balance(const Small& input, Small& b, int& e);

// What shifted QR steps on the Hessenberg form of a find: its eigenvalues
// in lam, descending, where they are real; a pair whose imaginary part is at
// most tol counts as real and gives its real part twice.
enum class Spectrum { Real, Complex, Unsettled };
Spectrum qr_eigenvalues(const Small& a, double tol, double lam[3]);

// The singular values of a finite n x n a, descending, by one-sided Jacobi;
// v (when given) receives the right singular vectors as columns and w the
// columns a v.
void jacobi_singular_values(const Small& a, double sig[3], double (*v)[3] = nullptr,
                            double (*w)[3] = nullptr);

// Unit eigenvectors v[k] of the symmetric 3x3 g for its eigenvalues lam[k]:
// the longest column of the adjugate of g - lam I.
void symmetric_vectors3(const double (*g)[3], const double* lam, double v[3][3]);

// Whether unit vectors v (columns) certify the singular values sig
// (descending) of the unit-scaled 3x3 a: V orthonormal and the columns of
// a V orthogonal to rounding, so that their lengths are the singular values
// to the standard accuracy. Each sig[k] too far from its length to keep
// the bound takes the length. False, leaving sig, where the vectors do not
// certify.
bool certify_singular_values(const Small& a, const double (*v)[3], double sig[3]);

// The singular values of a 2x2 matrix, descending: the largest as half the
// sum of the lengths of (a + d, c - b) and (a - d, b + c), the other |det|
// over it; accurate to a few eps of the largest, and the smaller one to a few
// eps of itself where det does not cancel.
void singular_values2(const Small& a, double sig[2]);

}  // namespace la
