"""Shared pieces of the benchmark cases: the case record and input helpers."""

from __future__ import annotations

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


def to_ours(x: np.ndarray):
    """The same values as a trelvan array (built once, outside the timing)."""
    x = np.asarray(x)
    if x.ndim == 0:
        return tv.array(x.item())
    return tv.array(x.tolist())
