"""Benchmark cases of the distinct-value, set and membership functions (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours

N = 1_000_000


def _drawn(n: int, distinct: int, tests: int = 0, integers: bool = False):
    """n values drawn from `distinct` random ones; `tests` of those as a test set."""
    def setup():
        rng = np.random.default_rng(17)
        pool = (rng.integers(0, 10 * distinct, distinct).astype(float) if integers
                else rng.uniform(-1e3, 1e3, distinct))
        a = pool[rng.integers(0, distinct, n)]
        b = rng.permutation(pool)[:tests] if tests else pool
        return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b)}
    return setup


def _one(label, ours, theirs, setup) -> Case:
    return Case(label, setup, lambda d: ours(d["A"]), lambda d: theirs(d["a"]))


def _two(label, ours, theirs, setup) -> Case:
    return Case(label, setup, lambda d: ours(d["A"], d["B"]), lambda d: theirs(d["a"], d["b"]))


def cases() -> list[Case]:
    return [
        _one("unique 1e6 of 1e3 distinct", tv.unique, np.unique, _drawn(N, 1000)),
        _one("unique 1e6 of 1e3 distinct integers", tv.unique, np.unique,
             _drawn(N, 1000, integers=True)),
        _one("unique 1e6 mostly distinct", tv.unique, np.unique, _drawn(N, N)),
        _two("isin 1e6 against 1e3", tv.isin, np.isin, _drawn(N, 1000, tests=1000)),
        _two("isin 1e6 against 16", tv.isin, np.isin, _drawn(N, 1000, tests=16)),
        _one("unique_all_rs 1e6 of 1e3 distinct", tv.unique_all_rs, np.unique_all, _drawn(N, 1000)),
        _one("unique_full 1e6 of 1e3 distinct",
             lambda a: tv.unique_full(a, True, True, True),
             lambda a: np.unique(a, return_index=True, return_inverse=True, return_counts=True),
             _drawn(N, 1000)),
        _two("union1d 1e6 and 1e3", tv.union1d, np.union1d, _drawn(N, 1000, tests=1000)),
        _two("setdiff1d 1e6 and 1e3", tv.setdiff1d, np.setdiff1d, _drawn(N, 1000, tests=500)),
    ]
