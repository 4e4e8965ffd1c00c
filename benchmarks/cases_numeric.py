"""Benchmark cases of the complex elementary functions and the numeric helpers
(run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours, uniform


def _complex(n: int, seed: int = 11):
    def setup():
        rng = np.random.default_rng(seed)
        z = rng.uniform(-3.0, 3.0, n) + 1j * rng.uniform(-3.0, 3.0, n)
        return {"a": z, "A": to_ours(z)}
    return setup


def _complex_pair(n: int):
    def setup():
        z, w = _complex(n)()["a"], _complex(n, seed=12)()["a"]
        return {"a": z, "b": w, "A": to_ours(z), "B": to_ours(w)}
    return setup


def _interp_setup():
    rng = np.random.default_rng(3)
    xp = np.sort(rng.uniform(0.0, 1000.0, 1000))
    fp = rng.normal(size=1000)
    x = rng.uniform(-10.0, 1010.0, 1_000_000)
    return {"x": x, "xp": xp, "fp": fp,
            "X": to_ours(x), "XP": to_ours(xp), "FP": to_ours(fp)}


def _convolve_setup():
    rng = np.random.default_rng(5)
    a, v = rng.normal(size=10_000), rng.normal(size=100)
    return {"a": a, "v": v, "A": to_ours(a), "V": to_ours(v)}


def _complex_map(fname: str) -> Case:
    return Case(f"{fname} complex 1e5", _complex(100_000),
                lambda d: getattr(tv, fname)(d["A"]),
                lambda d: getattr(np, fname)(d["a"]))


def cases() -> list[Case]:
    return [
        _complex_map("sin"),
        _complex_map("exp"),
        _complex_map("sqrt"),
        Case("a / b complex 1e5", _complex_pair(100_000), lambda d: d["A"] / d["B"],
             lambda d: d["a"] / d["b"]),
        Case("interp 1e6 into 1e3", _interp_setup,
             lambda d: tv.interp(d["X"], d["XP"], d["FP"]),
             lambda d: np.interp(d["x"], d["xp"], d["fp"])),
        Case("convolve 1e4 by 1e2", _convolve_setup,
             lambda d: tv.convolve(d["A"], d["V"]),
             lambda d: np.convolve(d["a"], d["v"])),
        Case("clip 1e6", uniform(-2.0, 2.0, 1_000_000),
             lambda d: tv.clip(d["A"], -1.0, 1.0),
             lambda d: np.clip(d["a"], -1.0, 1.0)),
        Case("i0 1e6", uniform(-20.0, 20.0, 1_000_000),
             lambda d: tv.i0(d["A"]),
             lambda d: np.i0(d["a"])),
        Case("unwrap 1e6", _phase_walk,
             lambda d: tv.unwrap(d["A"]), lambda d: np.unwrap(d["a"])),
    ]


def _phase_walk():
    # A wrapped random walk: about one step in eight crosses the branch cut.
    rng = np.random.default_rng(9)
    a = np.angle(np.exp(1j * np.cumsum(rng.normal(0.0, 1.0, 1_000_000))))
    return {"a": a, "A": to_ours(a)}
