"""Benchmark cases of the unary maps and the unary operators (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case

N = 1_000_000


def _inputs(low: float, high: float, n: int = N, seed: int = 7):
    def setup():
        a = np.random.default_rng(seed).uniform(low, high, n)
        return {"a": a, "A": tv.array(a.tolist())}
    return setup


def _map(fname: str, npfunc, low: float, high: float) -> Case:
    return Case(f"{fname} 1e6", _inputs(low, high),
                lambda d: getattr(tv, fname)(d["A"]), lambda d: npfunc(d["a"]))


def cases() -> list[Case]:
    return [
        _map("sin", np.sin, -10.0, 10.0),
        _map("exp", np.exp, -5.0, 5.0),
        _map("log", np.log, 0.01, 100.0),
        _map("sqrt", np.sqrt, 0.0, 100.0),
        _map("cbrt", np.cbrt, -100.0, 100.0),
        _map("floor", np.floor, -100.0, 100.0),
        Case("-a 1e6", _inputs(-1.0, 1.0), lambda d: -d["A"], lambda d: -d["a"]),
        Case("abs(a) 1e6", _inputs(-1.0, 1.0), lambda d: abs(d["A"]), lambda d: abs(d["a"])),
    ]
