"""inv, det, solve, solve_banded and matrix_power of the linalg submodule:
closed forms on 2x2 and 3x3 matrices, checked bit for bit against the same
formulas written out here in Python (one IEEE operation per step, as the
module computes them, on the matrix scaled to a largest entry in [1, 2)) and
against NumPy within tolerance."""

import math

import numpy as np
import pytest

import trelvan as tv
from bitutil import (bits, bits_of, check_borrow_refused, check_error, ours,
                     same_for_every_thread_count, same_values, strides)
from scaling import unit_scaled

L = tv.linalg
INF, NAN = math.inf, math.nan


# --- the formulas, in the module's operation order ------------------------------------------

def det2(m):
    return m[0][0] * m[1][1] - m[0][1] * m[1][0]


def det3(m):
    return ((m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
             - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]))
            + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))


def adjugate3(m):
    p = lambda i, j, k, l: m[i][j] * m[k][l]  # noqa: E731
    return [[p(1, 1, 2, 2) - p(1, 2, 2, 1), p(0, 2, 2, 1) - p(0, 1, 2, 2), p(0, 1, 1, 2) - p(0, 2, 1, 1)],
            [p(1, 2, 2, 0) - p(1, 0, 2, 2), p(0, 0, 2, 2) - p(0, 2, 2, 0), p(0, 2, 1, 0) - p(0, 0, 1, 2)],
            [p(1, 0, 2, 1) - p(1, 1, 2, 0), p(0, 1, 2, 0) - p(0, 0, 2, 1), p(0, 0, 1, 1) - p(0, 1, 1, 0)]]


@unit_scaled(-1)
def inv_formula(m):
    if len(m) == 2:
        r = 1.0 / det2(m)
        return [[m[1][1] * r, (-m[0][1]) * r], [(-m[1][0]) * r, m[0][0] * r]]
    r = 1.0 / det3(m)
    return [[c * r for c in row] for row in adjugate3(m)]


@unit_scaled(-1)
def inv_block_complex(b):
    (p, q), (s, t) = b
    dr = ((p.real * t.real - p.imag * t.imag) - q.real * s.real) + q.imag * s.imag
    di = ((p.imag * t.real + p.real * t.imag) - q.real * s.imag) - q.imag * s.real
    m = dr * dr + di * di
    u, v = dr / m, (-di) / m

    def times(x):
        return (x.real * u - x.imag * v, x.real * v + x.imag * u)

    def neg(z):
        return (-z[0], -z[1])
    return [[times(t), neg(times(q))], [neg(times(s)), times(p)]]


def same_as_complex_formula(got, z):
    """got is the inverse of the complex stack z by the formula, block by block."""
    want = [inv_block_complex(b) for b in z.tolist()]
    same_values(got.real.tolist(), [[[e[0] for e in row] for row in b] for b in want])
    same_values(got.imag.tolist(), [[[e[1] for e in row] for row in b] for b in want])


@unit_scaled(-1)
def solve_formula(a, b):
    """The real route; b a list (one system) or a list of rows (one per column)."""
    n = len(a)
    d = det2(a) if n == 2 else det3(a)
    r = 1.0 / d
    if n == 2:
        inv = [[a[1][1] * r, -(a[0][1] * r)], [-(a[1][0] * r), a[0][0] * r]]
    else:
        inv = [[c * r for c in row] for row in adjugate3(a)]

    def one(v):
        x = [inv[i][0] * v[0] + inv[i][1] * v[1] for i in range(n)]
        return x if n == 2 else [x[i] + inv[i][2] * v[2] for i in range(n)]
    if not isinstance(b[0], list):
        return one(b)
    cols = [one([b[i][j] for i in range(n)]) for j in range(len(b[0]))]
    return [[cols[j][i] for j in range(len(cols))] for i in range(n)]


def matmul_naive(x, y):
    out = []
    for i in range(len(x)):
        row = []
        for j in range(len(y[0])):
            s = 0.0
            for k in range(len(y)):
                s = s + x[i][k] * y[k][j]
            row.append(s)
        out.append(row)
    return out


def power_formula(a, n):
    base = a if n > 0 else inv_formula(a)
    r = base
    for _ in range(abs(n) - 1):
        r = matmul_naive(r, base)
    return r


def rand(shape, seed, low=-3.0, high=3.0):
    return np.random.default_rng(seed).uniform(low, high, shape)


def cx(x):
    """Our complex array with the values of the complex NumPy array x."""
    return tv.array(np.asarray(x, dtype=complex).tolist())


def shapes_rows(a):
    """A view of the same values that is not row-major: stored transposed."""
    return ours(np.asarray(a).T).T


# --- det --------------------------------------------------------------------------------------

@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("n", [2, 3])
def test_det_follows_the_formula_and_agrees_with_numpy(n, seed):
    a = rand((n, n), seed)
    want = det2(a.tolist()) if n == 2 else det3(a.tolist())
    got = L.det(ours(a))
    assert type(got) is float and bits_of(got) == bits_of(want)
    assert got == pytest.approx(np.linalg.det(a), rel=1e-12, abs=1e-12)
    assert bits_of(L.det(shapes_rows(a))) == bits_of(want)


@pytest.mark.parametrize("a, want", [
    ([[1, 2], [3, 4]], -2.0),
    (np.eye(3), 1.0),
    ([[1, 2], [2, 4]], 0.0),
    ([[1, NAN], [0, 1]], NAN),
])
def test_det_values(a, want):
    same_values([L.det(ours(a))], [want])


def test_det_of_complex_reads_the_real_parts():
    z = np.array([[1 + 5j, 2 - 1j], [3 + 2j, 4 + 7j]])
    assert L.det(cx(z)) == -2.0


@pytest.mark.parametrize("shape, text", [
    ((1, 1), "det only supports 2x2 and 3x3 matrices"),
    ((4, 4), "det only supports 2x2 and 3x3 matrices"),
    ((0, 0), "det only supports 2x2 and 3x3 matrices"),
    ((3,), "det requires a square matrix"),
    ((), "det requires a square matrix"),
    ((2, 3), "det requires a square matrix"),
    ((2, 2, 2), "det requires a square matrix"),
])
def test_det_shape_errors(shape, text):
    check_error(lambda: L.det(tv.ones(shape)), ValueError, text)


# --- inv of one matrix --------------------------------------------------------------------------

@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("n", [2, 3])
def test_inv_follows_the_formula_and_agrees_with_numpy(n, seed):
    a = rand((n, n), seed)
    got = L.inv(ours(a))
    assert got.shape == (n, n) and got.dtype == "float64"
    assert bits(got) == bits(ours(inv_formula(a.tolist())))
    np.testing.assert_allclose(got.tolist(), np.linalg.inv(a), rtol=1e-10, atol=1e-12)


@pytest.mark.parametrize("view", [
    lambda a: ours(a.T).T,                                      # column-major
    lambda a: ours(a[::-1]).__getitem_slice__(slice(None, None, -1)),  # negative row stride
    lambda a: ours(np.repeat(a, 2, axis=0)).__getitem_slice__(slice(None, None, 2)),  # gaps
])
@pytest.mark.parametrize("n", [2, 3])
def test_inv_of_a_view_equals_inv_of_its_copy(view, n):
    a = rand((n, n), 10 + n)
    v = view(a)
    assert v.tolist() == a.tolist()
    assert bits(L.inv(v)) == bits(L.inv(ours(a)))


def test_inv_of_complex_matrix_uses_the_real_parts_and_is_real():
    z = np.array([[1 + 5j, 2 - 1j], [3 + 2j, 4 + 7j]])
    got = L.inv(cx(z))
    assert got.dtype == "float64"
    assert bits(got) == bits(L.inv(ours(z.real)))
    # a purely imaginary diagonal has real parts of determinant 0
    check_error(lambda: L.inv(cx(np.eye(2) * 1j)), ValueError, "Singular matrix")


@pytest.mark.parametrize("a", [
    [[1, 2], [2, 4]],
    [[0.0, 1.0], [0.0, 1.0]],
    [[-0.0, 1.0], [0.0, 1.0]],   # determinant -0.0
    [[1, 2, 3], [2, 4, 6], [0, 1, 5]],
    np.zeros((3, 3)),
])
def test_inv_refuses_a_zero_determinant(a):
    check_error(lambda: L.inv(ours(a)), ValueError, "Singular matrix")


@pytest.mark.parametrize("n", [2, 3])
def test_inv_with_nan_determinant_is_all_nan_without_error(n):
    a = np.eye(n)
    a[0, 0] = NAN
    assert all(v != v for v in np.ravel(L.inv(ours(a)).tolist()))


def test_inv_negates_before_scaling():
    # (-0.0) * r, not -(0.0 * r): the off-diagonal zeros come out negative
    same_values(L.inv(ours([[2, 0], [0, 4]])).tolist(), [[0.5, -0.0], [-0.0, 0.25]])


@pytest.mark.parametrize("shape, text", [
    ((), "inv requires a square matrix"),
    ((3,), "inv requires a square matrix"),
    ((2, 3), "inv requires a square matrix"),
    ((2, 3, 3), "inv requires a square matrix"),
    ((2, 2, 3), "inv requires a square matrix"),
    ((1, 2, 2, 2), "inv requires a square matrix"),
    ((1, 1), "inv only supports 2x2 and 3x3 matrices"),
    ((4, 4), "inv only supports 2x2 and 3x3 matrices"),
    ((0, 0), "inv only supports 2x2 and 3x3 matrices"),
])
def test_inv_shape_errors(shape, text):
    check_error(lambda: L.inv(tv.ones(shape)), ValueError, text)


def test_inv_of_complex_non_stack_reports_the_real_shape_errors():
    check_error(lambda: L.inv(cx(np.ones((2, 3, 3)) * 1j)), ValueError,
                "inv requires a square matrix")


# --- inv of (k, 2, 2) stacks --------------------------------------------------------------------

@unit_scaled(-1)
def inv_block_real(b):
    """The stack's formula: no test of the determinant."""
    (p, q), (u, t) = np.asarray(b, dtype=np.float64)
    with np.errstate(all="ignore"):
        r = 1.0 / (p * t - q * u)
        return [[float(t * r), float((-q) * r)], [float((-u) * r), float(p * r)]]


def test_inv_stack_follows_the_formula_block_by_block():
    s = rand((7, 2, 2), 3)
    s[4] = [[1, 2], [2, 4]]   # singular: no error, that block alone is not finite
    got = L.inv(ours(s)).tolist()
    same_values(got, [inv_block_real(b) for b in s.tolist()])
    assert not np.isfinite(got[4]).any() and np.isfinite(np.delete(got, 4, axis=0)).all()
    np.testing.assert_allclose(np.delete(got, 4, axis=0),
                               np.linalg.inv(np.delete(s, 4, axis=0)), rtol=1e-10)


# Blocks whose scale takes the stack's uncommon paths, among ordinary ones.
EDGE_BLOCKS = [
    [[5e-324, 0.0], [0.0, 5e-324]], [[3e-320, -1e-310], [2e-315, 4e-318]],   # subnormal
    [[1.5e308, 1.0], [1.0, 1.5e308]], [[-1.7e308, 1e308], [1e300, 1e308]],  # past 2^1023
    [[1e-160, 0.0], [0.0, 1e-160]], [[1e155, 1.0], [1.0, 1e155]],
    [[0.0, 0.0], [0.0, 0.0]], [[-0.0, 0.0], [0.0, -0.0]],
    [[INF, 1.0], [1.0, 1.0]], [[NAN, 1.0], [1.0, 1.0]], [[1.0, -INF], [2.0, 3.0]],
    [[1.5, 0.5], [0.25, 1.0]],
]


def test_inv_stack_scales_each_block_on_its_own():
    s = np.concatenate([np.array(EDGE_BLOCKS), rand((5, 2, 2), 31, -1e9, 1e9)])
    got = L.inv(ours(s)).tolist()
    same_values(got, [inv_block_real(b) for b in s.tolist()])
    for b, g in zip(s, got):
        if np.isfinite(b).all() and np.isfinite(g).all():
            same_values(g, L.inv(ours(b)).tolist())


def test_inv_of_a_complex_stack_scales_each_block_on_its_own():
    z = np.array([[[1e-160 + 1e-160j, 0], [0, 1e-160]], [[1e155, 1j], [1, 1e155 - 1e154j]],
                  [[5e-324j, 0], [0, 5e-324]], [[1.5, 0.5j], [0.25, 1 + 1j]]])
    got = L.inv(cx(z))
    same_as_complex_formula(got, z)
    # The inverse of the subnormal block overflows: NumPy has NaN there.
    keep = [0, 1, 3]
    np.testing.assert_allclose(np.array(got.tolist())[keep], np.linalg.inv(z[keep]), rtol=1e-12)


def test_inv_of_a_strided_stack_reads_its_own_elements():
    s = rand((2, 2, 5), 4)          # stored as (2, 2, k); its transpose is a (k, 2, 2) view
    v = tv.transpose(ours(s))
    assert v.shape == (5, 2, 2)
    assert bits(L.inv(v)) == bits(L.inv(ours(s.T)))


def test_inv_of_a_strided_complex_stack_reads_both_parts_through_its_strides():
    rng = np.random.default_rng(12)
    z = rng.uniform(-2, 2, (2, 2, 5)) + 1j * rng.uniform(-2, 2, (2, 2, 5))
    v = tv.transpose(cx(z))
    assert v.shape == (5, 2, 2)
    got, want = L.inv(v), L.inv(cx(z.T))
    assert bits(got.real) == bits(want.real) and bits(got.imag) == bits(want.imag)


def test_inv_of_an_empty_stack():
    got = L.inv(tv.zeros((0, 2, 2)))
    assert got.shape == (0, 2, 2) and got.dtype == "float64"


def test_inv_of_complex_stack_follows_the_formula():
    rng = np.random.default_rng(8)
    z = rng.uniform(-2, 2, (6, 2, 2)) + 1j * rng.uniform(-2, 2, (6, 2, 2))
    z[2, 1, 0] = 0.5  # a real entry among complex ones
    got = L.inv(cx(z))
    assert got.dtype == "complex128" and got.shape == (6, 2, 2)
    same_as_complex_formula(got, z)
    np.testing.assert_allclose(np.array(got.tolist()), np.linalg.inv(z), rtol=1e-10)


def test_inv_of_singular_complex_block_gives_non_finite_values_only_there():
    z = np.array([[[1, 1j], [1j, -1]], [[2, 0], [0, 2j]]])
    got = np.array(L.inv(cx(z)).tolist())
    assert not np.isfinite(got[0]).all()
    np.testing.assert_allclose(got[1], np.linalg.inv(z[1]))


@pytest.mark.parametrize("complex_input", [False, True])
def test_inv_stack_bits_do_not_depend_on_the_thread_count(complex_input):
    s = rand((20001, 2, 2), 9)
    a = cx(s + 1j * rand((20001, 2, 2), 10)) if complex_input else ours(s)

    def both_parts():
        r = L.inv(a)
        return bits(r.real) + bits(r.imag) if complex_input else bits(r)
    same_for_every_thread_count(both_parts)


def test_stacks_run_on_the_pool_single_matrices_do_not(pool_workers_seen):
    seen = pool_workers_seen("""
        la = t.linalg
        m = t.array([[1.0, 2.0], [3.0, 4.0]])
        la.inv(m); la.det(m); la.solve(m, t.array([1.0, 1.0])); la.matrix_power(m, -3)
        print(workers())
        la.inv(t.array([[[1.0, 2.0], [3.0, 4.0]]]))
        print(workers())
    """)
    assert seen == [0, 2]


# --- argument handling, shared by the five functions ---------------------------------------------

M2 = [[2.0, 1.0], [1.0, 3.0]]
B2 = [1.0, 2.0]
BAND2 = [[0.0, 1.0], [2.0, 2.0]]
# (parameter, call with the probed value in that place, a valid value for it)
CALLS = [
    ("a", lambda a: L.det(a), M2),
    ("a", lambda a: L.inv(a), M2),
    ("a", lambda a: L.solve(a, ours(B2)), M2),
    ("b", lambda b: L.solve(ours(M2), b), B2),
    ("a", lambda a: L.matrix_power(a, 2), M2),
    ("ab", lambda ab: L.solve_banded(0, 1, ab, ours(B2)), BAND2),
    ("b", lambda b: L.solve_banded(0, 1, ours(BAND2), b), B2),
]


@pytest.mark.parametrize("name, call, value", CALLS)
def test_non_array_matrix_is_a_type_error_with_a_note(name, call, value):
    check_error(lambda: call(value), TypeError, "'list' object is not an instance of 'ndarray'",
                name)


@pytest.mark.parametrize("name, call, value", CALLS)
def test_exclusively_borrowed_matrix_is_refused(name, call, value, under_exclusive_borrow):
    check_borrow_refused(under_exclusive_borrow(call, ours(value)), name)


@pytest.mark.parametrize("call", [
    lambda a: L.solve(a, B2),
    lambda ab: L.solve_banded(0, 1, ab, B2),
])
def test_a_failing_second_array_releases_the_first(call):
    first = ours(M2)
    with pytest.raises(TypeError):
        call(first)
    first.fill(1.0)   # takes an exclusive borrow


@pytest.mark.parametrize("name, signature, doc", [
    ("inv", "(a)", "矩阵求逆 (2x2, 3x3)"),
    ("det", "(a)", "行列式 (2x2, 3x3)"),
    ("solve", "(a, b)", None),
    ("solve_banded", "(lower, upper, ab, b)", None),
    ("matrix_power", "(a, n)", None),
])
def test_docstrings_and_submodule_only(name, signature, doc):
    f = getattr(L, name)
    assert f.__text_signature__ == signature and f.__doc__ == doc
    assert name in L.__all__ and name not in tv.__all__


def test_keyword_arguments():
    a, b = ours(M2), ours([1.0, 2.0])
    assert bits(L.solve(b=b, a=a)) == bits(L.solve(a, b))
    assert bits(L.matrix_power(n=3, a=a)) == bits(L.matrix_power(a, 3))
    assert L.det(a=a) == 5.0
    band = ours([[0.0, 1.0], [2.0, 2.0]])
    assert bits(L.solve_banded(upper=1, lower=0, b=b, ab=band)) == \
        bits(L.solve_banded(0, 1, band, b))


# --- solve -------------------------------------------------------------------------------------

@pytest.mark.parametrize("a, b, want", [
    ([[1, 1], [0, 2]], [3, 4], [1.0, 2.0]),
    ([[1, 1], [0, 2]], [[3, 1], [4, 0]], [[1.0, 1.0], [2.0, 0.0]]),
    (np.eye(3), [1, -2, 3], [1.0, -2.0, 3.0]),
])
def test_solve_examples(a, b, want):
    assert L.solve(ours(a), ours(b)).tolist() == want


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("n, bshape", [(2, (2,)), (2, (2, 3)), (3, (3,)), (3, (3, 4))])
def test_solve_follows_the_formula_and_agrees_with_numpy(n, bshape, seed):
    a, b = rand((n, n), seed), rand(bshape, seed + 50)
    got = L.solve(ours(a), ours(b))
    assert got.shape == bshape and got.dtype == "float64"
    assert bits(got) == bits(ours(solve_formula(a.tolist(), b.tolist())))
    np.testing.assert_allclose(got.tolist(), np.linalg.solve(a, b), rtol=1e-9, atol=1e-12)
    # any layout of either operand
    assert bits(L.solve(shapes_rows(a), shapes_rows(b) if b.ndim == 2 else ours(b))) == bits(got)


def test_solve_with_no_columns():
    got = L.solve(ours(M2), tv.zeros((2, 0)))
    assert got.shape == (2, 0)


def test_solve_with_nan_determinant_gives_nan_without_error():
    got = L.solve(ours([[NAN, 1.0], [1.0, 1.0]]), ours([1.0, 1.0]))
    assert all(v != v for v in got.tolist())


@pytest.mark.parametrize("a", [[[1, 2], [2, 4]], [[1, 2, 3], [2, 4, 6], [1, 1, 1]]])
def test_solve_refuses_a_singular_real_matrix_even_when_consistent(a):
    b = ours(np.asarray(a, dtype=float) @ np.ones(len(a)))
    check_error(lambda: L.solve(ours(a), b), ValueError, "Singular matrix")


@pytest.mark.parametrize("a", [
    [[1, 1j], [1j, -1]],                       # determinant exactly 0
    [[1, 1], [1, 1 + 1e-13j]],                 # |det|^2 = 1e-26
    [[1, 2, 3], [2, 4, 6], [1j, 0, 1]],
])
def test_solve_refuses_a_complex_matrix_with_tiny_determinant(a):
    check_error(lambda: L.solve(cx(a), ours([1.0] * len(a))), ValueError, "Singular matrix")


@pytest.mark.parametrize("a, b", [
    ([[1, 1], [1, 1 + 1j]], [1, 2]),            # real part alone singular
    ([[2, 1j], [0.5, 3 - 1j]], [[1j, 2], [3, 4 + 4j]]),
    (np.array([[2, 1, 0], [1, 3, 1], [0, 1, 4]]) + 1j * np.eye(3), [1, 2j, 3]),
    ([[1e-13, 0], [0, 1e-13j]], [1, 1j]),       # |det|^2 = 1e-52, of a matrix that small
    ([[1e200, 1e199j], [0, 1e200]], [1, 1]),
])
def test_solve_complex_systems_agree_with_numpy(a, b):
    got = L.solve(cx(a), cx(b))
    assert got.dtype == "complex128" and got.shape == np.shape(b)
    np.testing.assert_allclose(np.array(got.tolist()), np.linalg.solve(a, b), rtol=1e-12)


def test_solve_real_matrix_with_complex_rhs_solves_each_part():
    a, br, bi = rand((3, 3), 21), rand(3, 22), rand(3, 23)
    got = L.solve(ours(a), cx(br + 1j * bi))
    assert got.dtype == "complex128"
    np.testing.assert_allclose(got.real.tolist(), np.linalg.solve(a, br), rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(got.imag.tolist(), np.linalg.solve(a, bi), rtol=1e-10, atol=1e-12)


@pytest.mark.parametrize("a_shape, b_shape, text", [
    ((2, 3), (2,), "solve requires a square matrix A"),
    ((2,), (2,), "solve requires a square matrix A"),
    ((), (2,), "solve requires a square matrix A"),
    ((2, 2), (), "b must be 1D or 2D"),
    ((2, 2), (2, 1, 1), "b must be 1D or 2D"),
    ((2, 2), (3,), "Incompatible shapes: A [2, 2] and b [3]"),
    ((4, 4), (3, 2), "Incompatible shapes: A [4, 4] and b [3, 2]"),  # before the size limit
    ((4, 4), (4,), "solve only supports 2x2 and 3x3 matrices"),
    ((1, 1), (1,), "solve only supports 2x2 and 3x3 matrices"),
])
def test_solve_shape_errors_in_order(a_shape, b_shape, text):
    check_error(lambda: L.solve(tv.ones(a_shape), tv.ones(b_shape)), ValueError, text)


def test_solve_checks_a_before_b():
    check_error(lambda: L.solve([[1.0]], [1.0]), TypeError,
                "'list' object is not an instance of 'ndarray'", "a")
    check_error(lambda: L.solve(ours(M2), [1.0, 2.0]), TypeError,
                "'list' object is not an instance of 'ndarray'", "b")


# --- solve_banded --------------------------------------------------------------------------------

TRIDIAG = [[0, 1, 1], [4, 4, 4], [1, 1, 0]]


def test_solve_banded_tridiagonal_equals_solve_of_the_dense_matrix():
    b = ours([1.0, 2.0, 3.0])
    dense = ours([[4, 1, 0], [1, 4, 1], [0, 1, 4]])
    got = L.solve_banded(1, 1, ours(TRIDIAG), b)
    assert bits(got) == bits(L.solve(dense, b))
    np.testing.assert_allclose(got.tolist(), np.linalg.solve(dense.tolist(), [1, 2, 3]))


def test_solve_banded_never_reads_the_corners():
    ab = np.array(TRIDIAG, dtype=float)
    ab[0, 0] = ab[2, 2] = NAN
    b = ours([1.0, 2.0, 3.0])
    assert bits(L.solve_banded(1, 1, ours(ab), b)) == bits(L.solve_banded(1, 1, ours(TRIDIAG), b))


@pytest.mark.parametrize("lower, upper, ab, dense", [
    (0, 0, [[2, 5]], [[2, 0], [0, 5]]),
    (1, 0, [[2, 5, 3], [1, 7, 9]], [[2, 0, 0], [1, 5, 0], [0, 7, 3]]),
    (0, 2, [[0, 0, 6], [0, 8, 1], [2, 5, 3]], [[2, 8, 6], [0, 5, 1], [0, 0, 3]]),
    (2, 0, [[2, 5, 3], [1, 7, 0], [4, 0, 0]], [[2, 0, 0], [1, 5, 0], [4, 7, 3]]),
])
def test_solve_banded_storage_rule(lower, upper, ab, dense):
    b = ours([[1.0, -1.0]] * len(dense))
    want = bits(L.solve(ours(dense), b))
    assert bits(L.solve_banded(lower, upper, ours(ab), b)) == want
    assert bits(L.solve_banded(lower, upper, shapes_rows(ab), b)) == want


def test_solve_banded_ignores_the_imaginary_part_of_ab_but_not_of_b():
    ab = cx(np.array([[0, 1], [4, 4]]) + 1j)
    real = L.solve_banded(0, 1, ab, ours([1.0, 2.0]))
    assert real.dtype == "float64"
    assert bits(real) == bits(L.solve_banded(0, 1, ours([[0, 1], [4, 4]]), ours([1.0, 2.0])))
    assert L.solve_banded(0, 1, ab, cx([1, 2j])).dtype == "complex128"


@pytest.mark.parametrize("lower, upper, ab_shape, b_shape, text", [
    (1, 1, (3,), (3,), "ab must be a 2D array"),
    (1, 1, (3, 3), (), "b must be 1D or 2D"),
    (1, 1, (2, 2), (2,), "ab rows must equal lower + upper + 1"),
    (2**64 - 1, 1, (1, 2), (2,), "ab rows must equal lower + upper + 1"),   # would wrap to 1
    (2**64 - 1, 0, (0, 2), (2,), "ab rows must equal lower + upper + 1"),   # would wrap to 0
    (2**63, 2**63 - 1, (0, 2), (2,), "ab rows must equal lower + upper + 1"),
    (1, 1, (3, 3), (2,), "b dimensions must match matrix size"),
    (1, 1, (3, 4), (4,), "solve_banded only supports 2x2 and 3x3 systems"),
    (0, 0, (1, 1), (1,), "solve_banded only supports 2x2 and 3x3 systems"),
])
def test_solve_banded_errors_in_order(lower, upper, ab_shape, b_shape, text):
    check_error(lambda: L.solve_banded(lower, upper, tv.ones(ab_shape), tv.ones(b_shape)),
                ValueError, text)


def test_solve_banded_errors_of_solve_come_after_its_own():
    check_error(lambda: L.solve_banded(0, 0, ours([[0.0, 1.0]]), ours([1.0, 1.0])), ValueError,
                "Singular matrix")


@pytest.mark.parametrize("args, exc, note", [
    ((-1, 0), OverflowError, "lower"),
    ((0, -1), OverflowError, "upper"),
    ((0, 2**64), OverflowError, "upper"),
    ((1.0, 0), TypeError, "lower"),
])
def test_solve_banded_band_counts_must_be_unsigned_integers(args, exc, note):
    check_error(lambda: L.solve_banded(*args, tv.ones((1, 2)), tv.ones(2)), exc, note=note)


# --- matrix_power -------------------------------------------------------------------------------

@pytest.mark.parametrize("n", [2, 3])
def test_matrix_power_zero_is_the_identity(n):
    assert L.matrix_power(ours(rand((n, n), 1)), 0).tolist() == np.eye(n).tolist()


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("m", [2, 3])
@pytest.mark.parametrize("n", [1, 2, 3, 4, 7, -1, -2, -5])
def test_matrix_power_is_the_left_running_product(m, n, seed):
    a = rand((m, m), seed, 0.5, 1.5)
    got = L.matrix_power(ours(a), n)
    assert got.shape == (m, m) and got.dtype == "float64"
    assert bits(got) == bits(ours(power_formula(a.tolist(), n)))
    np.testing.assert_allclose(got.tolist(), np.linalg.matrix_power(a, n), rtol=1e-9)


@pytest.mark.parametrize("a, n, want", [
    ([[1, 1], [0, 1]], 5, [[1.0, 5.0], [0.0, 1.0]]),
    ([[2, 0], [0, 4]], -1, [[0.5, -0.0], [-0.0, 0.25]]),
    ([[2, 0], [0, 4]], -2, [[0.25, 0.0], [0.0, 0.0625]]),
    ([[1, 2], [2, 4]], 2, [[5.0, 10.0], [10.0, 20.0]]),
])
def test_matrix_power_values(a, n, want):
    same_values(L.matrix_power(ours(a), n).tolist(), want)


def test_matrix_power_of_one_copies_the_layout_of_a():
    a = rand((3, 3), 5)
    t = ours(a.T).T
    got = L.matrix_power(t, 1)
    assert got.tolist() == a.tolist() and strides(got) == (1, 3)
    assert strides(L.matrix_power(t, 2)) == (3, 1)
    assert strides(L.matrix_power(ours(a), 1)) == (3, 1)


def test_matrix_power_of_complex_uses_the_real_part():
    z = np.array([[1 + 1j, 2], [0.5j, 3]])
    got = L.matrix_power(cx(z), 3)
    assert got.dtype == "float64"
    assert bits(got) == bits(L.matrix_power(ours(z.real), 3))


@pytest.mark.parametrize("shape, n, text", [
    ((4, 4), 0, "matrix_power only supports 2x2 and 3x3 matrices"),
    ((1, 1), 3, "matrix_power only supports 2x2 and 3x3 matrices"),
    ((2, 3), 1, "matrix_power requires a square matrix"),
    ((3,), 1, "matrix_power requires a square matrix"),
    ((2, 2, 2), 1, "matrix_power requires a square matrix"),
])
def test_matrix_power_shape_errors(shape, n, text):
    check_error(lambda: L.matrix_power(tv.ones(shape), n), ValueError, text)


def test_matrix_power_negative_of_singular_matrix():
    check_error(lambda: L.matrix_power(ours([[1, 2], [2, 4]]), -1), ValueError, "Singular matrix")


@pytest.mark.parametrize("n, exc, text", [
    (2**31, OverflowError, "out of range integral type conversion attempted"),
    (-2**31 - 1, OverflowError, "out of range integral type conversion attempted"),
    (2.0, TypeError, None),
])
def test_matrix_power_exponent_must_be_a_32_bit_integer(n, exc, text):
    check_error(lambda: L.matrix_power(ours(M2), n), exc, text, "n")


def test_matrix_power_reports_a_before_n():
    check_error(lambda: L.matrix_power(M2, 2.0), TypeError,
                "'list' object is not an instance of 'ndarray'", "a")
