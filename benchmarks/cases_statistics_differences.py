"""Benchmark cases of the differences, the trapezoidal integral and the value
clean-up (run through bench.py); all serial."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, uniform


def _case(label, ours, theirs, n=1_000_000) -> Case:
    return Case(label, uniform(-1.0, 2.0, n), lambda d: ours(d["A"]), lambda d: theirs(d["a"]))


def cases() -> list[Case]:
    return [
        _case("diff 1e6", tv.diff, np.diff),
        _case("trapz 1e6", tv.trapz, np.trapezoid),
        _case("diff n=2 1e6", lambda a: tv.diff(a, 2), lambda a: np.diff(a, 2)),
        _case("ediff1d 1e6", tv.ediff1d, np.ediff1d),
        _case("gradient 1e6", tv.gradient, np.gradient),
        _case("nan_to_num 1e6", tv.nan_to_num, np.nan_to_num),
    ]
