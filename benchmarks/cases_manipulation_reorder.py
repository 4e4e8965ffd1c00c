"""Benchmark cases of roll, flip, rot90, split_rs, compress, insert_rs and
delete_rs (run through bench.py); all serial.  NumPy's views get a copy, as
our results are fresh arrays.  Target: compress by a mask half set at random
(1e5, 1e6, and along the last axis of 10x100000) <= 1.0."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours, uniform


def _grid(rows, cols, seed=11):
    def setup():
        a = np.random.default_rng(seed).uniform(-1.0, 1.0, (rows, cols))
        return {"a": a, "A": to_ours(a)}
    return setup


def _masked(shape, seed=13):
    """Values and a mask half set at random along the last axis."""
    def setup():
        rng = np.random.default_rng(seed)
        a = rng.uniform(-1.0, 1.0, shape)
        mask = rng.random(shape[-1]) < 0.5
        return {"a": a, "m": mask, "A": to_ours(a), "M": to_ours(mask.astype(float))}
    return setup


def _case(label, setup, ours, theirs) -> Case:
    return Case(label, setup, lambda d: ours(d["A"]), lambda d: theirs(d["a"]))


def cases() -> list[Case]:
    flat = uniform(-1.0, 1.0, 1_000_000)
    square = _grid(1000, 1000)
    mask = np.arange(1000) % 3 != 0
    mask_ours = to_ours(mask.astype(float))
    return [
        _case("flip 1e6", flat, tv.flip, lambda a: np.flip(a).copy()),
        _case("roll 1e6", flat, lambda a: tv.roll(a, 12345, 0), lambda a: np.roll(a, 12345)),
        _case("flip 1000x1000 axis 1", square, lambda a: tv.flip(a, 1),
              lambda a: np.flip(a, 1).copy()),
        _case("roll 1000x1000 axis 1", square, lambda a: tv.roll(a, 7, 1),
              lambda a: np.roll(a, 7, 1)),
        _case("rot90 1000x1000", square, tv.rot90, lambda a: np.rot90(a, -1).copy()),
        _case("split_rs 1000x1000 into 10 on axis 1", square, lambda a: tv.split_rs(a, 10, 1),
              lambda a: [p.copy() for p in np.split(a, 10, 1)]),
        _case("compress 1000x1000 axis 1", square, lambda a: tv.compress(mask_ours, a, 1),
              lambda a: np.compress(mask, a, 1)),
        *[Case(f"compress mask {label}", _masked((m,)), lambda d: tv.compress(d["M"], d["A"]),
               lambda d: np.compress(d["m"], d["a"]))
          for label, m in (("1e5", 100_000), ("1e6", 1_000_000))],
        Case("compress mask 10x100000 axis 1", _masked((10, 100_000)),
             lambda d: tv.compress(d["M"], d["A"], 1), lambda d: np.compress(d["m"], d["a"], 1)),
        _case("delete_rs 1e6 three positions", flat, lambda a: tv.delete_rs(a, [5, 500_000, -1]),
              lambda a: np.delete(a, [5, 500_000, -1])),
        _case("insert_rs 1000x1000 axis 0", square,
              lambda a: tv.insert_rs(a, [500], [1.0], 0),
              lambda a: np.insert(a, [500], 1.0, 0)),
    ]
