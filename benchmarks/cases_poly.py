"""Benchmark cases of the polynomial functions (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _polyval_setup(ncoef: int, npoints: int):
    def setup():
        rng = np.random.default_rng(17)
        c, x = rng.normal(size=ncoef), rng.uniform(-2.0, 2.0, npoints)
        return {"c": c, "x": x, "C": to_ours(c), "X": to_ours(x)}
    return setup


def _polyval(ncoef: int, npoints: int, label: str) -> Case:
    return Case(f"polyval_rs {ncoef} coefficients at {label} points",
                _polyval_setup(ncoef, npoints), lambda d: tv.polyval_rs(d["C"], d["X"]),
                lambda d: np.polyval(d["c"], d["x"]))


def _fit_setup():
    rng = np.random.default_rng(3)
    x = rng.uniform(-1.0, 1.0, 100_000)
    y = np.polyval([1.0, -2.0, 0.5, 3.0], x) + rng.normal(scale=0.1, size=x.size)
    return {"x": x, "y": y, "X": to_ours(x), "Y": to_ours(y)}


def cases() -> list[Case]:
    return [
        _polyval(4, 1_000_000, "1e6"),
        _polyval(4, 1_000, "1e3"),
        _polyval(20, 100_000, "1e5"),
        Case("polyfit_rs deg 3 at 1e5 points", _fit_setup,
             lambda d: tv.polyfit_rs(d["X"], d["Y"], 3),
             lambda d: np.polyfit(d["x"], d["y"], 3)),
    ]
