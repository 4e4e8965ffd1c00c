"""Benchmark cases of the subscript helpers (run through bench.py).  NumPy
gets integer index arrays and a boolean mask; ours reads the same values as
floats, as the Python layer hands them over."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _indexed(n: int, m: int, seed: int = 41):
    def setup():
        rng = np.random.default_rng(seed)
        a = rng.uniform(-1.0, 1.0, n)
        idx = rng.integers(0, n, m)
        mask = rng.integers(0, 2, n).astype(float)
        return {"a": a, "i": idx, "m": mask != 0, "A": to_ours(a),
                "I": to_ours(idx.astype(float)), "M": to_ours(mask)}
    return setup


def _grid(shape, seed: int = 43):
    def setup():
        rng = np.random.default_rng(seed)
        a = rng.uniform(-1.0, 1.0, shape)
        rows = rng.integers(0, shape[0], shape[0])
        return {"a": a, "r": rows, "A": to_ours(a), "R": to_ours(rows.astype(float)),
                "shape": shape}
    return setup


def cases() -> list[Case]:
    n = 1_000_000
    return [
        Case("getitem_multi 1e6 indices into 1e6", _indexed(n, n),
             lambda d: tv.getitem_multi(d["A"], (d["I"],), (n,)),
             lambda d: d["a"][d["i"]]),
        Case("getitem_multi 1e6 0/1 mask", _indexed(n, n),
             lambda d: tv.getitem_multi(d["A"], (d["M"],), (n,)),
             lambda d: d["a"][d["m"]]),
        Case("getitem_multi rows of 1000x1000", _grid((1000, 1000)),
             lambda d: tv.getitem_multi(d["A"], (d["R"],), d["shape"]),
             lambda d: d["a"][d["r"]]),
        Case("getitem_multi columns of 1000x1000", _grid((1000, 1000)),
             lambda d: tv.getitem_multi(d["A"], (slice(None), d["R"]), d["shape"]),
             lambda d: d["a"][:, d["r"]]),
        Case("setitem_multi 1e6 indices", _indexed(n, n),
             lambda d: tv.setitem_multi(d["A"], (d["I"],), (n,), 0.5),
             lambda d: d["a"].__setitem__(d["i"], 0.5)),
        Case("masked_select 1e6 block 1", _indexed(n, n),
             lambda d: tv.masked_select(d["A"], d["M"], 1),
             lambda d: d["a"][d["m"]]),
    ]
