"""Random cases: Generator fills on the default pool and the serial samplers,
against NumPy's default_rng (each side keeps one generator across runs)."""

import numpy as np
import trelvan as tv

from common import Case, to_ours


def _generators():
    return {"G": tv.random.Generator(1), "g": np.random.default_rng(1)}


def _with_population(n):
    def setup():
        d = _generators()
        d["a"] = np.arange(float(n))
        d["A"] = to_ours(d["a"])
        return d
    return setup


def cases():
    n7, n6 = 10_000_000, 1_000_000
    return [
        Case("Generator.random 1e7", _generators, lambda d: d["G"].random(n7),
             lambda d: d["g"].random(n7)),
        Case("Generator.standard_normal 1e7", _generators,
             lambda d: d["G"].standard_normal(n7), lambda d: d["g"].standard_normal(n7)),
        Case("Generator.integers(0, 1000) 1e7", _generators,
             lambda d: d["G"].integers(0, 1000, size=n7),
             lambda d: d["g"].integers(0, 1000, size=n7)),
        Case("Generator.choice 1e6 of 1e6", _with_population(n6),
             lambda d: d["G"].choice(d["A"], size=n6), lambda d: d["g"].choice(d["a"], size=n6)),
        Case("Generator.permutation 1e6", _generators, lambda d: d["G"].permutation(n6),
             lambda d: d["g"].permutation(n6)),
        Case("Generator.poisson(4) 1e6", _generators, lambda d: d["G"].poisson(4.0, n6),
             lambda d: d["g"].poisson(4.0, n6)),
        Case("Generator.exponential 1e7", _generators, lambda d: d["G"].exponential(2.0, n7),
             lambda d: d["g"].exponential(2.0, n7)),
    ]
