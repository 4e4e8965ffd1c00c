"""Benchmark cases of the bitwise operations (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours

N = 1_000_000


def _ints():
    """Integer values, as int64 for NumPy and as floats for us."""
    rng = np.random.default_rng(13)
    a = rng.integers(-2**40, 2**40, N)
    b = rng.integers(0, 64, N)
    return {"a": a, "b": b, "A": to_ours(a.astype(float)), "B": to_ours(b.astype(float))}


def _bits():
    a = np.random.default_rng(14).integers(0, 2, N).astype(float)
    return {"a": a, "A": to_ours(a)}


def cases() -> list[Case]:
    return [
        Case("bitwise_and 1e6 (int64 for NumPy)", _ints, lambda d: tv.bitwise_and(d["A"], d["B"]),
             lambda d: np.bitwise_and(d["a"], d["b"])),
        Case("left_shift 1e6 (int64 for NumPy)", _ints, lambda d: tv.left_shift(d["A"], d["B"]),
             lambda d: np.left_shift(d["a"], d["b"])),
        Case("packbits 1e6", _bits, lambda d: tv.packbits(d["A"]),
             lambda d: np.packbits(d["a"] != 0)),
    ]
