"""linalg.dot, vdot, inner and matmul: values, layouts, result kinds, errors."""

import ctypes
import functools
import itertools
import math
import os
import pickle
import platform
import subprocess
import sys

import numpy as np
import pytest

import trelvan as t
from bitutil import bits_of, check_borrow_refused, check_error, column_major, ours
from limits import run_limited, under_a_limit

L = t.linalg


def rand(shape, seed=0):
    return np.random.default_rng(seed).uniform(-2.0, 2.0, shape)


# The layouts an operand may come in; every one must give the same values.
LAYOUTS = {
    "row-major": ours,
    "column-major": lambda x: column_major(x) if np.ndim(x) == 2 else ours(x),
    "swapped view": lambda x: t.swapaxes(ours(np.swapaxes(x, 0, 1)), 0, 1) if np.ndim(x) >= 2
    else ours(x),
}


# --- agreement with NumPy ---------------------------------------------------------------------

PRODUCT_SHAPES = [
    ((3,), (3,)), ((4,), (4, 5)), ((5, 4), (4,)), ((3, 4), (4, 5)), ((1, 4), (4, 1)),
    ((4, 1), (1, 5)), ((1, 1), (1, 1)), ((7, 33), (33, 9)),
]


@pytest.mark.parametrize("name, theirs", [("dot", np.dot), ("matmul", np.matmul)])
@pytest.mark.parametrize("shape_a, shape_b", PRODUCT_SHAPES)
@pytest.mark.parametrize("layout_a", LAYOUTS)
@pytest.mark.parametrize("layout_b", ["row-major", "column-major"])
def test_products_agree_with_numpy(name, theirs, shape_a, shape_b, layout_a, layout_b):
    a, b = rand(shape_a, 1), rand(shape_b, 2)
    got = getattr(L, name)(LAYOUTS[layout_a](a), LAYOUTS[layout_b](b))
    want = theirs(a, b)
    assert got.shape == want.shape
    np.testing.assert_allclose(np.asarray(got.tolist()), want, rtol=1e-13, atol=1e-13)


# Shapes on either side of the kernel's register and cache blocks, with one
# row or column (a matrix-vector product inside the BLAS), both on one
# thread and split over several; stacks merged into one product.
ROUNDING_CASES = [
    (L.dot, (1, 517), (517, 1)), (L.dot, (1, 300), (300, 77)), (L.dot, (129, 300), (300, 1)),
    (L.dot, (17, 5), (5, 33)), (L.dot, (65, 257), (257, 129)), (L.dot, (255, 513), (513, 383)),
    (L.dot, (1001,), (1001, 31)), (L.dot, (33, 1001), (1001,)), (L.dot, (100_003,), (100_003,)),
    (L.matmul, (3, 43, 65), (65, 17)),
]


@functools.lru_cache(maxsize=None)
def exact_product(shape_a, shape_b):
    """Operands and their product in extended precision, with the bound that
    any order of summation in doubles keeps to: k u |a| |b| for k terms."""
    a, b = rand(shape_a, 41), rand(shape_b, 42)
    want = np.matmul(a.astype(np.longdouble), b.astype(np.longdouble))
    k = shape_a[-1]
    u, u_ref = np.finfo(float).eps / 2, np.finfo(np.longdouble).eps / 2
    gamma = k * u / (1 - k * u) + k * u_ref / (1 - k * u_ref)
    return a, b, want, gamma * np.matmul(np.abs(a), np.abs(b))


@pytest.mark.parametrize("f, shape_a, shape_b", ROUNDING_CASES)
@pytest.mark.parametrize("layout_a", LAYOUTS)
@pytest.mark.parametrize("layout_b", ["row-major", "column-major"])
def test_products_agree_to_rounding_with_an_exact_reference(f, shape_a, shape_b, layout_a,
                                                            layout_b):
    a, b, want, bound = exact_product(shape_a, shape_b)
    got = np.asarray(f(LAYOUTS[layout_a](a), LAYOUTS[layout_b](b)).tolist())
    assert got.shape == want.shape
    assert np.all(np.abs(got - want) <= bound)


@pytest.mark.parametrize("shape_a, shape_b", [((2, 3), (4, 3)), ((1, 5), (3, 5)), ((4, 2), (4, 2))])
@pytest.mark.parametrize("layout", ["row-major", "column-major"])
def test_inner_of_matrices_is_a_times_b_transposed(shape_a, shape_b, layout):
    a, b = rand(shape_a, 3), rand(shape_b, 4)
    got = L.inner(LAYOUTS[layout](a), LAYOUTS[layout](b))
    assert got.shape == (shape_a[0], shape_b[0])
    np.testing.assert_allclose(np.asarray(got.tolist()), np.inner(a, b), rtol=1e-13)


@pytest.mark.parametrize("shape_a", [(2, 3, 4), (3, 1, 4), (2, 2, 3, 4), (1, 5, 4)])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_stacked_matmul_is_one_product_per_matrix(shape_a, layout):
    a, b = rand(shape_a, 5), rand((4, 6), 6)
    got = L.matmul(LAYOUTS[layout](a), ours(b))
    assert got.shape == shape_a[:-1] + (6,)
    np.testing.assert_allclose(np.asarray(got.tolist()), a @ b, rtol=1e-13, atol=1e-14)


def test_stacked_matmul_of_a_fully_transposed_stack():
    # axes reversed: no merged (B*m, k) view exists, so it goes through a copy
    a, b = rand((4, 3, 2), 7), rand((2, 5), 8)
    got = L.matmul(t.transpose(ours(np.transpose(a))), column_major(b))
    np.testing.assert_allclose(np.asarray(got.tolist()), a @ b, rtol=1e-13)


def test_stacked_matmul_with_a_transposed_column():
    # the product is always formed row-major, so no layout error on valid input
    a, b = rand((2, 3, 1), 9), rand((5, 1), 10)
    got = L.matmul(ours(a), ours(b).T)
    assert got.shape == (2, 3, 5)
    np.testing.assert_allclose(np.asarray(got.tolist()), a @ b.T, rtol=1e-15)


# --- result kinds and empty operands -------------------------------------------------------------

def test_vector_products_give_0d_arrays_and_vdot_a_float():
    a, b = t.array([1.0, 2.0, 3.0]), t.array([4.0, 5.0, 6.0])
    for f in (L.dot, L.matmul, L.inner):
        r = f(a, b)
        assert isinstance(r, t.ndarray) and r.shape == () and r.tolist() == 32.0
    r = L.vdot(a, b)
    assert type(r) is float and r == 32.0


@pytest.mark.parametrize("f, shape_a, shape_b, shape, zero_bits", [
    (L.dot, (0,), (0,), (), bits_of(0.0)),
    (L.matmul, (0,), (0,), (), bits_of(0.0)),
    (L.inner, (0,), (0,), (), bits_of(-0.0)),
    (L.dot, (2, 0), (0, 3), (2, 3), bits_of(0.0)),
    (L.matmul, (0, 3), (3, 4), (0, 4), None),
    (L.matmul, (3, 4), (4, 0), (3, 0), None),
    (L.dot, (3, 0), (0,), (3,), bits_of(0.0)),
    (L.dot, (0,), (0, 2), (2,), bits_of(0.0)),
    (L.matmul, (0, 3, 4), (4, 5), (0, 3, 5), None),
    (L.matmul, (2, 3, 0), (0, 5), (2, 3, 5), bits_of(0.0)),
    (L.matmul, (2, 3, 4), (4, 0), (2, 3, 0), None),
    (L.inner, (2, 0), (3, 0), (2, 3), bits_of(0.0)),
])
def test_empty_lengths_never_reach_the_kernel(f, shape_a, shape_b, shape, zero_bits):
    r = f(t.zeros(shape_a), t.zeros(shape_b))
    assert r.shape == shape
    assert all(bits_of(v) == zero_bits for v in np.ravel(r.tolist()))


def test_vdot_of_empty_arrays_is_negative_zero():
    assert bits_of(L.vdot(t.zeros((0,)), t.zeros((2, 0)))) == bits_of(-0.0)


# --- the running sums of inner and vdot ----------------------------------------------------------

def test_inner_and_vdot_sum_in_index_order():
    # one running sum: 1e16 + 1 rounds back to 1e16, so only the last 1 survives
    x = [1e16, 1.0, -1e16, 1.0]
    a, ones = ours(x), ours([1.0] * 4)
    assert L.inner(a, ones).tolist() == 1.0
    assert L.vdot(a, ones) == 1.0
    assert L.vdot(ours([x[:2], x[2:]]), ours([[1.0, 1.0]] * 2)) == 1.0


def test_vdot_reads_each_operand_in_row_major_order():
    a, b = rand((2, 3), 11), rand((3, 2), 12)
    assert L.vdot(ours(a), ours(b)) == pytest.approx(np.vdot(a, b), rel=1e-14)
    # a transposed view is read in its own logical order
    assert L.vdot(ours(a).T, ours(b)) == pytest.approx(np.vdot(a.T, b), rel=1e-14)


# --- imaginary parts --------------------------------------------------------------------------------

def test_complex_matmul_agrees_with_numpy():
    a = rand((3, 4), 14) + 1j * rand((3, 4), 15)
    b = rand((4, 2), 16) + 1j * rand((4, 2), 17)
    got = L.matmul(t.array(a.tolist()), t.array(b.tolist()))
    assert got.is_complex
    np.testing.assert_allclose(np.asarray(got.tolist()), a @ b, rtol=1e-13)


def test_complex_stacked_matmul_agrees_with_numpy():
    a = rand((2, 3, 4), 18) + 1j * rand((2, 3, 4), 19)
    b = rand((4, 2), 20)
    got = L.matmul(t.array(a.tolist()), ours(b))
    assert got.shape == (2, 3, 2)
    np.testing.assert_allclose(np.asarray(got.tolist()), a @ b, rtol=1e-13)


def test_missing_imaginary_part_is_the_real_part_times_zero():
    a = t.array([[1 + 1j, 2.0], [3.0, 4j]])
    finite = L.matmul(a, t.array([[1.0, 2.0], [3.0, 4.0]]))
    assert finite.imag.tolist() == [[1.0, 2.0], [12.0, 16.0]]  # ai . br
    spread = L.matmul(a, t.array([[1.0, math.inf], [0.0, 1.0]]))
    im = spread.imag.tolist()
    assert im[0][0] == 1.0 and im[1][0] == 0.0
    assert math.isnan(im[0][1]) and math.isnan(im[1][1])


def test_dot_inner_and_vdot_ignore_imaginary_parts():
    a = t.array([[1 + 5j, 2.0], [3.0, 4j]])
    b = t.array([[1.0, 2.0], [3.0, 4.0]])
    assert L.dot(a, b).tolist() == [[7.0, 10.0], [3.0, 6.0]]
    assert not L.dot(a, b).is_complex
    assert not L.inner(a, b).is_complex
    assert L.vdot(a, b) == 1.0 + 4.0 + 9.0


# --- errors ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("f, shape_a, shape_b, text", [
    (L.dot, (2, 3), (2, 3), "Incompatible shapes for dot product: [2, 3] and [2, 3]"),
    (L.dot, (3,), (4,), "Incompatible shapes for dot product: [3] and [4]"),
    (L.dot, (), (3,), "Unsupported shapes for dot product: [] and [3]"),
    (L.dot, (2, 2, 2), (2, 2), "Unsupported shapes for dot product: [2, 2, 2] and [2, 2]"),
    # ranks are judged before lengths
    (L.dot, (3,), (2, 2, 2), "Unsupported shapes for dot product: [3] and [2, 2, 2]"),
    (L.inner, (2, 3), (4, 2), "Incompatible shapes for inner product: [2, 3] and [4, 2]"),
    (L.inner, (3,), (2, 3), "Unsupported shapes for inner product: [3] and [2, 3]"),
    (L.inner, (), (), "Unsupported shapes for inner product: [] and []"),
    (L.inner, (1, 1, 1), (1, 1, 1), "Unsupported shapes for inner product: [1, 1, 1] and [1, 1, 1]"),
    (L.vdot, (6,), (5,), "vdot requires same number of elements: 6 vs 5"),
    (L.vdot, (2, 0), (1,), "vdot requires same number of elements: 0 vs 1"),
    (L.matmul, (2, 3, 4), (2, 4, 5), "Unsupported shapes for matmul: [2, 3, 4] and [2, 4, 5]"),
    (L.matmul, (3,), (2, 3, 4), "Unsupported shapes for matmul: [3] and [2, 3, 4]"),
    (L.matmul, (2, 3, 4), (4,), "Unsupported shapes for matmul: [2, 3, 4] and [4]"),
    (L.matmul, (), (2, 2), "Unsupported shapes for matmul: [] and [2, 2]"),
    (L.matmul, (2, 3), (4, 5), "Incompatible shapes for matmul: [2, 3] and [4, 5]"),
    (L.matmul, (2, 3, 4), (3, 5), "Incompatible shapes for matmul: [2, 3, 4] and [3, 5]"),
])
def test_shape_errors(f, shape_a, shape_b, text):
    check_error(lambda: f(t.zeros(shape_a), t.zeros(shape_b)), ValueError, text)


@pytest.mark.parametrize("name", ["dot", "vdot", "inner", "matmul"])
def test_argument_type_and_borrow_errors(name, under_exclusive_borrow):
    f = getattr(L, name)
    a = t.array([1.0, 2.0])
    check_error(lambda: f([1.0, 2.0], a), TypeError,
                "'list' object is not an instance of 'ndarray'", "a")
    check_error(lambda: f(a, None), TypeError, "'None' is not an instance of 'ndarray'", "b")
    check_borrow_refused(under_exclusive_borrow(lambda x: f(x, t.array([1.0, 2.0])), a), "a")
    check_borrow_refused(under_exclusive_borrow(lambda x: f(t.array([1.0, 2.0]), x), a), "b")


# --- threads ----------------------------------------------------------------------------------------

# A product lasts longer than a scheduler tick: while OpenBLAS's threads take
# every core, the other Python thread may wait that long for one.
@pytest.mark.parametrize("name, shape", [
    ("dot", (800, 800)), ("inner", (800, 800)), ("matmul", (800, 800)), ("vdot", (1000, 1000)),
])
def test_products_release_the_interpreter_lock(name, shape, calls_that_let_others_run):
    a = t.ones(shape)
    f = getattr(L, name)
    assert calls_that_let_others_run(lambda: f(a, a)) > 0


def test_products_never_start_pool_workers(pool_workers_seen):
    counts = pool_workers_seen("""
        a = t.ones((300, 300))
        s = t.ones((40, 30, 300))
        t.linalg.matmul(a, a); t.linalg.dot(a, a); t.linalg.inner(a, a)
        t.linalg.matmul(s, a); t.linalg.matmul(t.array([[1j, 2]]), t.ones((2, 2)))
        print(workers())
    """)
    assert counts == [0]


def test_products_from_many_threads_at_once():
    from concurrent.futures import ThreadPoolExecutor
    pairs = [(rand((120, 80), 30 + i), rand((80, 90), 60 + i)) for i in range(8)]
    ours_pairs = [(ours(a), ours(b)) for a, b in pairs]

    def run(i):
        a, b = ours_pairs[i]
        return [L.matmul(a, b).tolist() for _ in range(5)]

    with ThreadPoolExecutor(8) as ex:
        results = list(ex.map(run, range(8)))
    for (a, b), got in zip(pairs, results):
        # Sums that cancel are only as close as the size of their terms allows:
        # the bound scales with |a| @ |b|, not with the result.
        bound = 1e-13 * (np.abs(a) @ np.abs(b))
        for r in got:
            assert np.all(np.abs(np.asarray(r) - a @ b) <= bound)


# --- the BLAS ---------------------------------------------------------------------------------------

# The libraries mapped before the package is imported here, which maps its
# library itself.
BLAS_IN_USE = """
import ctypes, os
import trelvan
mapped = {os.path.realpath(line.split()[-1]) for line in open("/proc/self/maps")
          if "blas" in line.rsplit("/", 1)[-1]}
import scipy_openblas32 as s
wheel = os.path.realpath(os.path.join(s.get_lib_dir(), s.get_library(True)))
lib = ctypes.CDLL(wheel)
lib.scipy_openblas_get_config.restype = lib.scipy_openblas_get_corename.restype = ctypes.c_char_p
print(sorted(mapped) == [wheel], lib.scipy_openblas_get_num_threads())
print(lib.scipy_openblas_get_config().decode())
print(lib.scipy_openblas_get_corename().decode())
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="needs /proc")
def test_the_blas_is_the_wheels_and_takes_its_thread_count():
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", BLAS_IN_USE], env=env, capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    only_the_wheels, config, core = out.stdout.splitlines()
    assert only_the_wheels == "True 1"
    version = config.split()[1]
    assert config.startswith("OpenBLAS ") and tuple(map(int, version.split(".")[:3])) >= (0, 3, 34)
    assert core and core in config.split()


# OpenBLAS picks its kernels by processor; OPENBLAS_CORETYPE forces one, so
# every kernel this machine can run is tried, on the special values too.
def kernels_this_machine_runs():
    flags = set()
    if os.path.exists("/proc/cpuinfo"):
        for line in open("/proc/cpuinfo"):
            if line.startswith(("flags", "Features")):
                flags = set(line.split(":", 1)[1].split())
                break
    wanted = [("SkylakeX", {"avx512f", "avx512bw", "avx512dq", "avx512vl"}),
              ("Haswell", {"avx2", "fma"}), ("Sandybridge", {"avx"}), ("Nehalem", {"sse4_2"}),
              ("Prescott", {"pni"}), ("ARMV8", {"asimd"})]
    return [name for name, need in wanted if need <= flags]


PRODUCTS_ON_A_KERNEL = """
import ctypes, pickle, sys
import trelvan as t
lib = ctypes.CDLL(next(l.split()[-1] for l in open("/proc/self/maps") if "scipy_openblas" in l))
lib.scipy_openblas_get_corename.restype = ctypes.c_char_p
out = []
for a, b, v, w in pickle.load(sys.stdin.buffer):
    a, b, v, w = (t.array(x) for x in (a, b, v, w))
    got = [t.linalg.matmul(a, b), t.linalg.matmul(t.array(a.T.tolist()).T, b),
           t.linalg.matmul(a, t.array(b.T.tolist()).T), t.linalg.dot(a, v), t.linalg.dot(w, b),
           t.linalg.dot(v, w)]
    out.append([g.tolist() for g in got])
pickle.dump((lib.scipy_openblas_get_corename().decode(), out), sys.stdout.buffer)
"""
KERNEL_SHAPES = [(1, 7, 1), (5, 3, 9), (17, 33, 65), (70, 129, 31), (300, 300, 300), (1, 500, 3)]
KERNEL_SPECIALS = [math.inf, -math.inf, math.nan, 0.0, -0.0, 5e-324, -1e-310,
                   2.2250738585072014e-308, 1.0, 1.0 + 2.0**-52]


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="needs /proc")
def test_every_kernel_of_the_machine_gives_the_products_with_special_values():
    rng = np.random.default_rng(8)
    inputs = []
    for (m, k, n), share in itertools.product(KERNEL_SHAPES, (0.0, 0.01, 0.2)):
        def draw(shape):
            x = rng.standard_normal(shape)
            hit = rng.random(shape) < share
            x[hit] = rng.choice(KERNEL_SPECIALS, hit.sum())
            return x
        inputs.append((draw((m, k)), draw((k, n)), draw((k,)), draw((k,))))
    kernels = kernels_this_machine_runs()
    names = set()
    for kernel in kernels:
        env = dict(os.environ, OPENBLAS_CORETYPE=kernel)
        out = subprocess.run([sys.executable, "-c", PRODUCTS_ON_A_KERNEL], env=env,
                             input=pickle.dumps(inputs), capture_output=True, timeout=120)
        assert out.returncode == 0, out.stderr.decode()
        name, results = pickle.loads(out.stdout)
        names.add(name)
        for (a, b, v, w), got in zip(inputs, results):
            # einsum without optimisation sums its own products, without a BLAS
            wants = [(a, b)] * 3 + [(a, v[:, None]), (w[None, :], b), (w[None, :], v[:, None])]
            for g, (x, y) in zip(got, wants):
                want = np.einsum("ik,kj->ij", x, y, optimize=False).reshape(np.shape(g))
                g = np.asarray(g, dtype=float)
                # NaN and the infinities with their signs do not depend on the order of the sums
                assert np.array_equal(np.isnan(g), np.isnan(want)), kernel
                assert np.array_equal(np.where(np.isinf(want), want, 0.0),
                                      np.where(np.isinf(g), g, 0.0)), kernel
                finite = np.isfinite(want)
                with np.errstate(invalid="ignore"):
                    bound = 2 * x.shape[1] * 2.0**-52 * (np.abs(x) @ np.abs(y)).reshape(want.shape)
                    error = np.abs(g - want)
                assert np.all(error[finite] <= bound[finite] + 2.0**-1060), kernel
    # each forced kernel is another one
    assert len(names) == len(kernels)


# OpenBLAS 0.3.21's threads, never used, hung the exit of a process whose
# address space was limited soon after the import; it was a race with their
# start, so there are several tries.
EXIT_UNDER_LIMIT = """
import trelvan
limit(16 << 20)
print("limited")
"""


# OpenBLAS ends the process when it cannot map the work buffer of a first
# call; the product must raise MemoryError instead, and work once there is room.
FIRST_PRODUCT_UNDER_LIMIT = """
import trelvan as t
a = t.array([[1.0] * 300] * 300)
limit(24 << 20)
for f in (t.linalg.matmul, t.linalg.dot):
    try:
        f(a, a)
        print("no error")
    except MemoryError:
        print("MemoryError")
unlimit()
print(t.linalg.matmul(a, a).tolist()[0][0])
"""


@under_a_limit
def test_a_first_product_without_room_raises_memory_error():
    out = run_limited(FIRST_PRODUCT_UNDER_LIMIT)
    assert (out.returncode, out.stdout) == (0, "MemoryError\nMemoryError\n300.0\n"), out.stderr


@under_a_limit
def test_exit_soon_after_the_address_space_is_limited():
    for _ in range(6):
        out = run_limited(EXIT_UNDER_LIMIT, timeout=30)
        assert (out.returncode, out.stdout) == (0, "limited\n"), out.stderr


# After a first product, every later one under a tight limit on the address
# space or the data segment (private writable mappings count in it) gives
# MemoryError or the right values: OpenBLAS maps a work buffer,
# allocates the job table of its threaded driver and a thread-local block, and
# copies rows in its small-matrix kernels, and ends the process when any of
# that fails.  Threads started before the limit run products of their own,
# two at once.
LATER_PRODUCTS_UNDER_LIMIT = """
import queue, sys, threading
import numpy as np
import trelvan as t

which = getattr(resource, sys.argv[2])

def run(f, x, y):
    try:
        return f(x, y)
    except MemoryError:
        return None

rng = np.random.default_rng(7)
calls = []
for n in (10, 100, 300, 1000):
    a, b, v = rng.random((n, n)), rng.random((n, n)), rng.random(n)
    A, B, V = t.array(a), t.array(b), t.array(v)
    calls += [(t.linalg.matmul, A, B, a @ b), (t.linalg.matmul, A, V, a @ v),
              (t.linalg.dot, V, A, v @ a), (t.linalg.dot, V, V, v @ v)]
first = int(sys.argv[1])
t.linalg.matmul(t.array(rng.random((first, first))), t.array(rng.random((first, first))))

jobs, done = queue.Queue(), queue.Queue()
def work():
    while (job := jobs.get()) is not None:
        done.put(run(*job[:3]))
workers = [threading.Thread(target=work) for _ in range(2)]
for w in workers:
    w.start()

for extra in (0, 1, 2, 4, 8):
    limit(extra << 20, which)
    got = [run(*c[:3]) for c in calls]
    for _ in workers:
        jobs.put(calls[8])
    got += [done.get() for _ in workers]
    unlimit(which)
    for r, c in zip(got, calls + [calls[8]] * len(workers)):
        if r is None:
            print("MemoryError")
        else:
            print("ok" if np.allclose(r.tolist(), c[3], rtol=1e-12, atol=0) else "wrong")
for _ in workers:
    jobs.put(None)
print("ok" if np.allclose(t.linalg.matmul(*calls[8][1:3]).tolist(), calls[8][3]) else "wrong")
"""


@under_a_limit
@pytest.mark.parametrize("first, limit", [(10, "AS"), (100, "AS"), (300, "AS"), (1000, "AS"),
                                          (10, "DATA"), (1000, "DATA")])
def test_a_later_product_without_room_raises_memory_error(first, limit):
    out = run_limited(LATER_PRODUCTS_UNDER_LIMIT, first, "RLIMIT_" + limit, timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.split()
    # 16 calls and the two threads' products at each of 5 limits, then one more
    assert len(lines) == 5 * 18 + 1 and set(lines) <= {"ok", "MemoryError"}, out.stdout
    assert lines[-1] == "ok"
    # products of 10x10 find everything they need already there
    assert lines[:4] == ["ok"] * 4 or lines[18:22] == ["ok"] * 4, out.stdout


# glibc gives each thread its copy of OpenBLAS's thread-local data when the
# thread first needs it (a product past the small-matrix kernels, on any
# size for some kernels), and ends the process when it finds no room for it.
# Each product here is its thread's first, with the memory used up.
FIRST_PRODUCT_OF_A_THREAD_UNDER_LIMIT = """
import threading
import trelvan as t
t.linalg.matmul(t.ones((300, 300)), t.ones((300, 300)))

def first_product(n, which, got):
    limit(1 << 20, which)
    keep = []
    for size in (1 << 16, 1 << 12):
        try:
            while True:
                keep.append(bytes(size))
        except MemoryError:
            pass
    try:
        got.append(t.linalg.matmul(a, a).tolist()[0][0] == n)
    except MemoryError:
        got.append("MemoryError")
    del keep
    unlimit(which)

for n in (10, 20, 100):
    a = t.ones((n, n))
    for which in FIELDS:
        got = []
        th = threading.Thread(target=first_product, args=(n, which, got))
        th.start()
        th.join()
        print(*got)
"""


@under_a_limit
@pytest.mark.parametrize("kernel", kernels_this_machine_runs())
def test_the_first_product_of_a_thread_without_room_raises_memory_error(kernel):
    env = dict(os.environ, OPENBLAS_CORETYPE=kernel)
    out = run_limited(FIRST_PRODUCT_OF_A_THREAD_UNDER_LIMIT, env=env)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.split("\n")[:-1]
    assert len(lines) == 6 and set(lines) <= {"True", "MemoryError"}, out.stdout


# A fork stops OpenBLAS's threads in the parent and the child, and the first
# threaded call after it starts them again: with no room for their stacks
# OpenBLAS hung there.  A thread that ran before leaves its heap's reserved
# address space, where a malloc finds room that no new mapping has.
PRODUCT_AFTER_FORK_UNDER_LIMIT = """
import os, signal, sys, threading
import trelvan as t
a = t.array([[1.0] * 300] * 300)
t.linalg.matmul(a, a)
limited_side, earlier_thread = sys.argv[1], sys.argv[2] == "True"
if earlier_thread:
    th = threading.Thread(target=t.linalg.matmul, args=(a, a))
    th.start()
    th.join()
pid = os.fork()
if (pid == 0) == (limited_side == "child"):
    signal.alarm(30)  # a hang ends the process
    limit(8 << 20)
    got = []
    for f in (t.linalg.matmul, t.linalg.dot):
        try:
            got.append(f(a, a))
        except MemoryError:
            got.append(None)
    unlimit()
    for r in got + [t.linalg.matmul(a, a)]:
        print("MemoryError" if r is None else set(sum(r.tolist(), [])), flush=True)
if pid == 0:
    os._exit(0)
assert os.waitpid(pid, 0)[1] == 0
"""


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@under_a_limit
@pytest.mark.parametrize("side", ["parent", "child"])
@pytest.mark.parametrize("earlier_thread", [False, True])
def test_a_product_after_a_fork_without_room_raises_memory_error(side, earlier_thread):
    out = run_limited(PRODUCT_AFTER_FORK_UNDER_LIMIT, side, earlier_thread)
    assert out.returncode == 0, out.stderr
    *tries, last = out.stdout.split("\n")[:-1]
    assert len(tries) == 2 and set(tries) <= {"MemoryError", "{300.0}"} and last == "{300.0}"


# Freed results are kept for reuse (up to 512 MB); an allocation that finds no
# room, the gate's look for room included, gives them back first.  The
# worker pool and its stacks come before the limit, and OpenBLAS's pool too
# except where the first product under the limit is the point.
FREED_BLOCKS_UNDER_LIMIT = """
import sys
import trelvan as t
case, which = sys.argv[1], getattr(resource, sys.argv[2])
t.ones(300_000) + 1.0
if case != "first product":
    t.linalg.matmul(t.ones((300, 300)), t.ones((300, 300)))
product = lambda x: t.linalg.matmul(x, x)
# Then a result of the same kind but too small for the kept block, values
# gathered by operator new before their result is made, or OpenBLAS's first
# buffer and threads.
n, f, x, extra = {
    "sum": lambda: (3000, lambda x: x + 1.0, t.ones((2500, 2500)), 80),
    "product": lambda: (2000, product, t.ones((1500, 1500)), 48),
    "list": lambda: (3000, t.array, [1.0] * 3_000_000, 90),
    "first product": lambda: (3000, product, t.ones((300, 300)), 100),
}[case]()
big = t.ones((n, n))
limit(extra << 20, which)
got = []
for step in (lambda: big + 1.0, lambda: f(x)):
    try:
        got.append(step().shape)
    except MemoryError:
        got.append("MemoryError")
unlimit(which)
print(*got)
"""


@under_a_limit
@pytest.mark.parametrize("which", ["RLIMIT_AS", "RLIMIT_DATA"])
@pytest.mark.parametrize("case, shapes", [
    ("sum", "(3000, 3000) (2500, 2500)"), ("product", "(2000, 2000) (1500, 1500)"),
    ("list", "(3000, 3000) (3000000,)"), ("first product", "(3000, 3000) (300, 300)")])
def test_freed_results_give_their_room_back_before_memory_error(case, shapes, which):
    out = run_limited(FREED_BLOCKS_UNDER_LIMIT, case, which)
    assert (out.returncode, out.stdout) == (0, shapes + "\n"), out.stderr


# OpenBLAS 0.3.34's SkylakeX kernels take products of up to 100x100x100 on
# their own, with nothing from its pool: threads running many of them at once
# under a limit that leaves room for all they need, but not for a pool buffer
# each, raise no MemoryError; nor does one thread's larger product, the only
# one to take a buffer.  Each thread's first product (its share of the heap)
# comes before the limit.
SMALL_PRODUCTS_FROM_MANY_THREADS = """
import threading
import trelvan as t
operands = [t.ones((n, n)) for n in (2, 10, 100)]
t.linalg.matmul(operands[0], operands[0])
start = threading.Barrier(49)
errors = []

def work(i):
    t.linalg.matmul(operands[0], operands[0])
    mine = operands + [t.ones((300, 300))] * (i == 0)
    start.wait(60)
    start.wait(60)
    n = 0
    for _ in range(50):
        for a in mine:
            try:
                n += t.linalg.matmul(a, a).tolist()[0][0] != a.shape[0]
            except MemoryError:
                n += 1
    errors.append(n)

threads = [threading.Thread(target=work, args=(i,)) for i in range(48)]
for th in threads:
    th.start()
start.wait(60)
limit(64 << 20)
start.wait(60)
for th in threads:
    th.join()
unlimit()
print(sum(errors), len(errors))
"""


def openblas_version():
    import scipy_openblas32 as s
    lib = ctypes.CDLL(os.path.join(s.get_lib_dir(), s.get_library(True)))
    lib.scipy_openblas_get_config.restype = ctypes.c_char_p
    return tuple(int(v) for v in lib.scipy_openblas_get_config().split()[1].split(b".")[:3])


@under_a_limit
@pytest.mark.skipif("SkylakeX" not in kernels_this_machine_runs(), reason="needs AVX-512")
def test_small_products_from_many_threads_need_no_room_for_pool_buffers():
    if openblas_version() != (0, 3, 34):
        pytest.skip("the sizes of the small-matrix kernels are known for OpenBLAS 0.3.34")
    env = dict(os.environ, OPENBLAS_CORETYPE="SkylakeX")
    out = run_limited(SMALL_PRODUCTS_FROM_MANY_THREADS, env=env, timeout=120)
    assert (out.returncode, out.stdout) == (0, "0 48\n"), out.stderr


# Calls inside at once each count once, and a call that finds no room for a
# buffer of its own while others are inside waits for theirs: threads doing
# the same product, each one's first before the limit, raise no MemoryError
# and give the bits of that first product, which agrees with NumPy.  The last
# row leaves no room for OpenBLAS's pool to map another buffer.
PRODUCTS_FROM_THREADS_UNDER_LIMIT = """
import sys, threading
import numpy as np
import trelvan as t
kind, n, threads, extra = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = np.random.default_rng(3)
a, v = rng.random((n, n)), rng.random(n)
A, V = t.array(a), t.array(v)
product, want = {"a @ a.T": (lambda: t.linalg.matmul(A, A.T), a @ a.T),
                 "a @ v": (lambda: t.linalg.matmul(A, V), a @ v)}[kind]
start = threading.Barrier(threads + 1)
counts = []

def work():
    first = product()
    agrees = np.allclose(first.tolist(), want, rtol=1e-13, atol=0)
    start.wait(60)
    start.wait(60)
    errors = wrong = 0
    for _ in range(200):
        try:
            wrong += not (agrees and t.array_equal(product(), first))
        except MemoryError:
            errors += 1
    counts.append((errors, wrong))

workers = [threading.Thread(target=work) for _ in range(threads)]
for w in workers:
    w.start()
start.wait(60)
limit(extra << 20)
start.wait(60)
for w in workers:
    w.join()
unlimit()
print(len(counts), *map(sum, zip(*counts)))
"""


@under_a_limit
@pytest.mark.parametrize("kind, n, threads, extra_mb", [
    ("a @ a.T", 100, 48, 4096), ("a @ v", 10, 48, 4096), ("a @ a.T", 100, 8, 256),
    ("a @ v", 10, 8, 256), ("a @ a.T", 100, 8, 24)])
def test_products_from_many_threads_under_a_limit_with_room(kind, n, threads, extra_mb):
    out = run_limited(PRODUCTS_FROM_THREADS_UNDER_LIMIT, kind, n, threads, extra_mb, timeout=300)
    # threads, MemoryErrors, wrong values
    assert (out.returncode, out.stdout) == (0, f"{threads} 0 0\n"), out.stderr


# OpenBLAS 0.3.34 keeps the work of a matrix-vector product with rows + cols
# up to 240 on its stack, threaded or not (120x120 runs on its threads): such
# products from threads at once need no room beyond their results.
@under_a_limit
def test_matrix_vector_products_kept_on_the_stack_need_no_room_for_a_buffer():
    if openblas_version() != (0, 3, 34) or platform.machine() not in ("x86_64", "AMD64"):
        pytest.skip("where gemv keeps its work is known for OpenBLAS 0.3.34 on x86-64")
    out = run_limited(PRODUCTS_FROM_THREADS_UNDER_LIMIT, "a @ v", 120, 8, 8, timeout=300)
    assert (out.returncode, out.stdout) == (0, "8 0 0\n"), out.stderr
