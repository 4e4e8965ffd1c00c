"""A slow, plain-Python model of the random stream, written from the algorithm
rather than from our sources, so the exact-draw tests do not check the C++
against itself: ChaCha12 words, PCG key expansion, chunk seeds, the unit
conversions and bounded integers; and the comparisons the random tests share."""

import struct

import numpy as np

import trelvan as t

MASK32 = (1 << 32) - 1
MASK64 = (1 << 64) - 1
GOLDEN_GAMMA = 0x9E3779B97F4A7C15
CHUNK = 65536


def _rotl(v, n):
    return ((v << n) | (v >> (32 - n))) & MASK32


def _quarter(x, a, b, c, d):
    x[a] = (x[a] + x[b]) & MASK32
    x[d] = _rotl(x[d] ^ x[a], 16)
    x[c] = (x[c] + x[d]) & MASK32
    x[b] = _rotl(x[b] ^ x[c], 12)
    x[a] = (x[a] + x[b]) & MASK32
    x[d] = _rotl(x[d] ^ x[a], 8)
    x[c] = (x[c] + x[d]) & MASK32
    x[b] = _rotl(x[b] ^ x[c], 7)


def _block(key, counter):
    state = list(struct.unpack("<4I", b"expand 32-byte k")) + list(key) + \
        [counter & MASK32, counter >> 32, 0, 0]
    x = list(state)
    for _ in range(6):
        _quarter(x, 0, 4, 8, 12)
        _quarter(x, 1, 5, 9, 13)
        _quarter(x, 2, 6, 10, 14)
        _quarter(x, 3, 7, 11, 15)
        _quarter(x, 0, 5, 10, 15)
        _quarter(x, 1, 6, 11, 12)
        _quarter(x, 2, 7, 8, 13)
        _quarter(x, 3, 4, 9, 14)
    return [(a + b) & MASK32 for a, b in zip(x, state)]


class Stream:
    """The words of seed_generator_from_u64(seed), one continuous sequence."""

    def __init__(self, seed):
        s = seed & MASK64
        self.key = []
        for _ in range(8):
            s = (s * 0x5851F42D4C957F2D + 0xA17654E46FBE17F3) & MASK64
            w = ((s >> 45) ^ (s >> 27)) & MASK32
            r = s >> 59
            self.key.append(((w >> r) | (w << (32 - r))) & MASK32 if r else w)
        self.block = 0
        self.words = []

    def u32(self):
        if not self.words:
            self.words = _block(self.key, self.block)
            self.block += 1
        return self.words.pop(0)

    def u64(self):
        lo = self.u32()
        return lo | (self.u32() << 32)

    def unit52(self):
        return struct.unpack("<d", struct.pack("<Q", (self.u64() >> 12) | 0x3FF0000000000000))[0] \
            - 1.0

    def unit53(self):
        return (self.u64() >> 11) * 2.0**-53

    def unit53_open_closed(self):
        return ((self.u64() >> 11) + 1) * 2.0**-53

    def child(self):
        """The generator a Generator call draws its serial values from."""
        return Stream(self.u64())

    def index(self, j):
        """An index below j: 32-bit words up to j = 2^32, else 64-bit draws."""
        if j <= 1 << 32:
            zone = (1 << 32) % j
            while True:
                m = self.u32() * j
                if m & MASK32 >= zone:
                    return m >> 32
        return self.bounded(j)

    def permute(self, values):
        """Fisher-Yates: swap j - 1 and index(j) for j = n down to 2."""
        v = list(values)
        for j in range(len(v), 1, -1):
            r = self.index(j)
            v[j - 1], v[r] = v[r], v[j - 1]
        return v

    def bounded(self, range_):
        """An index below range_ by 64-bit draws with rejection of low halves
        under (2^64 - range) mod range."""
        zone = ((1 << 64) - range_) % range_
        while True:
            m = self.u64() * range_
            if m & MASK64 >= zone:
                return m >> 64

    def integer(self, lo, hi):
        v = (lo + self.bounded((hi - lo) & MASK64)) & MASK64
        return float(v - (1 << 64) if v >> 63 else v)


def chunk_seed(s, k):
    z = (s ^ (k * GOLDEN_GAMMA)) & MASK64
    z = (z + GOLDEN_GAMMA) & MASK64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
    return z ^ (z >> 31)


def uniform_scale(low, high):
    """The scale of uniform(low, high): high - low, or else the largest double
    below it with which the largest unit value, 1 - 2^-52, keeps
    low + scale * u under high (found by bisection; the draw grows with it)."""
    def below(s):
        return low + s * 0.9999999999999998 < high

    def as_float(b):
        return struct.unpack("<d", struct.pack("<Q", b))[0]

    full = high - low
    if below(full):
        return full
    ok, bad = 0, struct.unpack("<Q", struct.pack("<d", full))[0]
    while bad - ok > 1:
        mid = (ok + bad) // 2
        ok, bad = (mid, bad) if below(as_float(mid)) else (ok, mid)
    return as_float(ok)


def uniform_fill_at(call_seed, positions, low=0.0, scale=1.0):
    """Values of the seeded uniform fill at the given flat positions."""
    return fill_at(call_seed, positions, lambda g: low + scale * g.unit52())


def fill_at(call_seed, positions, value):
    """Values of a seeded fill whose kernel is value(stream)."""
    out = {}
    for k in sorted({p // CHUNK for p in positions}):
        g = Stream(chunk_seed(call_seed, k))
        wanted = sorted(p for p in positions if p // CHUNK == k)
        for i in range(k * CHUNK, wanted[-1] + 1):
            v = value(g)
            if i in wanted:
                out[i] = v
    return [out[p] for p in positions]


def values(a):
    return np.asarray(a.tolist(), dtype=np.float64)


def same_bits(a, b):
    a, b = values(a), values(b)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def same_bits_whatever_the_thread_settings(call):
    """call() gives the same bits by default, with one pool thread and in a
    two-thread parallel context (the fills never run on that pool)."""
    ref = call()
    t.set_num_threads(1)
    try:
        one = call()
    finally:
        t.set_num_threads(0)
    with t.parallel_context(2):
        two = call()
    return same_bits(ref, one) and same_bits(ref, two)
