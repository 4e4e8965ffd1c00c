"""Benchmark cases of the FFT functions (run through bench.py)."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, uniform


def cases() -> list[Case]:
    return [
        Case("fft 2**20", uniform(-1.0, 1.0, 2**20), lambda d: tv.py_fft_ndarray(d["A"]),
             lambda d: np.fft.fft(d["a"])),
        Case("fft 10**6", uniform(-1.0, 1.0, 10**6), lambda d: tv.py_fft_ndarray(d["A"]),
             lambda d: np.fft.fft(d["a"])),
        Case("rfft 2**20", uniform(-1.0, 1.0, 2**20), lambda d: tv.py_rfft_ndarray(d["A"]),
             lambda d: np.fft.rfft(d["a"])),
    ]
