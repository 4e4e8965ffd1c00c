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


def test_polynomial_solvers_end_on_hostile_values(tmp_path):
    proc = subprocess.run([sys.executable, "-c", POLY_SOLVERS], cwd=tmp_path,
                          capture_output=True, text=True, timeout=900, env=ENV)
    assert proc.returncode == 0 and proc.stdout.strip() == "DONE", proc.stderr[-3000:]
