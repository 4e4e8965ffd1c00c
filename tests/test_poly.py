"""Polynomial functions: evaluation, arithmetic, derivative and integral,
construction from roots, least-squares fitting and roots.

The references below perform the same IEEE operations in the same order as
the functions, so those results are compared bit for bit; fits and roots are
compared with NumPy and with exact values."""

import math
import os
import warnings
from fractions import Fraction

import mpmath as mp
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
        (lambda: t.polyroots_rs(A([1.0, 0.0, 0.0, -1.0])), [1.0, -0.5, -0.5]),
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


@pytest.mark.parametrize(
    "coef,want",
    [
        ([0.0, 1.0], [-INF]), ([0.0, 0.0], [NAN]),
        # the quadratic's q/a and c/q: the finite root, and one at infinity
        ([0.0, 1.0, 2.0], [-2.0, -INF]), ([0.0, 0.0, 1.0], [NAN, NAN]),
        # a companion matrix that is not finite
        ([0.0, 1.0, 2.0, 3.0], [NAN] * 3), ([-0.0, 0.0, 0.0, 0.0], [NAN] * 3),
        ([0.0, 1.0, 0.0, 0.0], [NAN] * 3),
    ],
)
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


# --- roots --------------------------------------------------------------------------------

def roots_of(coef):
    r = t.polyroots_rs(A([float(v) for v in coef]))
    assert not r.is_complex and r.shape == (len(coef) - 1,)
    return r.tolist()


def in_order(roots):
    """Real parts of the roots in the documented order: descending modulus,
    equal moduli (to about ten digits) by descending real part."""
    return [z.real for z in sorted(roots, key=lambda z: (-float(f"{abs(z):.9e}"), -z.real))]


SQRT3 = math.sqrt(3.0)


@pytest.mark.parametrize(
    "coef,want,rtol,atol",
    [
        ([1, 0, -1, 0], [1, -1, 0], 0, 0),
        ([1, 0, -5, 0, 4], [2, -2, 1, -1], 1e-15, 0),
        ([1, 0, 0, -1], [1, -0.5, -0.5], 1e-15, 0),
        # four roots of modulus 2, a pair among them: by value
        (np.poly([2, -2, 1 + SQRT3 * 1j, 1 - SQRT3 * 1j]).real, [2, 1, 1, -2], 1e-14, 0),
        (np.poly([3, 1, -1.001]), [3, -1.001, 1], 1e-12, 0),
        (np.poly([1, 1.01, 2]), [2, 1.01, 1], 1e-12, 0),
        # (x² + 1)(x - 2): the pair's real part 0, no real roots that are not there
        ([1, -2, 1, -2], [2, 0, 0], 1e-15, 1e-15),
        ([1, 0, 1, 0], [0, 0, 0], 0, 1e-15),
        # well separated, as accurate as before
        (np.poly(np.arange(1.0, 9.0)), np.arange(8.0, 0.0, -1.0), 4e-12, 0),
        (np.poly([1e-3, 1, 1e3]), [1e3, 1, 1e-3], 4e-16, 0),
        (np.poly([-7.5, 0.25, 3, 100, -0.01]), [100, -7.5, 3, 0.25, -0.01], 1e-14, 0),
    ],
)
def test_roots_converge(coef, want, rtol, atol):
    np.testing.assert_allclose(roots_of(coef), want, rtol=rtol, atol=atol)


@pytest.mark.parametrize(
    "coef,want",
    [
        ([1.0, -3.0, 2.0], [2.0, 1.0]), ([-1.0, 3.0, -2.0], [1.0, 2.0]),
        ([1.0, 0.0, -4.0], [2.0, -2.0]), ([1.0, -0.0, -4.0], [2.0, -2.0]),
        ([3.0, -7.0, 0.0], [7 / 3, 0.0]), ([1.0, 0.0, 0.0], [0.0, -0.0]),
        ([1.0, -2.0, 1.0], [1.0, 1.0]), ([2.0, 1.0, 5.0], [-0.25, math.sqrt(39.0) / 4]),
        ([1.0, NAN, 1.0], [NAN, NAN]),
        # no cancellation in the small root
        ([1.0, -1e8, 1.0], [1e8, 1e-8]), ([1e-10, 1.0, 1.0], [-1.0000000001, -9999999999.0]),
        ([1.0, 1e8, 1.0], [-1e-8, -1e8]),
    ],
)
def test_quadratic_roots(coef, want):
    same_values(roots_of(coef), want)


@pytest.mark.parametrize(
    "coef,want",
    [
        ([1.0, 0.0, 0.0, 0.0], [0.0, 0.0, 0.0]),
        # trailing zeros are exact zero roots
        ([2.0, -4.0, 0.0, 0.0], [2.0, 0.0, 0.0]),
        ([1.0, -6.0, 11.0, -6.0, 0.0], [3.0, 2.0, 1.0, 0.0]),
        ([1.0, 2.0, 3.0, NAN], [NAN] * 3), ([1.0, INF, 2.0, 3.0], [NAN] * 3),
        # the companion matrix overflows: its roots come by sizes, -1e300 and
        # a pair of real part -0.5
        ([1e-300, 1.0, 1.0, 1e10], [-1e300, -0.5, -0.5]),
        # it overflows for roots of one size too: taken in their own scale
        ([1e-300, -1e-209, 3.5e-119, -5e-29, 2.4e61], [4e90, 3e90, 2e90, 1e90]),
    ],
)
def test_companion_edge_cases(coef, want):
    got = roots_of(coef)
    assert [math.isnan(v) for v in got] == [math.isnan(v) for v in want]
    np.testing.assert_allclose(got, want, rtol=1e-14, atol=0)


# --- roots at the ends of the range ------------------------------------------------------

EPS = 2.0 ** -52


def exact_quadratic(a, b, c):
    """The quadratic's results rounded once: the real roots in the formula's
    places, (√d - b)/2a and then (-b - √d)/2a, or a pair's real part and
    √(-d)/|2a|."""
    with mp.workdps(60):
        a, b, c = mp.mpf(a), mp.mpf(b), mp.mpf(c)
        d = b * b - 4 * a * c
        if d < 0:
            return [float(-b / (2 * a)), float(mp.sqrt(-d) / abs(2 * a))]
        # the cancellation-free forms of the same two values
        q = -(b + mp.sign(b) * mp.sqrt(d)) / 2 if b != 0 else -mp.sqrt(d) / 2
        first, second = (c / q, q / a) if b >= 0 else (q / a, c / q)
        return [float(first), float(second)]


@pytest.mark.parametrize(
    "coef,want",
    [
        ([1e300, 3e300, 2e300], [-1.0, -2.0]), ([1e-300, 3e-300, 2e-300], [-1.0, -2.0]),
        ([1.0, 1e200, 1.0], [-1e-200, -1e200]), ([-1.0, 1e200, 1.0], [-1e-200, 1e200]),
        ([1.0, -1e-200, -1e200], [1e100, -1e100]), ([-1e300, 0.0, 1e-300], [-1e-300, 1e-300]),
        # pairs: the real part, and an imaginary part whose square is out of range
        ([1e300, 1.0, 1e-300], [-5e-301, SQRT3 / 2 * 1e-300]),
        ([1e-300, 1.0, 1e300], [-5e299, SQRT3 / 2 * 1e300]),
        # 2a overflows
        ([1e308, 1e308, 1e308], [-0.5, SQRT3 / 2]),
        # roots that are out of range themselves
        ([5e-324, 1e308, 5e-324], [-0.0, -INF]),
    ],
)
def test_quadratic_at_the_ends_of_the_range(coef, want):
    got = roots_of(coef)
    np.testing.assert_allclose(got, want, rtol=1e-15)
    np.testing.assert_allclose(got, exact_quadratic(*coef), rtol=4 * EPS, atol=0)


@pytest.mark.parametrize(
    "coef,want",
    [
        ([-1.0, 0.0, -1.0], [0.0, 1.0]),
        ([-2.0, 1.0, -3.0], [0.25, math.sqrt(23.0) / 4]),
        ([-1.0, -2.0, -5.0], [-1.0, 2.0]),
        # on the scaled equation, a of either size
        ([-1e300, -1.0, -1e-300], [-5e-301, SQRT3 / 2 * 1e-300]),
        ([-1e-300, 1.0, -1e300], [5e299, SQRT3 / 2 * 1e300]),
        # 2a overflows
        ([-1e308, -1e308, -1e308], [-0.5, SQRT3 / 2]),
    ],
)
def test_quadratic_pair_with_negative_leading_coefficient(coef, want):
    """The imaginary part is the positive one whatever the sign of a."""
    got = roots_of(coef)
    np.testing.assert_allclose(got, want, rtol=1e-15)
    np.testing.assert_allclose(got, exact_quadratic(*coef), rtol=4 * EPS, atol=0)
    same_bits(roots_of([-v for v in coef])[1], got[1])


def random_polynomial(n, rng):
    """Well-separated real roots and one conjugate pair, both signs."""
    real = rng.choice([-1.0, 1.0], n - 2) * (np.arange(1, n - 1) + rng.uniform(0.1, 0.5, n - 2))
    pair = complex(rng.uniform(-2, 2), rng.uniform(0.5, 2))
    roots = np.concatenate([real * 10.0 ** rng.uniform(-1, 1), [pair, pair.conjugate()]])
    return roots, np.poly(roots).real


@pytest.mark.parametrize("degrees", [(2, 3), (3, 6), (6, 11)])
def test_roots_do_not_depend_on_the_scale_of_the_coefficients(degrees):
    rng = np.random.default_rng(degrees[0])
    for _ in range(150):
        n = int(rng.integers(*degrees))
        if n == 2:
            roots = None
            c = rng.choice([-1.0, 1.0], 3) * rng.uniform(1, 2, 3) * 2.0 ** rng.integers(-40, 40, 3)
        else:
            roots, c = random_polynomial(n, rng)
        base = roots_of(c)
        # a power of two scales every step exactly: the largest coefficient
        # to 2^1020, the smallest to 2^-1020
        for e in (1020 - math.frexp(np.abs(c).max())[1], -1020 - math.frexp(np.abs(c).min())[1]):
            same_bits(roots_of(np.ldexp(c, e)), base)
        # the largest coefficient 1e300 or the smallest 1e-300
        for scaled in (c / np.abs(c).max() * 1e300, c / np.abs(c).min() * 1e-300):
            got = roots_of(scaled)
            if roots is None:
                np.testing.assert_allclose(got, exact_quadratic(*scaled), rtol=4 * EPS)
            else:
                np.testing.assert_allclose(got, in_order(roots), rtol=0,
                                           atol=2e-11 * np.abs(roots).max())


@pytest.mark.parametrize(
    "coef,roots",
    [
        (np.poly([1e155, 1, 2]), [1e155, 1, 2]),
        (np.poly([1e300, -3, 0.5, 7]), [1e300, -3, 0.5, 7]),
        (np.poly([-1e250, 1e-3, 2, -5, 11]), [-1e250, 1e-3, 2, -5, 11]),
        (np.poly([3e152, -1.5e152, -2, 0.5]), [3e152, -1.5e152, -2, 0.5]),
        # a pair beside a huge root, and a huge pair beside a small root
        (np.polymul([1, -1e200], [1, 2, 5]), [1e200, -1 + 2j, -1 - 2j]),
        (np.polymul([1, -2], [1, 0, 1e300]), [2, 1e150j, -1e150j]),
        # a 2x2 block whose entries are below 2^-500
        ([1, -3e-160, 2e-320, 0], [2.0000222651388975e-160, 9.9997773486110246e-161, 0]),
    ],
)
def test_roots_beside_much_larger_ones(coef, roots):
    got = roots_of(coef)
    roots = np.array(roots, dtype=complex)
    want = in_order(roots)
    size = sorted(np.abs(roots), reverse=True)
    assert np.all(np.isfinite(got))
    np.testing.assert_array_less(np.abs(np.array(got) - want), 1e-14 * np.array(size) + 1e-300)


def roots_near(coef, start):
    """Roots of the coefficients as given (the intended polynomial rounded):
    Newton's steps in 80 digits from each intended root, each of which is
    well determined by the coefficients."""
    with mp.workdps(80):
        c = [mp.mpf(float(v)) for v in coef]
        found = []
        for z0 in np.asarray(start, dtype=complex):
            z = mp.mpc(z0) if z0.imag else mp.mpf(z0.real)
            for _ in range(100):
                p, d = mp.polyval(c, z, derivative=True)
                step = p / d
                z -= step
                if abs(step) <= abs(z) * mp.mpf(10) ** -60:
                    break
            found.append(complex(z))
        return np.array(found)


def check_roots_by_size(coef, roots, rtol, exact=None):
    """Every real root, and a pair's real part, to rtol of its modulus, in
    order; and the coefficients times powers of two give the same bits. The
    exact roots are found near `roots` unless given."""
    if exact is None:
        exact = roots_near(coef, roots)
    got = roots_of(coef)
    want = in_order(exact)
    size = np.array(sorted(np.abs(exact), reverse=True))
    assert np.all(np.abs(np.array(got) - want) <= rtol * size), (got, want)
    # the largest coefficient in the top binade, the smallest in the lowest
    # normal one
    sizes = [math.frexp(v)[1] for v in coef if v != 0.0]
    top, low = max(sizes), min(sizes)
    for e in (1024 - top, -1021 - low):
        same_bits(roots_of([math.ldexp(v, e) for v in coef]), got)


def graded(step, n):
    """n roots of alternating signs, 2^step apart, about 1 in the middle."""
    e = step * (np.arange(n) - n // 2)
    return (-1.0) ** np.arange(n) * 2.0 ** e * (1 + np.arange(n) / 10)


def poly_times_pow2(roots, e):
    """2^e times the product of the (x - root), each coefficient rounded once:
    for roots whose monic coefficients leave the range."""
    with mp.workdps(400):
        c = [mp.mpf(1)]
        for r in roots:
            r = mp.mpf(float(r))
            c = [c[0]] + [c[j] - r * c[j - 1] for j in range(1, len(c))] + [-r * c[-1]]
        return [float(mp.ldexp(v, e)) for v in c]


@pytest.mark.parametrize(
    "coef,roots,rtol",
    [
        # three, four and five sizes in a few coefficients
        (np.poly([1e20, 1e10, 3.0, 1.0]), [1e20, 1e10, 3.0, 1.0], 1e-14),
        (np.poly([1e30, 1e15, 1.0, 1e-15]), [1e30, 1e15, 1.0, 1e-15], 1e-14),
        ([1.0, -1e80, 1e120, -3e120, 2e120], [1e80, 1e40, 2.0, 1.0], 1e-14),
        # across the range, negative roots among them
        (np.poly([-3e150, 7.0, -2e-150]), [-3e150, 7.0, -2e-150], 1e-14),
        (np.poly([-1e100, -1e33, -1e-33, -1e-100]), [-1e100, -1e33, -1e-33, -1e-100], 1e-14),
        (np.poly([1e150, -1e75, 1.5, -1e-75, 1e-150]), [1e150, -1e75, 1.5, -1e-75, 1e-150], 1e-14),
        (np.poly(10.0 ** np.arange(120, -130, -35) * (-1) ** np.arange(8)),
         10.0 ** np.arange(120, -130, -35) * (-1) ** np.arange(8), 1e-14),
        # several roots at each size, and pairs between sizes
        (np.poly([2e120, -3e120, 5.0, -7.0, 1.1e-120, -4e-120]),
         [2e120, -3e120, 5.0, -7.0, 1.1e-120, -4e-120], 1e-14),
        (np.polymul(np.poly([1e100, -1e-100]), [1.0, 2.0, 5.0]),
         [1e100, -1 + 2j, -1 - 2j, -1e-100], 1e-14),
        (np.polymul(np.poly([-1e60, 3.0, 1e-60]), [1.0, 0.0, 1e-80]),
         [-1e60, 3.0, 1e-40j, -1e-40j, 1e-60], 1e-14),
        # the largest roots are beyond the range in the scale of the smallest
        ([1e-300, 0.0, 0.0, 1.0, 1e-320],
         [-1e100, 1e100 * np.exp(1j * np.pi / 3), 1e100 * np.exp(-1j * np.pi / 3), -1e-320], 1e-14),
        # two roots 5e-4 apart beside a cut: the coefficients of their size
        # alone would make them a pair
        (np.poly([1e12, 1.0005e12, 2.4e5, -3.0]), [1e12, 1.0005e12, 2.4e5, -3.0], 1e-12),
        # sizes closer than a cut, but many of them: one companion matrix
        (np.poly(graded(16, 12)), graded(16, 12), 1e-14),
        (np.poly(graded(30, 9)), graded(30, 9), 1e-14),
        # just either side of a cut
        (np.poly(graded(19, 6)), graded(19, 6), 1e-14),
        (np.poly(graded(23, 6)), graded(23, 6), 1e-14),
        # companion entries below the normal range: all roots of one size,
        # many times smaller than the leading coefficient is large
        ([-2.1336014042601442e+92, 1.660333601614327e-36, -3.7899968000393933e-165,
          2.383283489379371e-294], [4.15e-129, 2.594e-129, 1.0376e-129], 1e-14),
        ([(-1.0) ** i * 10.0 ** (300 - 60 * i) for i in range(11)],
         [1e-60 * np.exp(1j * np.pi * (2 * k + 1) / 11) for k in range(11) if k != 5], 1e-14),
        # sizes closer than a cut, so many that even in their own scale the
        # companion matrix overflows
        (poly_times_pow2(graded(9, 41), -1000), graded(9, 41), 1e-14),
        (poly_times_pow2(graded(10, 29), -900), graded(10, 29), 1e-14),
        # sizes each 8 to 20 binades apart over 200, pairs among them: no bend
        # to cut at, and the whole companion matrix left the smaller roots wrong
        ([-6.623730754648651e+219, -5.300192819253338e+237, -2.290459273664513e+255,
          -4.0211613086527756e+267, 7.843855856834185e+279, 1.5294066811421474e+287,
          8.747337397835057e+293, 1.3782332148613345e+300, 1.071508607186245e+301,
          2.81780004534516e+296, 6.00592550735533e+291, 8.712655405826764e+281,
          3.708412543975016e+271, -4.951130508044679e+255, 1.5992701979862995e+234,
          2.959772625707562e+208, 1.6067337728846287e+182, 2.4028095149486884e+155,
          -3.9107821933636494e+122, -2.9276381510215224e+91, -8.286417216731494e+58,
          8.012871816056242e+20, 6.042015526557301e-23, 9.297739933131036e-67],
         [(-4.000903257369316e+17+4.309550755731692e+17j),
          (-4.000903257369316e+17-4.309550755731692e+17j), 1170406064492.758,
          -2926015161231.895, -2599733.7640240286, -6499334.410060071,
          -10398935.056096114, -7.774520729871541,
          (-1.3148687226467478e-05+1.9688100019698424e-05j),
          (-1.3148687226467478e-05-1.9688100019698424e-05j),
          (-7.253424401278869e-11+3.0223078648921536e-11j),
          (-7.253424401278869e-11-3.0223078648921536e-11j), 1.335100380667056e-16,
          3.2303040523935845e-22, -2.4675030415915517e-27, -6.168757603978879e-27,
          -9.870012166366207e-27, -3.254988720986866e-33, -8.137471802467165e-33,
          1.3019954883947464e-32, 9.669929371731623e-39, -2.1543829430127252e-44,
          -5.385957357531813e-44], 1e-14),
        ([-6.483615798910805e+221, 5.299624794086824e+239, 4.813121322445096e+257,
          -1.1421362823358116e+270, -3.011230406360427e+282, 1.0719670742182941e+290,
          -7.787878327474808e+296, -4.3313959765832527e+297, 1.1079277627664284e+300,
          -1.0715086071862875e+301, -3.574706227796405e+297, -2.4337655547387752e+293,
          8.790375793432639e+283, -1.1027065813751807e+269, 4.0576524598943e+253,
          -4.1132413808211546e+237, 1.6232522999303648e+216, 5.093920764965532e+189,
          -9.559846040485186e+157, 5.80878076062648e+125, 1.3627515369049182e+88,
          -3.5521810902374784e+50, -35508941.88811896, 1.632248368866875e-34,
          -2.837134200005274e-77],
         [-5.4492324171708614e+17, 1.3623081042927153e+18, -1581943430691.9688,
          3954858576729.922, 10171027.18982487, 25427567.974562176, 11.122362651405032,
          27.80590662851258, -44.48945060562013, -9.531586544348422e-05,
          -0.00023828966360871055, 3.611809943263379e-10, 1.6726003784676144e-16,
          4.181500946169036e-16, 6.690401513870457e-16, 3.9464533607784794e-22,
          -3.13808933064487e-27, (9.38355715645269e-33+5.09727419326765e-33j),
          (9.38355715645269e-33-5.09727419326765e-33j), 1.5639938682855695e-38,
          -3.9099846707139237e-38, 1.998915207331939e-43, 4.997288018329847e-43,
          -7.995660829327755e-43], 1e-14),
        # random coefficients of sizes 1e-17..1e29: twelve roots of one modulus
        # beside three a million times larger, 1e-10 off from the whole matrix
        ([16161.630497486824, 57883967.06883071, -5.1245063131227076e-14, 1.8529348332099335e+23,
          -3019543328636.392, 7.414331382358546e+16, 10.797898005882258, 9797976181943028.0,
          -5.116334391601852e-06, -8.59648704378777e-17, -0.0019106033925403788,
          -5.896404601230245e+18, 2.112847273624742e-13, 1061488042762563.9, 2.818505561061106e+23,
          2.4789708880477555e+29],
         [-2256082.568002499, (-3.1295214354429026-0.838552479637813j),
          (-3.1295214354429026+0.838552479637813j), (3.12952315808907-0.838553474206476j),
          (3.12952315808907+0.838553474206476j), (-2.2909693254457877+2.29096834543153j),
          (-2.2909693254457877-2.29096834543153j),
          (2.2909693254485037+2.290970334568848j),
          (2.2909693254485037-2.290970334568848j),
          (-0.8385538329169505+3.1295218193660412j),
          (-0.8385538329169505-3.1295218193660412j),
          (0.8385521102762148+3.129522813934704j),
          (0.8385521102762148-3.129522813934704j), (1126250.50035854+1952789.8126957053j),
          (1126250.50035854-1952789.8126957053j)], 1e-14),
        # four real roots 7% apart among sizes 1e-2..1e-17: the whole matrix
        # gives them as two pairs, and Newton's steps took both values of a
        # pair to one of them, losing the other
        ([1.0, -0.013719713754061927, 4.6654901191512e-05, 2.768613365762046e-09,
          -1.4891607907998873e-16, -2.867132670138912e-21, -1.9163661153844455e-28,
          6.452933359914822e-34, 1.9099445844759793e-40, 1.2833294017807852e-47,
          -4.775792090079404e-55, 3.811324011619481e-63, 1.6674522014481004e-71,
          -3.386811985880332e-79, 1.3177633823263665e-87, -1.1399598858727687e-96,
          -8.006210315816495e-107, 1.177793439825116e-117, 1.0027363097236743e-127,
          -9.510312156539376e-140, 6.770356141307754e-154, 1.800515455813686e-168,
          2.7439871391810867e-184, 1.0960439668678725e-200, -2.0510787343056663e-217,
          -1.9751975215287312e-233, -1.9706844878211714e-250, 5.351819571748407e-267,
          7.869756103210506e-284],
         [-5.837279199999998e-05, -8.303438200000004e-07, -2.4760960000011706e-07,
          -2.363356099997029e-07, -2.295929200001801e-07, -8.616994699999997e-09,
          -5.704861299999995e-11, -4.229479500000005e-11, -1.929651499999999e-15,
          -7.12332089999991e-17, -5.744070800000161e-17, -3.9522521999999104e-17,
          -2.602149900000025e-17, -1.774275299999996e-17, 1.8337829999999996e-17, 3.3998634e-17,
          9.282926299999998e-15, 9.316275399999996e-13, 3.4239514e-11, 1.3242683999999997e-09,
          6.7108665000000125e-09, 8.888068200000176e-09, 9.536105599999508e-09,
          1.018414300000031e-08, 7.2997597e-07, 8.2228975e-07, 0.0068889943000179765,
          0.006889055899982024], 1e-11),
        # five real roots 3% to 10% apart at 1e-8: one eigenvalue was left
        # between two of them, no root at all
        ([1.0, -0.000249399265642047, -4.1943888446947635e-07, 1.366756038902441e-11,
          2.925230858360271e-16, 1.0325457863855438e-21, 1.1838242329803725e-28,
          5.455176977659499e-36, 1.3275225896785481e-43, 1.8575618772854416e-51,
          1.4935450103505901e-59, 6.236671935186882e-68, 8.259020759018751e-77,
          -1.8954677054813478e-85, -3.9599011730979845e-94, 3.482344825159267e-104,
          7.470824864461865e-113, 1.2861721546310366e-123, 1.1105864151846919e-135,
          -8.857282133217487e-150, -7.557704897574978e-161, -8.513757072499713e-175,
          -2.580363598815584e-189, -2.7259822176395633e-204, -1.120254915750645e-219,
          -1.5500442925740762e-235, -5.31202923779655e-252, 1.9477715378791758e-268,
          9.925197805901449e-285],
         [-0.0005526254, -1.0922022000000007e-05, -4.536576299999997e-06,
          -4.338625899999986e-08, -1.5362177000171864e-08, -1.4089167998986916e-08,
          -1.3207451002573946e-08, -1.2816158998147524e-08, -1.1543149000119973e-08,
          -6.278387399999902e-09, -1.9741080999999993e-09, -4.3241974e-10,
          -1.6462509000000008e-11, -8.266748699999993e-13, -3.130933700000001e-13,
          -7.183202899999995e-15, -2.5186512000000037e-15, -7.938921699999998e-16,
          -5.734219099999995e-16, -1.4347521999999996e-16, -5.713793900000042e-17,
          -5.309086099999963e-17, 3.6734264e-17, 2.3908038e-13, 4.511297699999999e-10,
          1.6704649999999998e-09, 4.733921900000001e-05, 0.0007702610299999999], 1e-10),
        # two real roots 3% apart at 4e-3 that the eigenvalues gave as a pair
        # of half their size: a pole at a value that is no root held the
        # steps that searched them again
        ([1.0, 0.008370864732077493, 1.8568069493710763e-05, 3.5180105627404886e-09,
          -3.355502425514824e-12, -7.738837405084541e-17, 1.1445935843064356e-22,
          6.274026808207156e-28, -6.875280475048014e-34, -1.09661059278404e-39,
          3.974931706470699e-46, 6.589215656588539e-52, 1.525183409621749e-58,
          4.974121444191547e-66, 4.107428665510956e-74, 1.4041958804397372e-82,
          2.0132754729007816e-91, 5.844241209396841e-101, -7.185592494258533e-110,
          4.539223308776874e-120, 1.2266169592693678e-131, 6.951458707149184e-144,
          3.5500870549945185e-157, -2.2739250075376832e-169, 1.2003759302828005e-182,
          -1.2762900292816358e-196, -9.884728650440427e-211, 5.934589007690966e-225,
          -4.410295659501377e-240, -4.569849458891701e-256, 1.268897783549775e-272],
         [-0.004092321099999992, -0.003959402000000008, -0.0006313651699999999,
          -2.364322e-05, -2.498961000000001e-06, -7.660371599999982e-07,
          -6.164679900000014e-07, -2.839604499999999e-07, -2.6856806000000005e-08,
          -2.9611602000005404e-09, -2.774143999998741e-09, -2.587127700000959e-09,
          -2.4001114999997613e-09, -1.851844300000001e-12, -5.88435549999999e-13,
          -3.421409300000003e-13, -7.770381600000002e-15, -1.1207577999999998e-16,
          2.2872621e-17, 1.0060173999999996e-15, 3.5857574000000006e-15,
          2.2325216999999982e-14, 4.372945400000007e-14, 1.0262492999999995e-13,
          7.071193599999995e-11, 3.7977698000000015e-10, 1.0660597e-06,
          2.096114199999994e-06, 2.119302100000006e-06, 0.0003347878400000001], 1e-10),
        # two real roots 2% apart at 4e-15 given as a pair between them, from
        # where Newton's steps overshoot or make for the saddle of |p|
        ([1.0, 0.005645857484976233, 7.01451639594669e-06, 5.914565526754599e-10,
          -2.1677195096595824e-13, -8.965192516082606e-18, -4.244781705774353e-23,
          -5.32433742185616e-29, -1.8342015661702982e-35, -5.950885855222129e-43,
          3.531762089802565e-50, -1.0283289011541804e-58, -1.3554024985384805e-65,
          2.5523626560027336e-73, -2.011602122462603e-81, 7.50617302168866e-90,
          -1.0674893036391007e-98, -2.062318720545514e-108, 8.816808154567082e-117,
          -2.7335371463115673e-128, -1.898327826394095e-135, -2.1990985265704185e-145,
          -2.499799238805976e-156, 1.5026454710018873e-170, 3.6166226982559786e-182,
          -1.355208432912028e-195, 5.692634456223296e-210, 4.001645256373178e-224,
          -3.228971099093863e-238, 7.257650642965858e-253, -5.114918050095083e-268,
          -1.892442167123413e-284],
         [-0.0038817081999999977, -0.0016427797000000011, -0.00023573324999999994,
          -3.388238400000001e-05, -3.505145099999999e-06, -1.1988660999999984e-06,
          -4.926963600000005e-07, -7.189909400000001e-08, -2.5075811e-08, -6.0915077e-10,
          -4.625214999999999e-10, -1.1040313000000002e-10, -1.2780367e-11, -1.3427564e-13,
          -6.610320499999997e-15, -3.5211554e-17, 1.6195106000000004e-15,
          2.558986100000003e-15, 4.1004542999998176e-15, 4.179756600000181e-15,
          3.4558207999999994e-14, 9.863727400000001e-14, 8.023013000000026e-10,
          8.448794999999969e-10, 3.546815900000011e-09, 8.26410739999284e-09,
          9.056288000029538e-09, 9.848468699954115e-09, 1.0640649000031668e-08,
          1.1432829999991827e-08, 0.00015348649000000003], 1e-10),
    ],
)
def test_roots_at_many_sizes(coef, roots, rtol):
    check_roots_by_size([float(v) for v in coef], roots, rtol)


@pytest.mark.parametrize(
    "file,name,rtol",
    [
        # q(8x) and q(100x), q of degree 20 with normal coefficients: complex
        # values left unpolished failed their check, and the grouping kept had
        # values that are no roots (-0.5697 for the pair -0.1698 ± 0.0273i)
        ("roots_rescaled.npz", "q8x_20", 1e-13),
        ("roots_rescaled.npz", "q100x_20", 1e-13),
        # q(2x) and q(4x) of degrees 48 and 29, the same; q(x/4) to q(x/100)
        # of degrees 85-206, coefficients 2^170..2^1370 apart, where the whole
        # companion matrix left the values wrong by the dozen
        ("roots_rescaled.npz", "q2x_48", 1e-13),
        ("roots_rescaled.npz", "q4x_29", 1e-13),
        ("roots_rescaled.npz", "q_x4_85", 1e-13),
        ("roots_rescaled.npz", "q_x4_99", 1e-13),
        ("roots_rescaled.npz", "q_x10_88", 1e-13),
        ("roots_rescaled.npz", "q_x100_206", 1e-12),
        # q(4x) of degree 85 in the top binade: a coefficient overflowed as
        # the rescaled companion matrix was formed, which then was zero
        ("roots_rescaled.npz", "q4x_85", 1e-13),
        # among roots of sizes 1e-2..1e-17: 1.92007525546e-13 and
        # 1.92115240632e-13 came as a value between them twice, a pair
        # 0.15697 ± 9.2e-5i beside 0.157043 with its real part 2e-4 off, and
        # the same pair as two real values, no roots, 1e-4 to either side
        ("roots_close_pairs.npz", "close_pair_31", 1e-9),
        ("roots_close_pairs.npz", "near_pair_32", 1e-8),
        ("roots_close_pairs.npz", "near_pair_as_reals_29", 1e-8),
        # roots of sizes 1e-6..1e2 with clusters: a grouping gave a pair as two
        # real values that fail, which real steps cannot mend. -0.2371 ±
        # 0.0226i was lost to two more values of the near-double root -21.0009;
        # with 6.8205e-6 ± 4.19e-8i still open, 1.6543e-4 ± 1.54e-5i came twice
        # and -3.797e-5 and -2.031e-5 were missing
        ("roots_clusters.npz", "pair_as_reals_41", 1e-7),
        ("roots_clusters.npz", "cluster_pairs_39", 1e-12),
    ],
)
def test_stored_roots(file, name, rtol):
    """Stored coefficients and their roots by Newton's steps in 60 digits
    from certified starting values, checked by rebuilding the coefficients."""
    data = np.load(os.path.join(os.path.dirname(__file__), "data", file))
    check_roots_by_size(data[name + "_coef"].tolist(), None, rtol, exact=data[name + "_roots"])


@pytest.mark.parametrize("levels", [3, 4, 5, 8])
def test_random_roots_at_many_sizes(levels):
    """One to three real roots, or a pair, at each of `levels` sizes spread
    across 1e-150..1e150 (the coefficients kept in range)."""
    rng = np.random.default_rng(levels)
    done = 0
    while done < 12:
        roots = []
        for size in np.sort(rng.uniform(-150, 150, levels))[::-1]:
            if rng.uniform() < 0.25:
                z = 10.0 ** size * np.exp(1j * rng.uniform(0.3, 2.8))
                roots += [z, z.conjugate()]
            else:
                m = int(rng.integers(1, 4))
                roots += list(rng.choice([-1.0, 1.0], m) * 10.0 ** size * [1.0, 2.5, 4.0][:m])
        coef = np.poly(roots).real
        if not np.all((np.abs(coef) > 1e-300) & (np.abs(coef) < 1e300)):
            continue
        check_roots_by_size(list(coef), roots, 1e-11)
        done += 1


@pytest.mark.skipif(bool(os.environ.get("TRELVAN_SANITIZED")), reason="seconds of work")
def test_roots_of_high_degree_with_normal_coefficients():
    """Degree 1500, coefficients drawn from a normal distribution, and its
    roots by Newton's steps in 50 digits: Newton's steps on the roots inside
    the unit circle ran on leading coefficients fallen below the normal range
    and went to other values (errors up to 7e-5)."""
    data = np.load(os.path.join(os.path.dirname(__file__), "data", "roots_normal_1500.npz"))
    exact = data["roots"]
    got = np.sort(roots_of(data["coef"].tolist()))
    want = exact[np.argsort(exact.real)]
    np.testing.assert_array_less(np.abs(got - want.real), 1e-12 * np.abs(want))


def test_roots_beside_one_beyond_the_range():
    """Degree 61, coefficients ±2^-960..2^990: one root beyond the range
    (-2.3e397), one below it, the others between. The infinite value counted
    every other value as its repeat, so no grouping ever counted as better
    than the first, whose roots failed their check by the dozen."""
    data = np.load(os.path.join(os.path.dirname(__file__), "data", "roots_beyond_range_61.npz"))
    exact = roots_near(data["coef"], data["roots"])
    got = roots_of(data["coef"].tolist())
    size = np.array(sorted(np.abs(exact), reverse=True))
    assert got[0] == -math.inf
    assert np.all(np.abs(np.array(got[1:]) - in_order(exact)) <= 1e-12 * size), got


def test_cluster_searched_from_afar():
    """Degree 63, clusters of roots from 1e-8 to 300: four real roots 0.14%
    apart at -2.1e-6 among values that fail their check. A search from
    -3.4e-5 ran out of steps 5e-6 short of one of them and passed the
    check there; the next search found that root again, and its neighbour
    was missing."""
    data = np.load(os.path.join(os.path.dirname(__file__), "data", "roots_cluster_from_afar_63.npz"))
    exact = roots_near(data["coef"], data["roots"]).real
    got = np.array(roots_of(data["coef"].tolist()))
    near = np.sort(got[np.abs(got - exact.mean()) < 0.01 * np.abs(exact).max()])
    assert near.shape == exact.shape, near
    np.testing.assert_allclose(near, np.sort(exact), rtol=1e-9, atol=0)


@pytest.mark.parametrize("roots", [[1, 1, 2], [-3, 0.5, 0.5, 4], [2.5, 2.5], [1, 1, -1, -1, 7]])
def test_double_roots(roots):
    got = roots_of(np.poly(roots))
    np.testing.assert_allclose(got, in_order(np.array(roots, dtype=complex)), rtol=1e-7)


def random_roots(kind, rng):
    """Roots of a test polynomial: real ones and one of each conjugate pair."""
    side = rng.choice([-1.0, 1.0])
    if kind == "separated":
        n = int(rng.integers(3, 9))
        spread = rng.choice([-1.0, 1.0], n) * (np.arange(1, n + 1) + rng.uniform(0.1, 0.5, n))
        return spread * 10.0 ** rng.uniform(-2, 2), []
    if kind == "close":
        b = rng.uniform(0.5, 3.0)
        return side * np.array([b, b * (1 + 1e-3), -2.7 * b, 5.1 * b]), []
    if kind == "equal modulus":
        m = rng.uniform(0.5, 3.0)
        return np.array([m, -m, 2 * m, -2 * m]), [m * np.exp(1j * rng.uniform(0.3, 2.8))]
    real = np.array([-4.0, -1.0, 2.5]) + rng.uniform(-0.3, 0.3, 3)
    return real, list(rng.uniform(-3, 3, 2) + 1j * rng.uniform(0.5, 3, 2))


@pytest.mark.parametrize("kind", ["separated", "close", "equal modulus", "mixed"])
def test_roots_agree_with_numpy(kind):
    rng = np.random.default_rng(len(kind))
    for _ in range(40):
        real, pairs = random_roots(kind, rng)
        exact = np.concatenate([real, pairs, np.conj(pairs)]).astype(complex)
        coef = np.poly(exact).real
        got = roots_of(coef)
        theirs = np.roots(coef)
        by_value = np.argsort(theirs.real)
        np.testing.assert_array_less(np.abs(np.sort(got) - theirs.real[by_value]),
                                     1e-10 * np.abs(theirs[by_value]) + 1e-300)
        np.testing.assert_allclose(got, in_order(exact), rtol=0,
                                   atol=1e-9 * np.abs(exact).max())


# --- fits --------------------------------------------------------------------------------

def exact_values(c, x):
    """The polynomial with coefficients c at every x, rounded once."""
    out = []
    for xi in x:
        xf, s = Fraction(float(xi)), Fraction(0)
        for ci in c:
            s = s * xf + Fraction(float(ci))
        out.append(float(s))
    return np.array(out)


def numpy_fit(x, y, deg):
    with warnings.catch_warnings():
        # a case that NumPy itself does not trust is no oracle
        warnings.simplefilter("error", np.exceptions.RankWarning)
        return np.polyfit(x, y, deg)


FIT_X = {
    "years": np.arange(2000.0, 2021.0),
    "0..10": np.linspace(0.0, 10.0, 40),
    "micro": np.linspace(-3e-6, 5e-6, 25),
    "mega": np.linspace(1e6, 9e6, 30),
    "offset": 1e4 + np.linspace(-50.0, 50.0, 60) ** 3 / 2500.0,
    "scattered": np.random.default_rng(8).normal(scale=100.0, size=70),
}


@pytest.mark.parametrize(
    "xs,deg",
    [("years", 1), ("years", 2), ("years", 3), ("0..10", 8), ("0..10", 10), ("micro", 5),
     ("mega", 4), ("offset", 2), ("scattered", 6), ("scattered", 0)],
)
def test_fitted_values_agree_with_numpy(xs, deg):
    x = FIT_X[xs]
    rng = np.random.default_rng(deg)
    u = (x - x.mean()) / np.ptp(x)
    exact = np.polyval(rng.normal(size=deg + 1), u)
    for y in (rng.normal(size=x.size), np.sin(3 * u) + 0.01 * rng.normal(size=x.size), exact):
        got = t.polyfit_rs(ours(x), ours(y), deg).tolist()
        fitted = exact_values(got, x)
        limit = 1e-7 * np.abs(y).max()
        assert np.abs(fitted - exact_values(numpy_fit(x, y, deg), x)).max() <= limit
    # polynomial data of degree deg is reproduced
    assert np.abs(fitted - exact).max() <= limit


def test_cubic_over_calendar_years():
    x = np.arange(2000.0, 2021.0)
    y = 0.001 * (x - 2010) ** 3 + 3
    got = t.polyfit_rs(ours(x), ours(y), 3).tolist()
    np.testing.assert_allclose(got, [0.001, -6.03, 12120.3, -8120598.0], rtol=1e-6)
    np.testing.assert_allclose(exact_values(got, [2000.0, 2010.0, 2020.0]), [2.0, 3.0, 4.0],
                               rtol=1e-8)


@pytest.mark.parametrize(
    "x,y,deg,want",
    [
        # a column in the span of those before it, or with no rows left, gets 0.0
        ([1.0], [2.0], 1, [2.0, 0.0]),
        ([0.0, 0.0, 0.0], [1.0, 2.0, 3.0], 2, [0.0, 0.0, 2.0]),
        ([2.0, 2.0, 2.0, 2.0], [1.0, 2.0, 3.0, 6.0], 2, [0.75, 0.0, 0.0]),
        ([0.0, 1.0], [1.0, 3.0], 3, [2.0, 0.0, 0.0, 1.0]),
        ([-1.0, 1.0], [5.0, 1.0], 2, [3.0, -2.0, 0.0]),
    ],
)
def test_rank_deficient_fits(x, y, deg, want):
    assert t.polyfit_rs(A(x), A(y), deg).tolist() == pytest.approx(want, rel=1e-15, abs=1e-15)


def test_x_values_beyond_y_count_as_zero_and_surplus_y_is_ignored():
    x = [0.0, 1.0, 2.0, 3.0]
    np.testing.assert_allclose(t.polyfit_rs(A(x), A([1.0, 3.0]), 1).tolist(),
                               np.polyfit(x, [1.0, 3.0, 0.0, 0.0], 1), rtol=1e-14)
    assert t.polyfit_rs(A(x[:2]), A([1.0, 3.0, 100.0]), 1).tolist() == pytest.approx([2.0, 1.0])


@pytest.mark.parametrize(
    "x,y",
    [([1.0, 2.0, 3.0], [1.0, NAN, 3.0]), ([1.0, 2.0, INF], [1.0, 2.0, 3.0]),
     ([NAN, 1.0, 2.0], [1.0, 2.0, 3.0]), ([1.0, 2.0, 3.0], [INF, 0.0, 1.0])],
)
def test_non_finite_data_gives_nan_coefficients(x, y):
    assert all(math.isnan(v) for v in t.polyfit_rs(A(x), A(y), 1).tolist())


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
