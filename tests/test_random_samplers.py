"""The distribution samplers of src/random/samplers.h, not yet reachable from
Python: a small C++ driver runs them on a SplitMix64 stand-in generator and
the values are checked against exact distribution functions."""
import math
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

try:
    from scipy import stats
except ImportError:
    stats = None
# The exact distribution functions come from scipy; the other checks run without it.
needs_scipy = pytest.mark.skipif(stats is None, reason="scipy is not installed")

ROOT = pathlib.Path(__file__).resolve().parent.parent
GOLDEN_GAMMA = 0x9E3779B97F4A7C15
MASK64 = (1 << 64) - 1


@pytest.fixture(scope="module")
def driver_exe(tmp_path_factory):
    cxx = shutil.which("g++")
    if cxx is None:
        pytest.skip("no C++ compiler")
    exe = tmp_path_factory.mktemp("sampler_driver") / "random_sampler_driver"
    # The sanitized test run checks the samplers too.
    sanitize = (["-fsanitize=address,undefined", "-fno-sanitize-recover=undefined"]
                if os.environ.get("TRELVAN_SANITIZED") else [])
    subprocess.run([cxx, "-std=c++20", "-O2", "-ffp-contract=off", "-Wall", "-Wextra",
                    "-Werror", *sanitize, f"-I{ROOT / 'src'}",
                    str(ROOT / "tests" / "random_sampler_driver.cpp"), "-o", str(exe)], check=True)
    return str(exe)


@pytest.fixture(scope="module")
def driver(driver_exe):
    def run(dist, params, count, seed=1):
        """(values, number of 64-bit draws taken)."""
        p = subprocess.run([driver_exe, dist, str(seed), str(count), *map(str, params)],
                           capture_output=True, check=True, timeout=60)
        draws = int(p.stderr.split()[-1])
        return np.frombuffer(p.stdout, dtype=np.float64), draws
    return run


def splitmix64(seed):
    state = seed
    while True:
        state = (state + GOLDEN_GAMMA) & MASK64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        yield z ^ (z >> 31)


def chi2_pvalue(values, cdf, edges):
    """Bins (-inf, e0], (e0, e1], ..., (e_last, inf) against the exact cdf;
    a bin expecting fewer than 5 values joins the next one."""
    edges = np.unique(np.asarray(edges, dtype=np.float64))
    probs = np.diff(np.concatenate(([0.0], cdf(edges), [1.0])))
    counts = np.bincount(np.searchsorted(edges, values, side="left"), minlength=len(probs))
    expected = probs * len(values)
    merged_counts, merged_expected, c, e = [], [], 0, 0.0
    for ci, ei in zip(counts, expected):
        c, e = c + ci, e + ei
        if e >= 5:
            merged_counts.append(c)
            merged_expected.append(e)
            c, e = 0, 0.0
    merged_counts[-1] += c
    merged_expected[-1] += e
    assert len(merged_counts) >= 2, "too few bins for the test"
    return stats.chisquare(merged_counts, merged_expected).pvalue


def quantile_edges(dist, bins=40):
    q = dist.ppf(np.linspace(0.0, 1.0, bins + 1)[1:-1])
    return q[np.isfinite(q)]


# (driver distribution, parameters, scipy distribution, extra bin edges, count).
# Extra edges watch the ziggurat's tail start (3.654 and 7.697) and the ranges
# where tiny shapes put their mass: far below any quantile a 40-bin grid sees.
TINY = [1e-300, 1e-200, 1e-100, 1e-50, 1e-20, 1e-10, 1e-5, 1e-2, 0.5]
NEAR_ONE = [1 - 1e-2, 1 - 1e-5, 1 - 1e-9, 1 - 1e-13]
CONTINUOUS = [
    ("normal", (), lambda: stats.norm(),
     [-4.5, -4.0, -3.6541528853610088, 3.6541528853610088, 4.0, 4.5], 2_000_000),
    ("exponential", (), lambda: stats.expon(), [7.0, 7.697117470131049, 8.5, 10.0], 2_000_000),
    ("gamma", (1e-3, 1.0), lambda: stats.gamma(1e-3), TINY, 200_000),
    ("gamma", (0.05, 1.0), lambda: stats.gamma(0.05), [1e-60, 1e-30], 200_000),
    ("gamma", (0.3, 2.0), lambda: stats.gamma(0.3, scale=2.0), [], 200_000),
    ("gamma", (1.0, 1.0), lambda: stats.gamma(1.0), [], 200_000),
    ("gamma", (2.5, 0.5), lambda: stats.gamma(2.5, scale=0.5), [], 200_000),
    ("gamma", (1e6, 1.0), lambda: stats.gamma(1e6), [], 200_000),
    ("gamma", (1e20, 1.0), lambda: stats.norm(1e20, 1e10), [], 200_000),
    ("beta", (0.5, 0.5), lambda: stats.beta(0.5, 0.5), [], 200_000),
    ("beta", (2.0, 3.0), lambda: stats.beta(2.0, 3.0), [], 200_000),
    ("beta", (0.01, 3.0), lambda: stats.beta(0.01, 3.0), [1e-100, 1e-30], 200_000),
    ("beta", (1e-3, 1e-3), lambda: stats.beta(1e-3, 1e-3), TINY + NEAR_ONE, 200_000),
    ("beta", (1e-5, 0.5), lambda: stats.beta(1e-5, 0.5), TINY, 200_000),
    ("beta", (5.0, 1e-3), lambda: stats.beta(5.0, 1e-3), [0.5] + NEAR_ONE, 200_000),
    ("beta", (1e4, 1e4), lambda: stats.beta(1e4, 1e4), [], 200_000),
]


@pytest.mark.parametrize("dist,params,ref,extra,count", CONTINUOUS,
                         ids=[f"{c[0]}{c[1]}" for c in CONTINUOUS])
@needs_scipy
def test_continuous_distribution(driver, dist, params, ref, extra, count):
    ref = ref()
    values, _ = driver(dist, params, count)
    assert np.isfinite(values).all()
    edges = np.concatenate((quantile_edges(ref), extra))
    if dist in ("gamma", "beta") and params[0] < 0.1:
        edges = edges[edges >= 1e-300]  # the grid collapses onto the least normal double
    assert chi2_pvalue(values, ref.cdf, edges) > 1e-4


def integer_edges(dist, bins=40):
    return np.unique(np.floor(quantile_edges(dist, bins)))


# Huge means are checked against the normal law of the same mean and variance:
# the skewness is below 1e-9 there, and a count step is far below a bin.
DISCRETE = [
    ("poisson", (0.5,), lambda: stats.poisson(0.5)),
    ("poisson", (3.7,), lambda: stats.poisson(3.7)),
    ("poisson", (11.99,), lambda: stats.poisson(11.99)),
    ("poisson", (12.0,), lambda: stats.poisson(12.0)),
    ("poisson", (40.0,), lambda: stats.poisson(40.0)),
    ("poisson", (1e4,), lambda: stats.poisson(1e4)),
    ("poisson", (1e12,), lambda: stats.poisson(1e12)),
    ("poisson", (1e18,), lambda: stats.norm(1e18, 1e9)),
    ("poisson", (1.844e19,), lambda: stats.norm(1.844e19, math.sqrt(1.844e19))),
    ("binomial", (1, 0.5), lambda: stats.binom(1, 0.5)),
    ("binomial", (20, 0.3), lambda: stats.binom(20, 0.3)),
    ("binomial", (20, 0.5), lambda: stats.binom(20, 0.5)),  # mean 10: the first by rejection
    ("binomial", (30, 0.5), lambda: stats.binom(30, 0.5)),
    ("binomial", (1000, 0.9), lambda: stats.binom(1000, 0.9)),
    ("binomial", (10**12, 1e-11), lambda: stats.binom(10**12, 1e-11)),
    ("binomial", (10**15, 0.3), lambda: stats.binom(10**15, 0.3)),
    # Poisson to within p = 1e-18; the reference cannot take this n.
    ("binomial", (2**64 - 1, 1e-18), lambda: stats.poisson(2.0**64 * 1e-18)),
    ("binomial", (2**64 - 1, 0.5), lambda: stats.norm(2.0**63, 2.0**31)),
    ("binomial", (2**64 - 1, 0.75),
     lambda: stats.norm(0.75 * 2.0**64, math.sqrt(0.1875 * 2.0**64))),
]


@pytest.mark.parametrize("dist,params,ref", DISCRETE, ids=[f"{c[0]}{c[1]}" for c in DISCRETE])
@needs_scipy
def test_discrete_distribution(driver, dist, params, ref):
    ref = ref()
    values, _ = driver(dist, params, 200_000)
    assert (values >= 0).all() and (values == np.floor(values)).all()
    if dist == "binomial":
        assert (values <= float(params[0])).all()
    exact = isinstance(ref.dist, (stats.rv_discrete,))
    edges = integer_edges(ref) if exact else quantile_edges(ref)
    assert chi2_pvalue(values, ref.cdf, edges) > 1e-4


@pytest.mark.parametrize("kind,params", [
    ("poisson", (12.0,)), ("poisson", (40.0,)), ("poisson", (1e6,)), ("poisson", (1e18,)),
    ("poisson", (1.844e19,)), ("binomial", (30, 0.5)), ("binomial", (1000, 0.3)),
    ("binomial", (10**15, 0.3)), ("binomial", (2**64 - 1, 1e-18)), ("binomial", (2**64 - 1, 0.5)),
])
def test_rejection_log_probabilities_hold_for_huge_counts(driver_exe, kind, params):
    # The rejection samplers accept on log P(X = k); through lgamma that
    # difference of two numbers near 4e20 would keep no correct digit.
    mp = pytest.importorskip("mpmath")
    mp.mp.dps = 50
    if kind == "poisson":
        (lam,) = params
        mean, sd = lam, math.sqrt(lam)
        top = None

        def exact(k):
            return -mp.mpf(lam) + k * mp.log(lam) - mp.loggamma(k + 1)
    else:
        n, p = params
        mean, sd, top = n * p, math.sqrt(n * p * (1 - p)), n

        def exact(k):
            return (mp.loggamma(n + 1) - mp.loggamma(k + 1) - mp.loggamma(n - k + 1)
                    + k * mp.log(p) + (n - k) * mp.log1p(-mp.mpf(p)))
    ks = {1} | {max(1, int(mean + o * sd)) for o in (-10, -3, -1, 0, 1, 3, 10)}
    if top is not None:
        ks = {min(k, top - 1) for k in ks} | {top - 1}
    ks = sorted(ks)
    proc = subprocess.run([driver_exe, "log-probability", kind, *map(str, params),
                           *map(str, ks)], capture_output=True, check=True, timeout=60)
    got = np.frombuffer(proc.stdout, dtype=np.float64)
    # Bulk values are O(10) to O(50): 1e-7 leaves room for the rounding of
    # n p, which shifts them by about 1e-9 at n = 2^64.  Far out, where they
    # reach -1e19, only their relative accuracy matters.
    for k, value in zip(ks, got):
        want = float(exact(k))
        assert abs(value - want) < 1e-7 + 1e-9 * abs(want), k


@pytest.mark.parametrize("lam", [1e-300, 0.5, 3.7, 11.99])
def test_poisson_small_mean_is_the_multiplication_method(driver, lam):
    # e^-lam once, then a running product of uniform_unit_53 values.
    values, draws = driver("poisson", (repr(lam),), 2000, seed=7)
    words = splitmix64(7)
    t = math.exp(-lam)
    expected, taken = [], 0
    for _ in range(2000):
        p, k = (next(words) >> 11) * 2.0**-53, 0
        taken += 1
        while p > t:
            p *= (next(words) >> 11) * 2.0**-53
            taken += 1
            k += 1
        expected.append(float(k))
    assert values.tolist() == expected
    assert draws == taken


@pytest.mark.parametrize("params,value", [
    ((0, 0.5), 0.0),
    ((10, 0.0), 0.0),
    ((10, 1.0), 10.0),
    ((2**64 - 1, 1.0), float(2**64 - 1)),
])
def test_binomial_constants_draw_nothing(driver, params, value):
    values, draws = driver("binomial", params, 5)
    assert values.tolist() == [value] * 5
    assert draws == 0


SAMPLERS = [
    ("normal", ()), ("exponential", ()), ("gamma", (0.2, 3.0)), ("gamma", (7.5, 1.0)),
    ("beta", (0.3, 0.2)), ("beta", (2.0, 5.0)), ("binomial", (50, 0.4)),
    ("binomial", (5, 0.2)), ("poisson", (5.0,)), ("poisson", (300.0,)),
]


@pytest.mark.parametrize("dist,params", SAMPLERS, ids=[f"{d}{p}" for d, p in SAMPLERS])
def test_each_value_depends_only_on_the_generator_state(driver, dist, params):
    # A sampler that kept a spare value or any other state between calls
    # would continue differently from a fresh start on a generator advanced by
    # the draws the first value took.  Thousands of values reach the rare
    # wedge, tail and rejection steps too.
    for seed in (1, 2):
        (first,), used = driver(dist, params, 1, seed=seed)
        run, _ = driver(dist, params, 3001, seed=seed)
        resumed, _ = driver(dist, params, 3000, seed=(seed + used * GOLDEN_GAMMA) & MASK64)
        assert run[0] == first
        assert run[1:].tobytes() == resumed.tobytes()


@pytest.mark.parametrize("dist,params,value", [
    ("gamma", ("nan", 1.0), "nan"),
    ("gamma", (0.0, 1.0), "nan"),
    ("gamma", (1.0, "nan"), "nan"),
    ("beta", ("nan", 1.0), "nan"),
    ("beta", (0.5, -1.0), "nan"),
    ("poisson", ("nan",), "nan"),
    ("poisson", ("inf",), "nan"),
    ("poisson", (0.0,), "nan"),
    ("poisson", (1e20,), "nan"),
    ("binomial", (10, "nan"), 0.0),
    ("binomial", (10, 1.5), 0.0),
])
def test_unchecked_parameters_end_without_drawing(driver, dist, params, value):
    # Callers check parameters first; a sampler handed a bad one must still
    # return at once instead of rejecting forever.
    values, draws = driver(dist, params, 3)
    assert draws == 0
    if value == "nan":
        assert np.isnan(values).all()
    else:
        assert values.tolist() == [value] * 3
