"""Benchmark cases of the unary maps and the unary operators (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, uniform

N = 1_000_000


def _map(fname: str, npfunc, low: float, high: float) -> Case:
    return Case(f"{fname} 1e6", uniform(low, high, N),
                lambda d: getattr(tv, fname)(d["A"]), lambda d: npfunc(d["a"]))


def cases() -> list[Case]:
    return [
        _map("sin", np.sin, -10.0, 10.0),
        _map("exp", np.exp, -5.0, 5.0),
        _map("log", np.log, 0.01, 100.0),
        _map("sqrt", np.sqrt, 0.0, 100.0),
        _map("cbrt", np.cbrt, -100.0, 100.0),
        _map("floor", np.floor, -100.0, 100.0),
        Case("-a 1e6", uniform(-1.0, 1.0, N), lambda d: -d["A"], lambda d: -d["a"]),
        Case("abs(a) 1e6", uniform(-1.0, 1.0, N), lambda d: abs(d["A"]), lambda d: abs(d["a"])),
    ]
