"""Memory the module keeps for later (freed large results) and reserves (the
pool's workers): never room that the rest of the process needs."""

import os
import shutil
import subprocess

import pytest

from limits import run_limited, under_a_limit


def resident_sizes(test):
    test = pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="needs /proc")(test)
    sanitized = bool(os.environ.get("TRELVAN_SANITIZED"))
    reason = "the sanitizer runtime holds freed memory in quarantine"
    return pytest.mark.skipif(sanitized, reason=reason)(test)


# The blocks of freed results go back within a second or two; a loaded
# machine may take longer, so the scripts wait up to this long for it.
WAIT = """
import time
def settles(ok, seconds=20):
    end = time.monotonic() + seconds
    while not ok():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True
"""


# Three results of 200 MB each, freed: their pages go back to the system
# although the process makes no further call.
RESULTS_FREED = WAIT + """
import trelvan as t
base = status("VmRSS")
a = t.ones(25_000_000)
b = a + 1.0
c = b * 2.0
del a, b, c
print(settles(lambda: status("VmRSS") < base + (120 << 20)))
"""


@resident_sizes
def test_freed_results_give_their_pages_back_soon():
    out = run_limited(RESULTS_FREED)
    assert (out.returncode, out.stdout) == (0, "True\n"), out.stderr


# A child has none of the blocks its parent kept, and gives back its own as
# the parent does. `base` is the resident size before any large result: with
# the blocks, both sides would stay 400 MB above it.
KEPT_ACROSS_A_FORK = WAIT + """
import os
import trelvan as t
base = status("VmRSS")
x = [t.ones(25_000_000) for _ in range(2)]
del x
pid = os.fork()
if pid == 0:
    inherited = status("VmRSS") > base + (100 << 20)
    y = t.ones(25_000_000) + 1.0
    del y
    os._exit(0 if not inherited and settles(lambda: status("VmRSS") < base + (100 << 20))
             else 1)
print(settles(lambda: status("VmRSS") < base + (100 << 20)),
      os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
"""


@resident_sizes
@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_kept_blocks_across_a_fork():
    out = run_limited(KEPT_ACROSS_A_FORK)
    assert (out.returncode, out.stdout) == (0, "True 0\n"), out.stderr


# Steps under a limit, each giving a length or MemoryError:
# - a freed result leaves its room to allocations other than the module's own;
# - the pool's first use comes under the limit, with room for the largest
#   result and little more: the workers' stacks must fit beside it, and no
#   call may leave less room than the one before had.
CALLS_UNDER_A_LIMIT = """
import sys
import numpy as np
import trelvan as t
case, which = sys.argv[1], getattr(resource, sys.argv[2])
if case == "others after a freed result":
    limit(256 << 20, which)
    a = t.ones(25_000_000)
    del a
    steps = [lambda: len(bytearray(100 << 20)), lambda: len(np.ones(100 << 17))]
else:
    big, mid = t.ones((3000, 3000)), t.ones((2500, 2500))
    limit(80 << 20, which)
    steps = [lambda x=x: len(x + 1.0) for x in (big, mid, big, mid, big)]
got = []
for step in steps:
    try:
        got.append(step())
    except MemoryError:
        got.append("MemoryError")
print(*got)
"""


@under_a_limit
@pytest.mark.parametrize("which", ["RLIMIT_AS", "RLIMIT_DATA"])
@pytest.mark.parametrize("case, lengths", [
    ("others after a freed result", "104857600 13107200"),
    ("results beside a pool first used", "3000 2500 3000 2500 3000")])
def test_room_under_a_limit(case, lengths, which):
    out = run_limited(CALLS_UNDER_A_LIMIT, case, which)
    assert (out.returncode, out.stdout) == (0, lengths + "\n"), out.stderr


# About 500 MB of freed results are kept when the limit comes: a new pool
# finds room for its workers, at once or once the kept blocks are given back.
POOL_BESIDE_KEPT_BLOCKS = """
import sys
import trelvan as t
x = [t.ones(16_000_000) for _ in range(4)]
with_blocks = status("VmSize")
del x
limit(int(sys.argv[1]) << 20)
if status("VmSize") < with_blocks - (400 << 20):
    print("given back before the limit")
else:
    t.set_num_threads(2)
    print(t.get_num_threads() == min(2, t.get_num_cpus()))
"""


@under_a_limit
@pytest.mark.parametrize("extra_mb", [16, 0])
def test_pool_built_beside_kept_blocks_under_a_limit(extra_mb):
    out = run_limited(POOL_BESIDE_KEPT_BLOCKS, extra_mb)
    if out.stdout == "given back before the limit\n":
        pytest.skip("the machine stalled for a second between two statements")
    assert (out.returncode, out.stdout) == (0, "True\n"), out.stderr


@pytest.fixture(scope="module")
def shared_library(tmp_path_factory):
    """build(name, source): the path of a shared library made from C source."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler")
    made = {}

    def build(name, source):
        if name not in made:
            where = tmp_path_factory.mktemp(name)
            (where / "lib.c").write_text(source)
            made[name] = str(where / f"lib{name}.so")
            subprocess.run([cc, "-shared", "-fPIC", "-O2", "-o", made[name], str(where / "lib.c")],
                           check=True)
        return made[name]
    return build


def preloading(*libraries):
    """The environment of a process that loads `libraries` at its start, after
    the sanitizer runtime where there is one (that comes first)."""
    preload = [os.environ.get("LD_PRELOAD", ""), *libraries]
    return dict(os.environ, LD_PRELOAD=":".join(p for p in preload if p))


# Reports `cpus` CPUs to whoever asks which CPUs the process may run on.
CPUS_REPORTED = """
#define _GNU_SOURCE
#include <sched.h>
#include <string.h>
int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
    (void)pid;
    memset(set, 0, size);
    for (int i = 0; i < %d && i < (int)(size * 8); ++i) CPU_SET_S(i, size, set);
    return 0;
}
"""


# The pool's first use comes under a limit anywhere between too tight for the
# largest result and roomy, half a MB apart, each in a child of its own:
# wherever the first call of a size succeeds, the later ones succeed too,
# whether the pool fitted beside the first result or not. A pool that does
# not fit must leave nothing behind, and one that does, no less room than the
# first call had. With many CPUs the pool fits less often.
LIMITS_SWEPT = """
import os, sys
import trelvan as t
which = getattr(resource, sys.argv[1])
big, mid = t.ones((3000, 3000)), t.ones((2500, 2500))
def calls(extra):
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        limit(extra, which)
        got = []
        for x in (big, mid, big):
            try:
                got.append(len(x + 1.0))
            except MemoryError:
                got.append(0)
        os.write(write, " ".join(map(str, got)).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as f:
        got = f.read()
    return got, os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
faults = []
for extra in range(68 << 20, 96 << 20, 1 << 19):
    got, ended = calls(extra)
    if ended != 0 or (got.startswith("3000") and got != "3000 2500 3000"):
        faults.append((extra / (1 << 20), got, ended))
print(faults)
"""


@under_a_limit
@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.parametrize("which", ["RLIMIT_AS", "RLIMIT_DATA"])
@pytest.mark.parametrize("cpus", [None, 64], ids=["these CPUs", "64 CPUs"])
def test_pool_first_used_under_limits_swept(shared_library, cpus, which):
    env = None
    if cpus:
        env = preloading(shared_library(f"cpus{cpus}", CPUS_REPORTED % cpus))
    out = run_limited(LIMITS_SWEPT, which, env=env, timeout=300)
    assert (out.returncode, out.stdout) == (0, "[]\n"), out.stderr


# A library loaded at the start with a large static thread-local storage,
# which the C library takes from the stack of every thread: the workers and
# the thread that gives kept blocks back start all the same, with the stack
# they need left.
STATIC_TLS = "__thread char large[%d] = {1};\n"

WITH_LARGE_TLS = WAIT + """
import sys
import numpy as np
import trelvan as t
t.set_parallel_thresholds(cheap=1, medium=1, expensive=1)
rows = np.tile(np.arange(300_000.0)[::-1], (8, 1))
a = t.array(rows)
got = [t.sort(a, axis=1).tolist() == np.sort(rows, axis=1).tolist(),
       t.sum(a, axis=0).tolist() == rows.sum(axis=0).tolist()]
t.set_num_threads(3)
got.append(t.get_num_threads() == min(3, t.get_num_cpus()))
if sys.argv[1] == "keeps":
    x = t.ones(10_000_000)
    def kept():
        before = status("VmRSS")
        y = x + 1.0
        del y
        return status("VmRSS") > before + (60 << 20)
    got.append(any(kept() for _ in range(5)))
print(all(got), got)
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="needs /proc")
@pytest.mark.parametrize("tls_bytes", [248 << 10, 3 << 19])
def test_workers_beside_a_large_static_tls(shared_library, tls_bytes):
    library = shared_library(f"tls{tls_bytes}", STATIC_TLS % tls_bytes)
    # The sanitizer runtime keeps no blocks.
    keeps = "no" if os.environ.get("TRELVAN_SANITIZED") else "keeps"
    out = run_limited(WITH_LARGE_TLS, keeps, env=preloading(library))
    assert (out.returncode, out.stdout.split(" ")[0]) == (0, "True"), (out.stdout, out.stderr)


# Fails the first block of 1-4 MB asked for once armed, after a pause that
# leaves the other threads time to come to where they wait.
SLOW_FAILED_BLOCK = r"""
#include <stddef.h>
#include <unistd.h>
extern void* __libc_malloc(size_t);
static volatile int armed, failed;
void arm(void) { armed = 1; }
int has_failed(void) { return failed; }
void* malloc(size_t n) {
    if (armed && n >= (1u << 20) && n < (4u << 20)) {
        armed = 0;
        usleep(400000);
        failed = 1;
        return NULL;
    }
    return __libc_malloc(n);
}
"""

# A fork while a result's block is refused, and a product inside OpenBLAS
# waits for that allocation to be over: the fork waits for the product, so
# the refused allocation must not wait for what the fork holds.
FORK_BESIDE_A_REFUSED_BLOCK = """
import ctypes, os, sys, threading, time
import trelvan as t
m = t.ones((200, 200)); t.linalg.matmul(m, m)
kept = t.ones(1 << 20); del kept
x = t.ones((512, 512))
go_sqrt, go_matmul = threading.Event(), threading.Event()
def call(go, f):
    go.wait()
    try:
        f()
    except MemoryError:
        pass
threads = [threading.Thread(target=call, args=(go_sqrt, lambda: t.sqrt(x)), daemon=True),
           threading.Thread(target=call, args=(go_matmul, lambda: t.linalg.matmul(m, m)),
                            daemon=True)]
for th in threads:
    th.start()
shim = ctypes.CDLL(sys.argv[1])
limit(4 << 20)
shim.arm()
go_sqrt.set(); time.sleep(0.05)
go_matmul.set(); time.sleep(0.05)
pid = os.fork()
if pid == 0:
    os._exit(0)
os.waitpid(pid, 0)
for th in threads:
    th.join()
print(shim.has_failed())
"""


@under_a_limit
@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_fork_beside_a_refused_block(shared_library):
    library = shared_library("slowfail", SLOW_FAILED_BLOCK)
    try:
        out = run_limited(FORK_BESIDE_A_REFUSED_BLOCK, library, env=preloading(library))
    except subprocess.TimeoutExpired:
        pytest.fail("the fork and the calls in flight wait for each other")
    assert (out.returncode, out.stdout) == (0, "1\n"), out.stderr
