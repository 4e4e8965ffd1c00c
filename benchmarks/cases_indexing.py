"""Benchmark cases of subscripts, element choice, nonzero positions, sorts,
partitions, sorted searches, distinct values and set operations (run through
bench.py).

Targets (ours/NumPy, each <= 1.0 unless given): sort of 1e3, 1e6 and 1e7 and
argsort of 1e6 random floats (one axis: serial); sort of 1000x1000 along the
last axis (pool) <= 0.7; partition 1e6; searchsorted_axis of 1e6 values into
1e3 sorted; unique of 1e6 with 1e3 distinct and of 1e6 distinct; intersect1d of
two 1e6 arrays; isin 1e6 against 1e3; getitem_multi with 1e6 indices; a 1e6
0/1 mask; a[mask], extract and flatnonzero of a mask half set at random, 1e5
and 1e6.  Gathers of n/10 random positions out of 1e5 and 1e6 (take without
an axis, getitem_multi) <= 1.5.  Sorts of 10 and 100 values mostly time the call.  Our subscript
helpers read index arrays and masks as floats, as the Python layer hands them
over; NumPy gets integer arrays and boolean masks."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours

N = 1_000_000


def _indexed(n: int, m: int, seed: int = 41):
    def setup():
        rng = np.random.default_rng(seed)
        a = rng.uniform(-1.0, 1.0, n)
        idx = rng.integers(0, n, m)
        mask = rng.integers(0, 2, n).astype(float)
        return {"a": a, "i": idx, "m": mask != 0, "A": to_ours(a),
                "I": to_ours(idx.astype(float)), "M": to_ours(mask)}
    return setup


def _selection(n: int, seed: int = 47):
    """n values, a mask half set at random and n // 10 random positions."""
    def setup():
        rng = np.random.default_rng(seed)
        a = rng.uniform(-1.0, 1.0, n)
        mask = rng.random(n) < 0.5
        idx = rng.integers(0, n, n // 10)
        return {"a": a, "m": mask, "i": idx, "A": to_ours(a),
                "M": to_ours(mask.astype(float)), "I": to_ours(idx.astype(float))}
    return setup


def _grid(shape, seed: int = 43):
    def setup():
        rng = np.random.default_rng(seed)
        a = rng.uniform(-1.0, 1.0, shape)
        rows = rng.integers(0, shape[0], shape[0])
        return {"a": a, "r": rows, "A": to_ours(a), "R": to_ours(rows.astype(float)),
                "shape": shape}
    return setup


def _half_set(n: int, seed: int = 11):
    """A random 0/1 condition (about half set) and two value arrays."""
    def setup():
        rng = np.random.default_rng(seed)
        c = rng.integers(0, 2, n).astype(float)
        x, y = rng.normal(size=n), rng.normal(size=n)
        return {"c": c, "x": x, "y": y, "C": to_ours(c), "X": to_ours(x), "Y": to_ours(y)}
    return setup


def _sparse(n: int, seed: int = 12):
    """One element in a hundred set: the walks, not the output, dominate."""
    def setup():
        rng = np.random.default_rng(seed)
        c = (rng.random(n) < 0.01).astype(float)
        return {"c": c, "C": to_ours(c)}
    return setup


def _random(shape, seed: int = 31):
    def setup():
        a = np.random.default_rng(seed).normal(0.0, 1.0, shape)
        return {"a": a, "A": to_ours(a)}
    return setup


def _zeros_and_one(n: int, seed: int = 32):
    """+0.0, -0.0 and 1.0 in equal shares: the zeros go back in input order."""
    def setup():
        a = np.random.default_rng(seed).choice([0.0, -0.0, 1.0], n)
        return {"a": a, "A": to_ours(a)}
    return setup


def _some_inf(n: int, seed: int = 33):
    """Normal values, one in a thousand +inf."""
    def setup():
        rng = np.random.default_rng(seed)
        a = np.where(rng.random(n) < 1e-3, np.inf, rng.normal(0.0, 1.0, n))
        return {"a": a, "A": to_ours(a)}
    return setup


def _keys(n: int):
    def setup():
        rng = np.random.default_rng(5)
        k = [rng.integers(0, 100, n).astype(float), rng.normal(0.0, 1.0, n)]
        return {"k": k, "K": [to_ours(x) for x in k]}
    return setup


def _complex(n: int):
    def setup():
        rng = np.random.default_rng(6)
        z = rng.integers(0, 1000, n) + 1j * rng.normal(0.0, 1.0, n)
        return {"z": z, "Z": tv.array(z.tolist())}
    return setup


def _uniform(n: int, seed: int = 31):
    def setup():
        a = np.random.default_rng(seed).uniform(-1.0, 1.0, n)
        return {"a": a, "A": to_ours(a)}
    return setup


def _sorted_and_keys(n_sorted: int, n_keys: int, seed: int = 37):
    def setup():
        rng = np.random.default_rng(seed)
        a = np.sort(rng.uniform(-1.0, 1.0, n_sorted))
        v = rng.uniform(-1.1, 1.1, n_keys)
        return {"a": a, "v": v, "A": to_ours(a), "V": to_ours(v)}
    return setup


def _drawn(n: int, distinct: int, tests: int = 0, integers: bool = False):
    """n values drawn from `distinct` random ones; `tests` of those as a test set."""
    def setup():
        rng = np.random.default_rng(17)
        pool = (rng.integers(0, 10 * distinct, distinct).astype(float) if integers
                else rng.uniform(-1e3, 1e3, distinct))
        a = pool[rng.integers(0, distinct, n)]
        b = rng.permutation(pool)[:tests] if tests else pool
        return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b)}
    return setup


def _overlapping(n: int, seed: int = 19):
    """Two arrays of n distinct values each, half of them shared."""
    def setup():
        pool = np.random.default_rng(seed).normal(0.0, 1.0, n + n // 2)
        a, b = pool[:n], np.random.default_rng(seed + 1).permutation(pool[n // 2:])
        return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b)}
    return setup


def _one(label, ours, theirs, setup) -> Case:
    return Case(label, setup, lambda d: ours(d["A"]), lambda d: theirs(d["a"]))


def _two(label, ours, theirs, setup) -> Case:
    return Case(label, setup, lambda d: ours(d["A"], d["B"]), lambda d: theirs(d["a"], d["b"]))


def cases() -> list[Case]:
    n = N
    k = N // 2  # the median rank of the partitions
    return [
        # subscripts
        Case("getitem_multi 1e6 indices into 1e6", _indexed(n, n),
             lambda d: tv.getitem_multi(d["A"], (d["I"],), (n,)),
             lambda d: d["a"][d["i"]]),
        Case("getitem_multi 1e6 0/1 mask", _indexed(n, n),
             lambda d: tv.getitem_multi(d["A"], (d["M"],), (n,)),
             lambda d: d["a"][d["m"]]),
        Case("getitem_multi rows of 1000x1000", _grid((1000, 1000)),
             lambda d: tv.getitem_multi(d["A"], (d["R"],), d["shape"]),
             lambda d: d["a"][d["r"]]),
        Case("getitem_multi columns of 1000x1000", _grid((1000, 1000)),
             lambda d: tv.getitem_multi(d["A"], (slice(None), d["R"]), d["shape"]),
             lambda d: d["a"][:, d["r"]]),
        Case("setitem_multi 1e6 indices", _indexed(n, n),
             lambda d: tv.setitem_multi(d["A"], (d["I"],), (n,), 0.5),
             lambda d: d["a"].__setitem__(d["i"], 0.5)),
        # selections by a mask and gathers by n/10 positions
        *[Case(f"{label} {size}", _selection(m), ours, theirs)
          for size, m in (("1e5", 100_000), ("1e6", N))
          for label, ours, theirs in (
              ("a[mask]", lambda d: d["A"][d["M"]], lambda d: d["a"][d["m"]]),
              ("extract mask", lambda d: tv.extract(d["M"], d["A"]),
               lambda d: np.extract(d["m"], d["a"])),
              ("flatnonzero mask", lambda d: tv.flatnonzero(d["M"]),
               lambda d: np.flatnonzero(d["m"])),
              ("take n/10 positions", lambda d: d["A"].take(d["I"], None),
               lambda d: d["a"].take(d["i"])),
              ("getitem_multi n/10 positions",
               lambda d: tv.getitem_multi(d["A"], (d["I"],), d["A"].shape),
               lambda d: d["a"][d["i"]]))],
        Case("masked_select 1e6 block 1", _indexed(n, n),
             lambda d: tv.masked_select(d["A"], d["M"], 1),
             lambda d: d["a"][d["m"]]),
        # element choice and nonzero positions
        Case("where 1e6", _half_set(n), lambda d: tv.where(d["C"], d["X"], d["Y"]),
             lambda d: np.where(d["c"], d["x"], d["y"])),
        Case("where positions 1e6", _half_set(n), lambda d: tv.where(d["C"]),
             lambda d: np.where(d["c"])),
        Case("nonzero 1e6", _half_set(n), lambda d: tv.nonzero(d["C"]),
             lambda d: np.nonzero(d["c"])),
        # The same Python lists of ints on both sides.
        Case("nonzero 1e6 (peer: np.nonzero + tolist)", _half_set(n),
             lambda d: tv.nonzero(d["C"]), lambda d: [v.tolist() for v in np.nonzero(d["c"])]),
        Case("nonzero_arrs 1e6", _half_set(n), lambda d: tv.nonzero_arrs(d["C"]),
             lambda d: np.nonzero(d["c"])),
        Case("flatnonzero 1e6", _half_set(n), lambda d: tv.flatnonzero(d["C"]),
             lambda d: np.flatnonzero(d["c"])),
        Case("flatnonzero sparse 1e6", _sparse(n), lambda d: tv.flatnonzero(d["C"]),
             lambda d: np.flatnonzero(d["c"])),
        Case("count_nonzero 1e6", _half_set(n), lambda d: tv.count_nonzero(d["C"]),
             lambda d: np.count_nonzero(d["c"])),
        Case("select_rs 2 pairs 1e6", _half_set(n),
             lambda d: tv.select_rs([d["C"], d["X"]], [d["X"], d["Y"]], 1.0),
             lambda d: np.select([d["c"] != 0, d["x"] != 0], [d["x"], d["y"]], 1.0)),
        Case("extract 1e6", _half_set(n), lambda d: tv.extract(d["C"], d["X"]),
             lambda d: np.extract(d["c"], d["x"])),
        # sorts
        Case("sort 1e6", _random((n,)), lambda d: tv.sort(d["A"]), lambda d: np.sort(d["a"])),
        Case("sort 1e7", _random((10 * n,)), lambda d: tv.sort(d["A"]),
             lambda d: np.sort(d["a"])),
        *[Case(f"sort {m}", _random((m,)), lambda d: tv.sort(d["A"]), lambda d: np.sort(d["a"]))
          for m in (10, 100, 1000)],
        # around the lengths where the sort of values switches to the vector sort
        *[Case(f"sort {label}", _random((m,)), lambda d: tv.sort(d["A"]),
               lambda d: np.sort(d["a"]))
          for label, m in (("1e4", 10_000), ("6e4", 60_000), ("1e5", 100_000))],
        *[Case(f"sort {label} zeros of both signs and 1.0", _zeros_and_one(m),
               lambda d: tv.sort(d["A"]), lambda d: np.sort(d["a"]))
          for label, m in (("1e5", 100_000), ("1e6", N))],
        Case("sort 1e6 one +inf in a thousand", _some_inf(N), lambda d: tv.sort(d["A"]),
             lambda d: np.sort(d["a"])),
        Case("argsort 1e6", _random((n,)), lambda d: tv.argsort(d["A"]),
             lambda d: np.argsort(d["a"])),
        Case("sort 1000x1000 last axis", _random((1000, 1000)), lambda d: tv.sort(d["A"]),
             lambda d: np.sort(d["a"])),
        Case("sort 1000x1000 axis 0", _random((1000, 1000)), lambda d: tv.sort(d["A"], 0),
             lambda d: np.sort(d["a"], 0)),
        Case("argsort 1000x1000 last axis", _random((1000, 1000)), lambda d: tv.argsort(d["A"]),
             lambda d: np.argsort(d["a"])),
        Case("ndarray.sort 1e5", _random((100_000,)), lambda d: d["A"].sort(),
             lambda d: np.sort(d["a"])),
        Case("lexsort 2 keys of 1e5", _keys(100_000), lambda d: tv.lexsort(d["K"]),
             lambda d: np.lexsort(d["k"])),
        Case("sort_complex 1e5", _complex(100_000), lambda d: tv.sort_complex(d["Z"]),
             lambda d: np.sort_complex(d["z"])),
        # partitions and sorted searches
        Case("partition 1e6 kth median", _uniform(N), lambda d: tv.partition(d["A"], [k]),
             lambda d: np.partition(d["a"], k)),
        Case("partition 1e6 kth 10", _uniform(N), lambda d: tv.partition(d["A"], [10]),
             lambda d: np.partition(d["a"], 10)),
        Case("argpartition 1e6 kth median", _uniform(N),
             lambda d: tv.argpartition(d["A"], [k]), lambda d: np.argpartition(d["a"], k)),
        Case("partition 1000x1000 axis 0", _uniform(N),
             lambda d: tv.partition(d["A"].reshape((1000, 1000)), [500], 0),
             lambda d: np.partition(d["a"].reshape(1000, 1000), 500, 0)),
        Case("searchsorted_axis 1e6 into 1e3", _sorted_and_keys(1000, N),
             lambda d: tv.searchsorted_axis(d["A"], d["V"]),
             lambda d: np.searchsorted(d["a"], d["v"])),
        Case("searchsorted_axis right 1e6 into 1e3", _sorted_and_keys(1000, N),
             lambda d: tv.searchsorted_axis(d["A"], d["V"], "right"),
             lambda d: np.searchsorted(d["a"], d["v"], "right")),
        Case("searchsorted 1e6", _sorted_and_keys(N, 1),
             lambda d: tv.searchsorted(d["A"], 0.25), lambda d: np.searchsorted(d["a"], 0.25)),
        # distinct values and set operations
        _one("unique 1e6 of 1e3 distinct", tv.unique, np.unique, _drawn(N, 1000)),
        _one("unique 1e6 of 1e3 distinct integers", tv.unique, np.unique,
             _drawn(N, 1000, integers=True)),
        _one("unique 1e6 mostly distinct", tv.unique, np.unique, _drawn(N, N)),
        _one("unique 1e6 distinct", tv.unique, np.unique, _random((n,))),
        _two("intersect1d two 1e6", tv.intersect1d, np.intersect1d, _overlapping(n)),
        _two("isin 1e6 against 1e3", tv.isin, np.isin, _drawn(N, 1000, tests=1000)),
        _two("isin 1e6 against 16", tv.isin, np.isin, _drawn(N, 1000, tests=16)),
        _one("unique_all_rs 1e6 of 1e3 distinct", tv.unique_all_rs, np.unique_all, _drawn(N, 1000)),
        _one("unique_full 1e6 of 1e3 distinct",
             lambda a: tv.unique_full(a, True, True, True),
             lambda a: np.unique(a, return_index=True, return_inverse=True, return_counts=True),
             _drawn(N, 1000)),
        _two("union1d 1e6 and 1e3", tv.union1d, np.union1d, _drawn(N, 1000, tests=1000)),
        _two("setdiff1d 1e6 and 1e3", tv.setdiff1d, np.setdiff1d, _drawn(N, 1000, tests=500)),
    ]
