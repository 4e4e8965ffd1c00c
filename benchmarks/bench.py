"""Times trelvan against NumPy on the same inputs in one run.

    PYTHONPATH=build/<name> python3 benchmarks/bench.py [filter]

Prints the median time of each side and the ratio ours/NumPy (below 1 means
we are faster).

    PYTHONPATH=build/<name> python3 benchmarks/bench.py --alone [filter]

times each side of each case in a fresh interpreter of its own: the BLAS
threads of one side, still spinning after its last call, then never take
cores from the other (both OpenBLAS builds, ours and NumPy's, keep their
threads busy-waiting for a while after each product).  Cases with an `env`
always run so, in that environment.  To add cases, append Case(...) entries to CASES, or put a
module named cases_*.py in this directory whose `cases()` returns
Case objects (common.py): `setup()` returns the inputs once,
`ours(inputs)` and `numpy(inputs)` each run one operation.
"""

from __future__ import annotations

import glob
import importlib
import os
import statistics
import subprocess
import sys
import time
from typing import Any, Callable

import numpy as np
import trelvan as tv

from common import Case, to_ours


def pair(shape_a, shape_b=None, seed=0, low=0.5, high=2.0):
    """Two random arrays of the given shapes, on both sides."""
    rng = np.random.default_rng(seed)
    a = rng.uniform(low, high, shape_a)
    b = rng.uniform(low, high, shape_b if shape_b is not None else shape_a)
    return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b)}


def _pair_setup(shape_a, shape_b=None):
    return lambda: pair(shape_a, shape_b)


def _function_case(name, ours, theirs, shape_a, shape_b=None):
    """ours(A, B) against theirs(a, b) on a random pair."""
    return Case(name, _pair_setup(shape_a, shape_b), lambda d: ours(d["A"], d["B"]),
                lambda d: theirs(d["a"], d["b"]))


CASES: list[Case] = [
    _function_case("add 1e3", tv.add, np.add, (1000,)),
    _function_case("add 1e5", tv.add, np.add, (100_000,)),
    _function_case("add 1e6", tv.add, np.add, (1_000_000,)),
    _function_case("add 1e7", tv.add, np.add, (10_000_000,)),
    _function_case("add broadcast (1000,1)+(1,1000)", tv.add, np.add, (1000, 1), (1, 1000)),
    _function_case("multiply by 0-d 1e6", tv.multiply, np.multiply, (1_000_000,), ()),
    _function_case("power 1e6", tv.power, np.power, (1_000_000,)),
    _function_case("mod_ 1e6", tv.mod_, np.fmod, (1_000_000,)),
    _function_case("add 10 elements", tv.add, np.add, (10,)),
    Case("a + b 1e6", _pair_setup((1_000_000,)), lambda d: d["A"] + d["B"],
         lambda d: d["a"] + d["b"]),
    Case("a * 2.0 1e6", _pair_setup((1_000_000,)), lambda d: d["A"] * 2.0,
         lambda d: d["a"] * 2.0),
    Case("a + b 10 elements", _pair_setup((10,)), lambda d: d["A"] + d["B"],
         lambda d: d["a"] + d["b"]),
    # The call itself: small arrays, where making the result is most of the cost.
    Case("sin 10 elements", _pair_setup((10,)), lambda d: tv.sin(d["A"]),
         lambda d: np.sin(d["a"])),
    Case("zeros(10)", dict, lambda d: tv.zeros(10), lambda d: np.zeros(10)),
    Case("a.tolist() 10 elements", _pair_setup((10,)), lambda d: d["A"].tolist(),
         lambda d: d["a"].tolist()),
    # No NumPy counterpart: the peer is the cheapest NumPy access there is.
    Case("get_num_threads() (peer a.ndim)", _pair_setup((10,)), lambda d: tv.get_num_threads(),
         lambda d: d["a"].ndim),
]


def _load_extra_cases() -> list[Case]:
    extra: list[Case] = []
    here = os.path.dirname(os.path.abspath(__file__))
    for path in sorted(glob.glob(os.path.join(here, "cases_*.py"))):
        extra.extend(importlib.import_module(os.path.basename(path)[:-3]).cases())
    return extra


def _time(fn: Callable[[Any], Any], inputs: Any, budget: float = 0.4) -> float:
    """Median seconds per call; repeats adapt to the cost of one call."""
    fn(inputs)  # warm-up (pool start, page faults of the first result)
    t0 = time.perf_counter()
    fn(inputs)
    once = max(time.perf_counter() - t0, 1e-7)
    inner = max(1, min(10_000, int(0.005 / once)))
    rounds = max(5, min(50, int(budget / (once * inner))))
    samples = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        for _ in range(inner):
            fn(inputs)
        samples.append((time.perf_counter() - t0) / inner)
    return statistics.median(samples)


def _fmt(sec: float) -> str:
    if sec < 1e-6:
        return f"{sec * 1e9:9.1f} ns"
    if sec < 1e-3:
        return f"{sec * 1e6:9.2f} us"
    return f"{sec * 1e3:9.3f} ms"


def _time_alone(name: str, side: str, env: dict[str, str] | None = None) -> float:
    """_time of one side of the named case, in a fresh interpreter."""
    out = subprocess.run([sys.executable, __file__, "--side", side, name], check=True,
                         capture_output=True, text=True, env={**os.environ, **(env or {})})
    return float(out.stdout)


def main(argv: list[str]) -> int:
    args = argv[1:]
    if args[:1] == ["--side"]:  # one side of one case, for --alone
        side, name = args[1], args[2]
        case = next(c for c in CASES + _load_extra_cases() if c.name == name)
        print(repr(_time(getattr(case, side), case.setup())))
        return 0
    alone = args[:1] == ["--alone"]
    pattern = args[1 if alone else 0] if len(args) > alone else ""
    cases = [c for c in CASES + _load_extra_cases() if pattern in c.name]
    print(f"threads: {tv.get_num_threads()}   cpus: {tv.get_num_cpus()}"
          + ("   each side alone" if alone else ""))
    width = max([len(c.name) for c in cases] + [4])
    print(f"{'case':<{width}}  {'ours':>12}  {'numpy':>12}  {'ours/numpy':>10}")
    for c in cases:
        if alone or c.env:
            t_ours, t_np = _time_alone(c.name, "ours", c.env), _time_alone(c.name, "numpy", c.env)
        else:
            inputs = c.setup()
            t_ours = _time(c.ours, inputs)
            t_np = _time(c.numpy, inputs)
        print(f"{c.name:<{width}}  {_fmt(t_ours)}  {_fmt(t_np)}  {t_ours / t_np:10.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
