"""Benchmark cases of linear algebra, the FFT functions and the polynomial
group (run through bench.py): BLAS-backed products, the closed-form
small-matrix functions (a large stack of 2x2 inverses on the pool; single
small matrices, where the call overhead is the cost), transforms and
polynomial evaluation, fitting and roots."""

from __future__ import annotations

import numpy as np
import trelvan as tv

from common import Case, to_ours, uniform


def _pair(shape_a, shape_b, seed: int = 31):
    def setup():
        rng = np.random.default_rng(seed)
        a, b = rng.uniform(-1.0, 1.0, shape_a), rng.uniform(-1.0, 1.0, shape_b)
        return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b)}
    return setup


def _case(label, shape_a, shape_b, ours, theirs) -> Case:
    return Case(label, _pair(shape_a, shape_b), lambda d: ours(d["A"], d["B"]),
                lambda d: theirs(d["a"], d["b"]))


def _matrices(*shape, seed=4):
    def setup():
        rng = np.random.default_rng(seed)
        a = rng.uniform(-2.0, 2.0, shape) + 3.0 * np.eye(shape[-1])
        b = rng.uniform(-2.0, 2.0, shape[-1])
        return {"a": a, "b": b, "A": to_ours(a), "B": to_ours(b)}
    return setup


def _symmetric(n, seed=5):
    def setup():
        m = np.random.default_rng(seed).uniform(-2.0, 2.0, (n, n))
        a = (m + m.T) / 2
        return {"a": a, "A": to_ours(a)}
    return setup


def _polyval_setup(ncoef: int, npoints: int):
    def setup():
        rng = np.random.default_rng(17)
        c, x = rng.normal(size=ncoef), rng.uniform(-2.0, 2.0, npoints)
        return {"c": c, "x": x, "C": to_ours(c), "X": to_ours(x)}
    return setup


def _polyval(ncoef: int, npoints: int, label: str) -> Case:
    return Case(f"polyval_rs {ncoef} coefficients at {label} points",
                _polyval_setup(ncoef, npoints), lambda d: tv.polyval_rs(d["C"], d["X"]),
                lambda d: np.polyval(d["c"], d["x"]))


def _fit_setup():
    rng = np.random.default_rng(3)
    x = rng.uniform(-1.0, 1.0, 100_000)
    y = np.polyval([1.0, -2.0, 0.5, 3.0], x) + rng.normal(scale=0.1, size=x.size)
    return {"x": x, "y": y, "X": to_ours(x), "Y": to_ours(y)}


def _roots_setup(degree: int):
    def setup():
        # real roots and complex pairs, as a fitted or designed polynomial has
        rng = np.random.default_rng(degree)
        pairs = rng.uniform(-1.0, 1.0, degree // 4) + 1j * rng.uniform(0.2, 1.0, degree // 4)
        roots = np.concatenate([rng.uniform(-2.0, 2.0, degree - 2 * pairs.size), pairs,
                                pairs.conj()])
        c = np.poly(roots).real
        return {"c": c, "C": to_ours(c)}
    return setup


def _roots(degree: int) -> Case:
    return Case(f"polyroots_rs degree {degree}", _roots_setup(degree),
                lambda d: tv.polyroots_rs(d["C"]), lambda d: np.roots(d["c"]))


def _normal_roots(degree: int) -> Case:
    # normal coefficients, as a fit or a filter gives them: roots near the
    # unit circle; NumPy's LAPACK on one thread, as ours runs on one
    def setup():
        c = np.random.default_rng(degree).normal(size=degree + 1)
        return {"c": c, "C": to_ours(c)}
    return Case(f"polyroots_rs degree {degree} normal coefficients (NumPy 1 thread)", setup,
                lambda d: tv.polyroots_rs(d["C"]), lambda d: np.roots(d["c"]),
                env={"OPENBLAS_NUM_THREADS": "1"})


def _spread_roots_setup():
    # four roots, one a pair, at each of five sizes 1e-40..1e40: five groups
    # (NumPy loses the smaller ones; the time is what counts here)
    rng = np.random.default_rng(5)
    roots = []
    for size in (1e40, 1e20, 1.0, 1e-20, 1e-40):
        pair = size * np.exp(1j * rng.uniform(0.3, 2.8))
        roots += list(size * rng.uniform(-2.0, 2.0, 2)) + [pair, pair.conjugate()]
    c = np.poly(roots).real
    return {"c": c, "C": to_ours(c)}


def cases() -> list[Case]:
    square = (1000, 1000)
    products = [_case(f"linalg.{name} {n}x{n}", (n, n), (n, n), ours, theirs)
                for n in (2, 10, 100, 200, 1000, 2000)
                for name, ours, theirs in (("matmul", tv.linalg.matmul, np.matmul),
                                           ("dot", tv.linalg.dot, np.dot))]
    return products + [
        _case("linalg.matmul 1000x1000 @ a.T", square, square,
              lambda a, b: tv.linalg.matmul(a, b.T), lambda a, b: np.matmul(a, b.T)),
        _case("linalg.dot 1000x1000 . 1000", square, (1000,), tv.linalg.dot, np.dot),
        _case("linalg.matmul stack 100x50x40 @ 40x30", (100, 50, 40), (40, 30),
              tv.linalg.matmul, np.matmul),
        _case("linalg.norm 1e6", (1_000_000,), (1,), lambda a, b: tv.linalg.norm(a),
              lambda a, b: np.linalg.norm(a)),
        _case("linalg.norm ord 1 of 1000x1000 transposed", square, (1,),
              lambda a, b: tv.linalg.norm(a.T, 1), lambda a, b: np.linalg.norm(a.T, 1)),
        Case("linalg.inv (100000, 2, 2)", _matrices(100_000, 2, 2),
             lambda d: tv.linalg.inv(d["A"]), lambda d: np.linalg.inv(d["a"])),
        Case("linalg.inv (1000, 2, 2)", _matrices(1000, 2, 2),
             lambda d: tv.linalg.inv(d["A"]), lambda d: np.linalg.inv(d["a"])),
        Case("linalg.det 3x3", _matrices(3, 3),
             lambda d: tv.linalg.det(d["A"]), lambda d: np.linalg.det(d["a"])),
        Case("linalg.eig 3x3 symmetric", _symmetric(3),
             lambda d: tv.linalg.eig(d["A"]), lambda d: np.linalg.eig(d["a"])),
        Case("linalg.eigvals 3x3 symmetric", _symmetric(3),
             lambda d: tv.linalg.eigvals(d["A"]), lambda d: np.linalg.eigvals(d["a"])),
        Case("linalg.eigh 3x3", _symmetric(3),
             lambda d: tv.linalg.eigh(d["A"]), lambda d: np.linalg.eigh(d["a"])),
        Case("linalg.svdvals 3x3", _matrices(3, 3),
             lambda d: tv.linalg.svdvals(d["A"]), lambda d: np.linalg.svdvals(d["a"])),
        Case("linalg.inv 3x3", _matrices(3, 3),
             lambda d: tv.linalg.inv(d["A"]), lambda d: np.linalg.inv(d["a"])),
        Case("linalg.solve 3x3", _matrices(3, 3),
             lambda d: tv.linalg.solve(d["A"], d["B"]), lambda d: np.linalg.solve(d["a"], d["b"])),
        Case("linalg.qr 3x3", _matrices(3, 3),
             lambda d: tv.linalg.qr(d["A"]), lambda d: np.linalg.qr(d["a"])),
        Case("linalg.matrix_power 3x3 ** 8", _matrices(3, 3),
             lambda d: tv.linalg.matrix_power(d["A"], 8), lambda d: np.linalg.matrix_power(d["a"], 8)),
        Case("fft 2**20", uniform(-1.0, 1.0, 2**20), lambda d: tv.py_fft_ndarray(d["A"]),
             lambda d: np.fft.fft(d["a"])),
        Case("fft 10**6", uniform(-1.0, 1.0, 10**6), lambda d: tv.py_fft_ndarray(d["A"]),
             lambda d: np.fft.fft(d["a"])),
        Case("rfft 2**20", uniform(-1.0, 1.0, 2**20), lambda d: tv.py_rfft_ndarray(d["A"]),
             lambda d: np.fft.rfft(d["a"])),
        _polyval(4, 1_000_000, "1e6"),
        _polyval(4, 1_000, "1e3"),
        _polyval(20, 100_000, "1e5"),
        Case("polyfit_rs deg 3 at 1e5 points", _fit_setup,
             lambda d: tv.polyfit_rs(d["X"], d["Y"], 3),
             lambda d: np.polyfit(d["x"], d["y"], 3)),
        _roots(10),
        _roots(50),
        Case("polyroots_rs degree 20 at 5 sizes", _spread_roots_setup,
             lambda d: tv.polyroots_rs(d["C"]), lambda d: np.roots(d["c"])),
        _normal_roots(1500),
        _normal_roots(2000),
    ]
