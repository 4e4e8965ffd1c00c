"""Shared pieces of the benchmark cases: the case record and input helpers."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Optional

import numpy as np
import trelvan as tv


@dataclass
class Case:
    name: str
    setup: Callable[[], Any]
    ours: Callable[[Any], Any]
    numpy: Callable[[Any], Any]
    # environment of a case whose sides always run alone (bench.py --alone),
    # for settings read at start-up such as OPENBLAS_NUM_THREADS
    env: Optional[dict[str, str]] = None


def to_ours(x: np.ndarray):
    """The same values as a trelvan array (built once, outside the timing)."""
    x = np.asarray(x)
    if x.ndim == 0:
        return tv.array(x.item())
    return tv.array(x.tolist())


def uniform(low: float, high: float, n: int, seed: int = 7) -> Callable[[], Any]:
    """Setup of n uniform random values in [low, high): {"a": NumPy, "A": ours}."""
    def setup():
        a = np.random.default_rng(seed).uniform(low, high, n)
        return {"a": a, "A": to_ours(a)}
    return setup
