import os
import subprocess
import sys
import textwrap
import threading

import pytest

import trelvan as tv


def run_py(code, env_extra=None, unset=()):
    """Runs code in a fresh interpreter with this build on the path; returns stdout.
    The code can define `workers()` (live worker threads) with exec(WORKERS)."""
    env = dict(os.environ)
    for k in unset:
        env.pop(k, None)
    env.update(env_extra or {})
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    code = "WORKERS = %r\n" % WORKERS_SNIPPET + textwrap.dedent(code)
    out = subprocess.run([sys.executable, "-c", code], env=env,
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout


WORKERS_SNIPPET = """
def workers():
    count = 0
    for t in os.listdir('/proc/self/task'):
        try:
            count += open(f'/proc/self/task/{t}/comm').read().startswith('quorvex-wk-')
        except OSError:  # a thread that just exited
            pass
    return count
"""


@pytest.fixture
def restore_pool():
    before = tv.get_parallel_thresholds()
    yield
    tv.set_num_threads(0)
    tv.set_parallel_thresholds(**before)


# --- thresholds ---------------------------------------------------------------------------

def test_fresh_process_thresholds_and_no_pool():
    out = run_py("""
        import os, trelvan as tv
        d = tv.get_parallel_thresholds()
        print(list(d.items()))
        exec(WORKERS)
        print(workers())
    """)
    lines = out.splitlines()
    assert lines[0] == "[('cheap', 262144), ('medium', 49152), ('expensive', 32768)]"
    assert lines[1] == "0"


@pytest.mark.parametrize("kwargs, error, expected", [
    ({"expensive": 1024}, None, (262144, 49152, 1024)),
    ({}, None, (262144, 49152, 32768)),
    ({"cheap": None, "medium": None, "expensive": None}, None, (262144, 49152, 32768)),
    ({"cheap": 0}, (ValueError, "cheap 阈值必须 >= 1"), (262144, 49152, 32768)),
    ({"cheap": 10, "medium": 20, "expensive": 0}, (ValueError, "expensive 阈值必须 >= 1"),
     (10, 20, 32768)),
    ({"cheap": 1000, "medium": 0}, (ValueError, "medium 阈值必须 >= 1"), (1000, 49152, 32768)),
    ({"cheap": 5, "medium": -1}, (OverflowError, None), (262144, 49152, 32768)),
    ({"cheap": 5, "medium": 1.5}, (TypeError, None), (262144, 49152, 32768)),
    ({"cheap": 2**64}, (OverflowError, None), (262144, 49152, 32768)),
    ({"cheap": 2**64 - 1}, None, (2**64 - 1, 49152, 32768)),
])
def test_set_parallel_thresholds(restore_pool, kwargs, error, expected):
    tv.set_parallel_thresholds(cheap=262144, medium=49152, expensive=32768)
    if error:
        with pytest.raises(error[0]) as ei:
            tv.set_parallel_thresholds(**kwargs)
        if error[1]:
            assert str(ei.value) == error[1]
    else:
        assert tv.set_parallel_thresholds(**kwargs) is None
    d = tv.get_parallel_thresholds()
    assert (d["cheap"], d["medium"], d["expensive"]) == expected


def test_threshold_conversion_error_names_parameter(restore_pool):
    with pytest.raises(TypeError) as ei:
        tv.set_parallel_thresholds(1, "x")
    assert "while processing 'medium'" in "".join(getattr(ei.value, "__notes__", []))


def test_positional_thresholds(restore_pool):
    tv.set_parallel_thresholds(7, 8, 9)
    assert tv.get_parallel_thresholds() == {"cheap": 7, "medium": 8, "expensive": 9}


def test_threshold_boundary_and_lazy_pool():
    # n - 1 elements stay on the caller (and never build the pool); n go to it.
    out = run_py("""
        import os, trelvan as tv
        exec(WORKERS)
        tv.set_parallel_thresholds(cheap=1000)
        a = tv.array([float(i) for i in range(999)])
        r1 = tv.add(a, a).tolist(); (a + 1.0).tolist(); (a ** 2.0).tolist()
        print(workers())
        b = tv.array([float(i) for i in range(1000)])
        r2 = tv.add(b, b).tolist()
        print(workers())
        print(r1 == r2[:999], r2[999])
    """)
    lines = out.split()
    assert lines[0] == "0"
    assert int(lines[1]) >= 1
    assert lines[2:] == ["True", "1998.0"]


def test_empty_result_never_uses_pool():
    out = run_py("""
        import os, trelvan as tv
        tv.set_parallel_thresholds(cheap=1)
        e = tv.array([])
        print(tv.add(e, e).shape, (e * 2.0).shape)
        exec(WORKERS)
        print(workers())
    """)
    assert out.split() == ["(0,)", "(0,)", "0"]


# --- thread counts ----------------------------------------------------------------------------

def test_worker_names_and_count():
    out = run_py("""
        import os, trelvan as tv
        n = tv.get_num_threads()
        names = sorted(open(f'/proc/self/task/{t}/comm').read().strip()
                       for t in os.listdir('/proc/self/task'))
        print(n, tv.get_num_cpus())
        print(' '.join(x for x in names if x.startswith('quorvex-wk-')))
    """, unset=["QUORVEX_NUM_THREADS"])
    first, second = out.splitlines()
    n, cpus = map(int, first.split())
    assert n == cpus >= 1
    assert sorted(second.split()) == sorted(f"quorvex-wk-{i}" for i in range(n))


ENV_VALUES = ["3", "+3", "003", "64", "0", "", "+", " 3", "3 ", "-3", "3.0", "1_000", "abc",
              "18446744073709551615", "18446744073709551616", "1", "++3", "3+"]


def expected_count(value, cpus):
    body = value[1:] if value.startswith("+") else value
    if body and all("0" <= c <= "9" for c in body):
        v = int(body)
        if 0 < v < 2**64:
            return min(v, cpus)
    return cpus


def test_env_variable_parsed_at_every_derivation():
    # One process: the variable is re-read by each set_num_threads(0).
    code = """
        import os, json, trelvan as tv
        out = {}
        for v in %r:
            os.environ['QUORVEX_NUM_THREADS'] = v
            tv.set_num_threads(0)
            out[v] = tv.get_num_threads()
        print(json.dumps([tv.get_num_cpus(), out]))
    """ % (ENV_VALUES,)
    import json
    cpus, got = json.loads(run_py(code))
    assert got == {v: expected_count(v, cpus) for v in ENV_VALUES}


@pytest.mark.parametrize("value", ["2", "+1", " 2", "0"])
def test_env_variable_sizes_first_pool(value):
    out = run_py("""
        import trelvan as tv
        print(tv.get_num_threads(), tv.get_num_cpus())
    """, env_extra={"QUORVEX_NUM_THREADS": value})
    n, cpus = map(int, out.split())
    assert n == expected_count(value, cpus)


def test_num_cpus_ignores_env():
    out = run_py("import trelvan as tv; print(tv.get_num_cpus(), len(__import__('os').sched_getaffinity(0)))",
                 env_extra={"QUORVEX_NUM_THREADS": "1"})
    ours, affinity = map(int, out.split())
    assert 1 <= ours <= affinity


def test_cpu_count_follows_affinity_changes():
    # Asked anew at every use: narrowing the mask in-process shows at once.
    out = run_py("""
        import os, trelvan as tv
        before = tv.get_num_cpus()
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
        tv.set_num_threads(0)
        print(before >= 1, tv.get_num_cpus(), tv.get_num_threads())
    """, unset=["QUORVEX_NUM_THREADS"])
    assert out.split() == ["True", "1", "1"]


@pytest.mark.parametrize("args, error", [
    ((None,), TypeError),
    ((-1,), OverflowError),
    ((1.5,), TypeError),
    ((2**64,), OverflowError),
])
def test_set_num_threads_rejects(restore_pool, args, error):
    tv.set_num_threads(1)
    with pytest.raises(error) as ei:
        tv.set_num_threads(*args)
    assert "while processing 'num_threads'" in "".join(getattr(ei.value, "__notes__", []))
    assert tv.get_num_threads() == 1


def test_set_num_threads_caps_and_defaults(restore_pool):
    cpus = tv.get_num_cpus()
    tv.set_num_threads(100)
    assert tv.get_num_threads() == min(100, cpus)
    tv.set_num_threads(1)
    assert tv.get_num_threads() == 1
    assert tv.set_num_threads() is None
    n0 = tv.get_num_threads()
    tv.set_num_threads(0)
    assert tv.get_num_threads() == n0
    tv.set_num_threads(num_threads=1)
    assert tv.get_num_threads() == 1


# --- parallel_context ---------------------------------------------------------------------------

def test_context_switches_and_restores(restore_pool):
    tv.set_num_threads(1)
    cpus = tv.get_num_cpus()
    with tv.parallel_context(2) as n:
        assert n == min(2, cpus)
        assert tv.get_num_threads() == n
        with tv.parallel_context(100) as m:
            assert m == cpus
        assert tv.get_num_threads() == n
    assert tv.get_num_threads() == 1


def test_context_without_with_block(restore_pool):
    tv.set_num_threads(1)
    c = tv.parallel_context(2)
    assert tv.get_num_threads() == min(2, tv.get_num_cpus())
    assert c.__enter__() == min(2, tv.get_num_cpus())
    assert c.__exit__(None, None, None) is False
    assert tv.get_num_threads() == 1
    tv.set_num_threads(1)
    # A second exit changes nothing.
    tv.set_num_threads(min(3, tv.get_num_cpus()))
    assert c.__exit__(None, None, None) is False
    assert tv.get_num_threads() == min(3, tv.get_num_cpus())


def test_context_dropped_without_exit_keeps_its_switch():
    out = run_py("""
        import gc, os, time, trelvan as tv
        exec(WORKERS)
        tv.set_num_threads(1)
        c = tv.parallel_context(2)
        n = c.__enter__()
        del c
        gc.collect()
        for _ in range(200):  # the saved one-worker pool winds down on its own
            if workers() == n:
                break
            time.sleep(0.01)
        print(tv.get_num_threads() == n, workers() == n)
    """)
    assert out.split() == ["True", "True"]


def test_context_exception_propagates_after_restore(restore_pool):
    tv.set_num_threads(1)
    with pytest.raises(KeyError):
        with tv.parallel_context(2):
            raise KeyError("x")
    assert tv.get_num_threads() == 1


def test_context_set_num_threads_inside_is_undone(restore_pool):
    tv.set_num_threads(1)
    with tv.parallel_context(2):
        tv.set_num_threads(3)
    assert tv.get_num_threads() == 1


def test_context_exits_out_of_order_leave_stale_pool(restore_pool):
    if tv.get_num_cpus() < 4:
        pytest.skip("needs 4 CPUs")
    tv.set_num_threads(1)
    a = tv.parallel_context(2)
    b = tv.parallel_context(4)
    a.__exit__(None, None, None)
    assert tv.get_num_threads() == 1
    b.__exit__(None, None, None)
    assert tv.get_num_threads() == 2


@pytest.mark.parametrize("args, kwargs, error", [
    ((None,), {}, TypeError),
    ((-1,), {}, OverflowError),
    ((1, 2), {}, TypeError),
    ((), {"n": 1}, TypeError),
])
def test_context_constructor_errors(restore_pool, args, kwargs, error):
    tv.set_num_threads(1)
    with pytest.raises(error):
        tv.parallel_context(*args, **kwargs)
    assert tv.get_num_threads() == 1


def test_context_exit_needs_three_arguments(restore_pool):
    c = tv.parallel_context(1)
    with pytest.raises(TypeError, match="missing 1 required positional argument: '_exc_tb'"):
        c.__exit__(None, None)
    c.__exit__(None, None, None)


@pytest.mark.skipif(not getattr(sys, "_is_gil_enabled", lambda: True)(),
                    reason="no interpreter lock to hold")
@pytest.mark.parametrize("fn", [lambda: tv.set_num_threads(2), lambda: tv.parallel_context(2),
                                lambda: tv.parallel_context(1).__exit__(None, None, None)],
                         ids=["set_num_threads", "parallel_context", "__exit__"])
def test_pool_switches_keep_the_interpreter_lock(restore_pool, calls_that_let_others_run, fn):
    assert calls_that_let_others_run(fn) == 0


# --- the pool under load ----------------------------------------------------------------------------

def test_pool_replaced_while_in_use(restore_pool):
    # Operations keep their own pool handle: swapping pools under running work
    # must neither crash nor change results.
    tv.set_parallel_thresholds(cheap=1)
    vals = [float(i % 97) - 48.0 for i in range(20000)]
    a = tv.array(vals)
    want = [v + v for v in vals]
    errors = []
    stop = threading.Event()

    def work():
        try:
            while not stop.is_set():
                if (a + a).tolist() != want:
                    errors.append("wrong values")
                    return
        except Exception as e:  # pragma: no cover - reported below
            errors.append(repr(e))

    threads = [threading.Thread(target=work) for _ in range(3)]
    for t in threads:
        t.start()
    for i in range(40):
        tv.set_num_threads(1 + i % 3)
        with tv.parallel_context(2):
            pass
    stop.set()
    for t in threads:
        t.join()
    assert errors == []


def test_many_python_threads_share_pool(restore_pool):
    tv.set_parallel_thresholds(cheap=64)
    results = {}

    def work(k):
        a = tv.array([float(i * k) for i in range(5000)])
        results[k] = [(a * 2.0 - a).tolist() == a.tolist() for _ in range(20)]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(1, 7)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(all(v) for v in results.values()) and len(results) == 6


def test_replaced_pool_workers_exit():
    out = run_py("""
        import os, time, trelvan as tv
        exec(WORKERS)
        tv.set_num_threads(1)
        for _ in range(5):
            tv.set_num_threads(2)
        for _ in range(200):
            if workers() == min(2, tv.get_num_cpus()):
                break
            time.sleep(0.01)
        print(workers(), min(2, tv.get_num_cpus()))
    """)
    got, want = out.split()
    assert got == want


# --- unusual process states ---------------------------------------------------------------------

# The sanitizer runtime's allocator has no fork handling of its own: a worker
# still freeing a finished job's records at the moment of the fork leaves the
# child's allocator locked. The C library's allocator is fork-safe.
@pytest.mark.skipif(bool(os.environ.get("TRELVAN_SANITIZED")),
                    reason="sanitizer allocator is not fork-safe")
@pytest.mark.parametrize("in_context", [False, True])
def test_forked_child_gets_a_working_pool(in_context):
    # A context left in the child must not put back the pool it saved: that
    # pool has no workers there, and every later parallel job would wait.
    out = run_py(f"""
        import contextlib, os, signal, trelvan as tv
        tv.set_parallel_thresholds(cheap=1)
        a = tv.array([float(i) for i in range(5000)])
        assert (a + a).tolist()[-1] == 9998.0
        with tv.parallel_context(1) if {in_context} else contextlib.nullcontext():
            pid = os.fork()
        if pid == 0:
            signal.alarm(20)
            ok = (a * 2.0).tolist()[-1] == 9998.0 and tv.get_num_threads() >= 1
            with tv.parallel_context(1):
                ok = ok and (a - a).tolist()[-1] == 0.0
            os._exit(0 if ok else 1)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status), (a / a).tolist()[1])
    """)
    assert out.split() == ["0", "1.0"]


def test_pool_that_cannot_start_threads_runs_serially():
    # The limit leaves room for small results but none for a worker's stack.
    # Once it is lifted, the next call builds the pool.  OpenBLAS starts no
    # threads of its own as the module loads: under the sanitizers one that
    # has not run yet by the time the limit is set maps its signal stack
    # under it, and the runtime ends the process.
    out = run_py("""
        import os, resource, trelvan as tv
        exec(WORKERS)
        tv.set_parallel_thresholds(cheap=1)
        a = tv.array([float(i) for i in range(3000)])
        b = tv.array([[1.0], [2.0]])
        vm = [l for l in open('/proc/self/status') if l.startswith('VmSize')][0]
        size = int(vm.split()[1]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + (128 << 10), resource.RLIM_INFINITY))
        r = [(a + a)[2999], (a * 3.0)[2], (b - a).shape, tv.mod_(a, tv.array(7.0))[9]]
        errs = []
        for f in (lambda: tv.set_num_threads(2), lambda: tv.parallel_context(2)):
            try:
                f()
                errs.append('none')
            except RuntimeError as e:
                errs.append('RuntimeError')
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        n = tv.get_num_threads()
        print(r, errs, n == workers() == tv.get_num_cpus())
    """, env_extra={"OPENBLAS_NUM_THREADS": "1"}, unset=["QUORVEX_NUM_THREADS"])
    assert out.strip() == "[5998.0, 6.0, (2, 3000), 2.0] ['RuntimeError', 'RuntimeError'] True"


@pytest.mark.skipif(bool(os.environ.get("TRELVAN_SANITIZED")),
                    reason="the sanitizer runtime has an allocator of its own")
def test_pool_refused_for_want_of_room_is_built_once_room_is_freed():
    # Under one unchanged limit: the first pooled call finds no room for the
    # workers and runs serially; once the room is freed, a pooled call a few
    # seconds later builds the pool.
    out = run_py("""
        import os, resource, time, trelvan as tv
        exec(WORKERS)
        tv.set_parallel_thresholds(cheap=1)
        a = tv.array([float(i) for i in range(3000)])
        vm = [l for l in open('/proc/self/status') if l.startswith('VmSize')][0]
        size = int(vm.split()[1]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + (40 << 20), resource.RLIM_INFINITY))
        filler = bytearray((40 << 20) - (128 << 10))
        first = ((a + a)[2999], workers())
        del filler
        time.sleep(2.5)
        second = ((a + a)[2999], workers() == tv.get_num_threads() == tv.get_num_cpus())
        print(first, second)
    """, unset=["QUORVEX_NUM_THREADS"])
    assert out.strip() == "(5998.0, 0) (5998.0, True)"


@pytest.mark.skipif(bool(os.environ.get("TRELVAN_SANITIZED")),
                    reason="the sanitizer runtime has an allocator of its own")
def test_first_error_of_a_worker_with_memory_exhausted_is_memory_error():
    # The workers have run nothing yet, and every allocator block a worker
    # could reach is taken: the run buffer of each long strided lane of a sort
    # along axis 0 fails on a worker, which then throws its first exception.
    # The calling thread lives on small blocks of its own cache, and the
    # result's storage is a kept block.
    out = run_py("""
        import ctypes, resource, trelvan as tv
        libc = ctypes.CDLL(None)
        libc.malloc.restype = ctypes.c_void_p
        libc.malloc.argtypes = [ctypes.c_size_t]
        libc.free.argtypes = [ctypes.c_void_p]
        tv.set_num_threads(4)
        steps = tv.arange(0.0, 2.0**22)  # kept: a freed block would serve the lanes
        x = tv.reshape(tv.sin(steps), (2**21, 2))
        tv.ones(2**22)
        own = [libc.malloc(size) for size in range(24, 1032, 16) for _ in range(7)]
        held, k = [0] * 100000, 0
        vm = [l for l in open('/proc/self/status') if l.startswith('VmSize')][0]
        resource.setrlimit(resource.RLIMIT_AS, (int(vm.split()[1]) * 1024, resource.RLIM_INFINITY))
        for size in (1 << 16, 4096, 256, 32):
            while k < len(held):
                held[k] = libc.malloc(size)
                if not held[k]:
                    break
                k += 1
        for p in own:
            libc.free(p)
        try:
            tv.sort(x, 0)
            print("result")
        except MemoryError:
            print("MemoryError")
    """, env_extra={"OPENBLAS_NUM_THREADS": "1"})
    assert out.split() == ["MemoryError"]


# Daemon threads still inside lock-free work when the interpreter exits: each
# is ended when it asks for the lock back, and the process must exit cleanly.
_DAEMONS_AT_EXIT = """
import threading, time
import trelvan as t
a = t.ones(2**21)
m = t.ones((300, 300))
ops = {{
    "pool": lambda: t.sqrt(a),
    "error": lambda: a + t.ones(3),
    "matmul": lambda: t.linalg.matmul(m, m),
    "fft": lambda: t.py_fft_ndarray(a),
    "random": lambda: t.random.rand(2**20),
}}
def spin(op):
    while True:
        try:
            op()
        except ValueError:
            pass
for _ in range(4):
    threading.Thread(target=spin, args=(ops[{op!r}],), daemon=True).start()
time.sleep(0.2)
"""


@pytest.mark.parametrize("op", ["pool", "error", "matmul", "fft", "random"])
def test_daemon_threads_in_lock_free_work_let_the_process_exit(op):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    for _ in range(3):
        proc = subprocess.run([sys.executable, "-c", _DAEMONS_AT_EXIT.format(op=op)], env=env,
                              capture_output=True, text=True, timeout=60)
        assert proc.returncode == 0, proc.stderr[-2000:]
        # the unwinding that ends them is clean under the sanitizers too
        assert "runtime error" not in proc.stderr and "Sanitizer" not in proc.stderr, (
            proc.stderr[-2000:])
