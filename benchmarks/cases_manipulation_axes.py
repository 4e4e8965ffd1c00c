"""Benchmark cases of the axis permutations and dimension changes (run through
bench.py).  NumPy returns views where we copy, so its side copies the view,
keeping the memory order as ours does."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _matrix(shape):
    def setup():
        a = np.random.default_rng(31).uniform(-1.0, 1.0, shape)
        return {"a": a, "A": to_ours(a)}
    return setup


def cases() -> list[Case]:
    m = _matrix((2000, 2000))
    x = _matrix((100, 200, 50))
    return [
        Case("transpose 2000x2000", m, lambda d: tv.transpose(d["A"]),
             lambda d: d["a"].T.copy(order="K")),
        Case("moveaxis 100x200x50 [0]->[2]", x, lambda d: tv.moveaxis(d["A"], [0], [2]),
             lambda d: np.moveaxis(d["a"], 0, 2).copy(order="K")),
        Case("swapaxes 100x200x50 0,2", x, lambda d: tv.swapaxes(d["A"], 0, 2),
             lambda d: np.swapaxes(d["a"], 0, 2).copy(order="K")),
        Case("reshape of transposed 2000x2000", lambda: {"A": tv.transpose(m()["A"]),
                                                         "a": m()["a"].T},
             lambda d: tv.reshape(d["A"], -1), lambda d: d["a"].reshape(-1)),
        Case("flatten_full F 2000x2000", m, lambda d: tv.flatten_full(d["A"], "F"),
             lambda d: d["a"].flatten(order="F")),
        Case("expand_dims 2000x2000", m, lambda d: tv.expand_dims(d["A"], 1),
             lambda d: np.expand_dims(d["a"], 1).copy()),
        Case("broadcast_to 2000 -> 2000x2000", lambda: {"a": m()["a"][0], "A": to_ours(m()["a"][0])},
             lambda d: tv.broadcast_to(d["A"], (2000, 2000)),
             lambda d: np.broadcast_to(d["a"], (2000, 2000)).copy()),
    ]
