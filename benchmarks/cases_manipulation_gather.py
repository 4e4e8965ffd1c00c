"""Benchmark cases of take_along_axis, put_along_axis, choose and the in-place
assignments (run through bench.py).  NumPy gets integer indices; ours reads
the same values as floats."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _gather(shape, axis, seed: int = 31):
    def setup():
        rng = np.random.default_rng(seed)
        a = rng.uniform(-1.0, 1.0, shape)
        idx = rng.integers(0, shape[axis], shape)
        a2 = rng.uniform(-1.0, 1.0, shape)
        row = rng.uniform(-1.0, 1.0, shape[-1])
        return {"a": a, "i": idx, "a2": a2, "row": row, "A": to_ours(a),
                "I": to_ours(idx.astype(float)), "A2": to_ours(a2), "ROW": to_ours(row)}
    return setup


def _masked(n, seed: int = 37):
    def setup():
        rng = np.random.default_rng(seed)
        a = rng.uniform(-1.0, 1.0, n)
        m = rng.integers(0, 2, n).astype(float)
        v = rng.uniform(-1.0, 1.0, n)
        return {"a": a, "m": m, "mb": m != 0, "mi": m.astype(np.int64), "v": v,
                "A": to_ours(a), "M": to_ours(m), "V": to_ours(v)}
    return setup


def cases() -> list[Case]:
    n = 1_000_000
    return [
        Case("take_along_axis 1000x1000 axis 1", _gather((1000, 1000), 1),
             lambda d: tv.take_along_axis(d["A"], d["I"], 1),
             lambda d: np.take_along_axis(d["a"], d["i"], 1)),
        Case("take_along_axis 1000x1000 axis 0", _gather((1000, 1000), 0),
             lambda d: tv.take_along_axis(d["A"], d["I"], 0),
             lambda d: np.take_along_axis(d["a"], d["i"], 0)),
        Case("put_along_axis 1000x1000 axis 1", _gather((1000, 1000), 1),
             lambda d: tv.put_along_axis(d["A"], d["I"], d["A2"], 1),
             lambda d: np.put_along_axis(d["a"], d["i"], d["a2"], 1)),
        Case("choose 1e6 of 2", _masked(n),
             lambda d: tv.choose(d["M"], [d["A"], d["V"]]),
             lambda d: np.choose(d["mi"], [d["a"], d["v"]])),
        Case("putmask 1e6", _masked(n),
             lambda d: tv.putmask(d["A"], d["M"], d["V"]),
             lambda d: np.putmask(d["a"], d["mb"], d["v"])),
        Case("place 1e6", _masked(n),
             lambda d: tv.place(d["A"], d["M"], d["V"]),
             lambda d: np.place(d["a"], d["mb"], d["v"])),
        Case("copyto 1e6", _masked(n),
             lambda d: tv.copyto(d["A"], d["V"]),
             lambda d: np.copyto(d["a"], d["v"])),
        Case("copyto broadcast row into 1000x1000", _gather((1000, 1000), 1),
             lambda d: tv.copyto(d["A"], d["ROW"]),
             lambda d: np.copyto(d["a"], d["row"])),
    ]
