import contextlib
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import trelvan as t


@contextlib.contextmanager
def _ticking():
    """Another Python thread stamping the time at every step; yields the stamps.
    It lets go of the lock at every step, so that when it takes the lock from
    the timed thread between two of its steps it hands it back at once instead
    of keeping it for a whole time slice."""
    stamps = []
    done = threading.Event()

    def ticker():
        while not done.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        while len(stamps) < 10:
            time.sleep(0.001)
        yield stamps
    finally:
        done.set()
        thread.join()


def _timed(fn):
    t0 = time.perf_counter()
    fn()
    return t0, time.perf_counter()


@pytest.fixture
def calls_that_let_others_run():
    """calls_that_let_others_run(fn, calls=20): how many calls of fn let another
    Python thread run meanwhile. With a switch interval longer than all the
    calls together only a released interpreter lock does that: a forced switch
    is taken at the first check after a long call, which may still be inside it.
    A count, not a pause length: on a loaded machine the other thread may wait
    a while for a core, but over many calls a released lock still shows."""
    def count(fn, calls=20):
        saved = sys.getswitchinterval()
        sys.setswitchinterval(60.0)
        try:
            with _ticking() as stamps:
                hits = 0
                for _ in range(calls):
                    t0, t1 = _timed(fn)
                    hits += any(t0 < x < t1 for x in list(stamps))
                return hits
        finally:
            sys.setswitchinterval(saved)
    return count


# A fresh interpreter has no pool workers until the first pool job, so their
# appearance shows which path a call took.
_WORKER_COUNT = textwrap.dedent("""
    import os
    def workers():
        names = []
        for tid in os.listdir('/proc/self/task'):
            with open(f'/proc/self/task/{tid}/comm') as fh:
                names.append(fh.read().strip())
        return sum(n.startswith('quorvex-wk-') for n in names)
""")


@pytest.fixture
def pool_workers_seen():
    """pool_workers_seen(body): runs body in a fresh interpreter with two pool
    threads, trelvan imported as t; body prints workers() where it wants, and
    the printed counts come back as a list."""
    if not os.path.isdir("/proc/self/task"):
        pytest.skip("needs /proc")

    def run(body):
        code = _WORKER_COUNT + "import trelvan as t\n" + textwrap.dedent(body)
        env = dict(os.environ, QUORVEX_NUM_THREADS="2")
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                             text=True)
        assert out.returncode == 0, out.stderr
        return [int(v) for v in out.stdout.split()]
    return run


@pytest.fixture
def thresholds():
    """set_parallel_thresholds, with the settings restored after the test."""
    saved = t.get_parallel_thresholds()
    yield t.set_parallel_thresholds
    t.set_parallel_thresholds(**saved)


@pytest.fixture
def under_exclusive_borrow():
    """Runs fn(a) while the array `a` is exclusively borrowed by its own fill()
    and returns what fn returned or raised."""
    def run(fn, a):
        seen = []

        class Probe:
            def __float__(self):
                try:
                    seen.append(fn(a))
                except Exception as e:  # noqa: BLE001 - the error is the result
                    seen.append(e)
                return 0.0

        a.fill(Probe())
        a.tolist()  # the borrow ends with the call
        return seen[0]
    return run


@pytest.fixture
def changes_refused_during():
    """changes_refused_during(call, change, runs, pause=0.0): runs call() until it
    has gone through `runs` times in another thread, while this one keeps trying
    change() (pausing `pause` seconds after each try), and returns how many
    tries were refused with "Already borrowed". A call refused because change()
    held its borrow just then is tried again; any other error fails the test."""
    def run(call, change, runs, pause=0.0):
        done, errors, refused = threading.Event(), [], 0

        def calls():
            try:
                ran = 0
                while ran < runs:
                    try:
                        call()
                    except RuntimeError as e:  # change() held its borrow just then
                        if str(e) != "Already mutably borrowed":
                            raise
                        continue
                    ran += 1
            except BaseException as e:  # noqa: BLE001 - reported below
                errors.append(e)
            finally:
                done.set()

        thread = threading.Thread(target=calls)
        thread.start()
        try:
            while not done.is_set():
                try:
                    change()
                except RuntimeError as e:
                    assert str(e) == "Already borrowed"
                    refused += 1
                if pause:
                    done.wait(pause)
        finally:
            thread.join()
        assert not errors, errors
        return refused
    return run
