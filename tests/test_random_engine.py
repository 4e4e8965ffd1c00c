"""The random engine: generator stream, seeding, derived seeds, bounded draws
and the seeded fill, checked against known answers by a small native program
built from the engine's own sources; seed and get_state through Python."""

import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import textwrap

import pytest

import trelvan as t

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"

PROGRAM = r"""
#include <cstdio>
#include <thread>
#include <vector>

#include "random/fill.h"

using namespace rnd;

#include <cmath>
#include <functional>
#include <limits>

static void put(const char* name, unsigned long long v) { std::printf("%s %llx\n", name, v); }
static void put_f(const char* name, double v) { std::printf("%s %.17g\n", name, v); }

// The index draw with its zone computed at every draw, as the method reads.
static std::uint64_t plain_index(ChaChaGenerator& g, std::uint64_t j) {
    if (j <= (std::uint64_t(1) << 32)) {
        const std::uint32_t zone = std::uint32_t((std::uint64_t(1) << 32) % j);
        for (;;) {
            const std::uint64_t m = std::uint64_t(draw_u32(g)) * j;
            if (std::uint32_t(m) >= zone) return m >> 32;
        }
    }
    const std::uint64_t zone = (0 - j) % j;
    for (;;) {
        const unsigned __int128 m = (unsigned __int128)draw_u64(g) * j;
        if (std::uint64_t(m) >= zone) return std::uint64_t(m >> 64);
    }
}

int main() {
    ChaChaGenerator g = seed_generator_from_u64(0);
    put("key0", g.key[0]);
    const std::uint64_t first = draw_u64(g);
    put("first_u64", first);

    // One word, then 32 two-word draws: the last straddles the refill.
    ChaChaGenerator s = seed_generator_from_u64(0);
    draw_u32(s);
    std::uint64_t last = 0;
    for (int i = 0; i < 32; ++i) last = draw_u64(s);
    put("straddle_u64", last);
    put("after_straddle_u32", draw_u32(s));

    // The same 66 words as single words.
    ChaChaGenerator w = seed_generator_from_u64(0);
    ChaChaGenerator d = seed_generator_from_u64(0);
    bool same = true;
    draw_u32(d);
    draw_u32(w);
    for (int i = 0; i < 40; ++i) {
        const std::uint64_t lo = draw_u32(w), hi = draw_u32(w);
        same &= draw_u64(d) == (lo | (hi << 32));
    }
    put("words_equal_pairs", same);

    put("chunk_seed_0_0", chunk_seed(0, 0));
    const unsigned char one[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    put("siphash13_one", siphash13(0, 0, one, 8));

    // The module's rand() after seed(0), and rand(3): the call seed's chunk 0.
    put_f("rand_0d", uniform_unit_52(first));
    ChaChaGenerator c0 = seed_generator_from_u64(chunk_seed(first, 0));
    for (int i = 0; i < 3; ++i) put_f("rand_3", UniformKernel{0.0, 1.0}(c0));
    // Generator(0).random(): one value of the child seeded by the first draw.
    ChaChaGenerator child = seed_generator_from_u64(first);
    put_f("generator_random_0d", uniform_unit_52(draw_u64(child)));

    // Fills: every chunk from its own generator, however the pool cuts them.
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(65536), std::size_t(65537),
                          std::size_t(5 * 65536 + 17)}) {
        const std::uint64_t seed = 0x1234567 + n;
        const core::Array a = parallel_seeded_fill(core::Dims{n}, seed, UniformKernel{2.0, 3.0});
        bool ok = a.size() == n;
        for (std::size_t c = 0; ok && c * RANDOM_CHUNK_SIZE < n; ++c) {
            ChaChaGenerator cg = seed_generator_from_u64(chunk_seed(seed, c));
            for (std::size_t i = c * RANDOM_CHUNK_SIZE; i < n && i < (c + 1) * RANDOM_CHUNK_SIZE; ++i)
                ok &= a.ptr[i] == UniformKernel{2.0, 3.0}(cg);
        }
        std::printf("fill_matches_chunks %zu %d\n", n, int(ok));
    }
    ChaChaGenerator sg = seed_generator_from_u64(5);
    const core::Array serial = serial_fill(sg, core::Dims{2, 3}, UniformKernel{0.0, 1.0});
    ChaChaGenerator rg = seed_generator_from_u64(5);
    bool serial_ok = serial.size() == 6;
    for (int i = 0; i < 6; ++i) serial_ok &= serial.ptr[i] == uniform_unit_52(draw_u64(rg));
    put("serial_fill_in_order", serial_ok && sg.pos == rg.pos);

    // Integers read straight from the buffer: the kernel's values and words,
    // from an odd word (draws straddle refills) and with half the draws refused.
    bool integers_ok = true;
    for (const auto& [lo, hi] : {std::pair<std::int64_t, std::int64_t>{0, 1000},
                                 {std::numeric_limits<std::int64_t>::min(), 1},
                                 {-5, std::numeric_limits<std::int64_t>::max()}}) {
        for (int skip : {0, 1}) {
            ChaChaGenerator a = seed_generator_from_u64(77), b = seed_generator_from_u64(77);
            for (int i = 0; i < skip; ++i) draw_u32(a), draw_u32(b);
            const IntegerKernel k(lo, hi);
            const core::Array fast = serial_fill(a, core::Dims{1001}, k);
            for (std::size_t i = 0; i < 1001; ++i) integers_ok &= fast.ptr[i] == k(b);
            integers_ok &= a.pos == b.pos && a.counter == b.counter;
        }
    }
    put("integers_match_kernel", integers_ok);

    // Index draws: the zone shortcut gives the plain method's values and
    // consumes the same words, rejections included.
    const std::uint64_t js[] = {1, 2, 3, 10, 0x80000001ULL, 0xFFFFFFFFULL, 0x100000000ULL,
                                0x100000001ULL, 0x8000000000000001ULL, ~0ULL};
    bool index_ok = true;
    for (std::uint64_t j : js) {
        ChaChaGenerator a = seed_generator_from_u64(j), b = seed_generator_from_u64(j);
        for (int i = 0; i < 5000; ++i) {
            const std::uint64_t x = bounded_index(a, j);
            index_ok &= x == plain_index(b, j) && x < j;
        }
        index_ok &= a.pos == b.pos && a.counter == b.counter;
    }
    put("index_matches_plain", index_ok);
    ChaChaGenerator fy = seed_generator_from_u64(3);
    std::vector<int> perm = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    fisher_yates(fy, perm.size(), [&](std::uint64_t i, std::uint64_t r) { std::swap(perm[i], perm[r]); });
    put("fisher_yates_10_words", fy.pos);
    bool is_perm = true;
    std::vector<int> seen(10, 0);
    for (int v : perm) seen[v]++;
    for (int v : seen) is_perm &= v == 1;
    put("fisher_yates_permutes", is_perm);

    // Integers over a range of 2^64 - 1: only a draw of 2^64 - 1 is refused.
    ChaChaGenerator bg = seed_generator_from_u64(9);
    put("bounded_full_range", draw_bounded_u64(bg, ~0ULL, lemire_zone(~0ULL)) < ~0ULL);
    put("zone_full_range", lemire_zone(~0ULL));
    put("zone_power_of_two", lemire_zone(1ULL << 40));

    // Thread generators: the seeding thread restarts from the value itself,
    // another thread from GLOBAL_SEED + hash(its number) * GOLDEN_GAMMA.
    reseed_thread_generator(42);
    reseed_thread_generator(43);
    put("global_seed_first_wins", global_seed());
    ChaChaGenerator own = seed_generator_from_u64(43);
    put("reseeded_stream", draw_u64(thread_generator()) == draw_u64(own));
    std::uint64_t other = 0, expect = 0, n = 0;
    std::thread th([&] {
        n = thread_number();
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = (unsigned char)(n >> (8 * i));
        ChaChaGenerator e = seed_generator_from_u64(42 + siphash13(0, 0, b, 8) * GOLDEN_GAMMA);
        expect = draw_u64(e);
        other = draw_u64(thread_generator());
    });
    th.join();
    put("other_thread_stream", other == expect);
    put("thread_numbers_distinct", n != 0 && thread_number() != 0 && thread_number() != n);

    // Parameter checks: "ok" or the refusal's text.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const std::pair<const char*, std::function<void()>> checks[] = {
        {"uniform_equal", [] { uniform_scale(1.0, 1.0); }},
        {"uniform_nan_low", [&] { uniform_scale(nan, 1.0); }},
        {"uniform_infinite", [&] { uniform_scale(0.0, inf); }},
        {"uniform_overflowing", [] { uniform_scale(-1e308, 1e308); }},
        {"uniform_int_equal", [] { check_uniform_int(3, 3); }},
        {"normal_negative", [] { check_normal(-1.0); }},
        {"normal_infinite", [&] { check_normal(inf); }},
        {"beta_both_zero", [] { check_beta(0.0, 0.0); }},
        {"beta_b_nan", [&] { check_beta(1.0, nan); }},
        {"gamma_shape_nan", [&] { check_gamma(nan, 1.0); }},
        {"gamma_scale_zero", [] { check_gamma(1.0, 0.0); }},
        {"exponential_minus_zero", [] { exponential_factor(-0.0); }},
        {"exponential_negative", [] { exponential_factor(-1.0); }},
        {"exponential_nan", [&] { exponential_factor(nan); }},
        {"exponential_zero", [] { exponential_factor(0.0); }},
        {"poisson_infinite", [&] { check_poisson(inf); }},
        {"poisson_minus_zero", [] { check_poisson(-0.0); }},
        {"poisson_too_large", [] { check_poisson(1e20); }},
        {"poisson_largest", [] { check_poisson(1.844e19); }},
        {"binomial_nan", [&] { check_binomial(nan); }},
        {"binomial_above_one", [] { check_binomial(1.5); }},
        {"binomial_one", [] { check_binomial(1.0); }},
        {"weibull_scale_zero", [] { check_weibull(0.0, 0.0); }},
        {"weibull_shape_zero", [] { check_weibull(1.0, 0.0); }},
        {"cauchy_negative", [] { check_cauchy(-1.0); }},
    };
    for (const auto& [label, f] : checks) {
        try {
            f();
            std::printf("check %s ok\n", label);
        } catch (const core::Error& e) {
            std::printf("check %s %s\n", label, e.text.c_str());
        }
    }
    put_f("uniform_scale_unit", uniform_scale(0.0, 1.0));
    put_f("uniform_scale_coarse_grid", uniform_scale(1e16, 1e16 + 2));
    put_f("exponential_factor_49", exponential_factor(49.0));
    put_f("exponential_factor_0", exponential_factor(0.0));
    put_f("exponential_factor_inf", exponential_factor(inf));
    // u = 1 makes a Weibull value exactly 0; u = 0 a Cauchy value exactly loc.
    ChaChaGenerator ones = seed_generator_from_u64(0);
    for (auto& word : ones.buffer) word = 0xFFFFFFFFu;
    ones.pos = 0;
    put_f("weibull_at_u_one", WeibullKernel{0.5, 2.0}(ones));
    ChaChaGenerator zeros = seed_generator_from_u64(0);
    for (auto& word : zeros.buffer) word = 0;
    zeros.pos = 0;
    put_f("cauchy_at_u_zero", CauchyKernel{3.5, 2.0}(zeros));
    return 0;
}
"""

# Tools run without the sanitizer runtimes a sanitized test run preloads.
PLAIN_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

SOURCES = ["random/engine.cpp", "core/array.cpp", "core/room.cpp", "core/copy.cpp",
           "core/join.cpp", "threadpool/pool.cpp"]


@pytest.fixture(scope="module")
def engine(tmp_path_factory):
    """name -> list of printed values of the known-answer program."""
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if not cxx:
        pytest.skip("no C++ compiler")
    d = tmp_path_factory.mktemp("engine")
    (d / "kat.cpp").write_text(PROGRAM)
    exe = d / "kat"
    cmd = [cxx, "-std=c++20", "-O1", "-ffp-contract=off", "-fno-fast-math", "-pthread",
           f"-I{SRC}", f"-I{sysconfig.get_paths()['include']}", str(d / "kat.cpp"),
           *(str(SRC / s) for s in SOURCES), "-o", str(exe)]
    built = subprocess.run(cmd, capture_output=True, text=True, env=PLAIN_ENV)
    assert built.returncode == 0, built.stderr
    ran = subprocess.run([str(exe)], capture_output=True, text=True, timeout=120, env=PLAIN_ENV)
    assert ran.returncode == 0, ran.stderr
    out = {}
    for line in ran.stdout.splitlines():
        name, *vals = line.split()
        out.setdefault(name, []).append(" ".join(vals))
    return out


@pytest.mark.parametrize("name, expected", [
    ("key0", "f973f2ec"),
    ("first_u64", "bb2a3fb2cd2c6f7f"),
    ("straddle_u64", "4c0bcc72fa202be2"),
    ("after_straddle_u32", "eadd98ee"),
    ("words_equal_pairs", "1"),
    ("chunk_seed_0_0", "e220a8397b1dcdaf"),
    ("siphash13_one", "1e9f734161d62dd9"),
    ("serial_fill_in_order", "1"),
    ("integers_match_kernel", "1"),
    ("index_matches_plain", "1"),
    ("fisher_yates_10_words", "9"),
    ("fisher_yates_permutes", "1"),
    ("bounded_full_range", "1"),
    ("zone_full_range", "1"),
    ("zone_power_of_two", "0"),
    ("global_seed_first_wins", "2a"),
    ("reseeded_stream", "1"),
    ("other_thread_stream", "1"),
    ("thread_numbers_distinct", "1"),
])
def test_engine_known_answers(engine, name, expected):
    assert engine[name] == [expected]


@pytest.mark.parametrize("name, expected", [
    ("rand_0d", [0.7311134158637045]),
    ("rand_3", [0.3103442734938231, 0.12160754024733356, 0.8654609076813973]),
    ("generator_random_0d", [0.7240664667762007]),
])
def test_unit_values_of_seed_zero(engine, name, expected):
    assert [float(v) for v in engine[name]] == expected


ORDER = "low > high (or equal if exclusive) in uniform distribution"


@pytest.mark.parametrize("label, expected", [
    ("uniform_equal", ORDER),
    ("uniform_nan_low", ORDER),
    ("uniform_infinite", "Non-finite range in uniform distribution"),
    ("uniform_overflowing", "Non-finite range in uniform distribution"),
    ("uniform_int_equal", ORDER),
    ("normal_negative", "ok"),
    ("normal_infinite", "variation parameter is non-finite in (log)normal distribution"),
    ("beta_both_zero", "alpha is not positive in beta distribution"),
    ("beta_b_nan", "beta is not positive in beta distribution"),
    ("gamma_shape_nan", "shape is not positive in gamma distribution"),
    ("gamma_scale_zero", "scale is not positive in gamma distribution"),
    ("exponential_minus_zero",
     "lambda is negative (including -0.0) or NaN in exponential distribution"),
    ("exponential_negative",
     "lambda is negative (including -0.0) or NaN in exponential distribution"),
    ("exponential_nan", "lambda is negative (including -0.0) or NaN in exponential distribution"),
    ("exponential_zero", "ok"),
    ("poisson_infinite", "lambda is infinite or nan in Poisson distribution"),
    ("poisson_minus_zero", "lambda is not positive in Poisson distribution"),
    ("poisson_too_large", "lambda is too large in Poisson distribution, see MAX_LAMBDA"),
    ("poisson_largest", "ok"),
    ("binomial_nan", "p < 0 or is NaN in binomial distribution"),
    ("binomial_above_one", "p > 1 in binomial distribution"),
    ("binomial_one", "ok"),
    ("weibull_scale_zero", "scale is not positive in Weibull distribution"),
    ("weibull_shape_zero", "shape is not positive in Weibull distribution"),
    ("cauchy_negative", "scale is not positive in Cauchy distribution"),
])
def test_parameter_checks(engine, label, expected):
    assert f"{label} {expected}" in engine["check"]


@pytest.mark.parametrize("name, expected", [
    ("uniform_scale_unit", 1.0),
    # The grid near high is coarser than the scale's last bit: the largest
    # value, 1e16 + 2 * (1 - 2^-52), would round to high, so the scale drops
    # until that value rounds to low.
    ("uniform_scale_coarse_grid", 1.0000000000000002),
    ("exponential_factor_49", 49.00000000000001),
    ("exponential_factor_0", 0.0),
    ("exponential_factor_inf", float("inf")),
    ("weibull_at_u_one", 0.0),
    ("cauchy_at_u_zero", 3.5),
])
def test_derived_parameters_and_kernel_ends(engine, name, expected):
    assert [float(v) for v in engine[name]] == [expected]


def test_fill_is_its_chunks_for_any_cut(engine):
    assert engine["fill_matches_chunks"] == [f"{n} 1" for n in
                                             (0, 1, 65536, 65537, 5 * 65536 + 17)]


# --- seed and get_state: each case in a fresh process, whose seed is unset ---

def fresh(code):
    out = subprocess.run([sys.executable, "-c", "import trelvan as t\nr = t.random\n" +
                          textwrap.dedent(code)], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return out.stdout.split()


def test_first_seed_sets_the_process_seed_for_good():
    assert fresh("r.seed(42); a = r.get_state(); r.seed(7); print(a, r.get_state())") == \
        ["42", "42"]


def test_process_seed_is_fresh_then_kept():
    a = fresh("g = r.get_state(); r.seed(7); print(g, r.get_state(), r.get_state())")
    b = fresh("print(r.get_state())")
    assert a[0] == a[1] == a[2] and 0 <= int(a[0]) < 2**64
    assert b[0] != a[0]


def test_racing_threads_see_one_process_seed():
    out = fresh("""
        import threading
        seen = []
        ths = [threading.Thread(target=lambda: seen.append(r.get_state())) for _ in range(8)]
        for th in ths: th.start()
        for th in ths: th.join()
        print(len(set(seen)), len(seen))
    """)
    assert out == ["1", "8"]


# Both entropy routes refused: getrandom fails as absent, /dev/urandom as
# not permitted.
NO_ENTROPY = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>
ssize_t getrandom(void* b, size_t n, unsigned f) { (void)b; (void)n; (void)f; errno = ENOSYS; return -1; }
#define WRAP(name) \
int name(const char* p, int fl, ...) { \
    if (p && strcmp(p, "/dev/urandom") == 0) { errno = EACCES; return -1; } \
    va_list ap; va_start(ap, fl); \
    int mode = (fl & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0; va_end(ap); \
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(p, fl, mode); }
WRAP(open)
WRAP(open64)
"""


def test_failing_entropy_source_raises_oserror(tmp_path):
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if not cc or not sys.platform.startswith("linux"):
        pytest.skip("needs a C compiler and the Linux loader")
    (tmp_path / "shim.c").write_text(NO_ENTROPY)
    lib = tmp_path / "shim.so"
    built = subprocess.run([cc, "-shared", "-fPIC", str(tmp_path / "shim.c"), "-o", str(lib),
                            "-ldl"], capture_output=True, text=True, env=PLAIN_ENV)
    assert built.returncode == 0, built.stderr
    code = textwrap.dedent("""
        import os
        try:
            os.urandom(8)
            print("shim-not-effective")
            raise SystemExit
        except (OSError, NotImplementedError):
            pass
        import trelvan as t
        r = t.random
        for call in [r.get_state, r.get_state, r.rand, lambda: r.randn(3), r.RandomState,
                     lambda: r.Generator(None)]:
            try:
                call()
                print("no-error")
            except OSError as e:
                print("OSError", e.errno is not None)
        t.random.seed(5)
        print(t.random.get_state())
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60, env={**os.environ, "PYTHONHASHSEED": "0",
                                          "LD_PRELOAD": ":".join(filter(None, [
                                              os.environ.get("LD_PRELOAD"), str(lib)]))})
    if out.stdout.strip() == "shim-not-effective":
        pytest.skip("the entropy calls could not be intercepted here")
    # Refused every time (the seed stays unset), then the first seed sets it.
    assert out.stdout.split() == ["OSError", "True"] * 6 + ["5"], out.stderr


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


@pytest.mark.parametrize("val", [0, 2**64 - 1, True, Index(5)])
def test_seed_accepts_unsigned_integers(val):
    assert t.random.seed(val) is None
    assert t.random.seed(val=val) is None


@pytest.mark.parametrize("val, exc", [
    (2**64, OverflowError), (-1, OverflowError), (1.5, TypeError), (None, TypeError),
    ("1", TypeError),
])
def test_seed_refuses_other_values_with_note(val, exc):
    with pytest.raises(exc) as e:
        t.random.seed(val)
    assert e.value.__notes__ == ["while processing 'val'"]


def test_failed_seed_keeps_the_process_seed():
    assert fresh("""
        g = r.get_state()
        try:
            r.seed(-1)
        except OverflowError:
            pass
        print(g == r.get_state())
    """) == ["True"]


@pytest.mark.parametrize("call", [
    lambda: t.random.get_state(1),
    lambda: t.random.seed(),
    lambda: t.random.seed(1, 2),
    lambda: t.random.seed(v=1),
])
def test_argument_matching(call):
    with pytest.raises(TypeError):
        call()


def test_registration():
    r = t.random
    assert r.__all__.index("seed") < r.__all__.index("get_state")
    assert r.seed.__text_signature__ == "(val)"
    assert r.get_state.__text_signature__ == "()"


# --- sizes that cannot be stored -------------------------------------------------

SIZE_CALLS = {
    "rand": lambda s: t.random.rand(*s),
    "uniform": lambda s: t.random.uniform(size=s),
    "randint": lambda s: t.random.randint(0, 2, size=s),
    "RandomState.random": lambda s: t.random.RandomState(0).random(s),
    "RandomState.randint": lambda s: t.random.RandomState(0).randint(2, size=s),
    "Generator.random": lambda s: t.random.Generator(0).random(s),
    "Generator.integers": lambda s: t.random.Generator(0).integers(2, size=s),
    "Generator.poisson": lambda s: t.random.Generator(0).poisson(1.0, s),
}


# An empty shape whose other length is not a usable length, and counts past
# what 8-byte values can address: the product fits the signed size, so the
# refusal is the one zeros gives, not the Overflow shape error.
@pytest.mark.parametrize("shape", [(0, 2**63), (2**63, 0), (2**32, 2**32, 0), (0, 2**64 - 1),
                                   (2**60,), (2**59, 2)])
@pytest.mark.parametrize("call", SIZE_CALLS.values(), ids=SIZE_CALLS.keys())
def test_unstorable_sizes_are_refused_as_zeros_refuses_them(call, shape):
    with pytest.raises(Exception) as expected:
        t.zeros(shape)
    with pytest.raises(type(expected.value)) as got:
        call(shape)
    assert str(got.value) == str(expected.value)


@pytest.mark.parametrize("shape", [(2**32, 2**32), (2**63,), (3, 2**62)])
@pytest.mark.parametrize("call", SIZE_CALLS.values(), ids=SIZE_CALLS.keys())
def test_overflowing_counts_are_the_overflow_shape_error(call, shape):
    with pytest.raises(ValueError, match=r"^ShapeError/Overflow: arithmetic overflow$"):
        call(shape)


def test_objects_stay_usable_after_a_refused_size():
    for obj in (t.random.RandomState(3), t.random.Generator(3)):
        for shape in [(2**60,), (0, 2**63), (2**32, 2**32)]:
            with pytest.raises(ValueError):
                obj.random(shape)
        assert obj.random(2).shape == (2,)


# The default pool is sized from the CPUs the process may use when it is
# first needed: a process bound to one CPU cuts the chunks differently (or
# not at all) and must still produce the same bits.
ONE_CPU_CALLS = """
    import hashlib, struct
    def digest(x):
        flat = x.flatten().tolist()
        return hashlib.sha256(struct.pack(f"<{len(flat)}d", *flat)).hexdigest()
    r.seed(4)
    print(digest(r.rand(3 * 65536 + 5)), digest(r.RandomState(4).randn(2, 65536 + 3)),
          digest(r.Generator(4).exponential(2.0, size=4 * 65536)))
"""


def test_same_bits_on_one_cpu_as_on_all():
    if not hasattr(os, "sched_setaffinity"):
        pytest.skip("needs CPU affinity")
    cpu = min(os.sched_getaffinity(0))
    pin = f"import os\nos.sched_setaffinity(0, {{{cpu}}})\n"
    assert fresh(pin + textwrap.dedent(ONE_CPU_CALLS)) == fresh(textwrap.dedent(ONE_CPU_CALLS))
