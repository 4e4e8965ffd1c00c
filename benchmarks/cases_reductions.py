"""Benchmark cases of the reductions (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _random(shape, seed: int = 13):
    def setup():
        a = np.random.default_rng(seed).uniform(-1.0, 2.0, shape)
        return {"a": a, "A": to_ours(a)}
    return setup


def _unit_complex(shape, seed: int = 17):
    """Values on the unit circle: their running products stay finite."""
    def setup():
        a = np.exp(1j * np.random.default_rng(seed).uniform(-np.pi, np.pi, shape))
        return {"a": a, "A": to_ours(a)}
    return setup


def _with_nans(shape, share: float = 0.01, seed: int = 19):
    def setup():
        rng = np.random.default_rng(seed)
        a = rng.uniform(-1.0, 2.0, shape)
        a[rng.random(shape) < share] = np.nan
        return {"a": a, "A": to_ours(a)}
    return setup


def _case(label, shape, ours, theirs) -> Case:
    return Case(label, _random(shape), lambda d: ours(d["A"]), lambda d: theirs(d["a"]))


# Extrema along one axis and their NumPy counterparts; the nan forms on 1% NaN.
_EXTREMA = [
    ("max", tv.max, np.max, False), ("min", tv.min, np.min, False),
    ("ptp", tv.ptp, np.ptp, False), ("argmax_axis", tv.argmax_axis, np.argmax, False),
    ("argmin_axis", tv.argmin_axis, np.argmin, False), ("nanmax", tv.nanmax, np.nanmax, True),
    ("nanargmax_axis", tv.nanargmax_axis, np.nanargmax, True),
]


# Long lanes, lanes side by side, and short lanes along the last axis (class
# scores, a few channels per row).
_EXTREMA_SHAPES = [((2000, 1000), 1), ((2000, 1000), 0), ((100, 1000, 20), 1),
                   ((100000, 3), 1), ((100000, 10), 1), ((20000, 50), 1), ((1000, 100), 1),
                   ((200, 5), 1)]


def _extrema_cases() -> list[Case]:
    out = []
    for shape, axis in _EXTREMA_SHAPES:
        where = f"axis {axis} of {'x'.join(map(str, shape))}"
        for name, ours, theirs, nans in _EXTREMA:
            setup = _with_nans(shape) if nans else _random(shape)
            label = f"{name} {where}" + (" 1% NaN" if nans else "")
            out.append(Case(label, setup, lambda d, f=ours, k=axis: f(d["A"], k),
                            lambda d, f=theirs, k=axis: f(d["a"], k)))
    return out


def cases() -> list[Case]:
    out = []
    for n, tag in ((1_000_000, "1e6"), (10_000_000, "1e7")):
        out += [
            _case(f"sum {tag}", (n,), tv.sum, np.sum),
            _case(f"mean {tag}", (n,), tv.mean, np.mean),
            _case(f"max {tag}", (n,), tv.max, np.max),
            _case(f"argmax {tag}", (n,), tv.argmax, np.argmax),
            _case(f"var {tag}", (n,), tv.var, np.var),
        ]
    square = (1000, 1000)
    out += [
        _case("sum axis 0 of 1000x1000", square, lambda a: tv.sum(a, 0), lambda a: np.sum(a, 0)),
        _case("sum axis 1 of 1000x1000", square, lambda a: tv.sum(a, 1), lambda a: np.sum(a, 1)),
        _case("cumsum 1e6", (1_000_000,), lambda a: a.cumsum(), np.cumsum),
        _case("nansum 1e6", (1_000_000,), tv.nansum, np.nansum),
        _case("prod axis 0 of 1000x1000 (pool)", square, lambda a: tv.prod(a, 0),
              lambda a: np.prod(a, 0)),
        _case("var axis 0 of 1000x1000 (pool)", square, lambda a: tv.var(a, 0),
              lambda a: np.var(a, 0)),
        _case("nansum axis 0 of 16x65536 (pool)", (16, 65536), lambda a: tv.nansum(a, 0),
              lambda a: np.nansum(a, 0)),
        _case("cumsum axis 1 of 1000x1000 (pool)", square, lambda a: a.cumsum(1),
              lambda a: np.cumsum(a, 1)),
        _case("cumsum axis 0 of 1000x1000 (pool)", square, lambda a: a.cumsum(0),
              lambda a: np.cumsum(a, 0)),
        Case("cumprod complex 1e6", _unit_complex((1_000_000,)), lambda d: d["A"].cumprod(),
             lambda d: np.cumprod(d["a"])),
        Case("cumprod complex axis 0 of 1000x1000 (pool)", _unit_complex(square),
             lambda d: d["A"].cumprod(0), lambda d: np.cumprod(d["a"], 0)),
    ]
    return out + _extrema_cases()
