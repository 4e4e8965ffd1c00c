"""The closed-form small-matrix functions at any scale: c times a matrix, c a
power of two, gives bit for bit the answer for the matrix scaled as the
answer scales; matrices far from 1 in size agree with NumPy."""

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
