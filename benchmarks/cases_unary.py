"""Benchmark cases of the unary maps and the unary operators, ours against NumPy.

cases() returns objects with name, setup, ours and numpy (setup() builds the
inputs once; ours/numpy run one operation on them).  Run on its own for a
quick table:

    PYTHONPATH=build/<name> python3 benchmarks/cases_unary.py [filter]
"""

from __future__ import annotations

import statistics
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable

import numpy as np
import trelvan as tv

N = 1_000_000


@dataclass
class Case:
    name: str
    setup: Callable[[], Any]
    ours: Callable[[Any], Any]
    numpy: Callable[[Any], Any]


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


def _time(fn, inputs, budget: float = 0.4) -> float:
    fn(inputs)
    t0 = time.perf_counter()
    fn(inputs)
    once = max(time.perf_counter() - t0, 1e-7)
    inner = max(1, min(10_000, int(0.005 / once)))
    rounds = max(5, min(50, int(budget / (once * inner))))
    samples = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        for _ in range(inner):
            fn(inputs)
        samples.append((time.perf_counter() - t0) / inner)
    return statistics.median(samples)


def main(argv: list[str]) -> int:
    pattern = argv[1] if len(argv) > 1 else ""
    print(f"threads: {tv.get_num_threads()}   cpus: {tv.get_num_cpus()}")
    for c in cases():
        if pattern not in c.name:
            continue
        inputs = c.setup()
        try:
            t_ours = _time(c.ours, inputs)
        except AttributeError as e:
            print(f"{c.name:<12}  skipped ({e})")
            continue
        t_np = _time(c.numpy, inputs)
        print(f"{c.name:<12}  {t_ours * 1e3:8.3f} ms  {t_np * 1e3:8.3f} ms  {t_ours / t_np:6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
