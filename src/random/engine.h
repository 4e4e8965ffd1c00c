// The random engine: the ChaCha12 stream generator, its seeding, the derived
// seeds of threads and fill chunks, bounded integers and Fisher-Yates.
//
// Every value of the random functions comes from a ChaChaGenerator seeded by
// seed_generator_from_u64 and read through draw_u32 / draw_u64 only, so equal
// seeds give equal values on any machine and any number of threads.  Nothing
// here touches Python; the only failure is EntropyError from the operating
// system's entropy source (the binding layer raises it as OSError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "random/units.h"

namespace rnd {

inline constexpr std::uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ULL;

class ChaChaGenerator {
public:
    static constexpr unsigned kBufferWords = 64;  // four 16-word blocks

    std::uint32_t key[8] = {};
    std::uint64_t counter = 0;  // next block to compute
    std::uint64_t stream = 0;
    std::uint32_t buffer[kBufferWords] = {};
    unsigned pos = kBufferWords;  // next unread word; kBufferWords: used up

    // Blocks counter .. counter + 3 into the buffer, read position 0.
    void refill();
};

inline std::uint32_t draw_u32(ChaChaGenerator& g) {
    if (g.pos == ChaChaGenerator::kBufferWords) g.refill();
    return g.buffer[g.pos++];
}

// The next two words of the one continuous stream, low word first: a draw
// that starts on the last buffered word takes its high half from the refill.
inline std::uint64_t draw_u64(ChaChaGenerator& g) {
    const unsigned p = g.pos;
    if (p + 1 < ChaChaGenerator::kBufferWords) {
        g.pos = p + 2;
        return g.buffer[p] | (std::uint64_t(g.buffer[p + 1]) << 32);
    }
    if (p + 1 == ChaChaGenerator::kBufferWords) {
        const std::uint64_t lo = g.buffer[p];
        g.refill();
        g.pos = 1;
        return lo | (std::uint64_t(g.buffer[0]) << 32);
    }
    g.refill();
    g.pos = 2;
    return g.buffer[0] | (std::uint64_t(g.buffer[1]) << 32);
}

// Key words from eight steps of a PCG XSH-RR generator started at `seed`.
ChaChaGenerator seed_generator_from_u64(std::uint64_t seed);

// Seed of chunk k of a fill: one SplitMix64 output, keyed by the call seed.
inline std::uint64_t chunk_seed(std::uint64_t s, std::uint64_t k) {
    std::uint64_t z = s ^ (k * GOLDEN_GAMMA);
    z += GOLDEN_GAMMA;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// SipHash with one compression and three finalisation rounds.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const unsigned char* data,
                        std::size_t len);

// --- process and thread state of the module-level functions -----------------

// The entropy source failed; `code` is the errno value.
class EntropyError : public std::runtime_error {
public:
    EntropyError(const char* what, int code) : std::runtime_error(what), code(code) {}
    int code;
};

// A fresh 64-bit value from the operating system (getrandom, else
// /dev/urandom).  Throws EntropyError.
std::uint64_t thread_random_source();

// Process-unique, nonzero; handed out 1, 2, 3, ... on each thread's first ask.
std::uint64_t thread_number();

// GLOBAL_SEED, set from the entropy source when still unset.
std::uint64_t global_seed();

// The calling thread's THREAD_GENERATOR, created on first use from
// GLOBAL_SEED and the thread's number.  The reference is for one draw or one
// serial fill: no Python code may run while it is in use.
ChaChaGenerator& thread_generator();

// seed(val): GLOBAL_SEED becomes val when unset; the calling thread's
// generator restarts from val (other threads keep theirs).
void reseed_thread_generator(std::uint64_t val);

// --- bounded integers ---------------------------------------------------------

// Draws of x * range whose low half falls below the zone are rejected, which
// leaves every high half equally likely.  range >= 1.
inline std::uint64_t lemire_zone(std::uint64_t range) { return (0 - range) % range; }

inline std::uint64_t draw_bounded_u64(ChaChaGenerator& g, std::uint64_t range,
                                      std::uint64_t zone) {
    for (;;) {
        const unsigned __int128 m = (unsigned __int128)draw_u64(g) * range;
        if (std::uint64_t(m) >= zone) return std::uint64_t(m >> 64);
    }
}

// An index in [0, j), j >= 1: from 32-bit words up to j = 2^32, 64-bit draws
// above.  The zone (below j) costs a division, so it is only computed for a
// low half that could fall below it.
inline std::uint64_t bounded_index(ChaChaGenerator& g, std::uint64_t j) {
    if (j <= (std::uint64_t(1) << 32)) {
        std::uint64_t m = std::uint64_t(draw_u32(g)) * j;
        if (std::uint32_t(m) < j) {
            const std::uint32_t zone = std::uint32_t((std::uint64_t(1) << 32) % j);
            while (std::uint32_t(m) < zone) m = std::uint64_t(draw_u32(g)) * j;
        }
        return m >> 32;
    }
    unsigned __int128 m = (unsigned __int128)draw_u64(g) * j;
    if (std::uint64_t(m) < j) {
        const std::uint64_t zone = lemire_zone(j);
        while (std::uint64_t(m) < zone) m = (unsigned __int128)draw_u64(g) * j;
    }
    return std::uint64_t(m >> 64);
}

// Fisher-Yates over n entries: swap(j - 1, r) with r = bounded_index(j) for
// j = n down to 2, so n - 1 draws, the first with range n.
template <class Swap>
void fisher_yates(ChaChaGenerator& g, std::uint64_t n, Swap&& swap) {
    for (std::uint64_t j = n; j >= 2; --j) swap(j - 1, bounded_index(g, j));
}

}  // namespace rnd
