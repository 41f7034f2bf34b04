// Which vector paths this build has and which of them run. Every stage asks
// here and nowhere else; every path gives the bits of the scalar code.
//
// QUAVERLY_SSE2_PATHS: the SSE2 lane forms (the portable path on x86).
// QUAVERLY_AVX2_PATHS: the AVX2 and FMA forms, chosen at run time.
// Defining QUAVERLY_SCALAR_ONLY (the CMake option of that name) turns both
// off on any compiler, leaving the scalar code alone.
#ifndef QUAVERLY_CPU_FEATURES_H
#define QUAVERLY_CPU_FEATURES_H

#include <atomic>

#if !defined(QUAVERLY_SCALAR_ONLY) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define QUAVERLY_SSE2_PATHS 1
#else
#define QUAVERLY_SSE2_PATHS 0
#endif

#if QUAVERLY_SSE2_PATHS && (defined(__x86_64__) || defined(__i386__))
#define QUAVERLY_AVX2_PATHS 1
#else
#define QUAVERLY_AVX2_PATHS 0
#endif

namespace quaverly {

// 1 when the AVX2 and FMA paths are used, 0 when not, -1 before the first
// question. Every thread detects the same answer, so a race only repeats it.
extern std::atomic<int> avx2_fma_paths;

// Asks the processor, and QUAVERLY_PORTABLE=1 in the environment, which
// keeps the portable paths for debugging and measuring.
int detect_avx2_fma();

// AVX2 with FMA on an x86 processor that has both, unless the portable paths
// are asked for.
inline bool use_avx2_fma()
{
#if QUAVERLY_AVX2_PATHS
    const int state = avx2_fma_paths.load(std::memory_order_relaxed);
    return (state < 0 ? detect_avx2_fma() : state) != 0;
#else
    return false;
#endif
}

// For tests: true makes use_avx2_fma() answer false until reset. Not for
// use while another thread decodes.
void force_portable_paths(bool force);

} // namespace quaverly

#endif
