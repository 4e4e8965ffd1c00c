"""Benchmark cases of the NPY and NPZ file functions (run through bench.py).

Both sides write and read the same sizes in one scratch directory; the
archive read decompresses on both sides (NumPy's value is taken out of its
NpzFile)."""

from __future__ import annotations

import atexit
import os
import shutil
import tempfile

import numpy as np
import trelvan as tv

from common import Case, to_ours

_DIR = tempfile.mkdtemp(prefix="trelvan-bench-io-")
atexit.register(shutil.rmtree, _DIR, True)


def _path(name: str) -> str:
    return os.path.join(_DIR, name)


def _values(n: int, kind: str):
    if kind == "arange":
        return np.arange(float(n))
    return np.random.default_rng(11).uniform(-1.0, 1.0, n)


def _save_setup(n: int):
    def setup():
        a = _values(n, "random")
        return {"a": a, "A": to_ours(a), "ours": _path(f"o{n}.npy"), "np": _path(f"n{n}.npy"),
                "ours_z": _path(f"o{n}.npz"), "np_z": _path(f"n{n}.npz")}
    return setup


def _load_setup(n: int, save, kind: str = "random"):
    def setup():
        path = _path(f"in-{save.__name__}-{kind}-{n}" + (".npy" if save is np.save else ".npz"))
        save(path, **{"a": _values(n, kind)}) if save is not np.save else np.save(path, _values(n, kind))
        return {"path": path}
    return setup


def _numpy_npz_value(path):
    with np.load(path) as z:
        return z["a"]


def cases() -> list[Case]:
    n7, n6 = 10_000_000, 1_000_000
    return [
        Case("save_npy 1e7", _save_setup(n7), lambda d: tv.save_npy(d["ours"], d["A"]),
             lambda d: np.save(d["np"], d["a"])),
        Case("load_npy 1e7", _load_setup(n7, np.save), lambda d: tv.load_npy(d["path"]),
             lambda d: np.load(d["path"])),
        Case("savez_npz 1e6", _save_setup(n6), lambda d: tv.savez_npz(d["ours_z"], [d["A"]], ["a"]),
             lambda d: np.savez(d["np_z"], a=d["a"])),
        Case("load_npz compressed 1e6 random", _load_setup(n6, np.savez_compressed),
             lambda d: tv.load_npz(d["path"]), lambda d: _numpy_npz_value(d["path"])),
        Case("load_npz compressed 1e6 arange", _load_setup(n6, np.savez_compressed, "arange"),
             lambda d: tv.load_npz(d["path"]), lambda d: _numpy_npz_value(d["path"])),
        Case("load_npz stored 1e6", _load_setup(n6, np.savez),
             lambda d: tv.load_npz(d["path"]), lambda d: _numpy_npz_value(d["path"])),
    ]
