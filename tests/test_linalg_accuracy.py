"""The small-matrix functions to the standard accuracy of a backward-stable
method, on the inputs where closed forms cancel: close or widely spread
eigenvalues and singular values, nearly dependent columns, near-singular
systems. Bounds (eps = 2^-52): eigenvalues of symmetric matrices, singular
values and residuals within 200 eps of the matrix's size; an eigenvalue of
another matrix within 200 eps kappa |A|; det, inv and solve within
200 eps cond(A) relative, pinv 200 eps cond(A)^2."""

import mpmath as mp
import numpy as np
import pytest
import scipy.linalg as sl

import trelvan as tv
from bitutil import ours, same_bits
from scaling import times_pow2

L = tv.linalg
EPS = 2.0**-52
BOUND = 200 * EPS
RNG = np.random.default_rng(35)


def mat(a):
    return np.asarray(a.tolist(), dtype=float)


def orthogonal(n):
    return np.linalg.qr(RNG.standard_normal((n, n)))[0]


def symmetric(w):
    q = orthogonal(len(w))
    m = q @ np.diag(w) @ q.T
    return (m + m.T) / 2


def with_singular_values(s, rows=None, cols=None):
    """Q diag(s) P^T, Q and P with orthonormal columns."""
    k = len(s)
    q = orthogonal(rows or k)[:, :k]
    p = orthogonal(cols or k)[:, :k]
    return q @ np.diag(s) @ p.T


def similar(w):
    p = RNG.standard_normal((len(w), len(w)))
    return p @ np.diag(w) @ np.linalg.inv(p)


def exact(m):
    """The float matrix m in mpmath, 50 digits."""
    mp.mp.dps = 50
    return mp.matrix(np.asarray(m).tolist())


def floats(x):
    return np.array(x.tolist(), dtype=float)


# --- symmetric eigenvalues -----------------------------------------------------------------------

SPECTRA = (
    [[1.0, 1.0 + d, 1.0 - 0.7 * d] for d in (1e-13, 1e-10, 1e-7, 1e-5, 1e-3, 1e-2)] +
    [[1.0, 1.0 + d, -0.5] for d in (1e-12, 1e-8, 1e-5)] +
    [[1.0, 1.0 + d] for d in (1e-12, 1e-8, 1e-4)] +
    [[1.0, 1e-4, -1e-8], [1.0, -1e-6, 1e-12], [1e-3, 1.0, -1.0], [1.0, 1e-9]])
SYMMETRIC = [symmetric(w) for w in SPECTRA for _ in range(3)]


@pytest.mark.parametrize("m", SYMMETRIC)
def test_symmetric_eigenproblems_meet_the_bounds(m):
    want = np.linalg.eigvalsh(m)[::-1]
    top = np.abs(want).max()
    w, v = (mat(r) for r in L.eigh(ours(m)))
    assert np.abs(w - want).max() <= BOUND * top
    assert np.abs(v.T @ v - np.eye(len(m))).max() <= BOUND
    assert np.abs(m @ v - v * w).max() <= BOUND * top
    # eig of a symmetric input is eigh, and eigvals gives the same values.
    same_bits([r.tolist() for r in L.eig(ours(m))], [w.tolist(), v.tolist()])
    same_bits(L.eigvals(ours(m)).tolist(), w.tolist())


# --- eigenvalues of other matrices ---------------------------------------------------------------

GENERAL_EIGEN = [
    # Eigenvalues {1, 1e-5, -1e-10} with condition numbers 61, 22, 55.
    [[13.56448904921418, -21.842095821010012, 13.047982355316705],
     [18.311234377953866, -29.4855135973946, 17.613991968379995],
     [17.59083811264746, -28.325512640364582, 16.921034548080417]],
] + [similar(w) for w in ([2.0, 1.0 + 1e-6, 1.0], [1.0, 1e-5, -1e-10], [1.0, 1.0 + 1e-9, -1.0],
                          [1.0, 1e-3, 1e-6], [3.0, -1.0, 0.5], [1.0, 1.0 + 1e-7], [1.0, 1e-9],
                          [1.0, 1.0 + 1e-12, 1.0 - 1e-12], [1.0, 1.0 + 1e-9, 1.0 + 2e-9])
     for _ in range(2)]


@pytest.mark.parametrize("m", GENERAL_EIGEN)
def test_eigenvalues_of_other_matrices_meet_the_bound_of_their_condition(m):
    m = np.asarray(m)
    lam, left, right = sl.eig(m, left=True, right=True)
    order = np.argsort(-lam.real)
    lam, left, right = lam.real[order], left[:, order], right[:, order]
    kappa = np.abs(1 / np.einsum("ij,ij->j", left.conj(), right))
    norm = np.linalg.norm(m, 2)
    w = mat(L.eigvals(ours(m)))
    assert np.all(np.abs(w - lam) <= BOUND * kappa * norm)
    w, v = (mat(r) for r in L.eig(ours(m)))
    assert np.all(np.abs(w - lam) <= BOUND * kappa * norm)
    assert np.all(np.linalg.norm(m @ v - v * w, axis=0) <= BOUND * norm)
    np.testing.assert_allclose(np.linalg.norm(v, axis=0), 1.0, rtol=BOUND)
    # eigh, which does not check symmetry, gives eig's results.
    same_bits([r.tolist() for r in L.eigh(ours(m))], [w.tolist(), v.tolist()])


# --- singular values -----------------------------------------------------------------------------

RATIOS = (1e-1, 1e-4, 1e-7, 1e-10, 1e-13)
SINGULAR = ([with_singular_values(s) for r in RATIOS
             for s in ([1.0, r], [1.0, r, r * r], [1.0, r**0.5, r], [1.0, r, r], [1.0, 1.0, r])] +
            [with_singular_values(s) for d in (1e-12, 1e-8, 1e-4, 1e-2)
             for s in ([1.0, 1.0 - d], [1.0, 1.0 - d, 1.0 - 2 * d], [1.0, 1.0 - d, 0.3])] +
            [np.diag([1.0, 1e-9]), np.diag([1.0, 1e-9, 1e-12])])


@pytest.mark.parametrize("m", SINGULAR)
def test_singular_values_meet_the_bounds(m):
    want = np.linalg.svd(m, compute_uv=False)
    bound = (50 if len(m) == 2 else 200) * EPS * want[0]
    got = mat(L.svdvals(ours(m)))
    assert np.abs(got - want).max() <= bound
    if len(m) == 2:
        u, s, vt = (mat(r) for r in L.svd(ours(m)))
        same_bits(np.diag(s).tolist(), got.tolist())
        assert np.abs(u.T @ u - np.eye(2)).max() <= BOUND
        assert np.abs(vt @ vt.T - np.eye(2)).max() <= BOUND
        assert np.abs(u @ s @ vt - m).max() <= BOUND * want[0]


def test_svdvals_of_a_diagonal_matrix_keeps_a_tiny_value():
    same_bits(L.svdvals(ours(np.diag([1.0, 1e-9]))).tolist(), [1.0, 1e-9])


# --- QR ------------------------------------------------------------------------------------------

CONDITIONED = [with_singular_values(s) for c in (1e4, 1e8, 1e12)
               for s in ([1.0, 1.0 / c], [1.0, c**-0.5, 1.0 / c], [1.0, 1.0 / c, 1.0 / c],
                         [1.0, 1.0, 1.0 / c])]


@pytest.mark.parametrize("m", CONDITIONED)
def test_qr_stays_orthonormal_on_ill_conditioned_columns(m):
    q, r = (mat(x) for x in L.qr(ours(m)))
    assert np.abs(q.T @ q - np.eye(len(m))).max() <= BOUND
    assert np.abs(q @ r - m).max() <= BOUND * np.abs(m).max()
    assert np.all(np.tril(r, -1) == 0) and np.all(np.diag(r) >= 0)


# --- det, inv, solve -----------------------------------------------------------------------------

NEAR_SINGULAR = [
    # Condition 1e9; its cofactors cancel.
    [[0.37827371023725553, 0.21850643189369104, 0.3364688419478749],
     [0.3089029320031292, 0.17843502777921486, 0.2747645830992967],
     [0.48177666630930754, 0.2782939932738292, 0.4285331938203283]],
] + [with_singular_values(s) for s in ([1.0, 1e-8, 1e-8], [1.0, 1e-6, 1e-12], [1.0, 1.0, 1e-12],
                                       [1.0, 1e-10], [1.0, 1e-4, 1e-4], [1.0, 1e-5, 1e-6])]


@pytest.mark.parametrize("m", NEAR_SINGULAR)
def test_det_inv_and_solve_meet_the_bound_of_the_condition_number(m):
    m = np.asarray(m)
    n = len(m)
    bound = BOUND * np.linalg.cond(m)
    a = exact(m)
    det = float(mp.det(a))
    assert abs(L.det(ours(m)) - det) <= bound * abs(det)
    inv = floats(mp.inverse(a))
    assert np.linalg.norm(mat(L.inv(ours(m))) - inv, 2) <= bound * np.linalg.norm(inv, 2)
    b = np.arange(1.0, 2 * n + 1).reshape(n, 2)
    x = floats(mp.inverse(a) * mp.matrix(b.tolist()))
    # The complex route refuses a squared determinant below 1e-24 (of the
    # matrix scaled to a largest entry in [1, 2)).
    unit_det = det * 2.0 ** (-n * (np.frexp(np.abs(m).max())[1] - 1))
    routes = [ours] + ([lambda x: tv.array((np.asarray(x) + 0j).tolist())]
                       if unit_det**2 >= 1e-24 else [])
    for rhs, want in ((b, x), (b[:, 0], x[:, 0])):
        for route in routes:
            got = np.array(L.solve(route(m), route(rhs)).tolist())
            assert np.linalg.norm(got - want) <= bound * np.linalg.norm(want)


def test_stacked_inverses_of_near_singular_blocks_meet_the_bound():
    blocks = np.array([with_singular_values([1.0, 10.0**-k]) for k in range(2, 14, 2)])
    got = mat(L.inv(ours(blocks)))
    for b, g in zip(blocks, got):
        inv = floats(mp.inverse(exact(b)))
        assert np.linalg.norm(g - inv, 2) <= BOUND * np.linalg.cond(b) * np.linalg.norm(inv, 2)


# --- pinv ----------------------------------------------------------------------------------------

PSEUDO = [with_singular_values(s, rows, cols) for c in (1e1, 1e3, 1e5)
          for rows, cols, s in ((3, 2, [1.0, 1.0 / c]), (5, 3, [1.0, 1.0 / c, 1.0 / c]),
                                (2, 3, [1.0, 1.0 / c]), (3, 5, [1.0, 1.0 / c, 1.0 / c]),
                                (2, 4, [1.0, 1.0 / c]))]


@pytest.mark.parametrize("m", PSEUDO, ids=[f"{m.shape[0]}x{m.shape[1]}" for m in PSEUDO])
def test_pinv_meets_the_bound_of_the_normal_equations(m):
    s = np.linalg.svd(m, compute_uv=False)
    a = exact(m)
    want = floats(mp.inverse(a.T * a) * a.T if m.shape[0] > m.shape[1]
                  else a.T * mp.inverse(a * a.T))
    got = mat(L.pinv(ours(m)))
    assert np.linalg.norm(got - want, 2) <= BOUND * (s[0] / s[-1])**2 * np.linalg.norm(want, 2)


def test_pinv_of_a_wide_matrix_goes_through_its_own_gram_matrix():
    # A^T A is singular, A A^T is not.
    m = np.array([[0.189, -0.523, -0.413], [-2.441, 1.8, 1.144]])
    np.testing.assert_allclose(m @ mat(L.pinv(ours(m))), np.eye(2), rtol=0, atol=1e-14)
    same_bits(L.pinv(ours([[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]])).tolist(),
              [[1.0, 0.0], [0.0, 1.0], [0.0, 0.0]])


# --- the refined paths scale as the closed forms do ----------------------------------------------

# Each takes a path past its closed form (the 2x2 one only in svdvals, svd
# and qr).
REFINED_EIGEN = [symmetric([1.0, 1.0 + 1e-3, 1.0 - 7e-4]), symmetric([1.0, 1e-4, -1e-8]),
                 np.asarray(GENERAL_EIGEN[0]), similar([2.0, 1.0 + 1e-6, 1.0])]
REFINED_SQUARE = [with_singular_values([1.0, 1e-10]), with_singular_values([1.0, 1e-7, 1e-7]),
                  np.asarray(NEAR_SINGULAR[0]), with_singular_values([1.0, 1e-6, 1e-12])]
# (function, matrices, the power of c by which each result scales)
SCALED = [
    (L.eigvals, REFINED_EIGEN, (1,)),
    (L.eig, REFINED_EIGEN, (1, 0)),
    (L.svdvals, REFINED_SQUARE, (1,)),
    (L.svd, REFINED_SQUARE[:1], (0, 1, 0)),
    (L.qr, REFINED_SQUARE, (0, 1)),
    (L.inv, REFINED_SQUARE[1:], (-1,)),
    (lambda a: L.solve(a, ours(np.ones(len(a)))), REFINED_SQUARE[1:], (-1,)),
    (lambda a: tv.array(L.det(a)), REFINED_SQUARE[1:], (3,)),
]


@pytest.mark.parametrize("fn, matrices, powers", SCALED)
@pytest.mark.parametrize("k", [-300, 40])
def test_refined_results_scale_bit_for_bit(fn, matrices, powers, k):
    for m in matrices:
        base = fn(ours(m))
        got = fn(ours(m * 2.0**k))
        base, got = ((r if isinstance(r, tuple) else (r,)) for r in (base, got))
        same_bits([r.tolist() for r in got],
                  [times_pow2(r.tolist(), p * k) for r, p in zip(base, powers)])
