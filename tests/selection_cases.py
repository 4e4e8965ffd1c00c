"""Selections by truth values (extract, compress, a[mask], masked_select,
flatnonzero) and gathers by index values (take, getitem_multi), each beside
the same selection worked out on NumPy arrays.  Shared by their tests, and run
again in processes that narrow the vector width (TRELVAN_SELECT_VECTOR_BYTES).

Truth values: not equal to 0.0 (NaN true, -0.0 false).  Index values:
truncated toward zero, NaN as 0, saturated at the 64-bit limits, and a
negative one increased once by the length it indexes."""

import math

import numpy as np

import trelvan as t
from bitutil import bits_of, column_major, from_bits, ours

NAN = math.nan
INF = math.inf

# Lengths at and around every vector width and byte of bits, and long ones.
LENGTHS = list(range(71)) + [999, 1000, 1001, 1023, 1024, 1025]
KINDS = ["none", "all", "alternate", "random", "sparse", "runs"]
SET_VALUES = [1.0, -2.5, NAN, -NAN, 5e-324, -INF, INF, 1e300]
CLEAR_VALUES = [0.0, -0.0]
# Grids whose column-major and permuted copies are read out of storage order.
GRIDS = [(2, 3), (3, 5), (4, 8), (7, 9), (8, 8), (5, 13), (31, 33), (40, 25)]
CUBES = [(3, 4, 5), (2, 8, 5), (4, 4, 4)]
# Values a selection or gather must move bit for bit: quiet NaN with payloads
# and of both signs, infinities, zeros of both signs, subnormals.
MOVED_SPECIALS = np.array([from_bits(0x7FF8000000000123), from_bits(0xFFF80000000000A5), NAN,
                           -NAN, INF, -INF, 0.0, -0.0, 5e-324, -5e-324, -1e-310])


def truth_values(kind, n, seed):
    """n condition values of the kind: set ones from SET_VALUES, clear ones
    of both signs."""
    rng = np.random.default_rng(seed)
    flags = {
        "none": np.zeros(n, bool),
        "all": np.ones(n, bool),
        "alternate": np.arange(n) % 2 == 1,
        "random": rng.random(n) < 0.5,
        "sparse": rng.random(n) < 0.03,
        "runs": (np.arange(n) // 11) % 3 == 0,
    }[kind]
    return np.where(flags, rng.choice(SET_VALUES, n), rng.choice(CLEAR_VALUES, n))


def data(n, seed):
    """n values, about one in seven of them from MOVED_SPECIALS."""
    rng = np.random.default_rng(seed)
    v = rng.normal(size=n).round(3) + np.arange(n)
    at = rng.random(n) < 0.15
    v[at] = rng.choice(MOVED_SPECIALS, n)[at]
    return v


def complex_data(n, seed):
    # Set part by part: arithmetic would turn the specials into new NaN.
    z = np.empty(n, complex)
    z.real, z.imag = data(n, seed), data(n, seed + 1)
    return z


def ours_any(x):
    """Our array of x, complex kept."""
    x = np.asarray(x)
    if not np.iscomplexobj(x):
        return ours(x)
    if x.ndim == 0:
        return t.array(complex(x))
    if x.size == 0:
        return t.zeros(x.shape) + 0j
    return t.array(x.tolist())


def layouts(x):
    """(name, our array) holding the values of x in each storage order we
    can make: row-major; column-major; for three axes also the axes
    permuted into neither order."""
    out = [("row-major", ours_any(x))]
    if x.ndim >= 2:
        out.append(("column-major", ours_any(x.T).T))
    if x.ndim == 3:
        out.append(("permuted", t.swapaxes(ours_any(np.swapaxes(x, 0, 1)), 0, 1)))
    return out


def truth(x):
    return np.asarray(x) != 0


def flat_select(c, a):
    """extract's pairing: flat positions up to the shorter operand."""
    c, a = np.ravel(c), np.ravel(a)
    m = min(c.size, a.size)
    return a[:m][truth(c[:m])]


def axis_select(c, a, axis):
    length = a.shape[axis]
    c = np.ravel(c)[:length]
    return np.take(a, np.flatnonzero(truth(c)), axis=axis)


def assigned(a, key):
    """Our copy of a after setitem_multi with the key alone and as many
    values as it selects."""
    A = ours(a)
    count = int(t.count_nonzero(key))
    t.setitem_multi(A, (key,), A.shape, ours(-1.0 - np.arange(count)))
    return A


def assigned_want(a, m):
    a = a.copy()
    a[m] = -1.0 - np.arange(np.count_nonzero(m))
    return a


def index_of(x, n):
    if x != x:
        p = 0
    elif x >= 2.0**63:
        p = 2**63 - 1
    elif x <= -(2.0**63):
        p = -(2**63)
    else:
        p = int(x)
    return p + n if p < 0 else p


def take_flat_want(a, idx):
    flat, n = np.ravel(a), np.size(a)
    out = [flat[p] if 0 <= p < n else 0.0 for p in (index_of(x, n) for x in np.ravel(idx))]
    return np.array(out, dtype=a.dtype)


def take_axis_want(a, idx, axis):
    length = a.shape[axis]
    pos = [index_of(x, length) for x in np.ravel(idx)]
    pos = [p if 0 <= p < length else length - 1 for p in pos]
    return np.take(a, np.array(pos, dtype=np.int64), axis=axis)


def getitem_want(a, key):
    """a[key] with each index array read as index values; IndexError when
    one falls outside its axis."""
    parts = []
    for k, item in enumerate(key):
        if isinstance(item, np.ndarray):
            pos = np.array([index_of(x, a.shape[k]) for x in item.ravel()], dtype=object)
            if any(p < 0 or p >= a.shape[k] for p in pos):
                return IndexError
            item = pos.astype(np.int64).reshape(item.shape)
        parts.append(item)
    return a[tuple(parts)]


def index_values(m, n, seed, wild=True):
    """m index values for a length n: in range, negative, fractional and
    NaN; with `wild` also past either end, infinite and huge."""
    rng = np.random.default_rng(seed)
    tame = [0.0, -0.0, 0.5, -0.5, -0.9, NAN, 1.9, -1.0, -1.5, float(n - 1), float(-n),
            -n - 0.5, n - 0.25]
    pool = [v for v in tame if v != v or -n - 1 < v < n] if n else [NAN, -0.5, 0.25]
    if wild:
        pool += [float(n), -n - 1.0, INF, -INF, 2.0**63, -(2.0**63), 2.0**62, -(2.0**62),
                 1e300, -1e300, 2.0**53, -(2.0**53) - n]
    picks = rng.choice(np.array(pool), m)
    if n:
        rand = rng.integers(-n, n, m).astype(float)
        picks = np.where(rng.random(m) < 0.5, rand, picks)
    return picks


def cases():
    """(label, ours, want): ours() makes one selection with our arrays,
    want() the same on NumPy arrays, or the class of the error it raises."""
    out = []

    def add(label, f, w):
        out.append((label, f, w))

    # flat selections along every length, mask kind and operand length
    for n in LENGTHS:
        for kind in KINDS:
            seed = 1000 * n + KINDS.index(kind)
            for extra in ([0, 3, -3] if n in (0, 1, 7, 8, 9, 63, 64, 65, 1000) else [0]):
                if n + extra < 0:
                    continue
                c, a, z = truth_values(kind, n + extra, seed), data(n, seed), complex_data(n, seed)
                C, A, Z = ours(c), ours(a), ours_any(z)
                tag = f"{kind} {n}{extra:+d}"
                add(f"extract {tag}", lambda C=C, A=A: t.extract(C, A),
                    lambda c=c, a=a: flat_select(c, a))
                add(f"compress {tag}", lambda C=C, A=A: t.compress(C, A),
                    lambda c=c, a=a: flat_select(c, a))
                add(f"a[mask] {tag}", lambda C=C, A=A: A[C], lambda c=c, a=a: flat_select(c, a))
                add(f"complex a[mask] {tag}", lambda C=C, Z=Z: Z[C],
                    lambda c=c, z=z: flat_select(c, z))
                add(f"masked_select {tag}", lambda C=C, A=A: t.masked_select(A, C, 1),
                    lambda c=c, a=a: flat_select(c, a))
                if extra == 0:
                    add(f"flatnonzero {tag}", lambda C=C: t.flatnonzero(C),
                        lambda c=c: np.flatnonzero(truth(c)).astype(float))
                    # a key of ones and zeros of the array's own shape is a mask
                    m = np.where(truth(c), 1.0, c)
                    add(f"getitem_multi mask {tag}",
                        lambda M=ours(m), A=A, n=n: t.getitem_multi(A, (M,), (n,)),
                        lambda m=m, a=a: a[truth(m)])
                    add(f"setitem_multi mask {tag}", lambda M=ours(m), a=a: assigned(a, M),
                        lambda m=m, a=a: assigned_want(a, truth(m)))

    # operands stored out of logical order
    for shape in GRIDS + CUBES:
        size = math.prod(shape)
        for kind in KINDS:
            seed = size + KINDS.index(kind)
            c = truth_values(kind, size, seed).reshape(shape)
            a, z = data(size, seed).reshape(shape), complex_data(size, seed).reshape(shape)
            for cname, C in layouts(c):
                tag = f"{kind} {shape} condition {cname}"
                add(f"flatnonzero {tag}", lambda C=C: t.flatnonzero(C),
                    lambda c=c: np.flatnonzero(truth(c)).astype(float))
                for aname, A in layouts(a):
                    add(f"extract {tag}, {aname}", lambda C=C, A=A: t.extract(C, A),
                        lambda c=c, a=a: flat_select(c, a))
                    add(f"compress {tag}, {aname}", lambda C=C, A=A: t.compress(C, A),
                        lambda c=c, a=a: flat_select(c, a))
                    add(f"a[mask] {tag}, {aname}", lambda C=C, A=A: A[C],
                        lambda c=c, a=a: flat_select(c, a))
                    add(f"masked_select {tag}, {aname}",
                        lambda C=C, A=A: t.masked_select(A, C, 1),
                        lambda c=c, a=a: flat_select(c, a))
                for zname, Z in layouts(z):
                    add(f"complex a[mask] {tag}, {zname}", lambda C=C, Z=Z: Z[C],
                        lambda c=c, z=z: flat_select(c, z))
                m = np.where(truth(c), 1.0, c)
                for mname, M in layouts(m):
                    add(f"getitem_multi mask {kind} {shape} {mname}",
                        lambda M=M, Z=ours_any(z), s=shape: t.getitem_multi(Z, (M,), s),
                        lambda m=m, z=z: z[truth(m)])

    # compress along an axis: single elements (last axis) and slabs of them
    for n in LENGTHS:
        for kind in KINDS:
            seed = 7 * n + KINDS.index(kind)
            for shape, axis in [((3, n), 1), ((n, 3), 0), ((2, n, 2), 1), ((2, n), -1)]:
                for extra in ([0, 2, -2] if n in (0, 8, 9, 65) else [0]):
                    if n + extra < 0:
                        continue
                    c = truth_values(kind, n + extra, seed)
                    a = data(math.prod(shape), seed).reshape(shape)
                    conds = [("", ours(c))]
                    if c.size % 2 == 0 and c.size >= 4:
                        conds.append((" column-major", column_major(c.reshape(2, -1))))
                    for cname, C in conds:
                        add(f"compress axis {axis} {kind} {shape} condition {c.size}{cname}",
                            lambda C=C, A=ours(a), axis=axis: t.compress(C, A, axis),
                            lambda c=c, a=a, axis=axis: axis_select(c, a, axis))

    # gathers by index values
    for m in list(range(21)) + [100, 1000]:
        seed = 31 + m
        for n in (0, 1, 9, 50):
            idx = index_values(m, n, seed)
            a, z = data(n, seed), complex_data(n, seed)
            for iname, I in layouts(idx.reshape(1, -1) if m % 2 and m > 1 else idx):
                tag = f"{m} indices into {n} ({iname})"
                add(f"take flat {tag}", lambda A=ours(a), I=I: A.take(I, None),
                    lambda a=a, idx=idx: take_flat_want(a, idx))
                add(f"complex take flat {tag}", lambda Z=ours_any(z), I=I: Z.take(I, None),
                    lambda z=z, idx=idx: take_flat_want(z, idx))
                if n:
                    grid = data(4 * n, seed).reshape(4, n)
                    slabs = data(3 * n, seed).reshape(n, 3)
                    add(f"take axis 0 {tag}", lambda A=ours(a), I=I: A.take(I, 0),
                        lambda a=a, idx=idx: take_axis_want(a, idx, 0))
                    add(f"take axis 1 {tag}", lambda G=ours(grid), I=I: G.take(I, 1),
                        lambda g=grid, idx=idx: take_axis_want(g, idx, 1))
                    add(f"take axis 0 of slabs {tag}", lambda S=ours(slabs), I=I: S.take(I, 0),
                        lambda s=slabs, idx=idx: take_axis_want(s, idx, 0))
            # One index array of the array's own shape, all 0 and 1, would be a mask.
            if n == 0 or m == n:
                continue
            tame = index_values(m, n, seed, wild=False)
            grid = data(6 * n, seed).reshape(6, n)
            zgrid = complex_data(6 * n, seed).reshape(6, n)
            for iname, I in layouts(tame.reshape(1, -1) if m % 2 and m > 1 else tame):
                tag = f"{m} indices into {n} ({iname})"
                key = tame.reshape(I.shape)
                add(f"getitem_multi {tag}",
                    lambda A=ours(a), I=I, n=n: t.getitem_multi(A, (I,), (n,)),
                    lambda a=a, key=key: getitem_want(a, (key,)))
                add(f"getitem_multi columns {tag}",
                    lambda G=ours(grid), I=I, n=n: t.getitem_multi(G, (slice(None), I), (6, n)),
                    lambda g=grid, key=key: getitem_want(g, (slice(None), key)))
                add(f"complex getitem_multi {tag}",
                    lambda Z=ours_any(zgrid), I=I, n=n: t.getitem_multi(Z, (slice(None), I), (6, n)),
                    lambda z=zgrid, key=key: getitem_want(z, (slice(None), key)))
    # every value outside the axis fails, wherever it stands among good ones
    for bad in [50.0, -51.0, INF, -INF, 2.0**63, -(2.0**63), 1e300, -1e300, 2.0**53]:
        for at in (0, 7, 8, 16):
            idx = index_values(17, 50, 5, wild=False)
            idx[at] = bad
            add(f"getitem_multi {bad} at {at}",
                lambda A=ours(data(50, 1)), I=ours(idx): t.getitem_multi(A, (I,), (50,)),
                lambda: IndexError)
    return out


def digest(x):
    """Shape and bit patterns (real parts, then imaginary parts) of our
    result, of a NumPy one, or the name of an error class."""
    if isinstance(x, type):
        return x.__name__
    shape = tuple(x.shape)
    if not isinstance(x, np.ndarray):  # tolist() of an empty array loses the shape
        x = np.array(x.tolist(), dtype=complex if x.dtype == "complex128" else float)
    vals = x.ravel().tolist()
    re = [bits_of(complex(v).real if isinstance(v, complex) else v) for v in vals]
    im = [bits_of(v.imag) for v in vals if isinstance(v, complex)]
    return shape, re, im


def ours_digest(f):
    try:
        return digest(f())
    except Exception as e:  # the error's class is the result
        return type(e).__name__


def ours_digests():
    return [(label, ours_digest(f)) for label, f, _ in cases()]


def want_digests():
    return [(label, digest(w())) for label, _, w in cases()]


def mismatches(prefixes):
    """Labels of the cases starting with one of the prefixes where ours and
    NumPy's differ."""
    bad = []
    for label, f, w in cases():
        if not label.startswith(prefixes):
            continue
        if ours_digest(f) != digest(w()):
            bad.append(label)
    return bad
