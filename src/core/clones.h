// Wider CPU-specific copies of a hot loop, picked once at load time where the
// processor has them (GCC on x86-64 Linux; elsewhere the plain loop).  Every
// copy performs the same operations in the same order, so results do not
// depend on the copy that runs.
#pragma once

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
