"""Benchmark cases of where, the nonzero family and count_nonzero (run through
bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _half_set(n: int, seed: int = 11):
    """A random 0/1 condition (about half set) and two value arrays."""
    def setup():
        rng = np.random.default_rng(seed)
        c = rng.integers(0, 2, n).astype(float)
        x, y = rng.normal(size=n), rng.normal(size=n)
        return {"c": c, "x": x, "y": y, "C": to_ours(c), "X": to_ours(x), "Y": to_ours(y)}
    return setup


def _sparse(n: int, seed: int = 12):
    """One element in a hundred set: the walks, not the output, dominate."""
    def setup():
        rng = np.random.default_rng(seed)
        c = (rng.random(n) < 0.01).astype(float)
        return {"c": c, "C": to_ours(c)}
    return setup


def cases() -> list[Case]:
    n = 1_000_000
    return [
        Case("where 1e6", _half_set(n), lambda d: tv.where(d["C"], d["X"], d["Y"]),
             lambda d: np.where(d["c"], d["x"], d["y"])),
        Case("where positions 1e6", _half_set(n), lambda d: tv.where(d["C"]),
             lambda d: np.where(d["c"])),
        Case("nonzero 1e6", _half_set(n), lambda d: tv.nonzero(d["C"]),
             lambda d: np.nonzero(d["c"])),
        # The same Python lists of ints on both sides.
        Case("nonzero 1e6 (peer: np.nonzero + tolist)", _half_set(n),
             lambda d: tv.nonzero(d["C"]), lambda d: [v.tolist() for v in np.nonzero(d["c"])]),
        Case("nonzero_arrs 1e6", _half_set(n), lambda d: tv.nonzero_arrs(d["C"]),
             lambda d: np.nonzero(d["c"])),
        Case("flatnonzero 1e6", _half_set(n), lambda d: tv.flatnonzero(d["C"]),
             lambda d: np.flatnonzero(d["c"])),
        Case("flatnonzero sparse 1e6", _sparse(n), lambda d: tv.flatnonzero(d["C"]),
             lambda d: np.flatnonzero(d["c"])),
        Case("count_nonzero 1e6", _half_set(n), lambda d: tv.count_nonzero(d["C"]),
             lambda d: np.count_nonzero(d["c"])),
        Case("select_rs 2 pairs 1e6", _half_set(n),
             lambda d: tv.select_rs([d["C"], d["X"]], [d["X"], d["Y"]], 1.0),
             lambda d: np.select([d["c"] != 0, d["x"] != 0], [d["x"], d["y"]], 1.0)),
        Case("extract 1e6", _half_set(n), lambda d: tv.extract(d["C"], d["X"]),
             lambda d: np.extract(d["c"], d["x"])),
    ]
