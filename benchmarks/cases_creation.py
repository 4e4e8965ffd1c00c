"""Benchmark cases of the creation functions, ranges and array text (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours

N = 1_000_000


def _none():
    return None


def _text_inputs(n: int, scale: float):
    def setup():
        a = np.arange(n, dtype=float) * scale
        return {"a": a, "A": to_ours(a)}
    return setup


def _list_inputs(n: int, kind):
    """A Python list of n numbers of one kind (floats, ints or NumPy scalars)."""
    def setup():
        return {"list": [kind(i * 0.5) for i in range(n)]}
    return setup


def _numpy_input(shape, dtype, order="C"):
    """A NumPy array of random values of one dtype and memory order."""
    def setup():
        v = np.random.default_rng(3).uniform(-1e6, 1e6, shape).astype(dtype)
        return {"x": np.asarray(v, order=order)}
    return setup


def cases() -> list[Case]:
    return [
        Case("zeros 1e6", _none, lambda d: tv.zeros(N), lambda d: np.zeros(N)),
        Case("ones 1e6", _none, lambda d: tv.ones(N), lambda d: np.ones(N)),
        Case("full 1e6", _none, lambda d: tv.full(N, 2.5), lambda d: np.full(N, 2.5)),
        Case("eye 1000", _none, lambda d: tv.eye(1000), lambda d: np.eye(1000)),
        Case("arange 1e6", _none, lambda d: tv.arange(0, N, 1.0), lambda d: np.arange(0, N, 1.0)),
        Case("linspace 1e6", _none, lambda d: tv.linspace(0, 1, N), lambda d: np.linspace(0, 1, N)),
        Case("logspace 1e6", _none, lambda d: tv.logspace(0, 3, N, 10.0),
             lambda d: np.logspace(0, 3, N)),
        Case("geomspace 1e6", _none, lambda d: tv.geomspace(1, 1000, N),
             lambda d: np.geomspace(1, 1000, N)),
        Case("array of 1e6 floats", _list_inputs(N, float), lambda d: tv.array(d["list"]),
             lambda d: np.array(d["list"], dtype=float)),
        Case("array of 1e6 ints", _list_inputs(N, int), lambda d: tv.array(d["list"]),
             lambda d: np.array(d["list"], dtype=float)),
        Case("array of 1e5 float32 scalars", _list_inputs(100_000, np.float32),
             lambda d: tv.array(d["list"]), lambda d: np.array(d["list"], dtype=float)),
        Case("array of 1e5 int64 scalars", _list_inputs(100_000, lambda v: np.int64(v)),
             lambda d: tv.array(d["list"]), lambda d: np.array(d["list"], dtype=float)),
        Case("meshgrid 1000x1000", lambda: {"x": tv.arange(0, 1000), "y": tv.arange(0, 1000),
                                            "a": np.arange(1000.0)},
             lambda d: tv.meshgrid(d["x"], d["y"]), lambda d: np.meshgrid(d["a"], d["a"])),
        # NumPy summarises large arrays; a threshold above the size prints every element
        Case("str ints 1e5", _text_inputs(100_000, 1.0), lambda d: str(d["A"]),
             lambda d: np.array2string(d["a"], threshold=1 << 30)),
        Case("float text 1e5", _text_inputs(100_000, 0.37), lambda d: tv._format_float_str(d["A"]),
             lambda d: np.array2string(d["a"], threshold=1 << 30)),
        # NumPy arrays read through their buffer; the peer is NumPy's own copy.
        # The small ones time the fixed cost of the route.
        *[Case(f"array of a NumPy {n} float64", _numpy_input(n, np.float64),
               lambda d: tv.array(d["x"]), lambda d: np.array(d["x"])) for n in (1, 10, 100)],
        Case("array of a NumPy 1e6 float64", _numpy_input(N, np.float64),
             lambda d: tv.array(d["x"]), lambda d: np.array(d["x"])),
        Case("array of a NumPy 1000x1000 float64 Fortran-order",
             _numpy_input((1000, 1000), np.float64, "F"),
             lambda d: tv.array(d["x"]), lambda d: np.array(d["x"])),
        Case("array of a NumPy 1e6 int64", _numpy_input(N, np.int64),
             lambda d: tv.array(d["x"]), lambda d: np.array(d["x"])),
        Case("array of a NumPy 1e6 float32", _numpy_input(N, np.float32),
             lambda d: tv.array(d["x"]), lambda d: np.array(d["x"])),
        # 0-d ones are one number each, read from their buffer; so is the other
        # operand of an operator.
        Case("array of a NumPy 0-d float64", lambda: {"x": np.array(2.5)},
             lambda d: tv.array(d["x"]), lambda d: np.array(d["x"])),
        Case("array of a NumPy 0-d complex128", lambda: {"x": np.array(1 + 2j)},
             lambda d: tv.array(d["x"]), lambda d: np.array(d["x"])),
        # Lists of them: a 0-d one after the first is read by its float method
        # where its dtype is the first one's.
        Case("array of a list of 100 NumPy 0-d float64",
             lambda: {"x": [np.array(i * 0.5) for i in range(100)]},
             lambda d: tv.array(d["x"]), lambda d: np.array(d["x"])),
        Case("array of a list of 100 NumPy 3 float64",
             lambda: {"x": [np.array([i, 1.0, 2.0]) for i in range(100)]},
             lambda d: tv.array(d["x"]), lambda d: np.array(d["x"])),
        Case("3 elements + a NumPy 0-d float64",
             lambda: {"A": tv.ones(3), "a": np.ones(3), "x": np.array(2.5)},
             lambda d: d["A"] + d["x"], lambda d: d["a"] + d["x"]),
        # Complex data, complex numbers and tuples, which the real walk refuses.
        *[Case(f"array of a NumPy {n} complex128", _numpy_input(n, np.complex128),
               lambda d: tv.array(d["x"]), lambda d: np.array(d["x"])) for n in (1, 10, 1000)],
        *[Case(f"array of {text}", lambda v=value: {"x": v}, lambda d: tv.array(d["x"]),
               lambda d: np.array(d["x"]))
          for text, value in (("1+2j", 1 + 2j), ("(1.0, 2.0)", (1.0, 2.0)),
                              ("[1j, 2.0, 3.0]", [1j, 2.0, 3.0]))],
    ]
