"""Benchmark cases of the complex elementary functions and the numeric helpers,
ours against NumPy.

cases() returns objects with name, setup, ours and numpy (setup() builds the
inputs once; ours/numpy run one operation on them).  Run on its own for a
quick table:

    PYTHONPATH=build/<name> python3 benchmarks/cases_numeric.py [filter]
"""

from __future__ import annotations

import statistics
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable

import numpy as np
import trelvan as tv


@dataclass
class Case:
    name: str
    setup: Callable[[], Any]
    ours: Callable[[Any], Any]
    numpy: Callable[[Any], Any]


def _complex(n: int, seed: int = 11):
    def setup():
        rng = np.random.default_rng(seed)
        z = rng.uniform(-3.0, 3.0, n) + 1j * rng.uniform(-3.0, 3.0, n)
        return {"a": z, "A": tv.array(z.tolist())}
    return setup


def _real(n: int, low: float, high: float, seed: int = 7):
    def setup():
        a = np.random.default_rng(seed).uniform(low, high, n)
        return {"a": a, "A": tv.array(a.tolist())}
    return setup


def _interp_setup():
    rng = np.random.default_rng(3)
    xp = np.sort(rng.uniform(0.0, 1000.0, 1000))
    fp = rng.normal(size=1000)
    x = rng.uniform(-10.0, 1010.0, 1_000_000)
    return {"x": x, "xp": xp, "fp": fp,
            "X": tv.array(x.tolist()), "XP": tv.array(xp.tolist()), "FP": tv.array(fp.tolist())}


def _convolve_setup():
    rng = np.random.default_rng(5)
    a, v = rng.normal(size=10_000), rng.normal(size=100)
    return {"a": a, "v": v, "A": tv.array(a.tolist()), "V": tv.array(v.tolist())}


def _complex_map(fname: str) -> Case:
    return Case(f"{fname} complex 1e5", _complex(100_000),
                lambda d: getattr(tv, fname)(d["A"]),
                lambda d: getattr(np, fname)(d["a"]))


def cases() -> list[Case]:
    return [
        _complex_map("sin"),
        _complex_map("exp"),
        _complex_map("sqrt"),
        Case("interp 1e6 into 1e3", _interp_setup,
             lambda d: tv.interp(d["X"], d["XP"], d["FP"]),
             lambda d: np.interp(d["x"], d["xp"], d["fp"])),
        Case("convolve 1e4 by 1e2", _convolve_setup,
             lambda d: tv.convolve(d["A"], d["V"]),
             lambda d: np.convolve(d["a"], d["v"])),
        Case("clip 1e6", _real(1_000_000, -2.0, 2.0),
             lambda d: tv.clip(d["A"], -1.0, 1.0),
             lambda d: np.clip(d["a"], -1.0, 1.0)),
        Case("i0 1e6", _real(1_000_000, -20.0, 20.0),
             lambda d: tv.i0(d["A"]),
             lambda d: np.i0(d["a"])),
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
            print(f"{c.name:<22}  skipped ({e})")
            continue
        t_np = _time(c.numpy, inputs)
        print(f"{c.name:<22}  {t_ours * 1e3:8.3f} ms  {t_np * 1e3:8.3f} ms  {t_ours / t_np:6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
