// Wider CPU-specific copies of a hot loop, picked once at load time where the
// processor has them (GCC on x86-64 Linux; elsewhere the plain loop).  Every
// copy performs the same operations in the same order, so results do not
// depend on the copy that runs.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>

// Where the compiler makes copies for x86-64 instruction sets and picks among
// them at load time; code that picks a width itself tests QV_X86_TARGETS too.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
#define QV_X86_TARGETS 1
#endif

#ifdef QV_X86_TARGETS
#define QV_CLONES_AVX2 __attribute__((target_clones("avx2", "default")))
// Also 512-bit: worth it where mask registers make narrowing cheap.
#define QV_CLONES_WIDE __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define QV_CLONES_AVX2
#define QV_CLONES_WIDE
#endif

// Bytes per vector of the widest hand-picked kernels the processor runs: 64
// with AVX-512 (x86-64-v4), 32 with AVX2, otherwise 16 (SSE2 or NEON).  The
// environment variable `name`, read for tests only, narrows it to at most its
// value (16 at the least), so that one machine runs the kernels of narrower
// ones.
inline std::size_t kernel_vector_bytes(const char* name) {
    std::size_t bytes = 16;
#ifdef QV_X86_TARGETS
    if (__builtin_cpu_supports("x86-64-v4"))
        bytes = 64;
    else if (__builtin_cpu_supports("avx2"))
        bytes = 32;
#endif
    const char* s = std::getenv(name);
    const unsigned long want = s && *s ? std::strtoul(s, nullptr, 10) : 0;
    while (want > 0 && bytes > 16 && bytes > want) bytes /= 2;
    return bytes;
}

// Of a module's kernel tables for vectors of 16, 32 and 64 bytes, the one
// kernel_vector_bytes(name) picks.  The wider two are built only where
// QV_X86_TARGETS is: pass them through QV_X86_ONLY, null elsewhere.
template <class K>
const K& kernels_by_width(const char* name, const K& narrow,
                          std::type_identity_t<const K*> avx2,
                          std::type_identity_t<const K*> wide) {
    const std::size_t bytes = kernel_vector_bytes(name);
    if (bytes == 64 && wide) return *wide;
    if (bytes == 32 && avx2) return *avx2;
    return narrow;
}
#ifdef QV_X86_TARGETS
#define QV_X86_ONLY(x) (x)
#else
#define QV_X86_ONLY(x) nullptr
#endif
