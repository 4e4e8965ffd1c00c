"""The power-of-two scaling that the closed-form small-matrix functions put
around their formulas, for the Python copies of those formulas."""

import functools
import math

import numpy as np


def unit_exponent(values):
    """e such that 2**-e brings the largest magnitude among the values to
    [1, 2); 0 (no scaling) where one is not finite or all are zero."""
    mags = [abs(v) for v in values]
    if not all(math.isfinite(v) for v in mags) or max(mags, default=0.0) == 0.0:
        return 0
    return math.frexp(max(mags))[1] - 1


def times_pow2(x, k):
    """Nested lists of floats (or complex numbers) times 2**k, each part
    rounded once."""
    if isinstance(x, (list, tuple)):
        return [times_pow2(v, k) for v in x]
    if isinstance(x, complex):
        return complex(times_pow2(x.real, k), times_pow2(x.imag, k))
    with np.errstate(over="ignore", under="ignore"):
        return float(np.ldexp(x, int(k)))


def unit_scaled(*powers, lower=False):
    """Runs a formula f(a, ...) as the module does: on a times 2**-e, e its
    unit exponent, with result i (or the one result) scaled back by
    2**(powers[i]*e). The largest part of a complex entry counts. lower:
    only the lower triangle counts, and e is taken down to an even number,
    for a result that scales by the square root."""
    def wrap(formula):
        @functools.wraps(formula)
        def run(a, *rest):
            a = np.asarray(a)
            counted = np.tril(a) if lower else a
            e = unit_exponent(np.concatenate([counted.real.ravel(), counted.imag.ravel()]))
            if lower:
                e -= e % 2
            out = formula(times_pow2(a.tolist(), -e), *rest)
            if len(powers) == 1:
                return times_pow2(out, powers[0] * e)
            return [times_pow2(r, p * e) for r, p in zip(out, powers)]
        return run
    return wrap
