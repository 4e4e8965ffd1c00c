"""Helpers of the element-function tests: bit patterns, array building, notes."""

import collections.abc
import os
import pickle
import struct
import subprocess
import sys

import numpy as np
import pytest

import trelvan as tv


def bits_of(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def flat(x):
    if isinstance(x, list):
        for v in x:
            yield from flat(v)
    else:
        yield x


def same_bits(got, want):
    """Nested lists of floats with the same bit patterns."""
    got, want = list(flat(got)), list(flat(want))
    assert [bits_of(v) for v in got] == [bits_of(v) for v in want], (got, want)


def same_values(got, want):
    """Bits, except that any NaN matches any NaN (the payload of a NaN that
    arithmetic makes is the hardware's)."""
    def key(v):
        return "nan" if v != v else bits_of(v)
    got, want = list(flat(got)), list(flat(want))
    assert [key(v) for v in got] == [key(v) for v in want], (got, want)


def bits(a):
    """Bit patterns of an array's values in logical order."""
    return [bits_of(v) for v in flat(a.tolist())]


def ours(x):
    """Our array with the values and shape of np.asarray(x) (empty shapes included)."""
    x = np.asarray(x, dtype=float)
    if x.ndim == 0:
        return tv.array(x.item())
    if x.size == 0:
        return tv.zeros(x.shape)
    return tv.array(x.tolist())


def notes(exc):
    return "".join(getattr(exc, "__notes__", []))


def check_error(call, exc, text=None, note=None):
    """call() raises exactly exc, with the text when given, and with the note
    of parameter `note` (no note when None)."""
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text
    assert notes_of(info.value) == ([] if note is None else [f"while processing '{note}'"])


def check_borrow_refused(err, note=None):
    """err is the refusal of an exclusively borrowed array, with the note of
    parameter `note` (no note when None, as for self)."""
    assert type(err) is RuntimeError and str(err) == "Already mutably borrowed"
    assert notes_of(err) == ([] if note is None else [f"while processing '{note}'"])


def notes_of(err):
    return getattr(err, "__notes__", [])


def strides(a):
    """Strides in elements, as the buffer protocol shows them."""
    return tuple(s // 8 for s in memoryview(a).strides)


def pair_grid(values):
    """(a, b): every pair of the values, a[i, j] = values[i], b[i, j] = values[j]."""
    s = np.asarray(values, dtype=float)
    return np.repeat(s, s.size).reshape(s.size, s.size), np.tile(s, s.size).reshape(s.size, s.size)


def column_major(x):
    """The same values as ours(x), stored column-major."""
    return ours(np.asarray(x).T).T


def same_for_every_thread_count(compute):
    """compute() gives the same with 1, 2, 3 and as many pool threads as there
    are CPUs; the pool is set back to its default size afterwards."""
    seen = None
    try:
        for threads in (1, 2, 3, tv.get_num_cpus()):
            tv.set_num_threads(threads)
            got = compute()
            assert seen is None or got == seen, threads
            seen = got
    finally:
        tv.set_num_threads(0)


def check_every_path(thresholds, f, values):
    """f(x, y) over every pair of the values gives, serially and on the pool,
    the bits of the pair taken alone as 0-d arrays: on grids in each pairing
    of row- and column-major storage, on the general path (a column against a
    row), and with each value as a 0-d operand on either side."""
    s = np.asarray(values, dtype=float)
    n = s.size
    a, b = pair_grid(s)
    a_col, b_col = column_major(a), column_major(b)
    # x = s[i], y = s[j] at i * n + j
    want = [bits_of(f(tv.array(float(x)), tv.array(float(y))).tolist())
            for x, y in zip(a.flat, b.flat)]
    for cheap in (2**62, 1):
        thresholds(cheap)
        for path, x, y in [("C, C", ours(a), ours(b)), ("F, C", a_col, ours(b)),
                           ("C, F", ours(a), b_col), ("F, F", a_col, b_col),
                           ("general", ours(s.reshape(n, 1)), ours(s))]:
            assert bits(f(x, y)) == want, (path, cheap)
        for i, v in enumerate(s):
            assert bits(f(tv.array(v), ours(s))) == want[i * n:(i + 1) * n], ("0-d, s", v, cheap)
            assert bits(f(ours(s), tv.array(v))) == want[i::n], ("s, 0-d", v, cheap)


class Seq(collections.abc.Sequence):
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


def in_fresh_process(module, function, **env):
    """function() of the test module `module`, run in a fresh process with
    these environment variables set too."""
    here = os.path.dirname(os.path.abspath(__file__))
    paths = [os.path.dirname(os.path.abspath(tv.__file__)), os.environ.get("PYTHONPATH", "")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in paths if p), **env)
    code = (f"import pickle, sys\nsys.path.insert(0, {here!r})\nimport {module} as m\n"
            f"sys.stdout.buffer.write(pickle.dumps(m.{function}()))\n")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, timeout=300)
    assert out.returncode == 0, out.stderr.decode()[-2000:]
    return pickle.loads(out.stdout)


def results_at_width(variable, width, module, function):
    """function() of the test module `module`, run in a fresh process whose
    environment variable `variable` is `width`: the switches that make a
    process run the kernels of narrower vectors (wider than the machine's,
    its own)."""
    return in_fresh_process(module, function, **{variable: width})
