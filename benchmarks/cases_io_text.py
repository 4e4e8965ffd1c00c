"""Benchmark cases of the delimited text files (run through bench.py)."""

from __future__ import annotations

import atexit
import os
import shutil
import tempfile

import numpy as np
import trelvan as tv

from common import Case, to_ours

_DIR = tempfile.mkdtemp(prefix="bench_io_text_")
atexit.register(shutil.rmtree, _DIR, ignore_errors=True)


def _table(rows: int, cols: int, fmt: str):
    """A file of rows x cols values as NumPy writes it, read by both sides."""
    def setup():
        a = np.random.default_rng(17).uniform(-1e3, 1e3, (rows, cols))
        path = os.path.join(_DIR, f"load_{rows}x{cols}.txt")
        np.savetxt(path, a, fmt=fmt)
        return {"path": path}
    return setup


def _to_write(rows: int, cols: int):
    def setup():
        a = np.random.default_rng(17).uniform(-1e3, 1e3, (rows, cols))
        return {"a": a, "A": to_ours(a), "path": os.path.join(_DIR, "save.txt")}
    return setup


def cases() -> list[Case]:
    return [
        Case("load_text 1e5x10 (%.18e)", _table(100_000, 10, "%.18e"),
             lambda d: tv.load_text(d["path"]), lambda d: np.loadtxt(d["path"])),
        Case("load_text 1e5x10 (%.17g)", _table(100_000, 10, "%.17g"),
             lambda d: tv.load_text(d["path"]), lambda d: np.loadtxt(d["path"])),
        # not the same text: NumPy writes "%.18e", we write shortest digits
        Case("save_text 1e5x10 (peer savetxt)", _to_write(100_000, 10),
             lambda d: tv.save_text(d["path"], d["A"]), lambda d: np.savetxt(d["path"], d["a"])),
    ]
