"""Benchmark cases of median, percentile, average and cov (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _random(shape, seed: int = 23):
    def setup():
        a = np.random.default_rng(seed).uniform(-1.0, 2.0, shape)
        return {"a": a, "A": to_ours(a)}
    return setup


def _case(label, shape, ours, theirs) -> Case:
    return Case(label, _random(shape), lambda d: ours(d["A"]), lambda d: theirs(d["a"]))


def cases() -> list[Case]:
    n = 1_000_000
    return [
        _case("median 1e6", (n,), tv.median, np.median),
        _case("median odd 1e6+1", (n + 1,), tv.median, np.median),
        _case("percentile 37.5 of 1e6", (n,), lambda a: tv.percentile(a, 37.5),
              lambda a: np.percentile(a, 37.5)),
        _case("median axis 0 of 1000x1000", (1000, 1000), lambda a: tv.median(a, 0),
              lambda a: np.median(a, 0)),
        _case("average 1e6", (n,), tv.average, np.average),
        _case("cov 100x10000", (100, 10_000), tv.cov, np.cov),
        _case("cov rowvar=False 10000x100", (10_000, 100), lambda a: tv.cov(a, False),
              lambda a: np.cov(a, rowvar=False)),
        _case("corrcoef_rs 100x10000", (100, 10_000), tv.corrcoef_rs, np.corrcoef),
    ]
