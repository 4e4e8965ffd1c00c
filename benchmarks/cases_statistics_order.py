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


def _weighted(shape, axis):
    """Values of `shape` and weights as long as `axis`, on both sides."""
    def setup():
        d = _random(shape)()
        w = np.random.default_rng(29).uniform(0.5, 2.0, shape[axis])
        return {**d, "w": w, "W": to_ours(w)}
    return setup


def _average_cases() -> list[Case]:
    out = []
    for shape in ((1000, 1000), (10, 100_000), (100_000, 10)):
        tag = "x".join(str(n) for n in shape)
        for axis in (0, 1):
            out.append(_case(f"average axis {axis} of {tag}", shape,
                             lambda a, ax=axis: tv.average(a, ax),
                             lambda a, ax=axis: np.average(a, ax)))
            out.append(Case(f"average weighted axis {axis} of {tag}", _weighted(shape, axis),
                            lambda d, ax=axis: tv.average(d["A"], ax, d["W"]),
                            lambda d, ax=axis: np.average(d["a"], ax, d["w"])))
    return out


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
        _case("average axis None of 1000x1000", (1000, 1000), tv.average, np.average),
        *_average_cases(),
        _case("cov 100x10000", (100, 10_000), tv.cov, np.cov),
        _case("cov rowvar=False 10000x100", (10_000, 100), lambda a: tv.cov(a, False),
              lambda a: np.cov(a, rowvar=False)),
        _case("corrcoef_rs 100x10000", (100, 10_000), tv.corrcoef_rs, np.corrcoef),
    ]
