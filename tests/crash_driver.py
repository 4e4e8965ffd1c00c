"""Calls public callables of trelvan with hostile arguments.

Run as a child process: `python3 crash_driver.py <start> <stop>` exercises the
targets with those indices. Before each call it writes the call's description
to stdout, so a parent that sees the child die knows which call killed it.
Only Python exceptions are acceptable outcomes.
"""

import ctypes
import itertools
import operator
import sys

import trelvan as t

DEEP = 100_000
MANY_AXES = 100_000


class SelfToList:
    def tolist(self):
        return self


class RaisingNumber:
    def __float__(self):
        raise RuntimeError("float")

    def __index__(self):
        raise RuntimeError("index")

    def tolist(self):
        raise RuntimeError("tolist")


class FloatReturnsSelf:
    def __float__(self):
        return self


class BadIndex:
    def __index__(self):
        return 2**70


class IndexReturnsSelf:
    def __index__(self):
        return self


def deep_list(depth):
    x = 1.0
    for _ in range(depth):
        x = [x]
    return x


class MutatingFloat:
    """Empties the list it lives in while being converted."""

    def __init__(self):
        self.owner = None

    def __float__(self):
        if self.owner is not None:
            self.owner.clear()
        return 1.0


def mutating_list():
    m = MutatingFloat()
    lst = [1.0, m, 2.0, 3.0]
    m.owner = lst
    return lst


def arrays():
    out = {
        "a0d": t.array(2.5),
        "aempty": t.array([]),
        "a2x3": t.array([[1.0, -2.0, 3.5], [0.0, float("nan"), float("inf")]]),
        "acplx": t.array([1 + 2j, -3j, 0.5]),
        "a1": t.array([1.0, 2.0, 3.0, 4.0]),
        # NaN among numbers of every kind: partitions with kth (2, 3) send it last
        "anan": t.array([float("nan"), 5e-324, -0.0, float("-inf"), 0.0, float("nan"), 7.0,
                         float("inf")]),
        # square matrices reach the closed-form solvers, a singular one their refusals
        "a2x2": t.array([[4.0, -1.0], [2.0, 0.5]]),
        "a3x3sing": t.array([[1.0, 2.0, 3.0], [2.0, 4.0, 6.0], [0.0, float("inf"), -1.0]]),
        "acplx2x2": t.array([[1 + 1j, 2.0], [0.5j, -1.0]]),
        # the scaling of the closed forms: subnormal, zero, non-finite and
        # past-2^1023 entries, one matrix and stacks of 2x2 blocks each
        "a2x2tiny": t.array([[5e-324, -1e-310], [2e-320, 0.0]]),
        "a3x3zero": t.array([[0.0, -0.0, 0.0], [0.0, 0.0, 0.0], [-0.0, 0.0, 0.0]]),
        "a3x3odd": t.array([[float("nan"), 1.0, 0.0], [float("inf"), -float("inf"), 1e308],
                            [0.0, 1e-320, 1.7e308]]),
        "astack": t.array([[[0.0, 0.0], [0.0, 0.0]], [[5e-324, 0.0], [1e-310, 5e-324]],
                           [[1.7e308, -1.7e308], [1e308, 1.7e308]],
                           [[float("inf"), 1.0], [float("nan"), 1.0]]]),
        "acplxstack": t.array([[[5e-324j, 0.0], [0.0, 1e308 + 1e308j]],
                               [[float("nan") * 1j, 1.0], [1.0, 1.0]]]),
        # far more axes than a native stack has room for one frame per axis
        "amanyaxes": t.array([1.5]).reshape((1,) * MANY_AXES),
    }
    if hasattr(t, "zeros"):
        # the last: no elements, but axis lengths whose product is huge
        for name, shape in (("a0x3", (0, 3)), ("a2x0x3", (2, 0, 3)),
                            ("ahugeempty", (3, 0, 2**28, 2**29))):
            try:
                out[name] = t.zeros(shape)
            except Exception:
                pass
    return out


def hostile_values():
    vals = [
        ("None", None),
        ("-1", -1),
        ("0", 0),
        ("2**64", 2**64),
        ("2**63", 2**63),
        ("-2**63-1", -(2**63) - 1),
        ("10**12", 10**12),
        ("nan", float("nan")),
        ("inf", float("inf")),
        ("-inf", float("-inf")),
        ("1e308", 1e308),
        ("-0.5", -0.5),
        ("True", True),
        ("1j", 1j),
        ("str", "abc"),
        ("bytes", b"xyz"),
        ("emptylist", []),
        ("ragged", [[1, 2], [3]]),
        ("deep", deep_list(DEEP)),
        ("selftolist", SelfToList()),
        ("raising", RaisingNumber()),
        ("floatself", FloatReturnsSelf()),
        ("badindex", BadIndex()),
        ("indexself", IndexReturnsSelf()),
        ("mutating", mutating_list()),
        ("hugeshape", (2**62, 2**62)),
        ("bigshape", (2**31, 2**31, 2**31)),
        ("negshape", (2, -1)),
        ("tuple", (1, 2)),
        ("slice", slice(None, None, -1)),
        ("zeroslice", slice(0, 5, 0)),
        ("dict", {}),
        ("object", object()),
    ]
    vals.extend(arrays().items())
    return vals


NORMAL = [("arr", None), ("1.0", 1.0), ("1", 1), ("(2,3)", (2, 3))]


def normal_value(name):
    if name == "arr":
        return t.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    return dict(NORMAL)[name]


def arg_lists():
    hostile = hostile_values()
    yield "()", ()
    for hn, hv in hostile:
        yield f"({hn})", (hv,)
    for (hn, hv), (nn, _) in itertools.product(hostile, NORMAL):
        yield f"({hn}, {nn})", (hv, normal_value(nn))
        yield f"({nn}, {hn})", (normal_value(nn), hv)
    for hn, hv in hostile:
        a, b = normal_value("arr"), normal_value("arr")
        yield f"({hn}, arr, arr)", (hv, a, b)
        yield f"(arr, {hn}, arr)", (a, hv, b)
        yield f"(arr, arr, {hn})", (a, b, hv)
        yield f"(arr, 1, {hn})", (a, 1, hv)


def module_callables():
    out = []
    for modname, mod in (("trelvan", t), ("random", getattr(t, "random", None)),
                         ("linalg", getattr(t, "linalg", None))):
        if mod is None:
            continue
        for name in sorted(set(getattr(mod, "__all__", []))):
            obj = getattr(mod, name, None)
            if callable(obj) and not isinstance(obj, type(t)):
                out.append((f"{modname}.{name}", obj))
    return out


def instance_targets():
    """Bound methods of instances of every class the module exposes."""
    out = []
    sample = t.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    samples = [("ndarray", sample), ("ndarray_cplx", t.array([[1 + 1j, 2], [3, 4j]])),
               ("ndarray_0d", t.array(1.5))]
    for modname, mod in (("random", getattr(t, "random", None)),):
        if mod is None:
            continue
        for cname in ("RandomState", "Generator"):
            cls = getattr(mod, cname, None)
            if cls is None:
                continue
            for args in ((0,), ()):
                try:
                    samples.append((cname, cls(*args)))
                    break
                except Exception:
                    pass
    for label, obj in samples:
        for name in sorted(dir(obj)):
            if name.startswith("__") and name not in (
                "__getitem_slice__", "__setitem_slice__", "__round__", "__array_interface__",
            ):
                continue
            try:
                attr = getattr(obj, name)
            except Exception:
                continue
            if callable(attr):
                out.append((f"{label}.{name}", attr))
    return out


class _RawBuffer(ctypes.Structure):
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.c_void_p), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.c_void_p),
                ("strides", ctypes.c_void_p), ("suboffsets", ctypes.c_void_p),
                ("internal", ctypes.c_void_p)]


_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_RawBuffer), ctypes.c_int]
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.argtypes = [ctypes.POINTER(_RawBuffer)]
# simple, writable, format, ND, strides, C/F/any contiguous, indirect, full read-only
BUFFER_FLAGS = (0, 0x1, 0x4, 0x8, 0x18, 0x38, 0x58, 0x98, 0x118, 0x11C)


def raw_buffers(o):
    """Every contiguity request straight through the buffer slot, each released."""
    for flags in BUFFER_FLAGS:
        view = _RawBuffer()
        try:
            _get_buffer(o, ctypes.byref(view), flags)
        except Exception:
            continue
        _release_buffer(ctypes.byref(view))


def run_slots(a, x):
    ops = [
        lambda: len(a), lambda: list(iter(a)), lambda: repr(a), lambda: str(a),
        lambda: a[x], lambda: a.__setitem__(x, x), lambda: a.__setitem__(0, x),
        lambda: a.__delitem__(x), lambda: a + x, lambda: x + a, lambda: a - x,
        lambda: x - a, lambda: a * x, lambda: x * a, lambda: a / x, lambda: x / a,
        lambda: a ** x, lambda: x ** a, lambda: pow(a, x, x), lambda: -a, lambda: abs(a),
        lambda: a == x, lambda: a != x, lambda: a < x, lambda: a <= x, lambda: a > x,
        lambda: a >= x, lambda: memoryview(a).tolist(), lambda: a.__array_interface__,
        lambda: a.shape, lambda: a.T, lambda: a.flags, lambda: a.real, lambda: a.imag,
        lambda: round(a), lambda: round(a, x), lambda: x in a, lambda: bool(a),
        lambda: hash(a), lambda: float(a), lambda: int(a), lambda: operator.index(a),
        lambda: a @ x, lambda: a % x, lambda: a // x, lambda: operator.iadd(a, x),
        lambda: raw_buffers(a), lambda: raw_buffers(x),
    ]
    for op in ops:
        try:
            op()
        except Exception:
            pass


def slot_targets():
    def bind(a):
        return lambda x: run_slots(a, x)

    return [(f"slots[{label}]", bind(a)) for label, a in arrays().items()]


def borrowed_self_targets():
    """Methods and slots of an array that is itself exclusively borrowed."""
    def method(name):
        return lambda *args: with_exclusive_borrow(lambda a: getattr(a, name)(*args))

    names = sorted(n for n, v in vars(t.ndarray).items()
                   if type(v).__name__ == "method_descriptor")
    return [(f"borrowed.{n}", method(n)) for n in names] + [
        ("borrowed.slots", lambda x: with_exclusive_borrow(lambda a: run_slots(a, x)))]


def context_targets():
    """Methods of a parallel_context; each call undoes its switch at once, so
    the other targets keep running on the full pool."""
    ctx_cls = getattr(t, "parallel_context", None)
    if ctx_cls is None:
        return []

    def method(name):
        def call(*args):
            ctx = ctx_cls(1)
            try:
                getattr(ctx, name)(*args)
            finally:
                ctx.__exit__(None, None, None)
        return call

    return [(f"parallel_context.{n}", method(n)) for n in ("__enter__", "__exit__")]


def targets():
    return module_callables() + [("class.ndarray", t.ndarray),
                                 ("class.ndarray_iter", t.ndarray_iter),
                                 ("class.ArrayFlags", type(t.array(1.0).flags))] + \
        instance_targets() + slot_targets() + borrowed_self_targets() + context_targets()


def with_exclusive_borrow(fn):
    """Runs fn(a) while `a` is exclusively borrowed (from inside a.fill's
    conversion of its argument), if the class offers an in-place method."""
    a = t.array([[1.0, 2.0], [3.0, 4.0]])
    if not hasattr(a, "fill"):
        return

    class Callback:
        def __float__(self):
            try:
                fn(a)
            except Exception:
                pass
            return 0.0

    try:
        a.fill(Callback())
    except Exception:
        pass


def main():
    start, stop = int(sys.argv[1]), int(sys.argv[2])
    sys.setrecursionlimit(5000)
    tg = targets()
    for name, fn in tg[start:stop]:
        for desc, args in arg_lists():
            print(f"{name}{desc}", flush=True)
            try:
                fn(*args)
            except Exception:
                pass
        print(f"{name} under exclusive borrow", flush=True)
        for pos in range(3):
            def call(a, pos=pos):
                args = [normal_value("arr")] * 3
                args[pos] = a
                for k in range(1, 4):
                    try:
                        fn(*args[:k])
                    except Exception:
                        pass
            with_exclusive_borrow(call)
    print("DONE", flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "count":
        print(len(targets()))
    else:
        main()
