"""Which 2x2 and 3x3 matrices eig, eigvals and eigh answer, and with what:
eigh gives exactly what eig gives."""

import numpy as np
import pytest

import trelvan as tv
from bitutil import ours, same_bits

L = tv.linalg
RNG = np.random.default_rng(39)


def orthogonal(n):
    return np.linalg.qr(RNG.standard_normal((n, n)))[0]


def rotated(m):
    q = orthogonal(len(m))
    return q @ m @ q.T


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
                                                [2.0, 2.0 + 1e-4])] +
    [[[1.0, 1e-6, 1e-6], [np.nextafter(1e-6, 1.0), 1.0, 1e-6], [1e-6, 1e-6, 1.0]],
     [[1.0, 1.0, 0.0], [0.0, 2e-6, 0.0], [0.0, 0.0, -1e-6]]])


@pytest.mark.parametrize("m", NOT_SYMMETRIC)
def test_eigh_gives_the_bits_of_eig(m):
    same_bits([r.tolist() for r in L.eigh(ours(m))], [r.tolist() for r in L.eig(ours(m))])
