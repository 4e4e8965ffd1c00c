"""Benchmark cases of the linalg products (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _pair(shape_a, shape_b, seed: int = 31):
    def setup():
        rng = np.random.default_rng(seed)
        a, b = rng.uniform(-1.0, 1.0, shape_a), rng.uniform(-1.0, 1.0, shape_b)
        return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b)}
    return setup


def _case(label, shape_a, shape_b, ours, theirs) -> Case:
    return Case(label, _pair(shape_a, shape_b), lambda d: ours(d["A"], d["B"]),
                lambda d: theirs(d["a"], d["b"]))


def cases() -> list[Case]:
    square = (1000, 1000)
    return [
        _case("linalg.matmul 1000x1000", square, square, tv.linalg.matmul, np.matmul),
        _case("linalg.dot 1000x1000", square, square, tv.linalg.dot, np.dot),
        _case("linalg.matmul 1000x1000 @ a.T", square, square,
              lambda a, b: tv.linalg.matmul(a, b.T), lambda a, b: np.matmul(a, b.T)),
        _case("linalg.dot 1000x1000 . 1000", square, (1000,), tv.linalg.dot, np.dot),
        _case("linalg.matmul stack 100x50x40 @ 40x30", (100, 50, 40), (40, 30),
              tv.linalg.matmul, np.matmul),
        _case("linalg.norm 1e6", (1_000_000,), (1,), lambda a, b: tv.linalg.norm(a),
              lambda a, b: np.linalg.norm(a)),
        _case("linalg.norm ord 1 of 1000x1000 transposed", square, (1,),
              lambda a, b: tv.linalg.norm(a.T, 1), lambda a, b: np.linalg.norm(a.T, 1)),
    ]
