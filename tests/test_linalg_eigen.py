"""Which 2x2 and 3x3 matrices eig, eigvals and eigh answer: a complex pair
whose imaginary part is above rounding (a relative 1.5e-5 of the largest
entry) is refused by all three, a real spectrum is answered however close
or defective its eigenvalues, and eigh gives exactly what eig gives.
Bounds as for the other small-matrix functions (eps = 2^-52): an eigenvalue
within 200 eps kappa |A|_2 of the exact one of the float matrix (mpmath),
eig's vectors with |A v - lambda v| at most 200 eps |A|_2."""

import math

import mpmath as mp
import numpy as np
import pytest

import trelvan as tv
from bitutil import check_error, ours, same_bits
from scaling import times_pow2, unit_exponent

L = tv.linalg
EPS = 2.0**-52
BOUND = 200 * EPS
RNG = np.random.default_rng(39)
FUNCTIONS = [(L.eig, "eig"), (L.eigh, "eig"), (L.eigvals, "eigvals")]


def mat(a):
    return np.asarray(a.tolist(), dtype=float)


def orthogonal(n):
    return np.linalg.qr(RNG.standard_normal((n, n)))[0]


def mild(n):
    """A well-conditioned non-orthogonal basis."""
    return np.eye(n) + 0.3 * RNG.standard_normal((n, n))


def refused_by_all(m):
    for fn, name in FUNCTIONS:
        check_error(lambda: fn(ours(m)), ValueError, f"{name} does not support complex eigenvalues")


# --- complex pairs are refused -------------------------------------------------------------------

EXAMPLES = [
    [[0.0, 1000.0, 0.0], [0.0, 0.0, 1000.0], [0.001, 0.0, 0.0]],  # 10, -5 +- 8.66i
    [[1.0, 0.03, 0.0], [-0.03, 1.0, 0.0], [0.0, 0.0, 1.0]],       # 1 +- 0.03i, 1
    [[2.0, 0.05, 0.0], [-0.05, 2.0, 0.0], [0.0, 0.0, 2.01]],      # 2 +- 0.05i, 2.01
    [[1.0, 1e-3], [-1e-3, 1.0]],
]


@pytest.mark.parametrize("m", EXAMPLES)
@pytest.mark.parametrize("k", [0, -300, 40])
def test_examples_with_a_complex_pair_are_refused_at_every_scale(m, k):
    refused_by_all(np.asarray(m) * 2.0**k)


def with_complex_pair(ratio, n, basis, near=False):
    """basis C basis^-1, C holding a pair a +- bi (beside a real eigenvalue
    coupled to it for n = 3, within a few b of a where near), b set so that
    |Im lambda| / |A|_2 = ratio."""
    a, r = RNG.uniform(-1, 1), RNG.uniform(-2, 2)
    top, offset = RNG.standard_normal(2), RNG.uniform(-3, 3)
    b = ratio
    for _ in range(30):
        c = np.zeros((n, n))
        c[:2, :2] = [[a, b], [-b, a]]
        if n == 3:
            c[2, 2], c[0, 2], c[1, 2] = a + offset * b if near else r, top[0], top[1]
        m = basis @ c @ np.linalg.inv(basis)
        b *= ratio / (np.abs(np.linalg.eigvals(m).imag).max() / np.linalg.norm(m, 2))
    return m


COMPLEX = [with_complex_pair(ratio, n, basis(n), near)
           for ratio in np.logspace(-4, 0, 9) * 1.01 for basis in (orthogonal, mild)
           for n, near in ((2, False), (3, False), (3, True))]


@pytest.mark.parametrize("m", COMPLEX)
def test_random_complex_pairs_down_to_1e_4_of_the_norm_are_refused(m):
    assert np.abs(np.linalg.eigvals(m).imag).max() >= 1e-4 * np.linalg.norm(m, 2)
    refused_by_all(m)


# --- real spectra are answered -------------------------------------------------------------------

def jordan(lam, *upper):
    n = len(upper) + 1
    return np.diag([lam] * n) + np.diag(upper, 1)


def rotated(m):
    q = orthogonal(len(m))
    return q @ m @ q.T


def close_pair(gap, n):
    """A non-normal block with eigenvalues 1 +- gap / 2, beside a third."""
    m = np.zeros((n, n))
    m[:2, :2] = [[1.0, 1.5], [gap * gap / 6.0, 1.0]]
    if n == 3:
        m[2, 2], m[0, 2], m[1, 2] = -0.5, 0.7, -1.1
    return rotated(m)


def exact_eigen(m):
    """Exact eigenvalues of the float matrix m, by real part descending, and
    their condition numbers |y| |x| / |y^H x|."""
    mp.mp.dps = 60
    e, left, right = mp.eig(mp.matrix(np.asarray(m).tolist()), left=True, right=True)
    kappa = []
    for k in range(len(e)):
        y, x = left[k, :], right[:, k]
        yx = abs(sum(y[i] * x[i] for i in range(len(e))))
        kappa.append(mp.norm(y) * mp.norm(x) / yx if yx != 0 else mp.inf)
    order = sorted(range(len(e)), key=lambda k: -mp.re(e[k]))
    return [complex(e[k]) for k in order], [float(kappa[k]) for k in order]


JORDAN = [[1.0, 1.0, 0.0], [0.0, 1.0, 1.0], [0.0, 0.0, 1.0]]
# Rounding makes the eigenvalues of these float matrices (rotated Jordan
# blocks) a complex pair, of 5e-9 and of 4e-6 of the largest entry.
ROUNDED_PAIR = [[0.6386052293594354, 0.8455341079454439],
                [-0.15446589205455621, 1.361394770640565]]
ROUNDED_TRIPLE = [[0.4971363552648079, 0.1234938810731197, -0.01756464792914723],
                  [-0.47794501804670886, 0.9692141170885723, -0.827317658652113],
                  [-0.6788358901800847, 0.2685799619299518, 1.5336495276466195]]
# Triangular with a close pair; X diag(1, 1 + 1e-8) X^-1, X = [[-6, 5], [5, 9]],
# whose trace and determinant formula cancels below zero.
TRIANGULAR_PAIR = [[0.894, 1.0], [0.0, 0.89399999]]
SIMILAR_PAIR = [[1.000000003164557, 3.797468317473589e-09],
                [5.696202428340797e-09, 1.000000006835443]]

REAL = [
    # Exactly defective.
    JORDAN, [[1.0, 1.0], [0.0, 1.0]],
    jordan(2.0, 3.0, 1.0)[[2, 0, 1]][:, [2, 0, 1]], jordan(-1.0, 1.0, 0.0),
    ROUNDED_PAIR, ROUNDED_TRIPLE, TRIANGULAR_PAIR, SIMILAR_PAIR,
    # One ulp from symmetric, and a triangular matrix with small eigenvalues.
    [[1.0, 1e-6, 1e-6], [np.nextafter(1e-6, 1.0), 1.0, 1e-6], [1e-6, 1e-6, 1.0]],
    [[1.0, 1.0, 0.0], [0.0, 2e-6, 0.0], [0.0, 0.0, -1e-6]],
] + [rotated(jordan(lam, 1.0, 1.0)) for lam in (0.0, 1.0, -0.3)] + [
    rotated(jordan(0.5, 1.3, 0.4)), rotated(jordan(1.0, 0.7)),
    rotated(np.block([[jordan(1.0, 1.0), np.ones((2, 1))], [np.zeros((1, 2)), 2.0]])),
] + [close_pair(gap, n) for gap in (1e-9, 1e-7, 1e-5, 1e-3) for n in (2, 3)]


@pytest.mark.parametrize("m", REAL)
def test_real_spectra_are_answered_within_the_bounds(m):
    m = np.asarray(m)
    lam, kappa = exact_eigen(m)
    norm = np.linalg.norm(m, 2)
    w = mat(L.eigvals(ours(m)))
    assert np.all(np.abs(w - lam) <= BOUND * np.asarray(kappa) * norm), (w, lam, kappa)
    w_eig, v = (mat(r) for r in L.eig(ours(m)))
    same_bits(w_eig.tolist(), w.tolist())
    assert np.all(np.linalg.norm(m @ v - v * w, axis=0) <= BOUND * norm)
    np.testing.assert_allclose(np.linalg.norm(v, axis=0), 1.0, rtol=BOUND)
    same_bits([r.tolist() for r in L.eigh(ours(m))], [w_eig.tolist(), v.tolist()])


@pytest.mark.parametrize("m, want", [
    (JORDAN, [1.0, 1.0, 1.0]),
    (TRIANGULAR_PAIR, [0.894, 0.89399999]),
])
def test_exact_values(m, want):
    same_bits(L.eigvals(ours(m)).tolist(), want)


# --- the 2x2 formula keeps its bits where it is right --------------------------------------------

def formula_2x2(m):
    """The trace-determinant formula on the unit-scaled matrix; None where its
    discriminant is negative."""
    e = unit_exponent(np.ravel(m))
    a = times_pow2(np.asarray(m, dtype=float).tolist(), -e)
    tr = a[1][1] + a[0][0]
    det = a[1][1] * a[0][0] - a[1][0] * a[0][1]
    d = tr * tr + det * -4.0
    if d < 0:
        return None
    s = math.sqrt(d)
    return times_pow2([(tr + s) * 0.5, (tr - s) * 0.5], e)


TWO = [RNG.standard_normal((2, 2)) * RNG.choice([1e-200, 1.0, 1e200]) for _ in range(300)]


def test_two_by_two_values_keep_the_formula_where_it_is_accurate():
    kept = 0
    for m in TWO:
        got = formula_2x2(m)
        lam = np.linalg.eigvals(m)
        if got is None or np.abs(lam.imag).max() > 0:
            continue
        scale = np.abs(m).max()
        if np.abs(np.sort(got) - np.sort(lam.real)).max() <= 10 * EPS * scale:
            same_bits(L.eigvals(ours(m)).tolist(), got)
            same_bits(L.eig(ours(m))[0].tolist(), got)
            kept += 1
    assert kept > 100


# --- eigh is eig ---------------------------------------------------------------------------------

def similar(w):
    p = RNG.standard_normal((len(w), len(w)))
    return p @ np.diag(w) @ np.linalg.inv(p)


def one_ulp_off(m):
    m = (m + m.T) / 2
    i, j = RNG.choice(len(m), 2, replace=False)
    m[i, j] = np.nextafter(m[i, j], np.inf)
    return m


NOT_SYMMETRIC = (
    [similar(w) for w in ([3.0, 1.0, -0.5], [1.0, 1.0 + 1e-9, 2.0], [1.0, 1.0 + 1e-5, 1.0 - 1e-5],
                          [2.0, -1.0], [1.0, 1.0 + 1e-7])] +
    [one_ulp_off(RNG.standard_normal((n, n))) for n in (2, 3, 3)] +
    [one_ulp_off(rotated(np.diag(w))) for w in ([1.0, 1.0 + 1e-6, 0.5], [1.0, 1.0 + 1e-9, -1.0],
                                                [2.0, 2.0 + 1e-4])])


@pytest.mark.parametrize("m", NOT_SYMMETRIC)
def test_eigh_gives_the_bits_of_eig(m):
    same_bits([r.tolist() for r in L.eigh(ours(m))], [r.tolist() for r in L.eig(ours(m))])


# --- the paths past the closed forms scale with the matrix ---------------------------------------

@pytest.mark.parametrize("m", [JORDAN, ROUNDED_PAIR, ROUNDED_TRIPLE, TRIANGULAR_PAIR,
                               SIMILAR_PAIR, rotated(jordan(0.0, 1.0, 1.0))])
@pytest.mark.parametrize("k", [-300, 40])
def test_results_scale_bit_for_bit(m, k):
    m = np.asarray(m)
    w, v = L.eig(ours(m))
    w2, v2 = L.eig(ours(m * 2.0**k))
    same_bits([w2.tolist(), v2.tolist()], [times_pow2(w.tolist(), k), v.tolist()])


# --- matrices graded across the range ------------------------------------------------------------

# At unit size their small entries are subnormal or zero, and the matrices far
# from normal: the QR steps' rotations from subnormal entries, and the steps
# on the unbalanced matrix, put eigenvalues off by up to 0.4 |A|. The first is
# a reported one; the last is graded within 1e-15..1e13 only.
GRADED = [
    [[-3.831939527333512e-65, 1.1463230994744153e+257, -3.9435617270681386e-274],
     [-9.938786002482281e-65, 1.3140132582985261e+257, 4.2107014299530043e-275],
     [-1.421268457215496e-65, -3.5944018051377065e+256, 2.446870400897271e-274]],
    [[1.9902452261555083e-149, 3.546621924950546e+175, 2.1200581604740692e+112],
     [1.625485486991406e-148, 1.8184971453410363e+175, -3.387820506388751e+112],
     [-1.33577121019569e-148, 1.3444170771894037e+175, 5.149611754253901e+111]],
    [[1.8657303261890902e-198, -5.425259134218826e-75, 5.0883455423165075e+62],
     [-2.1774795651162715e-198, -2.1837130757018064e-74, -2.6821571822293926e+63],
     [2.3077145656671484e-198, -8.131548402689984e-75, -1.1588446389407146e+60]],
    [[1.258517035774444e+195, -5.20534235904894e+40, -1.6825124981477354e+295],
     [-1.0335551089656927, -8.274865927674025e-66, 1.6397137124658327e+295],
     [-37102.9554326234, -1.8605784917198925e-122, -3.277940267950583e-20]],
    [[6.97035903321312e-15, -3.1489362693818474e-12, -7958121669.347737],
     [2012547820096.409, -6.075544823996732e-11, 2.1531274928491676e-10],
     [0.21274654682488942, 1.2509440404611199e-08, 1389595923028.9453]],
]


@pytest.mark.parametrize("m", GRADED)
def test_graded_matrices_meet_the_norm_bound(m):
    # Compared at unit size, where the norm and the residuals stay in range.
    e = unit_exponent(np.ravel(m))
    a = np.ldexp(m, -e)
    lam = np.ldexp(np.array(exact_eigen(m)[0]).real, -e)
    bound = BOUND * np.linalg.norm(a, 2)
    w = mat(L.eigvals(ours(m)))
    assert np.all(np.abs(np.ldexp(w, -e) - lam) <= bound), (w, lam)
    w_eig, v = (mat(r) for r in L.eig(ours(m)))
    same_bits(w_eig.tolist(), w.tolist())
    assert np.all(np.linalg.norm(a @ v - v * np.ldexp(w, -e), axis=0) <= bound)
    np.testing.assert_allclose(np.linalg.norm(v, axis=0), 1.0, rtol=BOUND)
    same_bits([r.tolist() for r in L.eigh(ours(m))], [w_eig.tolist(), v.tolist()])
