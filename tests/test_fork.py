"""fork() while other threads work: it returns, and the child can compute and
change the arrays those threads were using. Every scenario runs in its own
interpreter, every child under a deadline, so a hang fails instead of
stopping the run."""

import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")

# The sanitizer runtime's allocator is not fork-safe: a thread inside it at
# the fork leaves it locked in the child.
while_threads_work = pytest.mark.skipif(bool(os.environ.get("TRELVAN_SANITIZED")),
                                        reason="the sanitizer runtime is not fork-safe")

# child_outcome(child): forks, runs child() in the child (its return value is
# the exit code) and gives the child's exit code, or "hung" after 20 s.
PRELUDE = """
import os, signal, sys, threading, time
import trelvan as t

def child_outcome(child):
    pid = os.fork()
    if pid == 0:
        signal.alarm(30)
        try:
            code = child()
        except BaseException as e:
            print("child:", repr(e), flush=True)
            code = 99
        os._exit(code)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.002)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return "hung"
"""


def run_script(body, timeout=60):
    """stdout of PRELUDE + body in a fresh interpreter with this build."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body)], env=env,
                         capture_output=True, text=True, timeout=timeout)
    assert out.returncode == 0, out.stdout + out.stderr
    return out.stdout


# Work that other threads keep doing on X (600 x 600, enough for the pool),
# Y, V and the generator G while the main thread forks.
WORK = {
    "matmul": "t.linalg.matmul(X, X)",
    "dot": "t.linalg.dot(X, Y)",
    "sum along an axis": "t.sum(X, 0)",
    "random fills": "G.random((600, 600)); t.random.normal(0.0, 1.0, (600, 600))",
    "fft": "t.py_fft_ndarray(V)",
}


@while_threads_work
@pytest.mark.parametrize("work", list(WORK), ids=list(WORK))
def test_fork_while_other_threads_work(work):
    out = run_script(f"""
        X, Y, V = t.ones((600, 600)), t.ones(600), t.ones(1 << 16)
        G = t.random.Generator(7)
        stop = threading.Event()

        def loop():
            while not stop.is_set():
                {WORK[work]}

        def child():
            {WORK[work]}
            # The arrays the vanished threads were reading are free here.
            X.fill(2.0)
            Y.fill(2.0)
            V.fill(3.0)
            ok = (t.linalg.matmul(X, X).tolist()[0][0] == 2400.0
                  and t.linalg.dot(X, Y).tolist()[0] == 2400.0
                  and t.py_fft_ndarray(V).tolist()[0] == 3.0 * (1 << 16)
                  and t.sum(X, 0).tolist()[0] == 1200.0
                  and G.random(3).shape == (3,))
            return 0 if ok else 1

        threads = [threading.Thread(target=loop) for _ in range(3)]
        for th in threads:
            th.start()
        outcomes = []
        for _ in range(8):
            time.sleep(0.01)
            outcomes.append(child_outcome(child))
        stop.set()
        for th in threads:
            th.join()
        print(outcomes)
    """)
    assert out.split("\n")[-2] == str([0] * 8), out


# A process pool forked, and a subprocess started through a fork, while
# another thread is inside a product.
SPAWNERS = {
    "fork-context pool": """
        import multiprocessing as mp
        with mp.get_context("fork").Pool(2) as pool:
            r = pool.map_async(row_sum, range(4)).get(timeout=60)
        print(r)
    """,
    "subprocess with preexec_fn": """
        import subprocess
        r = subprocess.run([sys.executable, "-c", "print(6)"], preexec_fn=lambda: None,
                           capture_output=True, text=True, timeout=60)
        print([int(r.stdout)] * 4)
    """,
}


@while_threads_work
@pytest.mark.parametrize("spawn", list(SPAWNERS), ids=list(SPAWNERS))
def test_processes_forked_while_a_product_runs(spawn):
    out = run_script("""
        A = t.ones((500, 500))
        stop = threading.Event()

        def loop():
            while not stop.is_set():
                t.linalg.matmul(A, A)

        def row_sum(i):
            return int(t.linalg.matmul(t.ones((3, 2)), t.ones((2, 3))).tolist()[i % 3][0] * 3)

        th = threading.Thread(target=loop)
        th.start()
        time.sleep(0.05)
        try:
    """ + textwrap.indent(textwrap.dedent(SPAWNERS[spawn]), " " * 12) + """
        finally:
            stop.set()
            th.join()
    """)
    assert out.split() == ["[6,", "6,", "6,", "6]"]


# Borrows that live on in the child: those of the calls that forked (they
# finish there), a chain of them when the fork comes from nested callbacks,
# and those of buffer exports (the child has the views too).
NESTED_FORK = """
    arrays = [t.ones(4) for _ in range({depth})]
    pid = [None]

    class Nest:
        def __init__(self, k):
            self.k = k

        def __float__(self):
            if self.k + 1 < len(arrays):
                arrays[self.k + 1].fill(Nest(self.k + 1))
                return 7.0
            pid[0] = os.fork()
            if pid[0] == 0:
                signal.alarm(30)
                for a in arrays:  # each still held by the fill that called down to here
                    try:
                        a.fill(5.0)
                        os._exit(1)
                    except RuntimeError as e:
                        if str(e) != "Already borrowed":
                            os._exit(2)
            return 7.0

    arrays[0].fill(Nest(0))
    if pid[0] == 0:
        for a in arrays:  # the calls have ended
            a.fill(3.0)
        os._exit(0 if all(a.tolist() == [3.0] * 4 for a in arrays) else 3)
    code = os.waitstatus_to_exitcode(os.waitpid(pid[0], 0)[1])
    print(code, all(a.tolist() == [7.0] * 4 for a in arrays))
"""

KEPT_BORROWS = {
    "the forking call's own": NESTED_FORK.format(depth=1),
    "ten nested calls' own": NESTED_FORK.format(depth=10),
    "a buffer export's": """
        X = t.ones(4)
        view = memoryview(X)

        def child():
            try:
                X.fill(5.0)
                return 1
            except RuntimeError as e:
                if str(e) != "Already borrowed":
                    return 2
            view.release()
            X.fill(5.0)
            return 0 if X.tolist() == [5.0] * 4 else 3

        print(child_outcome(child), view.tolist() == [1.0] * 4)
    """,
}


@pytest.mark.parametrize("case", list(KEPT_BORROWS), ids=list(KEPT_BORROWS))
def test_borrows_that_go_on_in_the_child_still_hold(case):
    assert run_script(KEPT_BORROWS[case]).split() == ["0", "True"]


@while_threads_work
def test_fork_from_a_callback_frees_what_other_threads_held():
    # The forking thread holds a borrow of its own at the fork; the borrow
    # another thread held is still void in the child.
    out = run_script("""
        X, Z = t.ones(4), t.ones(1 << 16)
        stop = threading.Event()

        def loop():
            while not stop.is_set():
                t.py_fft_ndarray(Z)

        pid = [None]

        class Forks:
            def __float__(self):
                pid[0] = os.fork()
                if pid[0] == 0:
                    signal.alarm(30)
                return 7.0

        threads = [threading.Thread(target=loop) for _ in range(3)]
        for th in threads:
            th.start()
        time.sleep(0.05)
        X.fill(Forks())
        if pid[0] == 0:
            try:
                Z.fill(2.0)
                os._exit(0 if t.py_fft_ndarray(Z).tolist()[0] == 2.0 * (1 << 16) else 1)
            except RuntimeError:
                os._exit(2)
        stop.set()
        for th in threads:
            th.join()
        print(os.waitstatus_to_exitcode(os.waitpid(pid[0], 0)[1]))
    """)
    assert out.split() == ["0"]
