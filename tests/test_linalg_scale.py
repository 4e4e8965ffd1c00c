"""The closed-form small-matrix functions at any scale: c times a matrix, c a
power of two, gives bit for bit the answer for the matrix scaled as the
answer scales; matrices far from 1 in size agree with NumPy."""

import math
from fractions import Fraction

import mpmath as mp
import numpy as np
import pytest

import trelvan as tv
from bitutil import check_error, ours, same_bits
from scaling import times_pow2

L = tv.linalg
RNG = np.random.default_rng(28)


def mat(a):
    return np.asarray(a.tolist(), dtype=float)


def symmetric(n, count):
    return [(m + m.T) / 2 for m in RNG.standard_normal((count, n, n))]


def similar(d, p):
    """p diag(d) p^-1: real eigenvalues d, symmetric to the last bit for an
    orthogonal p."""
    m = p @ np.diag(d) @ np.linalg.inv(p)
    return (m + m.T) / 2 if np.allclose(p @ p.T, np.eye(len(d))) else m


def orthogonal(n):
    return np.linalg.qr(RNG.standard_normal((n, n)))[0]


SYM = symmetric(2, 3) + symmetric(3, 3)
GENERAL = list(RNG.standard_normal((3, 2, 2))) + list(RNG.standard_normal((3, 3, 3)))
TALL = [RNG.standard_normal((3, 2)), RNG.standard_normal((4, 3))]
SPD = [m @ m.T + len(m) * np.eye(len(m)) for m in RNG.standard_normal((2, 3, 3))]
STACK = [RNG.standard_normal((5, 2, 2))]
RHS = RNG.standard_normal(3)
# Repeated or close eigenvalues, which take the eigenspace paths.
REPEATED = [similar([3.0, 3.0, -1.0], orthogonal(3)), similar([10.0, 10.0, 9.0], orthogonal(3)),
            similar([1.0, 1.0 + 1e-6, 2.0], orthogonal(3)), similar([3.0, 3.0], orthogonal(2)),
            np.diag([1.0, 2.0, 1.0])]
# Not symmetric, with real eigenvalues; the last two repeated.
UNSYMMETRIC = [similar(d, RNG.standard_normal((len(d), len(d))))
               for d in ([2.0, -0.5], [1.0, 3.0, -2.0], [3.0, 3.0, -1.0])]
UNSYMMETRIC.append(np.array([[2.0, 1.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 5.0]]))
COMPLEX = [m + 1j * RNG.standard_normal(m.shape) for m in GENERAL[:3] + GENERAL[-1:] + STACK]


def ours_any(x):
    """ours(x), complex values included."""
    return tv.array(x.tolist()) if np.iscomplexobj(x) else ours(x)


def floats(x):
    """Nested lists with each complex number as [real, imaginary]."""
    if isinstance(x, list):
        return [floats(v) for v in x]
    return [x.real, x.imag] if isinstance(x, complex) else x


def results(r):
    """Every result of a call as nested lists of floats."""
    return [floats(x.tolist()) for x in (r if isinstance(r, tuple) else (r,))]


# (name, function, matrices, the power of c by which each result scales)
SCALED = [
    ("eigvals", L.eigvals, SYM + REPEATED + UNSYMMETRIC, (1,)),
    ("eigh", L.eigh, SYM + REPEATED + UNSYMMETRIC, (1, 0)),
    ("eig", L.eig, SYM + REPEATED + UNSYMMETRIC, (1, 0)),
    ("svdvals", L.svdvals, GENERAL + REPEATED, (1,)),
    ("svd", L.svd, GENERAL[:3] + REPEATED[3:4], (0, 1, 0)),
    ("qr", L.qr, GENERAL, (0, 1)),
    ("inv", L.inv, GENERAL + STACK, (-1,)),
    ("pinv", L.pinv, GENERAL + TALL, (-1,)),
    ("solve", lambda a: L.solve(a, ours(RHS[:a.shape[0]])), GENERAL, (-1,)),
    ("solve complex", lambda a: L.solve(a, ours_any(RHS[:a.shape[0]] * 1j)), COMPLEX[:-1], (-1,)),
    ("inv complex", L.inv, COMPLEX[-1:], (-1,)),
    ("cholesky", L.cholesky, SPD, (0.5,)),
]


@pytest.mark.parametrize("name, fn, matrices, powers", SCALED, ids=[c[0] for c in SCALED])
@pytest.mark.parametrize("k", [-700, -300, -40, 40, 300, 700])
def test_scaled_matrix_gives_the_scaled_answer_bit_for_bit(name, fn, matrices, powers, k):
    for m in matrices:
        base = results(fn(ours_any(m)))
        got = results(fn(ours_any(m * 2.0**k)))
        same_bits(got, [times_pow2(r, p * k) for r, p in zip(base, powers)])


ROTATION = [[0.0, -1.0], [1.0, 0.0]]
CYCLIC = [[0.0, 0.0, 1.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]


@pytest.mark.parametrize("fn, m, text", [
    (L.eigvals, CYCLIC, "eigvals does not support complex eigenvalues"),
    (L.eig, ROTATION, "eig does not support complex eigenvalues"),
    (L.inv, [[1.0, 2.0], [2.0, 4.0]], "Singular matrix"),
    (L.inv, [[1.0, 2.0, 3.0], [2.0, 4.0, 6.0], [0.0, 1.0, 5.0]], "Singular matrix"),
    (L.pinv, [[1.0, 2.0, 3.0], [2.0, 4.0, 6.0]], "Singular matrix"),
    (lambda a: L.solve(a, ours([1.0, 1.0])), [[1.0, 2.0], [2.0, 4.0]], "Singular matrix"),
])
@pytest.mark.parametrize("k", [-700, -40, 0, 40, 700])
def test_refusals_do_not_depend_on_the_scale(fn, m, text, k):
    check_error(lambda: fn(ours(np.ldexp(m, k))), ValueError, text)


def numpy_eigvals(m):
    return np.sort(np.linalg.eigvals(m).real)[::-1]


def numpy_svdvals(m):
    return np.linalg.svd(m, compute_uv=False)


def rotated(scale, corner):
    c, s = np.cos(0.4), np.sin(0.4)
    return [[scale * c, -scale * s, 0.0], [scale * s, scale * c, 0.0], [0.0, 0.0, corner]]


# Each was refused, lost to overflow or underflow, or wrong, unscaled.
@pytest.mark.parametrize("fn, want, m", [
    (L.eigvals, numpy_eigvals, np.diag([1e4, 1e4, 2e4])),
    (L.eigvals, numpy_eigvals, [[1e155, 1.0], [1.0, 1e155]]),
    (L.eigvals, numpy_eigvals,
     [[1e-200, 3e-201, 0.0], [3e-201, 2e-200, 1e-201], [0.0, 1e-201, 5e-201]]),
    (L.svdvals, numpy_svdvals, rotated(300.0, 100.0)),
    (L.svdvals, numpy_svdvals, [[1e80, 0.0], [0.0, 1.0]]),
    (L.svdvals, numpy_svdvals, [[3e-100, 0.0], [0.0, 1e-100]]),
    (L.svdvals, numpy_svdvals, [[1e200, 2e200, 0.0], [0.0, 1e200, 3e199], [5e199, 0.0, 1e200]]),
    (L.inv, np.linalg.inv, [[1e-160, 0.0], [0.0, 1e-160]]),
    (L.inv, np.linalg.inv, [[1e155, 1.0], [1.0, 1e155]]),
    (L.inv, np.linalg.inv, [[2e-110, 1e-110, 0.0], [0.0, 3e-110, 1e-110], [1e-110, 0.0, 4e-110]]),
    (L.pinv, np.linalg.pinv, [[1e200, 0.0], [2e200, 1e200], [0.0, 3e200]]),
    (L.pinv, np.linalg.pinv, [[1e-170, 2e-170], [3e-170, 4e-170], [5e-170, 7e-170]]),
    (lambda a: L.solve(a, ours([1.0, 2.0])), lambda a: np.linalg.solve(a, [1.0, 2.0]),
     [[1e-170, 2e-170], [3e-170, 5e-170]]),
    (lambda a: L.eigh(a)[0], lambda a: np.linalg.eigvalsh(a)[::-1],
     [[1e160, 2e159], [2e159, 3e160]]),
    (L.cholesky, np.linalg.cholesky, [[4e-300, 2e-300], [2e-300, 3e-300]]),
    (lambda a: L.qr(a)[1], lambda a: np.abs(np.linalg.qr(a)[1]), [[1e-200, 0.0], [1e-200, 2e-200]]),
])
def test_extreme_scales_agree_with_numpy(fn, want, m):
    m = np.asarray(m, dtype=float)
    expected = want(m)
    np.testing.assert_allclose(mat(fn(ours(m))), expected, rtol=0,
                               atol=1e-12 * np.abs(expected).max())


@pytest.mark.parametrize("m", [
    [[1e-7, 2e-7], [3e-7, 4e-7]], [[1e-300, -2e-300], [3e-300, 5e-301]],
    [[1e300, 2e299], [-3e299, 1e300]], [[2e-320, 1e-320], [0.0, 4e-320]],
    [[1e100, 0.0], [0.0, 1e100]], [[1e100, 1.0], [2.0, 1e100]],
    [[1e-200, 2e-200], [2e-200, 4e-200]], [[1.7e308, 0.0], [0.0, 1e308]],
])
def test_svd_rebuilds_a_tiny_or_huge_matrix(m):
    m = np.asarray(m, dtype=float)
    u, s, vt = (mat(r) for r in L.svd(ours(m)))
    np.testing.assert_allclose(u.T @ u, np.eye(2), rtol=0, atol=1e-12)
    np.testing.assert_allclose(vt @ vt.T, np.eye(2), rtol=0, atol=1e-12)
    # Rebuilt through the unit-sized factors, so nothing leaves the range.
    top = np.abs(m).max()
    np.testing.assert_allclose((u @ (s / top) @ vt) * top, m, rtol=0, atol=1e-12 * top)


# --- graded matrices: entries hundreds of binades apart ------------------------------------------

EPS = 2.0**-52
BOUND = 200 * EPS
TINY = 2.0**-1074


def exact(m):
    return [[Fraction(float(x)) for x in row] for row in np.asarray(m, dtype=float)]


def det_exact(f):
    if len(f) == 2:
        return f[0][0] * f[1][1] - f[0][1] * f[1][0]
    return sum((-1)**k * f[0][k] * det_exact([row[:k] + row[k + 1:] for row in f[1:]])
               for k in range(3))


def inv_exact(f):
    n, d = len(f), det_exact(f)
    minor = lambda i, j: [row[:j] + row[j + 1:] for r, row in enumerate(f) if r != i]  # noqa: E731
    cof = (lambda i, j: f[1 - i][1 - j]) if n == 2 else (lambda i, j: det_exact(minor(i, j)))
    return [[(-1)**(i + j) * cof(j, i) / d for j in range(n)] for i in range(n)]


def to_float(f):
    """A Fraction rounded to a double, past the range as well (inf, 0)."""
    try:
        return float(f)
    except OverflowError:
        return math.inf if f > 0 else -math.inf


def check_det(got, want):
    """Within a few ulps where the determinant is normal, +-inf past the range,
    within a unit of the last place of the subnormals below it."""
    w = to_float(want)
    if math.isinf(w):
        assert got == w
    elif abs(w) >= 2.0**-1022:
        assert abs(Fraction(got) - want) <= 8 * EPS * abs(want), (got, w)
    else:
        assert abs(Fraction(got) - want) <= TINY, (got, w)


# The examples of the fault: each was inf, NaN, "Singular matrix" or wrong.
@pytest.mark.parametrize("m", [
    [[1.4e154, 0.7e154], [0.7e154, 1.4e154]],
    [[0.0, -1e300, -1e300], [0.0, 3e300, -3e300], [0.0, 0.0, 1e300]],
    np.diag([1e-300, 1e200, 1e200]),
    [[1e300, 1e-300], [3.0, 1e-300]], np.diag([1e200, 1e200]), np.diag([-1e200, 1e200, 1.0]),
    np.diag([1e-160, 1e-160]), np.diag([1e-200, 1e-200, 1e300]),
    [[1e300, 2e300, 0.0], [1e-300, 3e-300, 1e-300], [0.0, 5.0, 7.0]],
])
def test_det_of_a_widely_spread_matrix_is_its_determinant(m):
    got = L.det(ours(m))
    assert type(got) is float
    check_det(got, det_exact(exact(m)))


def graded(rows, cols, seed):
    """2^rows M 2^cols with a random M of moderate condition: exact, so that
    the results are M's scaled by powers of two."""
    n = len(rows)
    m = np.random.default_rng(seed).uniform(-1.0, 1.0, (n, n)) + 2.0 * np.eye(n)
    return np.ldexp(np.ldexp(m, np.array(rows)[:, None]), np.array(cols)[None, :]), m


# Exponents of the rows and the columns: 2^500 to 2^1000 is 1e150 to 1e300.
GRADINGS = [((0, -600, -1000), (0, 0, 0)), ((0, 0, 0), (1000, 0, -1000)),
            ((-500, 0, 500), (500, 0, -500)), ((900, -100, 0), (0, 50, -850)),
            ((0, -700), (0, 0)), ((0, 0), (-1000, 1000)), ((600, -600), (-400, 400))]


@pytest.mark.parametrize("seed, rows, cols", [(i, *g) for i, g in enumerate(GRADINGS)],
                         ids=[str(g) for g in GRADINGS])
def test_graded_det_inv_and_solve_are_the_core_matrix_scaled(seed, rows, cols):
    a, m = graded(rows, cols, seed)
    rows, cols, n = np.array(rows), np.array(cols), len(rows)
    cond = np.linalg.cond(m)
    check_det(L.det(ours(a)), det_exact(exact(a)))
    # a^-1 = 2^-cols m^-1 2^-rows: compared at m^-1's size.
    want = np.array([[float(x) for x in row] for row in inv_exact(exact(m))])
    stack = [L.inv(ours(a[None]))[0]] if n == 2 else []
    for got in [L.inv(ours(a)), L.matrix_power(ours(a), -1)] + stack:
        got = np.ldexp(mat(got), cols[:, None] + rows[None, :])
        assert np.abs(got - want).max() <= BOUND * cond * np.abs(want).max()
    # b = 2^rows u gives x = 2^-cols m^-1 u.
    u = np.arange(1.0, n + 1)
    x = np.ldexp(mat(L.solve(ours(a), ours(np.ldexp(u, rows)))), cols)
    np.testing.assert_allclose(x, want @ u, rtol=0, atol=BOUND * cond * np.abs(want @ u).max())


def close(got, want):
    """Within a few ulps of the largest entry: the norm-wise bound, for
    matrices whose core is well-conditioned."""
    want = np.asarray(want)
    np.testing.assert_allclose(got, want, rtol=0, atol=8 * EPS * np.abs(want).max())


def exactly(m, fn):
    """fn of the Fraction matrix m as doubles."""
    return [[to_float(x) for x in row] for row in fn(exact(m))]


# Each was inf and NaN, NaN or "Singular matrix", though the inverse fits.
@pytest.mark.parametrize("m", [
    np.diag([1.0, 1e-155, 1e-155]), np.diag([1.0, 1e-170, 1e-170]), np.diag([1e-300, 1e200, 1e200]),
    [[1e300, 1e-300], [3.0, 1e-300]], [[2.5920141434393516e+213, 1.0424521193437817e+213],
                                       [-9.111874832747812e-275, 6.330386799191637e-275]],
    [[1.0, 1e-160, 0.0], [1e-160, 1e-300, 1e-170], [0.0, 1e-170, 1e-250]],
])
def test_inverse_of_a_widely_graded_matrix_fits(m):
    want = exactly(m, inv_exact)
    a = ours(m)
    results = [L.inv(a), L.matrix_power(a, -1), L.pinv(a)]
    if len(want) == 2:
        results.append(L.inv(ours([m, np.eye(2), m]))[2])
    for got in results:
        close(mat(got), want)
    b = np.ones(len(want))
    close(mat(L.solve(a, ours(b))), np.array(want) @ b)


@pytest.mark.parametrize("z", [
    [[1.0, 0.0], [0.0, 1e-170]], [[1.0 + 1.0j, 0.0], [0.0, 1e-155j]],
    [[1e300j, 1e-300], [3.0, 1e-300]], [[1e-200 + 1e-200j, 1.0], [1e-160j, 1e-150]],
])
def test_complex_stack_inverts_a_widely_graded_block(z):
    mp.mp.prec = 200
    (p, q), (s, t) = ([mp.mpc(x) for x in row] for row in z)
    d = p * t - q * s
    want = [[complex(t / d), complex(-q / d)], [complex(-s / d), complex(p / d)]]
    got = np.array(L.inv(tv.array([z, [[2.0, 0.0], [0.0, 1j]]])).tolist())
    close(got[0], want)


# x fits, but the products of the right-hand side with the inverse of the
# matrix at unit size did not.
@pytest.mark.parametrize("m, b", [
    (np.diag([1e30, 1e300]), [1e100, 1.0]),
    ([[-860.0322209744033, 9.849040024937719e+106],
      [-1.8564217599598557e-173, 7.333885139433134e-71]],
     [7.505754209055906e+68, -1.6155395490411002e+69]),
    (np.diag([1e30, 1e300, 1.0]), [1e100, 1.0, 1e-300]),
])
def test_solve_with_a_right_hand_side_far_from_unit_size(m, b):
    inv = inv_exact(exact(m))
    want = [to_float(sum(r * Fraction(v) for r, v in zip(row, b))) for row in inv]
    close(mat(L.solve(ours(m), ours(b))), want)


@pytest.mark.parametrize("m", [
    np.diag([1.0, 1e-170, 0.0]), [[1.0, 2.0**-600], [2.0, 2.0**-599]],
    [[1.0, 2.0**-600, 3 * 2.0**-900], [2.0, 2.0**-599, 3 * 2.0**-899], [5.0, 1e-300, 0.0]],
])
def test_graded_singular_matrix_is_refused(m):
    a, n = ours(m), len(m)
    for fn in (L.inv, lambda a: L.matrix_power(a, -1), lambda a: L.solve(a, ours(np.ones(n)))):
        check_error(lambda: fn(a), ValueError, "Singular matrix")
    assert L.det(a) == 0.0


# Results scale with a power of two on the paths of graded matrices too.
GRADED_SCALED = [graded(r, c, seed)[0] for seed, (r, c) in enumerate(
    [((0, -600, -800), (0, 0, 0)), ((0, 0, 0), (800, 0, -800)), ((0, -700), (0, 0)),
     ((-400, 400), (400, -400)), ((0, -300, -300), (0, 0, 0))])]


@pytest.mark.parametrize("fn, power, matrices", [
    (lambda a: tv.array(L.det(a)), None, GRADED_SCALED[1:]),
    (L.inv, -1, GRADED_SCALED + [np.diag([1.0, 1e-170, 1e-170])]),
    (lambda a: L.solve(a, ours(np.ones(a.shape[0]))), -1, GRADED_SCALED),
], ids=["det", "inv", "solve"])
@pytest.mark.parametrize("k", [-100, 90])
def test_graded_results_scale_bit_for_bit(fn, power, matrices, k):
    for m in matrices:
        base, got = fn(ours(m)).tolist(), fn(ours(np.ldexp(m, k))).tolist()
        same_bits(got, times_pow2(base, (power or len(m)) * k))
