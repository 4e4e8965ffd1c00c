"""The four FFT functions: values against numpy.fft, the shapes and kinds of
their results, argument errors, and their behaviour under threads."""

import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import trelvan as t
from limits import run_limited, under_a_limit

fft, ifft, rfft, irfft = t.py_fft_ndarray, t.py_ifft_ndarray, t.py_rfft_ndarray, t.py_irfft_ndarray


def ours(values):
    """An array of ours with the values of a NumPy array (real or complex)."""
    values = np.asarray(values)
    if values.ndim == 0:
        return t.array(values.item())
    return t.array(values.tolist())


def values_of(r):
    """(values as a NumPy array, complex flag) of one of our results, checked 1-D."""
    assert len(r.shape) == 1
    if r.is_complex:
        return np.array(r.real.tolist()) + 1j * np.array(r.imag.tolist()), True
    return np.array(r.tolist()), False


def check(r, expected, is_complex, tol=1e-9):
    got, complex_ = values_of(r)
    assert complex_ == is_complex
    expected = np.asarray(expected)
    assert got.shape == expected.shape
    scale = max(1.0, float(np.max(np.abs(expected), initial=0.0)))
    assert np.allclose(got, expected, rtol=0, atol=tol * scale)


def signal(n, complex_=False, seed=0):
    rng = np.random.default_rng(seed + n)
    x = rng.uniform(-1.0, 1.0, n)
    return x + 1j * rng.uniform(-1.0, 1.0, n) if complex_ else x


# --- small cases, worked out by hand -------------------------------------------------

HAND_CASES = [
    ("fft impulse", lambda: fft(ours([1.0, 0, 0, 0])), [1, 1, 1, 1], True),
    ("fft ramp", lambda: fft(ours([1.0, 2, 3, 4])), [10, -2 + 2j, -2, -2 - 2j], True),
    ("fft 2-D is its flat values", lambda: fft(ours([[1.0, 2], [3, 4]])),
     [10, -2 + 2j, -2, -2 - 2j], True),
    ("fft empty real", lambda: fft(ours(np.zeros(0))), np.zeros(0), True),
    ("fft empty complex", lambda: fft(ours(np.zeros(0, complex))), np.zeros(0), True),
    ("fft 0-d", lambda: fft(t.array(7.0)), [7], True),
    ("fft 0-d complex", lambda: fft(t.array(1 - 2j)), [1 - 2j], True),
    ("ifft back to the ramp", lambda: ifft(ours([10, -2 + 2j, -2, -2 - 2j])), [1, 2, 3, 4], True),
    ("ifft of real values is complex", lambda: ifft(ours([4.0])), [4], True),
    ("ifft empty", lambda: ifft(ours(np.zeros(0))), np.zeros(0), True),
    ("rfft ramp", lambda: rfft(ours([1.0, 2, 3, 4])), [10, -2 + 2j, -2], True),
    ("rfft odd length", lambda: rfft(ours([1.0, 2, 3])), [6, -1.5 + 0.8660254037844386j], True),
    ("rfft one value", lambda: rfft(ours([5.0])), [5], True),
    ("rfft empty", lambda: rfft(ours(np.zeros(0))), np.zeros(0), True),
    ("irfft default length", lambda: irfft(ours([10, -2 + 2j, -2]), None), [1, 2, 3, 4], False),
    ("irfft of one value is empty", lambda: irfft(ours([3.0]), None), np.zeros(0), False),
    ("irfft of nothing ignores n", lambda: irfft(ours(np.zeros(0)), 8), np.zeros(0), False),
    ("irfft n = 0", lambda: irfft(ours([1.0, 2.0]), 0), np.zeros(0), False),
    ("irfft n = 1", lambda: irfft(ours([1.0, 2.0]), 1), [1], False),
]


@pytest.mark.parametrize("call, expected, is_complex", [c[1:] for c in HAND_CASES],
                         ids=[c[0] for c in HAND_CASES])
def test_hand_worked_cases(call, expected, is_complex):
    check(call(), expected, is_complex, tol=1e-12)


def test_complex_results_keep_zero_imaginary_parts():
    r = fft(ours([1.0, 0, 0, 0]))
    assert r.is_complex and r.imag.tolist() == [0.0] * 4


# --- against numpy.fft ----------------------------------------------------------------

# Powers of two, primes, mixed radices, and 1-3.
LENGTHS = [1, 2, 3, 4, 5, 7, 12, 17, 97, 100, 128, 1000, 1009, 4096, 6561, 65537]


@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
@pytest.mark.parametrize("n", LENGTHS)
def test_transforms_agree_with_numpy(n, complex_):
    x = signal(n, complex_)
    a = ours(x)
    check(fft(a), np.fft.fft(x), True)
    check(ifft(a), np.fft.ifft(x), True)
    # rfft of complex input keeps the first half of the full transform.
    check(rfft(a), np.fft.fft(x)[: n // 2 + 1], True)


@pytest.mark.parametrize("n", [2, 3, 4, 5, 16, 17, 1000, 1001, 65536])
@pytest.mark.parametrize("m_of_n", [lambda n: n // 2 + 1, lambda n: max(1, n // 4)],
                         ids=["full half", "short half"])
def test_irfft_agrees_with_numpy(n, m_of_n):
    x = np.fft.rfft(signal(n))[: m_of_n(n)]
    check(irfft(ours(x), n), np.fft.irfft(x, n), False)
    if len(x) == n // 2 + 1 and n % 2 == 0:
        check(irfft(ours(x), None), np.fft.irfft(x), False)


def spectrum_as_given(x, n):
    """The spectrum of n values the half x stands for, its values taken as given."""
    y = np.zeros(n, complex)
    for k in range(n):
        if k < len(x):
            y[k] = x[k]
        elif n - k < len(x):
            y[k] = np.conj(x[n - k])
    return y


@pytest.mark.parametrize("x, n", [
    # Y[3..5] zero, Y[6], Y[7] the conjugates of X[2], X[1].
    ([1 + 1j, 2 - 1j, 3 + 0.5j], 8),
    # Only X[0] and X[1] are used.
    ([1 + 1j, 2 - 1j, 3 + 0.5j], 2),
    # More values than n / 2 + 1: each is taken as it is, not mirrored.
    ([1.0, 2 + 1j, 3 - 2j, 4 + 1j, 5 - 1j], 6),
    ([1.0, 2 + 1j, 3 - 2j, 4 + 1j, 5 - 1j, 6j], 5),
    # The imaginary parts of X[0] and X[N/2] leave no trace in a real result.
    ([1 + 5j, 2 - 1j, 3 + 7j], 4),
])
def test_irfft_spectrum_rule(x, n):
    check(irfft(ours(np.array(x, complex)), n), np.fft.ifft(spectrum_as_given(x, n)).real, False)


@pytest.mark.parametrize("view", [
    lambda a: t.transpose(a),
    lambda a: t.flip(a, None),
    lambda a: t.flip(t.transpose(a), None),
], ids=["transposed", "reversed", "transposed and reversed"])
@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_views_are_read_in_logical_order(view, complex_):
    x = signal(24 * 17, complex_).reshape(24, 17)
    v = view(ours(x))
    flat = np.array(v.real.tolist() if complex_ else v.tolist()).ravel()
    if complex_:
        flat = flat + 1j * np.array(v.imag.tolist()).ravel()
    check(fft(v), np.fft.fft(flat), True)
    check(ifft(v), np.fft.ifft(flat), True)
    check(rfft(v), np.fft.fft(flat)[: flat.size // 2 + 1], True)
    check(irfft(v, 50), np.fft.ifft(spectrum_as_given(flat, 50)).real, False)


def test_repeated_calls_reuse_plans_and_stay_right():
    # Same length and direction many times, interleaved with other lengths:
    # a cached plan must not be handed out for another length or direction,
    # also after more lengths than a thread keeps have pushed some out.
    for n in [8, 12, 8, 7, 12, 8, 1000, 4096, 1000, 12, 4096, *range(100, 140), 8, 4096, 12]:
        x = signal(n, seed=n)
        check(fft(ours(x)), np.fft.fft(x), True)
        check(ifft(ours(x)), np.fft.ifft(x), True)
        check(rfft(ours(x)), np.fft.rfft(x), True)


def test_input_is_left_unchanged():
    x = signal(1000)
    a = ours(x)
    for call in (fft, ifft, rfft, lambda v: irfft(v, None)):
        call(a)
        assert a.tolist() == x.tolist()


# --- arguments ------------------------------------------------------------------------

@pytest.mark.parametrize("call, exc, text, note", [
    (lambda: fft([1.0, 2.0]), TypeError, "'list' object is not an instance of 'ndarray'",
     "while processing 'a'"),
    (lambda: ifft(None), TypeError, "'None' is not an instance of 'ndarray'",
     "while processing 'a'"),
    (lambda: rfft(3.0), TypeError, "'float' object is not an instance of 'ndarray'",
     "while processing 'a'"),
    (lambda: irfft(ours([1.0]), 1.5), TypeError, "'float' object cannot be interpreted as an integer",
     "while processing 'n'"),
    (lambda: irfft(ours([1.0]), -1), OverflowError, "can't convert negative int to unsigned",
     "while processing 'n'"),
    (lambda: irfft(ours([1.0]), 2**64), OverflowError, "int too big to convert",
     "while processing 'n'"),
    (lambda: irfft(ours([1.0])), TypeError,
     "py_irfft_ndarray() missing 1 required positional argument: 'n'", None),
    (lambda: fft(ours([1.0]), ours([1.0])), TypeError, None, None),
    # 16 bytes a value: past the largest array, not an allocation attempt.
    (lambda: irfft(ours([1.0]), 2**59), ValueError, "array is too big", None),
    (lambda: irfft(ours([1.0, 2.0]), 2**63), ValueError, "array is too big", None),
])
def test_argument_errors(call, exc, text, note):
    with pytest.raises(exc) as ei:
        call()
    if text is not None:
        assert str(ei.value) == text
    assert getattr(ei.value, "__notes__", []) == ([note] if note else [])


def test_length_too_large_to_allocate_is_memory_error():
    with pytest.raises(MemoryError):
        irfft(ours([1.0]), 10**15)


@pytest.mark.parametrize("fn, signature", [
    (fft, "(a)"), (ifft, "(a)"), (rfft, "(a)"), (irfft, "(a, n)"),
])
def test_docstrings_are_signatures_only(fn, signature):
    assert fn.__text_signature__ == signature
    assert not fn.__doc__


# --- threads ----------------------------------------------------------------------------

def test_eight_threads_at_once_give_right_answers():
    lengths = [64, 100, 127, 1024, 3000, 4096, 16384, 30030]
    inputs = {n: signal(n, complex_=n % 3 == 0) for n in lengths}
    # Shared borrows of the same arrays from every thread at once.
    arrays = {n: ours(x) for n, x in inputs.items()}
    halves = {n: ours(np.fft.fft(x)[: n // 2 + 1]) for n, x in inputs.items()}
    want = {n: (np.fft.fft(x), np.fft.ifft(x), np.fft.fft(x)[: n // 2 + 1],
                np.fft.ifft(spectrum_as_given(np.fft.fft(x)[: n // 2 + 1], n)).real)
            for n, x in inputs.items()}
    start = threading.Barrier(8)
    failures = []

    def worker(k):
        start.wait()
        try:
            for _ in range(4):
                # Each thread walks the lengths in its own order, so that the
                # threads plan the same lengths at the same time.
                for n in lengths[k:] + lengths[:k]:
                    f, i, h, back = want[n]
                    check(fft(arrays[n]), f, True)
                    check(ifft(arrays[n]), i, True)
                    check(rfft(arrays[n]), h, True)
                    check(irfft(halves[n], n), back, False)
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append((k, repr(e)))

    for _round in range(2):  # the second round's threads start with fresh planners
        threads = [threading.Thread(target=worker, args=(k,)) for k in range(8)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        assert failures == []


@pytest.mark.parametrize("call", [fft, ifft, rfft, lambda a: irfft(a, None)],
                         ids=["fft", "ifft", "rfft", "irfft"])
def test_transforms_release_the_lock(calls_that_let_others_run, call):
    a = ours(signal(2**18))
    assert calls_that_let_others_run(lambda: call(a)) > 0


def test_argument_stays_borrowed_while_the_lock_is_released(changes_refused_during):
    # Between two transforms the change may go through; during one it must not.
    a = ours(signal(2**21))
    assert changes_refused_during(lambda: fft(a), lambda: a.fill(0.0), runs=10, pause=0.001) > 0


def test_no_pool_workers_are_started(pool_workers_seen):
    counts = pool_workers_seen("""
        a = t.zeros(1 << 20)
        t.py_fft_ndarray(a); t.py_ifft_ndarray(a); t.py_rfft_ndarray(a)
        t.py_irfft_ndarray(a, None)
        print(workers())
    """)
    assert counts == [0]


FORK_WHILE_PLANNING = """
import os, sys, threading, time, warnings
import trelvan as t
warnings.simplefilter("ignore", DeprecationWarning)
stop = threading.Event()

def planner(k):
    n = 20000 + k
    while not stop.is_set():
        t.py_ifft_ndarray(t.zeros(n))  # a length new to this thread: it plans
        n += 8

threads = [threading.Thread(target=planner, args=(k,)) for k in range(4)]
for th in threads:
    th.start()
outcome = "ok"
for i in range(20):
    time.sleep(0.005)
    pid = os.fork()
    if pid == 0:
        r = t.py_fft_ndarray(t.ones(3001 + i))
        os._exit(0 if abs(r.tolist()[0] - (3001 + i)) < 1e-9 else 1)
    deadline = time.monotonic() + 10
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            if os.waitstatus_to_exitcode(status) != 0:
                outcome = "wrong result in a child"
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            outcome = "a child hung"
            break
        time.sleep(0.002)
    if outcome != "ok":
        break
stop.set()
for th in threads:
    th.join()
print(outcome)
"""


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.skipif(bool(os.environ.get("TRELVAN_SANITIZED")),
                    reason="the sanitizer runtime's own locks can hang a child forked mid-call")
def test_fork_while_other_threads_plan():
    # Other threads keep planning, so a fork nearly always lands while one of
    # them is inside the planner; the child must still be able to plan.
    out = subprocess.run([sys.executable, "-c", FORK_WHILE_PLANNING], capture_output=True,
                         text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["ok"]


MANY_LENGTHS = """
import trelvan as t

def rss():
    with open('/proc/self/statm') as fh:
        return int(fh.read().split()[1]) * 4096

for n in range(20000, 20040):
    t.py_fft_ndarray(t.zeros(n))
before = rss()
for n in range(20040, 20340):
    t.py_fft_ndarray(t.zeros(n))
    t.py_ifft_ndarray(t.zeros(n))
print(rss() - before)
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="needs /proc")
@pytest.mark.skipif(bool(os.environ.get("TRELVAN_SANITIZED")),
                    reason="the sanitizer quarantine keeps freed memory resident")
def test_many_distinct_lengths_keep_memory_bounded():
    # Every length plans anew; keeping all those plans would hold some 180 MB.
    out = subprocess.run([sys.executable, "-c", MANY_LENGTHS], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    assert int(out.stdout) < 64 * 2**20


# Each transform under address-space limits a little above what the process
# already uses: FFTW's own allocations must not be the ones that fail, since
# FFTW ends the process when they do. OpenBLAS keeps to one thread: its
# threads' start-up allocations would never give up under such a limit.
UNDER_LIMITS = """
import resource, sys
import trelvan as t
n = int(sys.argv[1])
x = t.ones(n)
half = t.array([float(n)] + [0.0] * (n // 2))
calls = {"fft": (lambda: t.py_fft_ndarray(x), n),
         "rfft": (lambda: t.py_rfft_ndarray(x), n),
         "irfft": (lambda: t.py_irfft_ndarray(half, n), 1.0)}
for spare in (16, 32, 48, 64, 512):
    for name, (call, first) in calls.items():
        with open("/proc/self/status") as fh:
            used = [int(l.split()[1]) * 1024 for l in fh if l.startswith("VmSize")][0]
        resource.setrlimit(resource.RLIMIT_AS, (used + (spare << 20), resource.RLIM_INFINITY))
        try:
            r = call()
            outcome = "result"
        except MemoryError:
            outcome = "MemoryError"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)
        if outcome == "result" and abs(r.item(0) - first) > 1e-6 * first:
            outcome = "wrong"
        r = None
        print(spare, name, outcome, flush=True)
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="needs /proc")
@pytest.mark.skipif(bool(os.environ.get("TRELVAN_SANITIZED")),
                    reason="the sanitizer runtime reserves address space of its own")
@pytest.mark.parametrize("n", [2**20, 2**20 + 7, 2**22])
def test_transforms_under_address_space_limits_give_a_result_or_memory_error(n):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", UNDER_LIMITS, str(n)], env=env,
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr
    seen = [line.split() for line in out.stdout.splitlines()]
    assert len(seen) == 15, out.stdout
    for spare, name, outcome in seen:
        # With room to spare nothing is refused.
        expected = ["result"] if spare == "512" else ["result", "MemoryError"]
        assert outcome in expected, (spare, name, outcome)


# Each transform in a process forked for each headroom of a sweep, under a
# limit that many bytes above what the process uses: FFTW ends the process
# when an allocation of its own fails, so its memory must be known to be
# there first, whatever is left over once the input, buffer and result are
# placed. The child starts with FFTW untouched ("fresh"), or with its planner
# made for another length ("warm"), or in a thread of its own.
SWEEP_UNDER_A_LIMIT = """
import os, resource, sys, threading
import trelvan as t
name, state, which = sys.argv[1], sys.argv[3], getattr(resource, sys.argv[4])
n, step, top = int(sys.argv[2]), int(sys.argv[5]), int(sys.argv[6])
if name == "irfft":
    x = t.ones(n // 2 + 1) + 0.5j  # made without a transform
    call, first = lambda: t.py_irfft_ndarray(x, n), 1.0
else:
    x = t.ones(n)
    call, first = lambda: getattr(t, "py_" + name + "_ndarray")(x), 1.0 if name == "ifft" else n
if state == "warm":
    t.py_fft_ndarray(t.ones(1000)); t.py_ifft_ndarray(t.ones(1000))

def outcome():
    try:
        r = call()
    except MemoryError:
        return 3
    return 0 if abs(r.item(0) - first) <= 1e-6 * abs(first) else 4

def child(extra):
    if state == "thread":
        got, ready, go = [], threading.Event(), threading.Event()
        th = threading.Thread(target=lambda: (ready.set(), go.wait(), got.append(outcome())))
        th.start(); ready.wait()
        limit(extra, which); go.set(); th.join()
        return got[0]
    limit(extra, which)
    return outcome()

in_a_row = 0
for extra in range(0, top, step):
    if in_a_row == 16:  # past the room it needs: nothing more to find
        break
    pid = os.fork()
    if pid == 0:
        code = 5
        try:
            code = child(extra)
        finally:
            os._exit(code)
    code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    in_a_row = in_a_row + 1 if code == 0 else 0
    print(extra >> 10, {0: "result", 3: "MemoryError", 4: "wrong"}.get(code, "exit %d" % code))
"""


@under_a_limit
@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.parametrize("name, n, state, which", [
    # the buffers are large blocks of arrays of ours (4 MB and up)
    (name, 3 * 2**17, "fresh", "RLIMIT_AS") for name in ("fft", "ifft", "rfft", "irfft")] + [
    ("fft", 5 * 2**17, "thread", "RLIMIT_AS"), ("ifft", 262_147, "warm", "RLIMIT_DATA"),
    ("rfft", 2**19 + 7, "fresh", "RLIMIT_DATA"), ("irfft", 2**19, "warm", "RLIMIT_AS")])
def test_transforms_under_a_limit_swept_in_small_steps(name, n, state, which):
    # 64 KB steps from no room at all to the room a transform needs
    step, top = 64 << 10, 160 * n + (8 << 20)
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    out = run_limited(SWEEP_UNDER_A_LIMIT, name, n, state, which, step, top, env=env,
                      timeout=900)
    assert out.returncode == 0, out.stderr
    seen = [line.split(" ", 1) for line in out.stdout.splitlines()]
    bad = {kb: what for kb, what in seen if what not in ("result", "MemoryError")}
    assert not bad, bad
    assert seen[0][1] == "MemoryError" and seen[-1][1] == "result", out.stdout[-2000:]
