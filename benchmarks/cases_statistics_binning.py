"""Benchmark cases of histograms, bincount and digitize (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _histogram():
    a = np.random.default_rng(21).uniform(-1.0, 2.0, 1_000_000)
    return {"a": a, "A": to_ours(a)}


def _bincount():
    # NumPy counts integers only: its side gets the same keys as int64
    k = np.random.default_rng(22).integers(0, 1000, 1_000_000)
    return {"a": k, "A": to_ours(k.astype(np.float64))}


def _digitize():
    rng = np.random.default_rng(23)
    a = rng.uniform(-1.0, 2.0, 1_000_000)
    bins = np.sort(rng.uniform(-1.0, 2.0, 100))
    return {"a": a, "b": bins, "A": to_ours(a), "B": to_ours(bins)}


def cases() -> list[Case]:
    return [
        Case("histogram 1e6 into 100 bins", _histogram, lambda d: tv.histogram(d["A"], 100),
             lambda d: np.histogram(d["a"], 100)),
        Case("bincount 1e6 below 1000", _bincount, lambda d: tv.bincount(d["A"]),
             lambda d: np.bincount(d["a"])),
        Case("digitize 1e6 into 100 bins (pool)", _digitize,
             lambda d: tv.digitize(d["A"], d["B"]), lambda d: np.digitize(d["a"], d["b"])),
        Case("histogram 1e7 into 100 bins", _histogram_1e7,
             lambda d: tv.histogram(d["A"], 100), lambda d: np.histogram(d["a"], 100)),
    ]


def _histogram_1e7():
    a = np.random.default_rng(24).uniform(-1.0, 2.0, 10_000_000)
    return {"a": a, "A": to_ours(a)}
