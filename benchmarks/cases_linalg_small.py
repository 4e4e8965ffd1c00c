"""Benchmark cases of the closed-form small-matrix functions of linalg
(run through bench.py): a large stack of 2x2 inverses on the pool, and
single small matrices, where the call overhead is the cost."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _matrices(*shape, seed=4):
    def setup():
        rng = np.random.default_rng(seed)
        a = rng.uniform(-2.0, 2.0, shape) + 3.0 * np.eye(shape[-1])
        b = rng.uniform(-2.0, 2.0, shape[-1])
        return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b)}
    return setup


def cases():
    la = tv.linalg
    return [
        Case("linalg.inv (100000, 2, 2)", _matrices(100_000, 2, 2),
             lambda d: la.inv(d["A"]), lambda d: np.linalg.inv(d["a"])),
        Case("linalg.inv (1000, 2, 2)", _matrices(1000, 2, 2),
             lambda d: la.inv(d["A"]), lambda d: np.linalg.inv(d["a"])),
        Case("linalg.det 3x3", _matrices(3, 3),
             lambda d: la.det(d["A"]), lambda d: np.linalg.det(d["a"])),
        Case("linalg.inv 3x3", _matrices(3, 3),
             lambda d: la.inv(d["A"]), lambda d: np.linalg.inv(d["a"])),
        Case("linalg.solve 3x3", _matrices(3, 3),
             lambda d: la.solve(d["A"], d["B"]), lambda d: np.linalg.solve(d["a"], d["b"])),
        Case("linalg.matrix_power 3x3 ** 8", _matrices(3, 3),
             lambda d: la.matrix_power(d["A"], 8), lambda d: np.linalg.matrix_power(d["a"], 8)),
    ]
