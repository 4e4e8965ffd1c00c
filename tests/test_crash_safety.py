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
