"""Benchmark cases of partition, argpartition and the sorted searches (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours

N = 1_000_000


def _random(n: int, seed: int = 31):
    def setup():
        a = np.random.default_rng(seed).uniform(-1.0, 1.0, n)
        return {"a": a, "A": to_ours(a)}
    return setup


def _sorted_and_keys(n_sorted: int, n_keys: int, seed: int = 37):
    def setup():
        rng = np.random.default_rng(seed)
        a = np.sort(rng.uniform(-1.0, 1.0, n_sorted))
        v = rng.uniform(-1.1, 1.1, n_keys)
        return {"a": a, "v": v, "A": to_ours(a), "V": to_ours(v)}
    return setup


def cases() -> list[Case]:
    k = N // 2
    return [
        Case("partition 1e6 kth median", _random(N), lambda d: tv.partition(d["A"], [k]),
             lambda d: np.partition(d["a"], k)),
        Case("partition 1e6 kth 10", _random(N), lambda d: tv.partition(d["A"], [10]),
             lambda d: np.partition(d["a"], 10)),
        Case("argpartition 1e6 kth median", _random(N),
             lambda d: tv.argpartition(d["A"], [k]), lambda d: np.argpartition(d["a"], k)),
        Case("partition 1000x1000 axis 0", _random(N),
             lambda d: tv.partition(d["A"].reshape((1000, 1000)), [500], 0),
             lambda d: np.partition(d["a"].reshape(1000, 1000), 500, 0)),
        Case("searchsorted_axis 1e6 into 1e3", _sorted_and_keys(1000, N),
             lambda d: tv.searchsorted_axis(d["A"], d["V"]),
             lambda d: np.searchsorted(d["a"], d["v"])),
        Case("searchsorted_axis right 1e6 into 1e3", _sorted_and_keys(1000, N),
             lambda d: tv.searchsorted_axis(d["A"], d["V"], "right"),
             lambda d: np.searchsorted(d["a"], d["v"], "right")),
        Case("searchsorted 1e6", _sorted_and_keys(N, 1),
             lambda d: tv.searchsorted(d["A"], 0.25), lambda d: np.searchsorted(d["a"], 0.25)),
    ]
