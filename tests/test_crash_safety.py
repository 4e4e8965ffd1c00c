"""Every public callable survives hostile arguments: only Python exceptions,
never a crash. Targets are discovered by introspection (crash_driver.py) and
run in child processes so that a crash is caught and attributed."""

import os
import subprocess
import sys

import pytest

import trelvan

DRIVER = os.path.join(os.path.dirname(__file__), "crash_driver.py")
CHUNK = 20
# The children run in another directory: hand them the module under test, not
# whatever a relative search path would find from there.
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(
    [os.path.dirname(os.path.abspath(trelvan.__file__))] +
    [os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))


def _count():
    out = subprocess.run([sys.executable, DRIVER, "count"], capture_output=True, text=True,
                         check=True, env=ENV)
    return int(out.stdout.strip().splitlines()[-1])


N_TARGETS = _count()


@pytest.mark.parametrize("start", range(0, N_TARGETS, CHUNK))
def test_hostile_arguments_never_crash(start, tmp_path):
    # tmp cwd: file functions given hostile names write only there
    proc = subprocess.run([sys.executable, DRIVER, str(start), str(start + CHUNK)],
                          cwd=tmp_path, capture_output=True, text=True, timeout=900, env=ENV)
    lines = proc.stdout.strip().splitlines()
    last = lines[-1] if lines else "<nothing>"
    assert proc.returncode == 0 and last == "DONE", (
        f"child died (rc={proc.returncode}) during: {last}\n{proc.stderr[-3000:]}")


def test_children_exercise_the_module_under_test(tmp_path):
    proc = subprocess.run([sys.executable, "-c", "import trelvan; print(trelvan.__file__)"],
                          cwd=tmp_path, capture_output=True, text=True, check=True, env=ENV)
    assert os.path.samefile(proc.stdout.strip(), trelvan.__file__)


# The polynomial solvers iterate and divide: every mix of zeros, extremes and
# non-finite values (coefficients, points, degrees past the data) must end.
POLY_SOLVERS = """
import itertools, math, trelvan as t
odd = [0.0, -0.0, 1.0, -2.5, 5e-324, 1e-300, 1e300, -1.7e308, math.inf, -math.inf, math.nan]
for c in itertools.product(odd, repeat=4):
    for coef in (c[:3], c, c + (1.0, c[0]), c * 6):
        t.polyroots_rs(t.array(list(coef)))
    t.polyfit_rs(t.array(list(c)), t.array(list(c[::-1])), 2)
    t.polyfit_rs(t.array(list(c)), t.array([1.0, 2.0]), 7)
t.polyfit_rs(t.array([0.0, 1.0, 2.0]), t.array([1.0, 2.0, 3.0]), 3000)
print("DONE")
"""

# Paths where a value decides between counting, refusing and correcting:
# edges, refused keys, end samples, big phase steps, narrow uniform ranges.
EDGE_PATHS = """
import trelvan as t
A, nan, inf, tiny = t.array, float("nan"), float("inf"), 5e-324
edge = A([0.0, tiny, 1.0, 1.0 - 2**-53, 1.7976931348623157e308, -1.7976931348623157e308])
calls = [
    lambda: t.histogram(A([1.0, inf])), lambda: t.histogram(A([nan] * 3), 0),
    lambda: t.histogram(edge, 2**40), lambda: t.histogram(edge, 3, (0.0, tiny)),
    lambda: t.histogram(edge, 7, (-inf, inf)), lambda: t.histogram(edge, 5, (1.0, -1.0)),
    lambda: t.histogram2d_rs(edge, edge, 9), lambda: t.histogram2d_rs(A([inf, 0.0]), A([1, nan]), 3),
    lambda: t.bincount(A([nan] * 70_000)), lambda: t.bincount(A([3.0, -1.0]), 2**20),
    lambda: t.bincount(A([1e300, -inf])), lambda: t.bincount(A([2.0**62, 1.0])),
    lambda: t.bincount_weighted(A([-0.5, nan]), A([1.0])),
    lambda: t.bincount_weighted(A([inf]), A([1.0, 2.0])),
    lambda: t.interp(edge, A([1.0]), A([nan]), nan, nan),
    lambda: t.interp(A([1.0] * 40_000), A([0.0, 1.0, 1.0]), A([1.0, 2.0, 3.0]), -1, 9),
    lambda: t.interp(A([inf, -inf, nan]), A([-inf, inf]), A([0.0, 1.0])),
    lambda: t.unwrap(edge), lambda: t.unwrap(edge, period=0.0),
    lambda: t.unwrap(edge, tiny, period=-tiny), lambda: t.unwrap(edge, nan, period=inf),
    lambda: t.unwrap(A([[0.0, 1e308], [-1e308, nan]]), -1.0, 0),
    lambda: t.median(A([nan] + [1.0] * 70_000)), lambda: t.percentile(A([[nan, 1.0]] * 9), 50, 0),
    lambda: t.atanh(edge), lambda: t.atanh(A([-1.0, -inf, -nan] * 20_000)),
    lambda: t.random.uniform(tiny, 2 * tiny, 5), lambda: t.random.uniform(-tiny, 0.0),
    lambda: t.random.RandomState(1).uniform(1.7976931348623155e308, 1.7976931348623157e308, 3),
    lambda: t.random.Generator(1).uniform(-1e308, 7e307, 3),
]
for call in calls:
    try:
        call()
    except Exception:
        pass
print("DONE")
"""

# The refinements behind the small-matrix closed forms (rotations, shifted QR
# steps, elimination) on inputs that reach them, with non-finite, zero,
# subnormal and extreme entries: only the functions' own refusals, and for a
# finite matrix neither complex singular values nor, when it is symmetric,
# complex eigenvalues.
SMALL_MATRIX_CHILD = r"""
import numpy as np, trelvan as t
L = t.linalg
rng = np.random.default_rng(7)
q = np.linalg.qr(rng.standard_normal((3, 3)))[0]
bases = [q @ np.diag(d) @ q.T for d in ([1, 1 + 1e-9, 1 - 1e-9], [1, 1e-8, -1e-12])]
bases += [q @ np.diag(s) @ q[::-1].T for s in ([1, 1e-8, 1e-8], [1, 1 - 1e-6, 0.5], [1, 1e-15, 0])]
bases += [np.outer([1, 2, 3], [1, 2, 3]) + 1e-12, [[2, 1e-7, 0], [0, 2, 0], [1, 0, 2]]]
bases += [[[1, .03, 0], [-.03, 1, 0], [0, 0, 1]], q @ [[1, 1, 0], [0, 1, 1], [0, 0, 1]] @ q.T]
bases += [np.diag([1, 1e-170, 1e-170]),
          np.diag([1e150, 1, 1e-150]) @ q @ np.diag([1e-150, 1e150, 1])]
odd = [np.nan, np.inf, -np.inf, 0.0, 5e-324, 1e-310, 1.7e308]
cases = []
for b in map(np.asarray, bases):
    for m in (b, b[:2, :2]):
        cases += [m, m * 1e-300, m * 1e300]
        for i, j in ((0, 0), (1, 0), (m.shape[0] - 1, 1)):
            for x in odd:
                c = m.copy(); c[i, j] = x; cases.append(c)
allowed = {"Singular matrix", "eig does not support complex eigenvalues",
           "eigvals does not support complex eigenvalues",
           "svdvals does not support complex singular values"}
for m in cases:
    a, n = t.array(m.tolist()), len(m)
    calls = [L.det, L.inv, L.eig, L.eigh, L.eigvals, L.svdvals, L.qr, L.pinv,
             lambda a: L.pinv(t.array(np.vstack([m, m[:1]]).tolist())),
             lambda a: L.solve(a, t.array(np.ones((n, 2)).tolist())),
             lambda a: L.solve(t.array((m + 1e-3j).tolist()), t.array(np.ones(n).tolist())),
             lambda a: L.inv(t.array([m[:2, :2].tolist()] * 3)), L.cholesky,
             lambda a: L.matrix_power(a, -1),
             lambda a: L.inv(t.array([(m[:2, :2] * 1j).tolist()] * 2))]
    calls += [L.svd] if n == 2 else []
    for f in calls:
        try:
            f(a)
        except ValueError as e:
            assert str(e) in allowed, (m, str(e))
            finite = np.isfinite(m).all()
            assert not (finite and "singular values" in str(e)), m
            assert not (finite and (m == m.T).all() and "complex" in str(e)), m
print("DONE")
"""


@pytest.mark.parametrize("script", [POLY_SOLVERS, EDGE_PATHS, SMALL_MATRIX_CHILD],
                         ids=["poly-solvers", "edge-paths", "small-matrices"])
def test_hostile_values_on_value_decided_paths(script, tmp_path):
    proc = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True,
                          text=True, timeout=900, env=ENV)
    assert proc.returncode == 0 and proc.stdout.strip().endswith("DONE"), proc.stderr[-3000:]
