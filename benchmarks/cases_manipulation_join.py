"""Benchmark cases of the joins and of tile and resize_rs (run through
bench.py); all serial and bound by memory traffic."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _two(shape):
    def setup():
        rng = np.random.default_rng(31)
        a, b = rng.uniform(-1.0, 1.0, shape), rng.uniform(-1.0, 1.0, shape)
        return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b)}
    return setup


def _one(shape):
    def setup():
        a = np.random.default_rng(32).uniform(-1.0, 1.0, shape)
        return {"a": a, "A": to_ours(a)}
    return setup


def cases() -> list[Case]:
    sq = (1000, 1000)
    return [
        Case("concatenate 2 x 1000x1000 axis 0", _two(sq),
             lambda d: tv.concatenate([d["A"], d["B"]], 0),
             lambda d: np.concatenate([d["a"], d["b"]], 0)),
        # Ours lays the result out column-major; NumPy's row-major copy is the peer.
        Case("concatenate 2 x 1000x1000 axis 1", _two(sq),
             lambda d: tv.concatenate([d["A"], d["B"]], 1),
             lambda d: np.concatenate([d["a"], d["b"]], 1)),
        Case("stack 2 x 1000x1000 axis 0", _two(sq),
             lambda d: tv.stack([d["A"], d["B"]], 0),
             lambda d: np.stack([d["a"], d["b"]], 0)),
        Case("vstack 1000 x 1e3", lambda: {"A": [to_ours(np.arange(1000.0))] * 1000,
                                          "a": [np.arange(1000.0)] * 1000},
             lambda d: tv.vstack(d["A"]), lambda d: np.vstack(d["a"])),
        Case("tile 1e3 by [1000]", _one((1000,)), lambda d: tv.tile(d["A"], [1000]),
             lambda d: np.tile(d["a"], [1000])),
        Case("tile 1000x1000 by [2, 2]", _one(sq), lambda d: tv.tile(d["A"], [2, 2]),
             lambda d: np.tile(d["a"], [2, 2])),
        Case("resize_rs 1e3 to 1000x1000", _one((1000,)),
             lambda d: tv.resize_rs(d["A"], [1000, 1000]),
             lambda d: np.resize(d["a"], (1000, 1000))),
    ]
