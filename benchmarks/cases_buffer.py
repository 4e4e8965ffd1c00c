"""Benchmark cases of the typed buffer conversions (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours

N = 1_000_000
# Little- and big-endian floats, narrow and wide integers, booleans.
TYPESTRS = ["<f8", ">f8", "<f4", "<i4", ">i8", "|u1", "|b1"]


def _setup(typestr: str):
    def setup():
        rng = np.random.default_rng(21)
        a = rng.uniform(-100.0, 100.0, N)
        if typestr[1] == "u":
            a = np.abs(a)
        return {"a": a, "A": to_ours(a), "dtype": np.dtype(typestr), "typestr": typestr,
                "raw": a.astype(np.dtype(typestr)).tobytes()}
    return setup


def _decode(typestr: str) -> Case:
    return Case(f"from_buffer_typed {typestr} 1e6", _setup(typestr),
                lambda d: tv.from_buffer_typed(d["raw"], d["typestr"], (N,)),
                lambda d: np.frombuffer(d["raw"], d["dtype"]).astype(float))


def _encode(typestr: str) -> Case:
    return Case(f"array_interface {typestr} 1e6", _setup(typestr),
                lambda d: tv.array_interface(d["A"], d["typestr"]),
                lambda d: d["a"].astype(d["dtype"]).tobytes())


def cases() -> list[Case]:
    return ([_decode(t) for t in TYPESTRS] + [_encode(t) for t in TYPESTRS] +
            [Case("bytes_to_floats 1e6", _setup("<f8"), lambda d: tv.bytes_to_floats(d["raw"]),
                  lambda d: np.frombuffer(d["raw"], np.float64).copy())])
