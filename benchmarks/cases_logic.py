"""Benchmark cases of the comparisons, logical and tolerance tests, truth
reductions and maximum (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _pair(n: int, seed: int = 13):
    def setup():
        rng = np.random.default_rng(seed)
        a, b = rng.uniform(-1.0, 1.0, n), rng.uniform(-1.0, 1.0, n)
        b[::3] = a[::3]  # some equal pairs, so isclose and equal have both answers
        return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b)}
    return setup


def _close(n: int, offset: float = 1e-9):
    """Whole-array answers that read every pair: b lies within the tolerances of a."""
    def setup():
        a = np.random.default_rng(5).uniform(-1.0, 1.0, n)
        b = a + offset
        return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b)}
    return setup


def _filled(n: int, value: float):
    def setup():
        a = np.full(n, value)
        return {"a": a, "A": to_ours(a)}
    return setup


def _column_major(n: int):
    """Two equal arrays stored column-major: their row-major walk is strided."""
    def setup():
        a = np.random.default_rng(6).uniform(-1.0, 1.0, (n, n))
        return {"a": np.asfortranarray(a), "b": np.asfortranarray(a), "A": to_ours(a.T).T,
                "B": to_ours(a.T).T}
    return setup


SIZES = [("1e6", 1_000_000), ("1e7", 10_000_000), ("10 elements", 10)]


def cases() -> list[Case]:
    out = []
    for label, n in SIZES:
        out += [
            Case(f"a < b {label}", _pair(n), lambda d: d["A"] < d["B"],
                 lambda d: d["a"] < d["b"]),
            Case(f"equal {label}", _pair(n), lambda d: tv.equal(d["A"], d["B"]),
                 lambda d: np.equal(d["a"], d["b"])),
            Case(f"isclose {label}", _pair(n), lambda d: tv.isclose(d["A"], d["B"]),
                 lambda d: np.isclose(d["a"], d["b"])),
            Case(f"logical_and {label}", _pair(n), lambda d: tv.logical_and(d["A"], d["B"]),
                 lambda d: np.logical_and(d["a"], d["b"])),
            Case(f"maximum {label}", _pair(n), lambda d: tv.maximum(d["A"], d["B"]),
                 lambda d: np.fmax(d["a"], d["b"])),
        ]
    out += [
        Case("all of nonzero 1e6", _filled(1_000_000, 1.5), lambda d: tv.all(d["A"]),
             lambda d: np.all(d["a"])),
        Case("any of zeros 1e6", _filled(1_000_000, 0.0), lambda d: tv.any(d["A"]),
             lambda d: np.any(d["a"])),
        Case("isfinite 1e6", _pair(1_000_000), lambda d: tv.isfinite(d["A"]),
             lambda d: np.isfinite(d["a"])),
        Case("allclose of close arrays 1e6", _close(1_000_000),
             lambda d: tv.allclose(d["A"], d["B"], 1e-05, 1e-08),
             lambda d: np.allclose(d["a"], d["b"], 1e-05, 1e-08)),
        Case("array_equal of equal arrays 1e6", _close(1_000_000, 0.0),
             lambda d: tv.array_equal(d["A"], d["B"]), lambda d: np.array_equal(d["a"], d["b"])),
        Case("allclose of column-major arrays 1e6", _column_major(1000),
             lambda d: tv.allclose(d["A"], d["B"], 1e-05, 1e-08),
             lambda d: np.allclose(d["a"], d["b"], 1e-05, 1e-08)),
        Case("array_equal of column-major arrays 1e6", _column_major(1000),
             lambda d: tv.array_equal(d["A"], d["B"]), lambda d: np.array_equal(d["a"], d["b"])),
    ]
    return out
