"""Closed-form eigenvalues and decompositions of 2x2 and 3x3 matrices: the
formulas' bits, agreement with NumPy, reconstruction, and the degenerate
cases (repeated eigenvalues, rank deficiency)."""

import inspect
import math

import mpmath as mp
import numpy as np
import pytest

import trelvan as tv
from bitutil import check_borrow_refused, check_error, column_major, ours, same_bits, same_values
from scaling import times_pow2, unit_exponent, unit_scaled

L = tv.linalg
NAN = float("nan")


def mat(a):
    return np.asarray(a.tolist(), dtype=float)


# --- the formulas, in their order of operations ------------------------------------
# Each runs, as in the module, on its matrix scaled by a power of two to a
# largest entry in [1, 2) (unit_scaled), except the eigen formulas, which
# ref_eig scales.

def ref_trig_roots(p, q, t):
    if (p * (p * p)) / 27 + (q * q) * 0.25 > 1e-10:
        return None
    r = math.sqrt(p / -3.0)
    den = (r * (r * r)) * 2.0
    c = 1.0 if (q == 0.0 and den == 0.0) else -q / den
    c = min(max(c, -1.0), 1.0)
    th = math.acos(c)
    return [(2.0 * r) * math.cos(th / 3.0 - k) - t
            for k in (0.0, 2.0943951023931953, 4.1887902047863905)]


def ref_det3(a):
    return ((a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1])
             - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]))
            + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]))


def ref_eigvals(a):
    if len(a) == 2:
        tr = a[1][1] + a[0][0]
        det = a[1][1] * a[0][0] - a[1][0] * a[0][1]
        s = math.sqrt(tr * tr + det * -4.0)
        return [(tr + s) * 0.5, (tr - s) * 0.5]
    tr = (a[0][0] + a[1][1]) + a[2][2]
    m00 = a[1][1] * a[2][2] - a[1][2] * a[2][1]
    m22 = a[0][0] * a[1][1] - a[0][1] * a[1][0]
    m11 = a[0][0] * a[2][2] - a[0][2] * a[2][0]
    c1 = m00 + (m22 + m11)
    p = c1 - (tr * tr) / 3.0
    q = ((c1 * tr) / 3.0 - ((tr * tr) * 2.0 * tr) / 27.0) - ref_det3(a)
    return ref_trig_roots(p, q, tr / -3.0)


def ref_eigvecs(a, lam):
    """Columns as lists."""
    cols = []
    for lk in lam:
        if len(a) == 2:
            if abs(a[0][1]) > 1e-12 or abs(lk - a[0][0]) > 1e-12:
                x, y = a[0][1], lk - a[0][0]
            else:
                x, y = lk - a[1][1], a[1][0]
            n = math.sqrt(x * x + y * y)
            cols.append([x / n, y / n])
            continue
        d0, d1, d2 = a[0][0] - lk, a[1][1] - lk, a[2][2] - lk
        cands = [
            (a[1][2] * a[0][1] - a[0][2] * d1, a[1][0] * a[0][2] - a[1][2] * d0,
             d0 * d1 - a[1][0] * a[0][1]),
            (a[0][1] * d2 - a[2][1] * a[0][2], a[0][2] * a[2][0] - d0 * d2,
             a[2][1] * d0 - a[0][1] * a[2][0]),
            (d1 * d2 - a[2][1] * a[1][2], a[1][2] * a[2][0] - a[1][0] * d2,
             a[2][1] * a[1][0] - a[2][0] * d1),
        ]
        for i, (x, y, z) in enumerate(cands):
            n = math.sqrt(z * z + (x * x + y * y))
            if n > 1e-12 or i == 2:
                cols.append([x / n, y / n, z / n])
                break
    return [list(r) for r in zip(*cols)]


def ref_eig(a):
    """Eigenvalues and the eigenvector matrix of a, through the scaled matrix."""
    e = unit_exponent(np.ravel(a))
    s = times_pow2(np.asarray(a, dtype=float).tolist(), -e)
    lam = ref_eigvals(s)
    return times_pow2(lam, e), ref_eigvecs(s, lam)


def _div(x, y):
    with np.errstate(all="ignore"):
        return float(np.float64(x) / np.float64(y))


def _sqrt(x):
    return math.sqrt(x) if x >= 0 else NAN


@unit_scaled(0, 1, 0)
def ref_svd(a):
    m00, m01, m10, m11 = a[0][0], a[0][1], a[1][0], a[1][1]
    b, c = m00 * m00 + m10 * m10, m01 * m01 + m11 * m11
    e = m00 * m01 + m10 * m11
    d = b + c
    disc = math.sqrt(d * d + (b * c - e * e) * -4.0)
    lam = [(d + disc) * 0.5, (d - disc) * 0.5]
    sig = [_sqrt(v) for v in lam]
    if abs(e) > 1e-12:
        v = [(e / math.sqrt(e * e + (lk - b) * (lk - b)),
              (lk - b) / math.sqrt(e * e + (lk - b) * (lk - b))) for lk in lam]
    else:
        v = [(1.0, 0.0), (0.0, 1.0)] if b >= c else [(0.0, 1.0), (1.0, 0.0)]
    u = []
    for (x, y), s in zip(v, sig):
        p, q = _div(m00 * x + m01 * y, s), _div(m10 * x + m11 * y, s)
        n = _sqrt(p * p + q * q)
        u.append((_div(p, n), _div(q, n)))
    return ([[u[0][0], u[1][0]], [u[0][1], u[1][1]]], [[sig[0], 0.0], [0.0, sig[1]]],
            [list(v[0]), list(v[1])])


@unit_scaled(1)
def ref_svdvals(a):
    if len(a) == 2:
        return ref_svd(a)[1][0][:1] + ref_svd(a)[1][1][1:]
    g = [[(a[0][i] * a[0][j] + a[1][i] * a[1][j]) + a[2][i] * a[2][j] for j in range(3)]
         for i in range(3)]
    w = g[2][2] + (g[0][0] + g[1][1])
    v = ((g[2][2] * g[1][1] + ((g[2][2] * g[0][0] + (g[0][0] * g[1][1] - g[0][1] * g[0][1]))
                                - g[0][2] * g[0][2])) - g[1][2] * g[1][2])
    det = (g[0][2] * (g[0][1] * g[1][2] - g[1][1] * g[0][2])
           + (g[0][0] * (g[2][2] * g[1][1] - g[1][2] * g[1][2])
              - g[0][1] * (g[2][2] * g[0][1] - g[0][2] * g[1][2])))
    p = v - (w * w) / 3.0
    q = ((v * w) / 3.0 - ((w * w) * 2.0 * w) / 27.0) - det
    return [math.sqrt(x) for x in ref_trig_roots(p, q, w / -3.0)]


@unit_scaled(0, 1)
def ref_qr(a):
    n = len(a)
    qs, r = [], [[0.0] * n for _ in range(n)]
    for i in range(n):
        col = [a[t][i] for t in range(n)]
        w = list(col)
        for j in range(i):
            rji = col[0] * qs[j][0]
            for t in range(1, n):
                rji = rji + col[t] * qs[j][t]
            r[j][i] = rji
            w = [w[t] - rji * qs[j][t] for t in range(n)]
        ss = -0.0
        for x in w:
            ss = ss + x * x
        r[i][i] = math.sqrt(ss)
        qs.append([x / r[i][i] for x in w])
    return [[qs[i][t] for i in range(n)] for t in range(n)], r


@unit_scaled(0.5, lower=True)
def ref_cholesky(a):
    l00 = math.sqrt(a[0][0])
    l10 = a[1][0] / l00
    l11 = math.sqrt(a[1][1] - l10 * l10)
    if len(a) == 2:
        return [[l00, 0.0], [l10, l11]]
    l20 = a[2][0] / l00
    l21 = (a[2][1] - l10 * l20) / l11
    l22 = math.sqrt((a[2][2] - l20 * l20) - l21 * l21)
    return [[l00, 0.0, 0.0], [l10, l11, 0.0], [l20, l21, l22]]


# --- matrices ------------------------------------------------------------------------

RNG = np.random.default_rng(17)


def symmetric(n, count):
    out = []
    for _ in range(count):
        m = RNG.standard_normal((n, n))
        out.append((m + m.T) / 2)
    return out


def spd(n, count):
    return [m @ m.T + n * np.eye(n) for m in RNG.standard_normal((count, n, n))]


SYM = symmetric(2, 6) + symmetric(3, 6)
GENERAL = list(RNG.standard_normal((6, 2, 2))) + list(RNG.standard_normal((6, 3, 3)))
# Real eigenvalues, not symmetric: similar to a diagonal matrix.
NONSYM = [np.array([[4.0, 1.0], [2.0, 3.0]]), np.array([[2.0, 1.0, 0.5], [0.0, 3.0, 1.0],
                                                          [0.0, 0.0, -1.0]])]
SPD = spd(2, 4) + spd(3, 4)


def layouts(m):
    """The matrix stored row-major, and column-major (a transposed view)."""
    return [("C", ours(m)), ("F", column_major(m))]


# --- argument checks ----------------------------------------------------------------

ALL = [L.eig, L.eigh, L.eigvals, L.svd, L.svdvals, L.qr, L.cholesky]


@pytest.mark.parametrize("fn", ALL, ids=lambda f: f.__name__)
def test_signature_docstring_and_argument_errors(fn, under_exclusive_borrow):
    assert str(inspect.signature(fn)) == "(a)" and fn.__doc__ in (None, "")
    assert fn.__name__ in L.__all__ and not hasattr(tv, fn.__name__)
    check_error(lambda: fn([[1.0, 0.0], [0.0, 1.0]]), TypeError,
                "'list' object is not an instance of 'ndarray'", "a")
    check_error(lambda: fn(None), TypeError, "'None' is not an instance of 'ndarray'", "a")
    check_error(lambda: fn(tv.eye(2), tv.eye(2)), TypeError)
    fn(a=tv.eye(2))
    check_borrow_refused(under_exclusive_borrow(fn, tv.eye(2)), "a")


@pytest.mark.parametrize("fn, shape, text", [
    (L.eig, (3,), "eig requires a square matrix"),
    (L.eig, (2, 3), "eig requires a square matrix"),
    (L.eig, (), "eig requires a square matrix"),
    (L.eig, (1, 1), "eig only supports 2x2 and 3x3 matrices"),
    (L.eig, (4, 4), "eig only supports 2x2 and 3x3 matrices"),
    (L.eigh, (3,), "eigh requires a square matrix"),
    (L.eigh, (3, 2), "eigh requires a square matrix"),
    (L.eigh, (1, 1), "eigh only supports 2x2 and 3x3 matrices"),
    (L.eigh, (4, 4), "eigh only supports 2x2 and 3x3 matrices"),
    (L.eigvals, (3,), "eigvals requires a square matrix"),
    (L.eigvals, (2, 2, 2), "eigvals requires a square matrix"),
    (L.eigvals, (0, 0), "eigvals only supports 2x2 and 3x3 matrices"),
    (L.eigvals, (4, 4), "eigvals only supports 2x2 and 3x3 matrices"),
    (L.svd, (3, 3), "svd only supports 2x2 matrices"),
    (L.svd, (2,), "svd only supports 2x2 matrices"),
    (L.svd, (2, 3), "svd only supports 2x2 matrices"),
    (L.svdvals, (3,), "svdvals requires a 2D array"),
    (L.svdvals, (2, 3), "svdvals only supports 2x2 and 3x3 matrices"),
    (L.svdvals, (4, 4), "svdvals only supports 2x2 and 3x3 matrices"),
    (L.qr, (2, 2, 2), "qr requires a 2D array"),
    (L.qr, (3, 2), "qr only supports 2x2 and 3x3 matrices"),
    (L.qr, (1, 1), "qr only supports 2x2 and 3x3 matrices"),
    (L.cholesky, (2,), "cholesky requires a square matrix"),
    (L.cholesky, (2, 3), "cholesky requires a square matrix"),
    (L.cholesky, (4, 4), "cholesky only supports 2x2 and 3x3 matrices"),
])
def test_shape_errors(fn, shape, text):
    check_error(lambda: fn(tv.ones(shape) if shape else tv.array(1.0)), ValueError, text)


ROTATION = [[0.0, -1.0], [1.0, 0.0]]
# p**3/27 + q**2/4 well above 1e-10: one real root, two complex.
CYCLIC = [[0.0, 0.0, 1.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]


@pytest.mark.parametrize("fn, m, text", [
    (L.eig, ROTATION, "eig does not support complex eigenvalues"),
    (L.eigh, ROTATION, "eig does not support complex eigenvalues"),
    (L.eigvals, ROTATION, "eigvals does not support complex eigenvalues"),
    (L.eig, CYCLIC, "eig does not support complex eigenvalues"),
    (L.eigh, CYCLIC, "eig does not support complex eigenvalues"),
    (L.eigvals, CYCLIC, "eigvals does not support complex eigenvalues"),
])
def test_complex_roots_are_refused(fn, m, text):
    check_error(lambda: fn(ours(m)), ValueError, text)




# --- the formulas' bits, whatever the layout ------------------------------------------

def ids(ms):
    return [f"{len(m)}x{len(m)}-{i}" for i, m in enumerate(ms)]


@pytest.mark.parametrize("m", SYM + NONSYM, ids=ids(SYM + NONSYM))
def test_eigen_bits_follow_the_closed_forms(m):
    lam, vec = ref_eig(m)
    for name, x in layouts(m):
        same_bits(L.eigvals(x).tolist(), lam)
        for fn in (L.eig, L.eigh):
            w, v = fn(x)
            same_bits([w.tolist(), v.tolist()], [lam, vec])


def accurate(got, want, scale, eps=10):
    """got within eps ulps of 1 times scale of want: a closed form that the
    checks leave as it is."""
    return np.abs(np.asarray(got) - np.asarray(want)).max() <= eps * 2.0**-52 * scale


@pytest.mark.parametrize("m", GENERAL, ids=ids(GENERAL))
def test_svd_qr_and_svdvals_bits_follow_the_closed_forms_where_accurate(m):
    a = np.asarray(m).tolist()
    sig = np.linalg.svd(m, compute_uv=False)
    ref_values, ref_q = ref_svdvals(a), ref_qr(a)[0]
    for name, x in layouts(m):
        if len(a) == 2:
            u, s, vt = (np.asarray(r) for r in ref_svd(a))
            if accurate(u.T @ u, np.eye(2), 1) and accurate(u @ s @ vt, m, sig[0]):
                same_bits([r.tolist() for r in L.svd(x)], list(ref_svd(a)))
        if accurate(ref_values, sig, sig[0]):
            same_bits(L.svdvals(x).tolist(), ref_values)
        if accurate(np.asarray(ref_q).T @ ref_q, np.eye(len(a)), 1):
            same_bits([r.tolist() for r in L.qr(x)], list(ref_qr(a)))


@pytest.mark.parametrize("m", SPD, ids=ids(SPD))
def test_cholesky_bits_follow_the_closed_form(m):
    for name, x in layouts(m):
        same_bits(L.cholesky(x).tolist(), ref_cholesky(np.asarray(m).tolist()))


# --- agreement with NumPy and reconstruction -------------------------------------------

@pytest.mark.parametrize("m", SYM, ids=ids(SYM))
def test_symmetric_eigen_agrees_with_numpy(m):
    w, v = (mat(r) for r in L.eigh(ours(m)))
    np.testing.assert_allclose(w, np.linalg.eigvalsh(m)[::-1], rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(m @ v, v * w, atol=1e-9)
    np.testing.assert_allclose(v.T @ v, np.eye(len(w)), atol=1e-9)


@pytest.mark.parametrize("m", NONSYM, ids=ids(NONSYM))
def test_nonsymmetric_eigen_satisfies_its_equation(m):
    w, v = (mat(r) for r in L.eig(ours(m)))
    np.testing.assert_allclose(w, sorted(np.linalg.eigvals(m).real, reverse=True), atol=1e-9)
    np.testing.assert_allclose(m @ v, v * w, atol=1e-9)
    np.testing.assert_allclose(np.linalg.norm(v, axis=0), 1.0)


@pytest.mark.parametrize("m", GENERAL, ids=ids(GENERAL))
def test_decompositions_agree_with_numpy_and_rebuild_the_matrix(m):
    n = len(m)
    np.testing.assert_allclose(mat(L.svdvals(ours(m))), np.linalg.svd(m, compute_uv=False),
                               rtol=1e-7, atol=1e-7)
    q, r = (mat(x) for x in L.qr(ours(m)))
    nq, nr = np.linalg.qr(m)
    sign = np.sign(np.diag(nr))
    np.testing.assert_allclose(q, nq * sign, atol=1e-9)
    np.testing.assert_allclose(r, nr * sign[:, None], atol=1e-9)
    np.testing.assert_allclose(q @ r, m, atol=1e-12)
    assert np.all(np.diag(r) > 0) and np.all(np.tril(r, -1) == 0)
    if n == 2:
        u, s, vt = (mat(x) for x in L.svd(ours(m)))
        np.testing.assert_allclose(u @ s @ vt, m, atol=1e-12)
        np.testing.assert_allclose(u.T @ u, np.eye(2), atol=1e-12)
        np.testing.assert_allclose(vt @ vt.T, np.eye(2), atol=1e-12)


@pytest.mark.parametrize("m", SPD, ids=ids(SPD))
def test_cholesky_agrees_with_numpy(m):
    low = mat(L.cholesky(ours(m)))
    np.testing.assert_allclose(low, np.linalg.cholesky(m), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(low @ low.T, m, rtol=1e-12)


# --- cases of note ---------------------------------------------------------------------

def test_two_by_two_eigen_cases():
    assert mat(L.eigvals(ours([[2, 1], [1, 2]]))).tolist() == [3.0, 1.0]
    w, v = L.eig(ours([[2, 1], [1, 2]]))
    r = 1 / math.sqrt(2)
    assert mat(v) == pytest.approx(np.array([[r, r], [r, -r]]))
    for m, w_want, v_want in [([[2, 0], [0, 1]], [2.0, 1.0], [[1.0, 0.0], [0.0, -1.0]]),
                              ([[1, 0], [0, 2]], [2.0, 1.0], [[0.0, -1.0], [1.0, 0.0]])]:
        w, v = L.eig(ours(m))
        same_bits([w.tolist(), v.tolist()], [w_want, v_want])


def test_eigen_of_a_diagonal_three_by_three_keeps_the_cubic_rounding():
    same_bits(L.eigvals(ours(np.diag([1.0, 2.0, 3.0]))).tolist(), [3.0, 2.0, 0.9999999999999998])


@pytest.mark.parametrize("fn", [L.eigvals, L.svdvals], ids=["eigvals", "svdvals"])
@pytest.mark.parametrize("k", [1.0, 2.0, -3.0, 0.0])
def test_triple_root_is_the_common_value(fn, k):
    got = fn(ours(k * np.eye(3))).tolist()
    want = abs(k) if fn is L.svdvals else k
    assert got == [want] * 3


@pytest.mark.parametrize("k", [0.01, 0.1690590909090909, 7.0, 1e-5])
def test_multiples_of_the_identity_have_no_nan(k):
    # rounding can leave p a little above 0 there; its root must not be NaN
    m = ours(k * np.eye(3))
    for fn in (L.eigvals, L.svdvals):
        np.testing.assert_allclose(fn(m).tolist(), [k] * 3, rtol=1e-7)
    w, v = L.eig(m)
    v = mat(v)
    np.testing.assert_allclose(w.tolist(), [k] * 3, rtol=1e-7)
    np.testing.assert_allclose(v.T @ v, np.eye(3), atol=1e-12)


def test_tiny_positive_discriminant_goes_through_the_clamp():
    # Two equal roots of a matrix that is not symmetric, so the formula's
    # values stand: the discriminant computes to 4.3e-18, above 0.
    m = np.array([[2.0, 2.0, 0.0], [0.5, 2.0, 0.0], [0.0, 0.0, 1.0]]) * 1.1
    got = mat(L.eigvals(ours(m)))
    same_values(got.tolist(), unit_scaled(1)(ref_eigvals)(m))
    np.testing.assert_allclose(got, [3.3, 1.1, 1.1], atol=1e-6)


# Matrices where the closed-form vector degenerates: the identity and its
# multiples, equal diagonal entries, rank one (a double zero eigenvalue).
DEGENERATE = [
    np.eye(2), 5 * np.eye(2), np.zeros((2, 2)), np.array([[3.0, 0.0], [0.0, 3.0]]),
    np.eye(3), -2 * np.eye(3), 0.1 * np.eye(3), np.zeros((3, 3)),
    np.ones((3, 3)), np.outer([1.0, 2.0, 3.0], [1.0, 2.0, 3.0]),
    np.diag([2.0, 2.0, 1.0]), np.diag([1e-7, 2e-7, 3e-7]),
    # Small entries: the cubic leaves the double root split by a few 1e-8 of
    # the scale, yet the vectors must stay an orthonormal pair.
    1e-6 * np.diag([1.0, 1.0, 2.0]), 3e-6 * np.diag([1.0, 2.0, 1.0]),
    1e-5 * np.diag([-3.0, -2.0, -3.0]), 1e-8 * np.diag([-3.0, -2.0, -3.0]),
]


@pytest.mark.parametrize("m", DEGENERATE, ids=ids(DEGENERATE))
def test_degenerate_eigenvectors_are_an_orthonormal_eigenbasis(m):
    w, v = (mat(r) for r in L.eig(ours(m)))
    assert np.all(np.isfinite(v))
    scale = max(1.0, np.abs(m).max())
    np.testing.assert_allclose(m @ v, v * w, atol=1e-8 * scale)
    np.testing.assert_allclose(v.T @ v, np.eye(len(w)), atol=1e-12)
    same_bits(L.eigh(ours(m))[1].tolist(), v.tolist())


@pytest.mark.parametrize("n", [2, 3])
@pytest.mark.parametrize("k", [1.0, 4.0, -1.5, 0.0])
def test_multiple_of_the_identity_gets_the_standard_basis(n, k):
    w, v = L.eig(ours(k * np.eye(n)))
    same_bits([w.tolist(), v.tolist()], [[k] * n, np.eye(n).tolist()])


@pytest.mark.parametrize("k", [1e-8, 1e-9, 1e-12])
def test_small_multiple_of_the_identity_gets_the_standard_basis(k):
    # The three roots come out slightly apart; every vector is still one.
    same_bits(L.eig(ours(k * np.eye(3)))[1].tolist(), np.eye(3).tolist())


@pytest.mark.parametrize("m, want", [
    # x*x + y*y underflows to 0 with x = 1e-170: (inf, NaN).
    ([[1.0, 1e-170], [0.0, 1.0]], [[1.0, 0.0], [0.0, 1.0]]),
])
def test_two_by_two_vector_whose_length_leaves_the_range_is_replaced(m, want):
    w, v = L.eig(ours(m))
    same_bits(v.tolist(), want)


@pytest.mark.parametrize("m", [[[1.0, 1e200], [0.0, 2.0]], [[2.0, 0.0], [1e200, 1.0]]])
def test_two_by_two_vector_of_a_huge_entry_comes_from_the_scaled_matrix(m):
    # Unscaled, x*x + y*y would overflow and the vector divide down to (0, 0).
    w, v = L.eig(ours(m))
    same_bits([w.tolist(), v.tolist()], list(ref_eig(m)))
    np.testing.assert_allclose(np.linalg.norm(mat(v), axis=0), 1.0)


def test_defective_matrix_gets_its_one_eigenvector_twice():
    w, v = L.eig(ours([[1.0, 1.0], [0.0, 1.0]]))
    assert w.tolist() == [1.0, 1.0] and v.tolist() == [[1.0, 1.0], [0.0, 0.0]]


# --- repeated eigenvalues and singular values ------------------------------------------

def orthogonal(seed, n=3):
    return np.linalg.qr(np.random.default_rng(seed).standard_normal((n, n)))[0]


def similar(d, q):
    """q diag(d) q^T, symmetric to the last bit."""
    m = q @ np.diag(d) @ q.T
    return (m + m.T) / 2


@pytest.mark.parametrize("d", [
    [1.0, 1.0, 2.0], [2.0, 1.0, 1.0], [-1.0, 3.0, 3.0], [1e6, 1e6, 2e6], [3.0, 3.0, -1.0],
    [-2.0, 5.0, -2.0], [0.0, -0.0, 5e-310], [7.0, 7.0], [1e-300, 1e-300],
    # The 2x2 discriminant rounds below zero.
    [1.0, 1.0 + 2.0**-52],
])
def test_diagonal_with_a_repeated_value_gives_its_diagonal_and_the_standard_basis(d):
    order = sorted(range(len(d)), key=lambda i: -d[i])
    want_w, want_v = [d[i] for i in order], np.eye(len(d))[:, order].tolist()
    m = ours(np.diag(d))
    for fn in (L.eig, L.eigh):
        same_bits([r.tolist() for r in fn(m)], [want_w, want_v])
    same_bits(L.eigvals(m).tolist(), want_w)


REPEATED = [
    similar([3.0, 3.0, -1.0], orthogonal(0)), similar([3.0, 3.0, -1.0], orthogonal(1)),
    similar([-1.0, 3.0, 3.0], orthogonal(2)), 1e6 * similar([1.0, 1.0, 2.0], orthogonal(3)),
    1e-5 * similar([-2.0, 5.0, -2.0], orthogonal(4)), similar([0.0, 0.0, 4.0], orthogonal(5)),
    np.array([[2.0, 1.0, 0.0], [1.0, 2.0, 0.0], [0.0, 0.0, 1.0]]) * 1.1, np.ones((3, 3)),
    # A third eigenvalue near the double one splits its roots by more than 1e-7.
    similar([10.0, 10.0, 9.0], orthogonal(10)), similar([100.0, 100.0, 99.0], orthogonal(11)),
    # Not quite repeated: the roots' error is larger than the gap.
    similar([1.0, 1.0 + 1e-9, 2.0], orthogonal(6)), np.array([[1.0, 1e-9], [1e-9, 1.0]]),
    similar([1.0, 1.0 + 1e-5, 2.0], orthogonal(12)),
    # Their 2x2 discriminants round below zero.
    similar([3.0, 3.0], orthogonal(2, 2)), similar([3.0, 3.0], orthogonal(11, 2)),
]


@pytest.mark.parametrize("m", REPEATED, ids=ids(REPEATED))
def test_symmetric_repeated_eigenvalue_gets_an_orthonormal_eigenbasis(m):
    want = np.linalg.eigvalsh(m)[::-1]
    scale = np.abs(want).max()
    for fn in (L.eig, L.eigh):
        w, v = (mat(r) for r in fn(ours(m)))
        np.testing.assert_allclose(w, want, rtol=0, atol=3e-14 * scale)
        np.testing.assert_allclose(v.T @ v, np.eye(len(w)), rtol=0, atol=1e-12)
        np.testing.assert_allclose(m @ v, v * w, rtol=0, atol=1e-12 * scale)
    np.testing.assert_allclose(mat(L.eigvals(ours(m))), want, rtol=0, atol=3e-14 * scale)


def test_repeated_eigenvalue_of_a_matrix_that_is_not_symmetric_gets_its_eigenspace():
    p = np.array([[1.0, 2.0, 0.0], [0.0, 1.0, 1.0], [1.0, 0.0, 1.0]])
    m = p @ np.diag([3.0, 3.0, -1.0]) @ np.linalg.inv(p)
    w, v = (mat(r) for r in L.eig(ours(m)))
    # The formula's eigenvalues, a few 1e-8 off, give way to refined ones;
    # the vectors span the eigenspace, so the vector matrix is invertible.
    np.testing.assert_allclose(w, [3.0, 3.0, -1.0], rtol=0, atol=1e-13)
    np.testing.assert_allclose(np.linalg.norm(v, axis=0), 1.0)
    np.testing.assert_allclose(m @ v, v * w, rtol=0, atol=1e-13)
    assert np.linalg.cond(v) < 1e3


@pytest.mark.parametrize("d", [[3.0, 3.0, -1.0], [3.0, 3.0 + 1e-6, -1.0]])
def test_eigh_of_a_matrix_that_is_not_symmetric_keeps_the_third_eigenvector(d):
    # The third eigenvector is not normal to the double eigenvalue's
    # eigenspace, as it would be for a symmetric matrix.
    p = np.array([[1.0, 2.0, 0.0], [0.0, 1.0, 1.0], [1.0, 0.0, 1.0]])
    m = p @ np.diag(d) @ np.linalg.inv(p)
    w, v = (mat(r) for r in L.eigh(ours(m)))
    np.testing.assert_allclose(w, sorted(d, reverse=True), rtol=0, atol=1e-6)
    np.testing.assert_allclose(m @ v, v * w, rtol=0, atol=1e-6)
    assert np.linalg.cond(v) < 1e3


def test_defective_three_by_three_keeps_the_formula():
    # (a - 2I) has rank 2: one eigenvector for the double root.
    m = [[2.0, 1.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 5.0]]
    same_bits([r.tolist() for r in L.eig(ours(m))], list(ref_eig(m)))


def rotation_3(angle, scale, corner):
    c, s = math.cos(angle), math.sin(angle)
    return np.array([[scale * c, -scale * s, 0.0], [scale * s, scale * c, 0.0], [0.0, 0.0, corner]])


REPEATED_SV = [
    rotation_3(0.3, 300.0, 100.0), rotation_3(1.1, 2.0**-600, 2.0**-600),
    77.7 * np.array([[1.0, 1.0, 0.0], [1.0, -1.0, 0.0], [0.0, 0.0, math.sqrt(2)]]),
    7.0 * orthogonal(7), 1e-3 * orthogonal(8), rotation_3(0.7, 300.0, 1.0)[:2, :2],
    np.array([[1e100, 1.0], [2.0, 1e100]]), 5.0 * orthogonal(9, 2),
    # The discriminant of A^T A rounds below zero.
    5.0 * orthogonal(0, 2), 5.0 * orthogonal(4, 2),
]


@pytest.mark.parametrize("m", REPEATED_SV, ids=ids(REPEATED_SV))
def test_repeated_singular_values_agree_with_numpy(m):
    want = np.linalg.svd(m, compute_uv=False)
    got = mat(L.svdvals(ours(m)))
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=0)
    if len(m) == 2:
        u, s, vt = (mat(r) for r in L.svd(ours(m)))
        same_bits(np.diag(s).tolist(), got.tolist())
        np.testing.assert_allclose(u @ s @ vt, m, rtol=0, atol=1e-12 * want[0])
        np.testing.assert_allclose(u.T @ u, np.eye(2), rtol=0, atol=1e-12)
        np.testing.assert_allclose(vt @ vt.T, np.eye(2), rtol=0, atol=1e-12)


@pytest.mark.parametrize("m", [[[NAN, 0.0], [0.0, 1.0]], [[1.0, 0.0], [0.0, NAN]],
                               [[NAN, 0, 0], [0, 1, 0], [0, 0, 1]]])
def test_nan_input_still_gives_nan(m):
    w, v = L.eig(ours(m))
    assert np.isnan(mat(v)).any()


@pytest.mark.parametrize("m", [[[1.0, 2.0], [2.0, 4.0]], [[1.0, 0.0], [0.0, 0.0]],
                               [[0.0, 0.0], [3.0, 4.0]], [[0.0, 0.0], [0.0, 0.0]],
                               [[0.1, 0.3], [0.2, 0.6]],
                               # D*D underflows: sigma2 stays positive, its left vector is 0/0.
                               [[1.6e-149, 0.0], [1.2e-149, 0.0]], [[0.0, -2e-150], [0.0, 0.0]]])
def test_rank_deficient_svd_completes_u(m):
    u, s, vt = (mat(r) for r in L.svd(ours(m)))
    assert np.all(np.isfinite(u)) and np.all(np.isfinite(vt))
    np.testing.assert_allclose(u.T @ u, np.eye(2), atol=1e-12)
    if np.all(np.isfinite(s)):
        np.testing.assert_allclose(u @ s @ vt, m, atol=1e-12)
    # Where the left vector was well defined, it keeps the formula's bits.
    ref_u, ref_s, ref_vt = ref_svd(m)
    same_values([s.tolist(), vt.tolist()], [ref_s, ref_vt])
    if ref_s[0][0] > 0:
        same_bits(u[:, 0].tolist(), [ref_u[0][0], ref_u[1][0]])


# Singular values more than 1e154 apart: the smaller one's left vector had
# squares summing below the normal range, and U missed being orthonormal by
# up to 0.2. The first is a reported one.
@pytest.mark.parametrize("m", [
    [[-8.332002450926074e+93, 1.6832381087924833e+88],
     [3.738882811544557e-58, -7.593419126778464e-64]],
    [[-4.258472700907622e+295, 9.950493342824987e+295],
     [1.5151061853620512e+134, 1.5363044851426377e+134]],
    [[2.905286136975975e+177, -5.725481632062463e+177],
     [1.0830576127818072e+16, 7474684537467657.0]],
    [[2.6028411827753e-145, -3.43034734823624e-82],
     [-6.242432766979996e+78, -2.1118249787056288e+67]],
])
def test_svd_of_a_graded_matrix_has_orthonormal_vectors(m):
    bound = 200 * 2.0**-52
    u, s, vt = (mat(r) for r in L.svd(ours(m)))
    np.testing.assert_allclose(u.T @ u, np.eye(2), rtol=0, atol=bound)
    np.testing.assert_allclose(vt @ vt.T, np.eye(2), rtol=0, atol=bound)
    # At unit size, where the products stay in range.
    e = unit_exponent(np.ravel(m))
    a, s = np.ldexp(m, -e), np.ldexp(s, -e)
    np.testing.assert_allclose(np.diag(s), np.linalg.svd(a, compute_uv=False), rtol=0,
                               atol=bound * s[0, 0])
    np.testing.assert_allclose(u @ s @ vt, a, rtol=0, atol=bound * s[0, 0])


@pytest.mark.parametrize("m", [[[NAN, 0.0], [0.0, 1.0]], [[math.inf, 0.0], [0.0, 0.0]]])
def test_svd_whose_singular_values_fail_keeps_the_formula(m):
    # Non-finite input: no basis to complete.
    same_values([r.tolist() for r in L.svd(ours(m))], list(ref_svd(m)))


def test_svd_cases():
    u, s, vt = L.svd(ours([[3.0, 0.0], [0.0, 4.0]]))
    assert [u.tolist(), s.tolist(), vt.tolist()] == [[[0, 1], [1, 0]], [[4, 0], [0, 3]],
                                                     [[0, 1], [1, 0]]]
    u, s, vt = L.svd(tv.eye(2))
    assert [u.tolist(), s.tolist(), vt.tolist()] == [np.eye(2).tolist()] * 3
    u, s, vt = L.svd(ours([[1.0, 2.0], [2.0, 4.0]]))
    assert s.tolist() == [[5.0, 0.0], [0.0, 0.0]]
    same_bits(L.svdvals(ours([[3.0, 0.0], [0.0, 4.0]])).tolist(), [4.0, 3.0])


def test_qr_of_dependent_columns_gives_nan_without_error():
    q, r = L.qr(ours([[0.0, 1.0], [0.0, 1.0]]))
    assert np.isnan(mat(q)[:, 0]).all() and r.tolist()[0][0] == 0.0


def test_qr_is_classical_gram_schmidt():
    # Columns far enough from dependent that one pass keeps Q orthonormal;
    # the classical and the modified process differ in the last bits.
    e = 0.25
    a = [[1.0, 1.0, 1.0], [e, 0.0, 0.0], [0.0, e, 0.0]]
    q, r = L.qr(ours(a))
    same_bits([q.tolist(), r.tolist()], list(ref_qr(a)))
    # The modified process, reducing against the partly reduced column. Its
    # sums run left to right, one rounding a term, as ref_qr's do: not with
    # sum(), which adds floats with compensation from Python 3.12 on.
    qs = []
    for i in range(3):
        w = [a[t][i] for t in range(3)]
        for qj in qs:
            d = w[0] * qj[0]
            for t in range(1, 3):
                d = d + w[t] * qj[t]
            w = [w[t] - d * qj[t] for t in range(3)]
        ss = -0.0
        for x in w:
            ss = ss + x * x
        n = math.sqrt(ss)
        qs.append([x / n for x in w])
    assert mat(q)[:, 2].tolist() != qs[2]


@pytest.mark.parametrize("m, want", [
    ([[4.0, 2.0], [2.0, 3.0]], [[2.0, 0.0], [1.0, math.sqrt(2)]]),
    ([[4.0, 99.0], [2.0, 3.0]], [[2.0, 0.0], [1.0, math.sqrt(2)]]),
    ([[4.0, 99.0, -7.0], [2.0, 2.0, 99.0], [-2.0, 1.0, 6.0]], None),
])
def test_cholesky_reads_the_lower_triangle_only(m, want):
    got = L.cholesky(ours(m)).tolist()
    same_bits(got, want if want else ref_cholesky(m))


def test_cholesky_of_a_non_positive_pivot_gives_nan_without_error():
    got = mat(L.cholesky(ours([[-1.0, 0.0], [0.0, 1.0]])))
    assert math.isnan(got[0, 0]) and math.isnan(got[1, 0]) and got[0, 1] == 0.0


@pytest.mark.parametrize("fn", [L.eigvals, L.svdvals, L.cholesky], ids=lambda f: f.__name__)
def test_complex_input_uses_its_real_part(fn):
    m = [[4.0, 1.0], [1.0, 3.0]]
    z = ours(m) + tv.array(1j) * ours([[5.0, 6.0], [7.0, 8.0]])
    assert z.dtype == "complex128"
    got = fn(z)
    assert got.dtype == "float64"
    same_bits(got.tolist(), fn(ours(m)).tolist())
    for tup in (L.eig, L.eigh, L.svd, L.qr):
        same_bits([r.tolist() for r in tup(z)], [r.tolist() for r in tup(ours(m))])


# --- pseudo-inverse ----------------------------------------------------------------------

@unit_scaled(-1)
def ref_inv(g):
    if len(g) == 2:
        r = 1.0 / (g[0][0] * g[1][1] - g[0][1] * g[1][0])
        return [[g[1][1] * r, (-g[0][1]) * r], [(-g[1][0]) * r, g[0][0] * r]]
    r = 1.0 / ref_det3(g)
    m = g
    c = [[m[1][1] * m[2][2] - m[1][2] * m[2][1], m[0][2] * m[2][1] - m[0][1] * m[2][2],
          m[0][1] * m[1][2] - m[0][2] * m[1][1]],
         [m[1][2] * m[2][0] - m[1][0] * m[2][2], m[0][0] * m[2][2] - m[0][2] * m[2][0],
          m[0][2] * m[1][0] - m[0][0] * m[1][2]],
         [m[1][0] * m[2][1] - m[1][1] * m[2][0], m[0][1] * m[2][0] - m[0][0] * m[2][1],
          m[0][0] * m[1][1] - m[0][1] * m[1][0]]]
    return [[x * r for x in row] for row in c]


@unit_scaled(-1)
def ref_pinv(a):
    m, n = len(a), len(a[0])

    def dot(pairs):
        s = 0.0
        for x, y in pairs:
            s = s + x * y
        return s
    g = [[dot((a[r][k], a[r][l]) for r in range(m)) for l in range(n)] for k in range(n)]
    gi = ref_inv(g)
    return [[dot((gi[l][k], a[r][k]) for k in range(n)) for r in range(m)] for l in range(n)]


TALL = [RNG.standard_normal((3, 2)), RNG.standard_normal((5, 3)), RNG.standard_normal((7, 2))]


@pytest.mark.parametrize("m", TALL, ids=["3x2", "5x3", "7x2"])
def test_pinv_of_a_tall_matrix(m):
    a = m.tolist()
    for name, x in layouts(m):
        p = L.pinv(x)
        same_bits(p.tolist(), ref_pinv(a))
    p = mat(p)
    np.testing.assert_allclose(p, np.linalg.pinv(m), atol=1e-12)
    np.testing.assert_allclose(p @ m, np.eye(m.shape[1]), atol=1e-12)


@pytest.mark.parametrize("m", [[[1.0, 2.0], [3.0, 4.0]], [[2.0, 0, 1], [1, 3, 0], [0, 1, 4]]])
def test_pinv_of_a_small_square_matrix_is_its_inverse(m):
    same_bits(L.pinv(ours(m)).tolist(), L.inv(ours(m)).tolist())
    same_bits(L.pinv(ours(m)).tolist(), ref_inv(m))


@pytest.mark.parametrize("shape_or_value, text", [
    ((3,), "pinv requires a 2D array"),
    ((2, 2, 2), "pinv requires a 2D array"),
    (None, "pinv requires a 2D array"),
    ((1, 1), "inv only supports 2x2 and 3x3 matrices"),
    ((0, 0), "inv only supports 2x2 and 3x3 matrices"),
    ((4, 4), "inv only supports 2x2 and 3x3 matrices"),
    ((5, 4), "inv only supports 2x2 and 3x3 matrices"),
    ((6, 1), "inv only supports 2x2 and 3x3 matrices"),
    ([[1.0, 2.0, 3.0], [2.0, 4.0, 6.0]], "Singular matrix"),
    ([[1.0, 2.0], [2.0, 4.0]], "Singular matrix"),
    ([[1.0, 2.0], [2.0, 4.0], [3.0, 6.0]], "Singular matrix"),
    # A wide matrix goes through A A^T, here 0x0 and 1x1.
    ((0, 2), "inv only supports 2x2 and 3x3 matrices"),
    ((1, 3), "inv only supports 2x2 and 3x3 matrices"),
])
def test_pinv_errors(shape_or_value, text):
    if shape_or_value is None:
        x = tv.array(1.0)
    elif isinstance(shape_or_value, tuple):
        x = tv.ones(shape_or_value)
    else:
        x = ours(shape_or_value)
    check_error(lambda: L.pinv(x), ValueError, text)


def test_pinv_argument_checks(under_exclusive_borrow):
    assert str(inspect.signature(L.pinv)) == "(a)"
    check_error(lambda: L.pinv([[1.0]]), TypeError,
                "'list' object is not an instance of 'ndarray'", "a")
    check_borrow_refused(under_exclusive_borrow(L.pinv, tv.eye(2)), "a")
    z = ours(TALL[0]) + tv.array(1j) * ours(np.ones((3, 2)))
    same_bits(L.pinv(z).tolist(), L.pinv(ours(TALL[0])).tolist())


# --- qr and cholesky of columns and rows far apart in size ------------------------------------

EPS = 2.0**-52


def check_qr(m, q, r):
    """The bounds of any input: Q orthonormal to 200 eps, each column of Q R
    that of m to 200 eps of its size, R upper triangular with a diagonal
    that is not negative."""
    n = len(m)
    assert np.abs(q.T @ q - np.eye(n)).max() <= 200 * EPS
    for j in range(n):
        top = np.abs(m[:, j]).max()
        # Rebuilt at the column's size, so that nothing leaves the range.
        col = (q @ (r[:, j] / top)) * top
        assert np.abs(col - m[:, j]).max() <= 200 * EPS * top
    assert np.all(np.tril(r, -1) == 0) and np.all(np.diag(r) >= 0)


# Q of each was NaN or infinite, or 1e-5 from orthonormal, or far from
# orthonormal after two Gram-Schmidt passes: the rows of the middle ones
# differ so widely that the small ones are lost to the large one's
# rounding, and the last two have numerically dependent columns.
@pytest.mark.parametrize("m", [
    [[1.0, 0.0], [0.0, 1e-200]], [[1.0, 0.0], [0.0, 1e-160]], [[-0.35, 1e308], [1.7, -1.88]],
    [[1.0, 1.0], [0.0, 1e-200]],
    [[1e300, 1e-300, 0.0], [1e300, 2e-300, 1.0], [0.0, 3e-300, 1e-300]],
    np.diag([1e300, 1.0, 1e-300]) @ np.arange(1.0, 10.0).reshape(3, 3) + np.diag([0, 0, 1e-300]),
    [[8.945963380240482e-06, -8.536784283736679e-114, 4.164952459637235e-95],
     [-7.067848946542575e+150, 6.539579983588627e+41, -5.919593873363948e+61],
     [-5.8185396770123636e+122, -57955288672272.11, -3.751581877351412e+33]],
    [[-1.0, 2.0], [-1.0, 2.0]], np.outer([1.0, 2.0, 3.0], [1.0, 2.0, 3.0]) + 1e-12,
])
def test_qr_of_far_apart_columns_or_rows_meets_the_bounds(m):
    m = np.asarray(m, dtype=float)
    q, r = (mat(x) for x in L.qr(ours(m)))
    check_qr(m, q, r)


def test_qr_examples_are_exact():
    for m in ([[1.0, 0.0], [0.0, 1e-200]], [[1.0, 0.0], [0.0, 1e-160]]):
        same_bits([x.tolist() for x in L.qr(ours(m))], [np.eye(2).tolist(), m])
    q, r = (mat(x) for x in L.qr(ours([[-0.35, 1e308], [1.7, -1.88]])))
    nq, nr = np.linalg.qr([[-0.35, 1e308], [1.7, -1.88]])
    sign = np.sign(np.diag(nr))
    np.testing.assert_allclose(q, nq * sign, rtol=0, atol=4 * EPS)
    np.testing.assert_allclose(r, nr * sign[:, None], rtol=4 * EPS, atol=0)


# A column whose remainder is exactly zero keeps its NaN column of Q.
@pytest.mark.parametrize("m", [[[1.0, 2.0], [2.0, 4.0]], [[1e-300, 0.0], [0.0, 0.0]],
                               [[1.0, 0.0, 2.0], [1e-200, 1.0, 2e-200], [0.0, 0.0, 0.0]]])
def test_qr_of_exactly_dependent_columns_keeps_its_nan_column(m):
    q, r = (mat(x) for x in L.qr(ours(m)))
    k = [j for j in range(len(m)) if np.isnan(q[:, j]).all()]
    assert len(k) == 1 and r[k[0], k[0]] == 0.0


def powers(m, rows, cols):
    return np.ldexp(np.ldexp(m, np.array(rows)[:, None]), np.array(cols)[None, :])


GRADED_CORE = np.random.default_rng(41).standard_normal((3, 3))


@pytest.mark.parametrize("cols", [(0, -700, 700), (1000, 0, -1000), (-1000, -600, -900)])
def test_qr_of_columns_graded_by_powers_of_two_is_the_cores_scaled(cols):
    # Q of the core exactly, its R with each column scaled.
    a = powers(GRADED_CORE, (0, 0, 0), cols)
    q, r = L.qr(ours(a))
    q0, r0 = L.qr(ours(GRADED_CORE))
    same_bits([q.tolist(), r.tolist()], [q0.tolist(), np.ldexp(mat(r0), np.array(cols)).tolist()])


@pytest.mark.parametrize("rows", [(0, -700, 700), (1000, 0, -1000), (-300, 0, -600), (500, -500)])
def test_qr_of_rows_graded_by_powers_of_two_meets_the_bounds(rows):
    m = GRADED_CORE[:len(rows), :len(rows)]
    a = powers(m, rows, (0,) * len(rows))
    check_qr(a, *(mat(x) for x in L.qr(ours(a))))


def spread(d, s=((2.0, 1.0, 0.5), (1.0, 2.0, 1.0), (0.5, 1.0, 2.0))):
    """D S D for the positive definite S, rounded."""
    n = len(d)
    return [[d[i] * s[i][j] * d[j] for j in range(n)] for i in range(n)]


# Each gave a zero, infinite or NaN entry.
@pytest.mark.parametrize("m", [
    [[1e200, 0.0], [0.0, 1e-200]], spread([1e150, 1e-150, 1e75]), spread([1e-140, 1e-10, 1e150]),
    spread([1e-155, 1e153]),
])
def test_cholesky_of_a_widely_graded_matrix(m):
    mp.mp.prec = 200
    a = mp.matrix(m)
    n = len(m)
    want = mp.matrix(n, n)
    for i in range(n):
        for j in range(i + 1):
            s = a[i, j] - mp.fsum(want[i, k] * want[j, k] for k in range(j))
            want[i, j] = mp.sqrt(s) if i == j else s / want[j, j]
    got = mat(L.cholesky(ours(m)))
    for i in range(n):
        # Row i of L is at the size of sqrt(a[i][i]).
        size = mp.sqrt(a[i, i])
        for j in range(n):
            assert abs(got[i, j] - want[i, j]) <= 8 * EPS * size


@pytest.mark.parametrize("d", [(0, -400, 400), (-500, 500, 0), (500, -500)])
def test_cholesky_of_a_graded_positive_definite_matrix_is_the_cores_scaled(d):
    # L of 2^d S 2^d is 2^d times that of S, bit for bit.
    s = GRADED_CORE @ GRADED_CORE.T + np.eye(3)
    s = s[:len(d), :len(d)]
    got = L.cholesky(ours(powers(s, d, d)))
    same_bits(got.tolist(), np.ldexp(mat(L.cholesky(ours(s))), np.array(d)[:, None]).tolist())
    np.testing.assert_allclose(np.ldexp(mat(got), -np.array(d)[:, None]), np.linalg.cholesky(s),
                               rtol=0, atol=8 * EPS * np.abs(s).max())
