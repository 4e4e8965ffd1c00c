"""Benchmark cases of the binary mathematics functions (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours

N = 1_000_000


def _pair(n: int, low: float, high: float, integers: bool = False):
    def setup():
        rng = np.random.default_rng(11)
        if integers:
            a, b = rng.integers(int(low), int(high), (2, n))
            return {"a": a, "b": b, "A": to_ours(a.astype(float)), "B": to_ours(b.astype(float))}
        a, b = rng.uniform(low, high, (2, n))
        return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b)}
    return setup


def _scaled(n: int):
    """Mantissas and integer exponents, some results subnormal or zero."""
    def setup():
        rng = np.random.default_rng(12)
        a = rng.uniform(-10.0, 10.0, n)
        b = rng.integers(-1100, 1020, n)  # no overflow: NumPy would warn
        return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b.astype(float))}
    return setup


def _case(label: str, fname: str, npfunc, setup) -> Case:
    return Case(label, setup, lambda d: getattr(tv, fname)(d["A"], d["B"]),
                lambda d: npfunc(d["a"], d["b"]))


def cases() -> list[Case]:
    return [
        _case("arctan2 1e6", "arctan2", np.arctan2, _pair(N, -10.0, 10.0)),
        _case("hypot 1e6", "hypot", np.hypot, _pair(N, -10.0, 10.0)),
        _case("copysign 1e6", "copysign", np.copysign, _pair(N, -10.0, 10.0)),
        _case("fmax 1e6", "fmax", np.fmax, _pair(N, -10.0, 10.0)),
        _case("ldexp 1e6", "ldexp", np.ldexp, _scaled(N)),
        _case("ldexp 2e5 (serial)", "ldexp", np.ldexp, _scaled(200_000)),
        _case("gcd 1e6 (int64 for NumPy)", "gcd", np.gcd, _pair(N, 1, 1_000_000, integers=True)),
        _case("hypot 10 elements", "hypot", np.hypot, _pair(10, -10.0, 10.0)),
    ]
