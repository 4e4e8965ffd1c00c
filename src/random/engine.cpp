/*
 * Computes the ChaCha12 stream four blocks at a time, expands 64-bit seeds into generator keys,
 * and gives each thread its own generator derived from one process seed. refill() writes the
 * buffer that the inline draws consume. On a thread's first request, thread_generator() hashes the
 * thread's number with siphash13, mixes it into the process seed and keeps the generator in
 * thread-local storage. The process seed is set once, by operating system entropy or by a reseed,
 * whichever comes first.
 */
#include "random/engine.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <unistd.h>
// Apple's <sys/random.h> has no getrandom: there the device is read.
#if defined(__has_include) && (defined(__linux__) || defined(__FreeBSD__))
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define RND_HAVE_GETRANDOM 1
#endif
#endif

namespace rnd {

namespace {

// The four blocks of a refill are four lanes of one vector per state word:
// the generic vector extension, so NEON and SSE2 alike run them side by side.
typedef std::uint32_t Lanes __attribute__((vector_size(16)));

inline Lanes splat(std::uint32_t v) { return Lanes{v, v, v, v}; }

template <int N>
inline Lanes rotl(Lanes v) {
    // N must lie in 1..31: a shift by 32 would be undefined.
    return (v << N) | (v >> (32 - N));
}

inline void quarter(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    a += b;
    d = rotl<16>(d ^ a);
    c += d;
    b = rotl<12>(b ^ c);
    a += b;
    d = rotl<8>(d ^ a);
    c += d;
    b = rotl<7>(b ^ c);
}

// A double round is a column pass plus a diagonal pass, so 6 make the 12 rounds.
constexpr int kDoubleRounds = 6;

}  // namespace

// Integer work only, so every instruction set gives the same words; the
// wider ones have rotate instructions and three-operand forms (ifunc: glibc).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__GLIBC__)
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
void ChaChaGenerator::refill() {
    // "expand 32-byte k" as little-endian words.
    static constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    Lanes in[16];
    for (int i = 0; i < 4; ++i) in[i] = splat(kSigma[i]);
    for (int i = 0; i < 8; ++i) in[4 + i] = splat(key[i]);
    // The sum is taken in 64 bits before splitting, so a carry reaches word 13: with counter
    // 0xFFFFFFFF, lane 0 gets words (0xFFFFFFFF, 0) and lane 1 gets (0, 1).
    for (unsigned l = 0; l < 4; ++l) {
        const std::uint64_t c = counter + l;
        in[12][l] = std::uint32_t(c);
        in[13][l] = std::uint32_t(c >> 32);
    }
    in[14] = splat(std::uint32_t(stream));
    in[15] = splat(std::uint32_t(stream >> 32));

    Lanes x[16];
    for (int i = 0; i < 16; ++i) x[i] = in[i];
    for (int r = 0; r < kDoubleRounds; ++r) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
    // Adding the input back keeps the block from being undone by running the rounds in reverse.
    for (int i = 0; i < 16; ++i) x[i] += in[i];
    // Transposes lanes into whole consecutive blocks, so the stream reads as if blocks were
    // computed singly: word 3 of lane 2 lands at 35.
    for (unsigned l = 0; l < 4; ++l)
        for (unsigned w = 0; w < 16; ++w) buffer[16 * l + w] = x[w][l];
    counter += 4;
    pos = 0;
}

// Only the key depends on the seed. Counter and stream stay 0 and pos stays at the buffer's end,
// so the first draw triggers the refill.
ChaChaGenerator seed_generator_from_u64(std::uint64_t s) {
    ChaChaGenerator g;
    for (auto& k : g.key) {
        s = s * 0x5851F42D4C957F2DULL + 0xA17654E46FBE17F3ULL;
        const std::uint32_t x = std::uint32_t(((s >> 45) ^ (s >> 27)));
        const unsigned rot = unsigned(s >> 59);
        // The mask covers rot = 0, where 32 - rot would be an undefined shift by 32; both halves
        // are then x itself.
        k = (x >> rot) | (x << ((32 - rot) & 31));
    }
    return g;
}

namespace {

inline std::uint64_t rotl64(std::uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl64(v1, 13);
        v1 ^= v0;
        v0 = rotl64(v0, 32);
        v2 += v3;
        v3 = rotl64(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl64(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl64(v1, 17);
        v1 ^= v2;
        v2 = rotl64(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Assembled bytewise, so host byte order and alignment don't matter. n is at most 8, and n = 0
// gives 0.
inline std::uint64_t load_le64(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const unsigned char* data,
                        std::size_t len) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
               k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    const std::size_t whole = len & ~std::size_t(7);
    for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(data + i, 8));
    // The tail has at most 7 bytes, leaving the top byte for the length: len 13 puts 5 bytes in
    // the low 40 bits and 13 on top. A multiple of 8 still gets this closing block.
    s.compress(load_le64(data + whole, len - whole) | (std::uint64_t(len & 0xff) << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// --- entropy ------------------------------------------------------------------

namespace {

// Fills all n bytes or returns false with err set; err is untouched on success.
bool read_urandom(unsigned char* out, std::size_t n, int& err) {
    int fd;
    do fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        err = errno;
        return false;
    }
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r > 0) {
            got += std::size_t(r);
        } else if (r == 0 || errno != EINTR) {
            // Saved before close, which may overwrite errno. End of file sets no errno, hence EIO.
            err = r == 0 ? EIO : errno;
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

}  // namespace

std::uint64_t thread_random_source() {
    unsigned char b[8];
#ifdef RND_HAVE_GETRANDOM
    std::size_t got = 0;
    while (got < sizeof b) {
        const ssize_t r = ::getrandom(b + got, sizeof b - got, 0);
        if (r > 0)
            got += std::size_t(r);
        else if (r < 0 && errno == EINTR)
            continue;
        else
            break;  // no such call (old kernel, sandbox): the device below
    }
    if (got == sizeof b) return load_le64(b, 8);
#endif
    int err = 0;
    // Starts again from b[0], overwriting whatever getrandom delivered.
    if (!read_urandom(b, sizeof b, err)) throw EntropyError("cannot read the entropy source", err);
    return load_le64(b, 8);
}

// --- process and thread state -------------------------------------------------

namespace {

std::once_flag global_seed_once;
std::uint64_t GLOBAL_SEED = 0;  // valid once global_seed_once has run

std::atomic<std::uint64_t> thread_counter{0};
thread_local std::uint64_t this_thread_number = 0;
thread_local std::optional<ChaChaGenerator> THREAD_GENERATOR;

}  // namespace

std::uint64_t thread_number() {
    // Zero means not yet numbered, hence the + 1. Relaxed order suffices because only the
    // uniqueness of the increment matters.
    if (this_thread_number == 0)
        this_thread_number = thread_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    return this_thread_number;
}

std::uint64_t global_seed() {
    // A throwing source leaves the seed unset for the next caller to retry.
    std::call_once(global_seed_once, [] { GLOBAL_SEED = thread_random_source(); });
    // call_once orders the write before this plain read, so no lock is needed.
    return GLOBAL_SEED;
}

ChaChaGenerator& thread_generator() {
    if (!THREAD_GENERATOR) {
        // May throw; nothing has been stored for the thread by then, so its next call starts over.
        const std::uint64_t base = global_seed();
        unsigned char bytes[8];
        const std::uint64_t t = thread_number();
        for (int i = 0; i < 8; ++i) bytes[i] = (unsigned char)(t >> (8 * i));
        const std::uint64_t h = siphash13(0, 0, bytes, sizeof bytes);
        THREAD_GENERATOR = seed_generator_from_u64(base + h * GOLDEN_GAMMA);
    }
    return *THREAD_GENERATOR;
}

void reseed_thread_generator(std::uint64_t val) {
    // Does nothing once the process seed exists: after seed(5) as first use, seed(7) restarts this
    // thread from 7, while threads that first draw later still derive from 5.
    std::call_once(global_seed_once, [val] { GLOBAL_SEED = val; });
    THREAD_GENERATOR = seed_generator_from_u64(val);
}

}  // namespace rnd
