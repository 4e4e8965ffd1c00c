"""Small results live in recycled blocks (element buffer beside the storage
header, Python objects from a per-thread cache): a recycled block must never
show through, and the caches must stay bounded and per thread."""

import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import trelvan as t

# Around the capacities of the recycled blocks, and past them.
SIZES = [0, 1, 15, 16, 17, 128, 129, 1000]


def bits(a):
    return np.asarray(a).view(np.uint64).ravel().tolist()


ONE = 0x3FF0000000000000


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("make, first", [
    (lambda n: t.zeros(n), 0),
    (lambda n: t.zeros_like(t.ones(n)), 0),
    (lambda n: t.full(n, 0.0), 0),
    (lambda n: t.eye(1, n), ONE),
], ids=["zeros", "zeros_like", "full", "eye"])
def test_zero_results_over_recycled_blocks_are_positive_zeros(n, make, first):
    for _ in range(70):
        t.full(n, -np.nan)  # blocks given back with every bit set but one
    assert bits(make(n)) == ([first] + [0] * (n - 1))[:n]


@pytest.mark.parametrize("n", [0, 1, 16, 17])
def test_exported_buffer_outlives_the_array_through_reuse(n):
    a = t.array([float(i) + 0.25 for i in range(n)])
    m = memoryview(a)
    del a
    for _ in range(200):
        t.full(n, 7.0)
        t.zeros(n)
    assert m.tolist() == [float(i) + 0.25 for i in range(n)]
    m.release()


def test_empty_results_still_export_a_non_null_pointer():
    for make in (lambda: t.zeros(0), lambda: t.sin(t.zeros(0)), lambda: t.zeros(0) + t.zeros(0)):
        assert np.asarray(make()).__array_interface__["data"][0] != 0


def test_small_results_across_threads():
    # The operators and unary maps make their results with the interpreter
    # lock released; results are dropped by other threads than their makers,
    # also after their makers have ended.
    xs = [t.array([float(k * 100 + i) for i in range(12)]) for k in range(6)]
    wants = [(t.sin(x) + x).tolist() for x in xs]
    kept, lock, failures = [], threading.Lock(), []

    def work(k):
        x, want = xs[k], wants[k]
        for i in range(3000):
            y = t.sin(x) + x
            z = t.zeros(i % 40)
            if y.tolist() != want or bits(z) != [0] * (i % 40):
                failures.append(k)
                return
            with lock:
                kept.append(y)
                if len(kept) > 50:
                    del kept[:25]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    survivors = [y.tolist() for y in kept]
    kept.clear()
    assert not failures
    assert all(s in wants for s in survivors)


@pytest.mark.skipif(not os.environ.get("TRELVAN_SANITIZED"), reason="needs the sanitizer build")
@pytest.mark.parametrize("n", [0, 1, 10, 100])
@pytest.mark.parametrize("fault", [
    # The element buffer of a small result may be larger than its elements.
    "string_at(p, {slots} * 8 + 8)",
    # A freed small result's block must not be handed straight to the next one.
    "del a; b = [t.full({n}, 1.0) for _ in range(4)]; string_at(p, 8)",
], ids=["read past the end", "read after free"])
def test_sanitizers_see_faults_on_small_buffers(n, fault):
    code = textwrap.dedent(f"""
        from ctypes import string_at
        import numpy as np
        import trelvan as t
        a = t.array([0.5] * {n})
        p = np.asarray(a).__array_interface__["data"][0]
        {fault.format(n=n, slots=max(n, 1))}
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=120)
    assert out.returncode != 0 and "AddressSanitizer" in out.stderr


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
@pytest.mark.skipif(bool(os.environ.get("TRELVAN_SANITIZED")), reason="sanitizer quarantine")
def test_memory_stays_bounded_over_a_million_small_calls():
    code = textwrap.dedent("""
        import os, threading
        import trelvan as t
        page = os.sysconf("SC_PAGE_SIZE")
        def rss():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * page
        a = t.array([float(i) for i in range(10)])
        b = a + 1.0
        def calls(n):
            for i in range(n):
                t.add(a, b); a + b; t.sin(a); t.zeros(i % 200)
        def fill():
            calls(300)
            held = [t.zeros(10) for _ in range(100)] + [t.zeros(100) for _ in range(30)]
            del held
        def churn():
            # Threads that fill their caches and end: each gives its blocks back.
            for _ in range(100):
                th = threading.Thread(target=fill)
                th.start()
                th.join()
        calls(50_000)
        churn()
        before = rss()
        calls(250_000)
        churn()
        print(rss() - before)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    assert int(out.stdout) < 4 << 20
