"""Polynomial functions: evaluation, arithmetic, derivative and integral,
construction from roots, least-squares fitting and roots.

The references below perform the same IEEE operations in the same order as
the functions, so results are compared bit for bit."""

import math

import numpy as np
import pytest

import trelvan as t
from bitutil import (check_borrow_refused, check_error, from_bits, ours, same_bits,
                     same_values)

A = t.array
INF, NAN = math.inf, math.nan


# --- references -----------------------------------------------------------------------------

def int_power(x, e):
    r = x if e & 1 else 1.0
    e >>= 1
    while e:
        x = x * x
        if e & 1:
            r = r * x
        e >>= 1
    return r


def polyval_ref(c, xs):
    out = []
    for x in xs:
        s = 0.0
        for k, ck in enumerate(c):
            s = s + ck * int_power(x, len(c) - 1 - k)
        out.append(s)
    return out


def align_ref(a, b, sub):
    n = max(len(a), len(b))
    r = [0.0] * n
    for i, v in enumerate(a):
        r[n - len(a) + i] = r[n - len(a) + i] + v
    for j, v in enumerate(b):
        p = n - len(b) + j
        r[p] = r[p] - v if sub else r[p] + v
    return r


def polymul_ref(a, b):
    r = [0.0] * (len(a) + len(b) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            r[i + j] = r[i + j] + x * y
    return r


def polydiv_ref(u, v):
    u = list(u)
    if len(u) < len(v):
        q, rem = [0.0], u
    else:
        lq = len(u) - len(v) + 1
        r = 1.0 / v[0]
        q = []
        for i in range(lq):
            q.append(r * u[i])
            for j, vj in enumerate(v):
                u[i + j] = u[i + j] - q[i] * vj
        rem = u[lq:]
    while len(rem) > 1 and abs(rem[0]) < 1e-14:
        rem = rem[1:]
    return q, rem


def polyder_ref(c, m):
    for _ in range(m):
        if len(c) == 1:
            c = [0.0]
        else:
            c = [v * float(len(c) - 1 - i) for i, v in enumerate(c[:-1])]
    return c


def polyint_ref(c, m, k):
    for _ in range(m):
        c = [v / float(len(c) - i) for i, v in enumerate(c)] + [k]
    return c


def from_roots_ref(roots):
    c = [1.0]
    for rho in roots:
        c = [c[0]] + [(0.0 - rho * c[j - 1]) + (c[j] if j < len(c) else 0.0)
                      for j in range(1, len(c) + 1)]
    return c


def polyfit_ref(x, y, deg):
    o = deg + 1
    v = [[int_power(xi, deg - j) for j in range(o)] for xi in x]
    m = []
    for p in range(o):
        row = []
        for q in range(o):
            s = 0.0
            for vi in v:
                s = s + vi[p] * vi[q]
            row.append(s)
        s = 0.0
        for vi, yi in zip(v, y):
            s = s + vi[p] * yi
        m.append(row + [s])
    for k in range(o):
        if k + 1 < o:
            p = k
            for r in range(k + 1, o):
                if abs(m[r][k]) > abs(m[p][k]):
                    p = r
            m[k], m[p] = m[p], m[k]
        if abs(m[k][k]) < 1e-15:
            continue
        for l in range(o):
            if l != k and m[l][k] != 0:
                g = m[l][k] / m[k][k]
                for c in range(k, o + 1):
                    m[l][c] = m[l][c] - g * m[k][c]
    coef = [0.0] * o
    for k in reversed(range(o)):
        s = m[k][o]
        for j in range(k + 1, o):
            s = s - m[k][j] * coef[j]
        coef[k] = s / m[k][k] if abs(m[k][k]) > 1e-15 else 0.0
    return coef


def companion_roots_ref(c):
    n = len(c) - 1
    h = [[0.0] * n for _ in range(n)]
    for j in range(n - 1):
        h[j + 1][j] = 1.0
    for r in range(n):
        with np.errstate(all="ignore"):
            h[r][n - 1] = float(np.float64(-c[n - r]) / np.float64(c[0]))
    for _ in range(200):
        q = [[0.0] * n for _ in range(n)]
        rr = [[0.0] * n for _ in range(n)]
        for l in range(n):
            v = [h[i][l] for i in range(n)]
            for p in range(l):
                s = 0.0
                for i in range(n):
                    s = s + q[i][p] * v[i]
                rr[p][l] = s
                v = [v[i] - s * q[i][p] for i in range(n)]
            ss = 0.0
            for i in range(n):
                ss = ss + v[i] * v[i]
            norm = math.sqrt(ss)
            rr[l][l] = norm
            if norm > 1e-15:
                for i in range(n):
                    q[i][l] = v[i] / norm
        h = [[0.0] * n for _ in range(n)]
        for l in range(n):
            for m in range(n):
                s = 0.0
                for p in range(n):
                    s = s + rr[l][p] * q[p][m]
                h[l][m] = s
    return [h[i][i] for i in range(n)]


def awkward(rng, n, scale=8):
    """Random values over many magnitudes with a -0.0 and, when asked, more."""
    v = (rng.normal(size=n) * 10.0 ** rng.integers(-scale, scale, n)).tolist()
    if n > 2:
        v[n // 2] = -0.0
    return v


# --- the group's own examples --------------------------------------------------------------

@pytest.mark.parametrize(
    "call,want",
    [
        (lambda: t.polyval_rs(A([1.0, 2.0, 3.0]), A([0.0, 1.0, 2.0])), [3.0, 6.0, 11.0]),
        (lambda: t.polyval_rs(A([2.0]), A([NAN])), [2.0]),
        (lambda: t.polyadd(A([1.0, 2.0]), A([1.0, 1.0, 1.0])), [1.0, 2.0, 3.0]),
        (lambda: t.polysub(A([1.0, 2.0]), A([1.0, 1.0, 1.0])), [-1.0, 0.0, 1.0]),
        (lambda: t.polyadd(A([]), A([])), []),
        (lambda: t.polysub(A([]), A([])), []),
        (lambda: t.polymul(A([1.0, 1.0]), A([1.0, -1.0])), [1.0, 0.0, -1.0]),
        (lambda: t.polymul(A([]), A([1.0, 2.0, 3.0])), [0.0, 0.0]),
        (lambda: t.polymul(A([1.0, 2.0, 3.0]), A([])), [0.0, 0.0]),
        (lambda: t.polymul(A([]), A([])), []),
        (lambda: t.polyder_rs(A([1.0, 2.0, 3.0])), [2.0, 2.0]),
        (lambda: t.polyder_rs(A([1.0, 2.0, 3.0]), 2), [2.0]),
        (lambda: t.polyder_rs(A([1.0, 2.0, 3.0]), 3), [0.0]),
        (lambda: t.polyder_rs(A([1.0, 2.0, 3.0]), m=2**64 - 1), [0.0]),
        (lambda: t.polyder_rs(A([1.0, 2.0, 3.0]), 0), [1.0, 2.0, 3.0]),
        (lambda: t.polyder_rs(A([5.0])), [0.0]),
        (lambda: t.polyder_rs(A([])), []),
        (lambda: t.polyder_rs(A([]), 7), []),
        (lambda: t.polyint_rs(A([3.0, 2.0, 1.0])), [1.0, 1.0, 1.0, 0.0]),
        (lambda: t.polyint_rs(A([3.0, 2.0, 1.0]), k=5), [1.0, 1.0, 1.0, 5.0]),
        (lambda: t.polyint_rs(A([3.0, 2.0, 1.0]), 2, 1.0), [0.25, 1 / 3, 0.5, 1.0, 1.0]),
        (lambda: t.polyint_rs(A([]), 1, 2.5), [2.5]),
        (lambda: t.polyint_rs(A([3.0]), 0, 2.5), [3.0]),
        (lambda: t.poly_from_roots(A([1.0, 2.0])), [1.0, -3.0, 2.0]),
        (lambda: t.poly_from_roots(A([])), [1.0]),
        (lambda: t.poly_from_roots(A([1 + 5j, 2 - 1j])), [1.0, -3.0, 2.0]),
        (lambda: t.poly_from_roots(A([[1.0], [2.0]])), [1.0, -3.0, 2.0]),
        (lambda: t.polyroots_rs(A([1.0, -3.0, 2.0])), [2.0, 1.0]),
        (lambda: t.polyroots_rs(A([2.0, -4.0])), [2.0]),
        (lambda: t.polyroots_rs(A([5.0])), []),
        (lambda: t.polyroots_rs(A([])), []),
        (lambda: t.polyroots_rs(A([1.0, 0.0, 0.0, -1.0])), [0.0, 0.0, 0.0]),
        (lambda: t.polyfit_rs(A([0.0, 1.0, 2.0]), A([1.0, 3.0, 5.0]), 1), [2.0, 1.0]),
        (lambda: t.polyfit_rs(A([0.0, 1.0, 2.0]), A([1.0, 3.0, 5.0]), 0), [3.0]),
        (lambda: t.polyfit_rs(A([1.0]), A([2.0]), 1), [2.0, 0.0]),
        (lambda: t.polyfit_rs(A([]), A([]), 3), [0.0, 0.0, 0.0, 0.0]),
    ],
)
def test_examples(call, want):
    r = call()
    assert not r.is_complex and r.shape == (len(want),)
    assert r.tolist() == pytest.approx(want, rel=1e-15, abs=0)


@pytest.mark.parametrize(
    "u,v,q,r",
    [
        ([1.0, -3.0, 2.0], [1.0, -1.0], [1.0, -2.0], [0.0]),
        ([1.0, 2.0, 3.0, 4.0], [1.0, 0.0, 0.0], [1.0, 2.0], [3.0, 4.0]),
        ([1.0, 1.0, 1.0], [1.0, 1.0, 1.0], [1.0], [0.0]),
        ([0.0, 5.0], [1.0, 2.0, 3.0], [0.0], [5.0]),
        ([1.0, 2.0], [1.0, 2.0, 3.0], [0.0], [1.0, 2.0]),
        ([], [1.0], [0.0], []),
        ([1.0, 2.0], [4.0], [0.25, 0.5], []),
        # a NaN leading coefficient passes the check
        ([1.0, 2.0], [NAN, 1.0], [NAN], [NAN]),
    ],
)
def test_polydiv_examples(u, v, q, r):
    got = t.polydiv(A(u), A(v))
    assert type(got) is tuple and len(got) == 2
    assert [x.shape for x in got] == [(len(q),), (len(r),)]
    same_values([x.tolist() for x in got], [q, r])


@pytest.mark.parametrize("v", [[], [0.0, 1.0], [1e-301, 1.0], [-0.0]])
def test_polydiv_refuses_a_vanishing_divisor(v):
    check_error(lambda: t.polydiv(A([1.0, 2.0]), A(v)), ValueError,
                "除数多项式不能为零或首项系数为零")


@pytest.mark.parametrize(
    "a,b,want",
    [
        # every product is formed: nothing skips a zero factor
        ([0.0, 1.0], [INF, 2.0], [NAN, INF, 2.0]),
        ([-0.0, 2.0], [NAN, 1.0], [NAN, NAN, 2.0]),
        ([], [1.0, 2.0], [0.0]),
        ([[1.0], [2.0]], [3.0], [3.0, 6.0]),
    ],
)
def test_polymul_forms_every_product(a, b, want):
    same_values(t.polymul(A(a), A(b)).tolist(), want)


@pytest.mark.parametrize(
    "call,want",
    [
        (lambda: t.polyval_rs(A([1.0, 1.0]), A([1 + 2j, -3j])), [2.0, 1.0]),
        (lambda: t.polyval_rs(A([2j, 1.0]), A([3.0])), [1.0]),
        (lambda: t.polyadd(A([1 + 1j]), A([2.0])), [3.0]),
        (lambda: t.polyfit_rs(A([0j, 1 + 1j]), A([1.0, 3.0 + 9j]), 1), [2.0, 1.0]),
        (lambda: t.polyroots_rs(A([1 + 1j, -2.0])), [2.0]),
    ],
)
def test_imaginary_parts_are_ignored(call, want):
    r = call()
    assert not r.is_complex
    assert r.tolist() == want


def test_polyroots_complex_pair_is_real_and_imaginary_part():
    same_bits(t.polyroots_rs(A([1.0, 0.0, 1.0])).tolist(), [-0.0, 1.0])


@pytest.mark.parametrize("coef,want", [([0.0, 1.0], [-INF]), ([0.0, 0.0], [NAN])])
def test_polyroots_leading_zero_is_not_refused(coef, want):
    same_values(t.polyroots_rs(A(coef)).tolist(), want)


def test_polyval_keeps_the_shape_of_x():
    for x in (A(2.0), A([[1.0, 2.0], [3.0, 4.0]]), t.zeros((2, 0, 3))):
        assert t.polyval_rs(A([1.0, 1.0]), x).shape == x.shape
        assert t.polyval_rs(A([]), x).tolist() == t.zeros(x.shape).tolist()
    assert t.polyval_rs(A([[1.0], [1.0]]), A(2.0)).tolist() == 3.0


# --- bits against the references --------------------------------------------------------

@pytest.mark.parametrize("ncoef", [1, 2, 4, 9, 33, 70])
def test_polyval_bits(ncoef):
    rng = np.random.default_rng(ncoef)
    c = awkward(rng, ncoef, 4)
    xs = rng.uniform(-3.0, 3.0, 700).tolist() + [0.0, -0.0, INF, -INF, NAN, 1e200, -1e-200]
    same_values(t.polyval_rs(A(c), A(xs)).tolist(), polyval_ref(c, xs))


def test_polyval_reads_x_in_logical_order():
    rng = np.random.default_rng(1)
    x = rng.uniform(-2.0, 2.0, (40, 30))
    c = [0.5, -1.0, 2.0, 3.0]
    want = np.array(polyval_ref(c, x.T.ravel().tolist())).reshape(30, 40)
    got = t.polyval_rs(A(c), ours(x).T)
    assert got.shape == (30, 40)
    same_bits(got.tolist(), want.tolist())


@pytest.mark.parametrize("la,lb", [(1, 1), (3, 7), (7, 3), (40, 25), (0, 5), (5, 0)])
def test_add_sub_mul_bits(la, lb):
    rng = np.random.default_rng(la * 100 + lb)
    a, b = awkward(rng, la), awkward(rng, lb)
    if la > 3:
        a[1] = INF
    same_values(t.polyadd(A(a), A(b)).tolist(), align_ref(a, b, False))
    same_values(t.polysub(A(a), A(b)).tolist(), align_ref(a, b, True))
    same_values(t.polymul(A(a), A(b)).tolist(), polymul_ref(a, b) if a or b else [])


@pytest.mark.parametrize("lu,lv", [(10, 3), (25, 1), (8, 8), (30, 12), (3, 5)])
def test_polydiv_bits(lu, lv):
    rng = np.random.default_rng(lu * 50 + lv)
    u, v = awkward(rng, lu, 3), awkward(rng, lv, 3)
    v[0] = 0.75
    q, r = t.polydiv(A(u), A(v))
    wq, wr = polydiv_ref(u, v)
    same_values([q.tolist(), r.tolist()], [wq, wr])


def test_polydiv_trims_the_remainder_only():
    q, r = t.polydiv(A([1e-20, 0.0, 5e-15, 2.0]), A([1.0, 0.0, 0.0]))
    assert q.tolist() == [1e-20, 0.0]
    assert r.tolist() == [2.0]
    q, r = t.polydiv(A([1.0, 1e-15, -1e-15]), A([1.0, 0.0, 0.0]))
    assert r.tolist() == [-1e-15]


@pytest.mark.parametrize("m", [1, 2, 5, 17, 40, 300, 2500])
def test_polyder_bits(m):
    rng = np.random.default_rng(m)
    c = awkward(rng, 45, 300) + [5e-324, -1e308, INF, NAN, -0.0]
    same_values(t.polyder_rs(A(c), m).tolist(), polyder_ref(c, m))


@pytest.mark.parametrize("m,k", [(1, 0.0), (3, -2.5), (30, 7.0), (400, 1e308), (450, -5e-324)])
def test_polyint_bits(m, k):
    rng = np.random.default_rng(m)
    c = awkward(rng, 12, 300) + [1e308, -INF, NAN, -0.0]
    same_values(t.polyint_rs(A(c), m, k).tolist(), polyint_ref(c, m, k))


# quiet NaNs of either sign with payloads, a signalling NaN, zeros of both
# signs, subnormals and values one step from overflow
PAYLOADS = [from_bits(0x7FF8000000000123), from_bits(0xFFF8000000000456),
            from_bits(0x7FF0000000000789)]
EXTREMES = [0.0, -0.0, 5e-324, -5e-324, 2.2e-308, 1e308, -1e308, INF, -INF, 1.0, -3.5] + PAYLOADS


@pytest.mark.parametrize("m", [1, 2, 3, 7, 60, 61, 62, 175, 1100, 2200])
def test_derivative_and_integral_bits_of_extreme_values(m):
    rng = np.random.default_rng(m)
    c = [EXTREMES[i] for i in rng.integers(0, len(EXTREMES), 61)] + EXTREMES
    same_bits(t.polyder_rs(A(c), m).tolist(), polyder_ref(c, m))
    for k in (PAYLOADS[0], -0.0, 5e-324, 1e308):
        same_bits(t.polyint_rs(A(c), m, k).tolist(), polyint_ref(c, m, k))


@pytest.mark.parametrize("n", [1, 2, 5, 30])
def test_from_roots_bits(n):
    rng = np.random.default_rng(n)
    roots = awkward(rng, n, 3)
    if n > 3:
        roots[0] = 0.0
        roots[1] = INF
    same_values(t.poly_from_roots(A(roots)).tolist(), from_roots_ref(roots))


def test_from_roots_signs_of_zero():
    same_bits(t.poly_from_roots(A([0.0, -0.0])).tolist(), [1.0, 0.0, 0.0])


@pytest.mark.parametrize(
    "nx,ny,deg",
    [(30, 30, 1), (30, 30, 3), (50, 50, 5), (40, 25, 2), (25, 40, 2), (3, 3, 5), (1, 1, 1),
     (12, 0, 2)],
)
def test_polyfit_bits(nx, ny, deg):
    rng = np.random.default_rng(nx * 1000 + ny * 10 + deg)
    x = rng.uniform(-2.0, 2.0, nx).tolist()
    y = rng.normal(size=ny).tolist()
    same_bits(t.polyfit_rs(A(x), A(y), deg).tolist(), polyfit_ref(x, y, deg))


def test_polyfit_uses_every_x_and_only_the_first_y_values():
    x, y = [0.0, 1.0, 2.0, 3.0], [1.0, 3.0]
    got = t.polyfit_rs(A(x), A(y), 1).tolist()
    same_bits(got, polyfit_ref(x, y, 1))
    assert got != t.polyfit_rs(A(x[:2]), A(y), 1).tolist()


@pytest.mark.parametrize(
    "coef",
    [[1.0, -6.0, 11.0, -6.0], [1.0, -10.0, 35.0, -50.0, 24.0], [2.0, 0.5, -3.0, 1.0, 0.25, -1.5],
     [1.0, 0.0, 0.0, -1.0], [1.0, 2.0, 3.0, 4.0], [-0.0, 1.0, 2.0, 3.0]],
)
def test_polyroots_companion_bits(coef):
    same_values(t.polyroots_rs(A(coef)).tolist(), companion_roots_ref(coef))


@pytest.mark.parametrize("coef", [[1.0, -3.0, 2.0], [2.0, 1.0, 5.0], [1.0, NAN, 1.0],
                                  [3.0, -7.0, 0.0]])
def test_polyroots_quadratic_bits(coef):
    c0, c1, c2 = coef
    d = c1 * c1 + (c0 * -4.0) * c2
    tt = c0 + c0
    want = ([(math.sqrt(d) - c1) / tt, (-c1 - math.sqrt(d)) / tt] if d >= 0
            else [-c1 / tt, math.sqrt(-d) / tt])
    same_values(t.polyroots_rs(A(coef)).tolist(), want)


# --- NumPy as the oracle --------------------------------------------------------------------

def test_agrees_with_numpy():
    rng = np.random.default_rng(5)
    c = rng.normal(size=6)
    x = rng.uniform(-1.5, 1.5, 200)
    np.testing.assert_allclose(t.polyval_rs(ours(c), ours(x)).tolist(), np.polyval(c, x),
                               rtol=1e-12, atol=1e-12)
    y = np.polyval([0.5, -2.0, 1.0, 3.0], x) + rng.normal(scale=0.01, size=x.size)
    np.testing.assert_allclose(t.polyfit_rs(ours(x), ours(y), 3).tolist(),
                               np.polyfit(x, y, 3), rtol=1e-8, atol=1e-10)
    roots = np.array([4.0, -2.5, 1.5, 0.5])
    got = t.polyroots_rs(ours(np.poly(roots))).tolist()
    np.testing.assert_allclose(sorted(got), sorted(roots), rtol=1e-9)
    b = rng.normal(size=4)
    for mine, theirs in [(t.polyadd, np.polyadd), (t.polysub, np.polysub),
                         (t.polymul, np.polymul)]:
        np.testing.assert_allclose(mine(ours(c), ours(b)).tolist(), theirs(c, b), rtol=1e-13)
    q, r = t.polydiv(ours(c), ours(b))
    wq, wr = np.polydiv(c, b)
    np.testing.assert_allclose(q.tolist(), wq, rtol=1e-12)
    np.testing.assert_allclose(r.tolist(), wr, rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(t.polyder_rs(ours(c), 2).tolist(), np.polyder(c, 2), rtol=1e-14)
    np.testing.assert_allclose(t.polyint_rs(ours(c), 2, 0.5).tolist(),
                               np.polyint(c, 2, [0.5, 0.5]), rtol=1e-14)
    np.testing.assert_allclose(t.poly_from_roots(ours(roots)).tolist(), np.poly(roots),
                               rtol=1e-14)


# --- arguments and sizes -----------------------------------------------------------------

@pytest.mark.parametrize(
    "call,exc,note",
    [
        (lambda: t.polyval_rs([1.0], A([1.0])), TypeError, "coef"),
        (lambda: t.polyval_rs(A([1.0]), 2.0), TypeError, "x"),
        (lambda: t.polyder_rs(A([1.0]), -1), OverflowError, "m"),
        (lambda: t.polyder_rs(A([1.0]), 1.5), TypeError, "m"),
        (lambda: t.polyint_rs(A([1.0]), 1, "k"), TypeError, "k"),
        (lambda: t.polyint_rs(A([1.0]), 2**64), OverflowError, "m"),
        (lambda: t.polyadd(A([1.0]), None), TypeError, "b"),
        (lambda: t.polysub(None, A([1.0])), TypeError, "a"),
        (lambda: t.polymul(A([1.0]), [1.0]), TypeError, "b"),
        (lambda: t.polydiv(A([1.0]), 1), TypeError, "v"),
        (lambda: t.poly_from_roots((1.0,)), TypeError, "roots"),
        (lambda: t.polyroots_rs(1.0), TypeError, "coef"),
        (lambda: t.polyfit_rs(A([1.0]), A([1.0]), -1), OverflowError, "deg"),
        (lambda: t.polyfit_rs(A([1.0]), 0, 1), TypeError, "y"),
    ],
)
def test_argument_errors_carry_the_note(call, exc, note):
    check_error(call, exc, note=note)


@pytest.mark.parametrize(
    "call",
    [
        lambda: t.polyfit_rs(A([1.0]), A([1.0]), 2**64 - 1),
        lambda: t.polyfit_rs(A([1.0]), A([1.0]), 2**63),
        lambda: t.polyfit_rs(A([1.0]), A([1.0]), 2**31),
        lambda: t.polyint_rs(A([1.0]), 2**63),
    ],
)
def test_unrepresentable_sizes_are_too_big(call):
    check_error(call, ValueError, "array is too big")


def test_polyfit_needs_deg():
    with pytest.raises(TypeError):
        t.polyfit_rs(A([1.0]), A([1.0]))


@pytest.mark.parametrize(
    "name,sig,extra",
    [
        ("polyval_rs", "polyval_rs(coef, x)", ""), ("polyder_rs", "polyder_rs(coef, m=1)", ""),
        ("polyint_rs", "polyint_rs(coef, m=1, k=0.0)", ""),
        ("polyroots_rs", "polyroots_rs(coef)", ""), ("polyfit_rs", "polyfit_rs(x, y, deg)", ""),
        ("polyadd", "polyadd(a, b)", ""), ("polysub", "polysub(a, b)", ""),
        ("polymul", "polymul(a, b)", ""), ("polydiv", "polydiv(u, v)", "多项式除法，返回 (商, 余数)"),
        ("poly_from_roots", "poly_from_roots(roots)", "由根序列返回多项式系数"),
    ],
)
def test_docstrings(name, sig, extra):
    f = getattr(t, name)
    assert f.__doc__ == (extra or None)
    assert f.__text_signature__ == sig[sig.index("("):]


def test_keyword_arguments():
    assert t.polyint_rs(coef=A([2.0]), k=1.0, m=1).tolist() == [2.0, 1.0]
    assert t.polyfit_rs(x=A([0.0, 1.0]), y=A([1.0, 2.0]), deg=1).tolist() == [1.0, 1.0]
    assert t.polydiv(u=A([2.0]), v=A([2.0]))[0].tolist() == [1.0]


# every array parameter, in order, with the arguments around it
ARRAY_PARAMS = [
    ("polyval_rs", ["coef", "x"], []), ("polyder_rs", ["coef"], [1]),
    ("polyint_rs", ["coef"], [2, 1.0]), ("polyroots_rs", ["coef"], []),
    ("polyfit_rs", ["x", "y"], [1]), ("polyadd", ["a", "b"], []), ("polysub", ["a", "b"], []),
    ("polymul", ["a", "b"], []), ("polydiv", ["u", "v"], []), ("poly_from_roots", ["roots"], []),
]


@pytest.mark.parametrize("name,params,rest", ARRAY_PARAMS)
def test_held_argument_is_refused_and_borrows_come_back(under_exclusive_borrow, name, params,
                                                        rest):
    other = A([1.0, 2.0])
    for k, param in enumerate(params):
        def call(held, k=k):
            arrays = [other] * len(params)
            arrays[k] = held
            return getattr(t, name)(*arrays, *rest)

        err = under_exclusive_borrow(call, A([1.0, 2.0]))
        check_borrow_refused(err, param)
        other.fill(1.0)  # no borrow of the other array is left behind


@pytest.mark.parametrize("name,params,rest", ARRAY_PARAMS)
def test_one_array_in_every_position_is_fine(name, params, rest):
    a = A([2.0, 1.0, 3.0])
    getattr(t, name)(*[a] * len(params), *rest)
    a.fill(0.0)


# --- threads ------------------------------------------------------------------------------

BIG_CALLS = {
    "polyval_rs": lambda x: t.polyval_rs(A([0.5, -1.0, 2.0, 3.0]), x),
    "polyfit_rs": lambda x: t.polyfit_rs(x, x, 3),
    "polymul": lambda x: t.polymul(x, A([1.0, 2.0, 3.0, 4.0])),
}


@pytest.mark.parametrize("name", sorted(BIG_CALLS))
def test_the_group_keeps_the_interpreter_lock(thresholds, calls_that_let_others_run, name):
    thresholds(1, 1)
    x = ours(np.linspace(-1.0, 1.0, 1_000_000))
    assert calls_that_let_others_run(lambda: BIG_CALLS[name](x), calls=10) == 0


def test_the_group_never_starts_pool_workers(pool_workers_seen):
    counts = pool_workers_seen("""
        t.set_parallel_thresholds(1, 1)
        x = t.array([float(i % 7) for i in range(200000)])
        s = t.array([float(i % 5) for i in range(500)])
        print(workers())
        t.polyval_rs(t.array([1.0, 2.0, 3.0]), x)
        t.polyfit_rs(x, x, 4)
        t.polyroots_rs(t.array([1.0, -6.0, 11.0, -6.0]))
        t.polymul(s, s)
        t.polydiv(s, t.array([1.0, 2.0]))
        t.polyint_rs(s, 3)
        t.polyder_rs(s, 3)
        print(workers())
    """)
    assert counts == [0, 0]
