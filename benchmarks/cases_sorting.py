"""Benchmark cases of sort, argsort, lexsort and sort_complex (run through bench.py).

Targets (ours/NumPy): sort and argsort of 1e6 random floats <= 1.0 (one axis:
serial); sort of 1000x1000 along the last axis <= 0.7 (pool)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _random(shape, seed: int = 31):
    def setup():
        a = np.random.default_rng(seed).normal(0.0, 1.0, shape)
        return {"a": a, "A": to_ours(a)}
    return setup


def _keys(n: int):
    def setup():
        rng = np.random.default_rng(5)
        k = [rng.integers(0, 100, n).astype(float), rng.normal(0.0, 1.0, n)]
        return {"k": k, "K": [to_ours(x) for x in k]}
    return setup


def _complex(n: int):
    def setup():
        rng = np.random.default_rng(6)
        z = rng.integers(0, 1000, n) + 1j * rng.normal(0.0, 1.0, n)
        return {"z": z, "Z": tv.array(z.tolist())}
    return setup


def cases() -> list[Case]:
    n = 1_000_000
    return [
        Case("sort 1e6", _random((n,)), lambda d: tv.sort(d["A"]), lambda d: np.sort(d["a"])),
        Case("argsort 1e6", _random((n,)), lambda d: tv.argsort(d["A"]),
             lambda d: np.argsort(d["a"])),
        Case("sort 1000x1000 last axis", _random((1000, 1000)), lambda d: tv.sort(d["A"]),
             lambda d: np.sort(d["a"])),
        Case("sort 1000x1000 axis 0", _random((1000, 1000)), lambda d: tv.sort(d["A"], 0),
             lambda d: np.sort(d["a"], 0)),
        Case("argsort 1000x1000 last axis", _random((1000, 1000)), lambda d: tv.argsort(d["A"]),
             lambda d: np.argsort(d["a"])),
        Case("ndarray.sort 1e5", _random((100_000,)), lambda d: d["A"].sort(),
             lambda d: np.sort(d["a"])),
        Case("lexsort 2 keys of 1e5", _keys(100_000), lambda d: tv.lexsort(d["K"]),
             lambda d: np.lexsort(d["k"])),
        Case("sort_complex 1e5", _complex(100_000), lambda d: tv.sort_complex(d["Z"]),
             lambda d: np.sort_complex(d["z"])),
    ]
