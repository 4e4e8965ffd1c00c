"""Calls from threads that run short of memory give their result or
MemoryError, never the end of the process: threads started under a limit
set before the interpreter (as `ulimit -v` sets it), threads started before
it, and calls in flight in several threads at once."""

import concurrent.futures
import os
import resource

import pytest

from limits import run_limited, under_a_limit

# The address-space limit the process starts under, far above what it uses.
START_LIMIT = 16 << 30

# One call in a thread of its own, with `head` bytes left under the limit: a
# read-only anonymous mapping takes the rest of the address space without
# committing memory. The thread is started after that ("under"), or before
# it and then let go ("before"; "before-data" sets a limit on the data
# segment instead). Prints what the call gave; CPython's own failure to start
# the thread or to run its Python code is told apart from ours.
CALL_IN_A_THREAD = """
import _thread, mmap, os, sys, time
import trelvan as t
case, born, head = sys.argv[1], sys.argv[2], int(sys.argv[3])

def ramp(n):
    return t.linspace(0.0, 1.0, n)

def transform(name, n):
    x = ramp(n)
    f = getattr(t, "py_" + name + "_ndarray")
    first = {"fft": x.sum().item(), "rfft": x.sum().item(), "ifft": x.mean().item()}.get(name)
    call = (lambda: f(x, n)) if name == "irfft" else (lambda: f(x))
    return call, first

name, _, state = case.partition("+")
if name[-1].isdigit():
    kind = name.rstrip("0123456789")
    call, first = transform(kind, int(name[len(kind):]))
else:
    x = ramp(10**5)
    m = t.ones((100, 100))
    call, first = {
        "tolist": lambda: x.tolist(),
        "add": lambda: ramp(1000) + 1.0,
        "sort": lambda: t.sort(x),
        "draws": lambda: t.random.Generator(1).random(10**5),
        "matmul": lambda: t.linalg.matmul(m, m),
        "polyroots": lambda: t.polyroots_rs(t.linspace(1.0, 2.0, 21)),
        "save_npy": lambda: t.save_npy(sys.argv[4], x),
    }[name], None
if state == "warm":
    t.py_fft_ndarray(t.ones(3)); t.py_ifft_ndarray(t.ones(3))

out = [None]
go = _thread.allocate_lock(); go.acquire()
started = _thread.allocate_lock(); started.acquire()
def work():
    started.release()
    if born != "under":
        go.acquire()
    try:
        r = call()
        out[0] = "result"
        if first is not None and abs(r.item(0) - first) > 1e-9 * abs(first):
            out[0] = "wrong"
    except MemoryError:
        out[0] = "MemoryError"
    except BaseException as e:
        out[0] = type(e).__name__

stack = resource.getrlimit(resource.RLIMIT_STACK)[0] + 4096 if born == "under" else 0
if born != "under":
    _thread.start_new_thread(work, ()); started.acquire()
if born == "before-data":
    limit(head, resource.RLIMIT_DATA)
else:
    left = resource.getrlimit(resource.RLIMIT_AS)[0] - status("VmSize") - head - stack
    room = mmap.mmap(-1, left, prot=mmap.PROT_READ)
if born == "under":
    try:
        _thread.start_new_thread(work, ())
    except RuntimeError:
        os.write(1, b"no thread\\n"); os._exit(0)
    if not started.acquire(timeout=10):
        os.write(1, b"no thread\\n"); os._exit(0)
else:
    go.release()
end = time.monotonic() + 120
while out[0] is None and time.monotonic() < end:
    time.sleep(0.002)
os.write(1, (out[0] or "no answer").encode() + b"\\n")
os._exit(0)
"""

# The headroom left: none to 120 KB in 8 KB steps, then half a megabyte at a
# time, each at an odd offset.
SMALL_HEADROOMS = list(range(0, 120 << 10 | 1, 8 << 10))
# Room to spare, whatever the size of a page.
PLENTY = 512 << 20


def headrooms(top_mb):
    return SMALL_HEADROOMS + [(k << 19) + ((k * 7) % 16 << 12) + 1000
                              for k in range(1, 2 * top_mb + 1)]


def start_limited():
    resource.setrlimit(resource.RLIMIT_AS, (START_LIMIT, resource.RLIM_INFINITY))


def run_swept(runs, tmp_path):
    """(args, outcome) of each run, several processes at a time."""
    def one(args):
        save_to = str(tmp_path / ("%d.npy" % abs(hash(args))))
        p = run_limited(CALL_IN_A_THREAD, *args, save_to, timeout=300,
                        preexec_fn=start_limited)
        if p.returncode != 0:
            return args, "exit %d: %s" % (p.returncode, p.stderr.strip()[-200:])
        return args, p.stdout.strip()
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        return list(pool.map(one, runs))


@under_a_limit
@pytest.mark.parametrize("case, top_mb", [
    # FFTW's planner is made by the first plan of the process, with many
    # small blocks: a page each in a thread started under the limit
    ("fft1000", 16), ("fft1000+warm", 12), ("rfft4096", 16), ("fft100000", 20),
    ("ifft65537+warm", 20), ("irfft4096+warm", 12), ("fft255255+warm", 20),
    # a first throw in a thread makes its exception state
    ("tolist", 12), ("add", 12), ("sort", 12), ("draws", 12), ("matmul", 12),
    ("polyroots", 12), ("save_npy", 12)])
def test_a_thread_short_of_memory_gets_a_result_or_memory_error(case, top_mb, tmp_path):
    births = ("under", "before", "before-data")
    runs = [(case, born, head) for born in births for head in headrooms(top_mb) + [PLENTY]]
    seen = run_swept(runs, tmp_path)
    bad = [(born, head, what) for (_, born, head), what in seen
           if what not in ("result", "MemoryError", "no thread")]
    assert not bad, bad
    # With room to spare the call gives its result, however it was started.
    assert [what for (_, _, head), what in seen if head == PLENTY] == ["result"] * 3, seen


# Calls in several threads at once, each the first of its thread, under a
# limit on the data segment set once the threads are waiting: none may count
# on room that another one is about to take.
CALLS_AT_ONCE = """
import _thread, os, sys, time
import trelvan as t
kinds, extra = sys.argv[1].split(","), int(sys.argv[2])
args = [t.linspace(0.0, 1.0, 2**20) if k == "fft" else t.ones((1000, 1000)) for k in kinds]
calls = [(lambda a=a: t.py_fft_ndarray(a)) if k == "fft" else (lambda a=a: t.linalg.matmul(a, a))
         for k, a in zip(kinds, args)]
out = [None] * len(calls)
go = _thread.allocate_lock(); go.acquire()
def work(i):
    go.acquire(); go.release()
    try:
        calls[i](); out[i] = "result"
    except MemoryError:
        out[i] = "MemoryError"
for i in range(len(calls)):
    _thread.start_new_thread(work, (i,))
time.sleep(0.2)
limit(extra, resource.RLIMIT_DATA)
go.release()
end = time.monotonic() + 120
while None in out and time.monotonic() < end:
    time.sleep(0.002)
os.write(1, " ".join(map(str, out)).encode() + b"\\n")
os._exit(0)
"""


@under_a_limit
@pytest.mark.parametrize("kinds", ["fft,fft,fft,fft", "fft,matmul,fft,matmul"])
def test_calls_in_flight_at_once_short_of_memory(kinds):
    def one(extra_mb):
        p = run_limited(CALLS_AT_ONCE, kinds, extra_mb << 20, timeout=300)
        return extra_mb, p.returncode, p.stdout.strip(), p.stderr.strip()[-200:]
    with concurrent.futures.ThreadPoolExecutor(max(1, (os.cpu_count() or 2) // 2)) as pool:
        seen = list(pool.map(one, [mb for mb in range(40, 100, 2) for _ in range(2)]))
    bad = [s for s in seen
           if s[1] != 0 or any(w not in ("result", "MemoryError") for w in s[2].split())]
    assert not bad, bad
    assert any("result" in s[2] for s in seen), seen
