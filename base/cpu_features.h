// Which vector paths this build has and which of them this processor runs.
// Only the kernel dispatch (decoder/dispatch.cpp) asks; every path gives the
// bits of the scalar code.
//
// QUAVERLY_SSE2_PATHS: the SSE2 lane forms (the portable path on x86).
// QUAVERLY_AVX2_PATHS: the AVX2 and FMA forms, chosen at run time.
// QUAVERLY_NEON_PATHS: the NEON forms (aarch64, where every processor has
// them: the portable path there).
// Defining QUAVERLY_SCALAR_ONLY (the CMake option of that name) turns all
// off on any compiler, leaving the scalar code alone.
#ifndef QUAVERLY_CPU_FEATURES_H
#define QUAVERLY_CPU_FEATURES_H

#include <cstdint>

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

#if !defined(QUAVERLY_SCALAR_ONLY) && defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
#define QUAVERLY_NEON_PATHS 1
#else
#define QUAVERLY_NEON_PATHS 0
#endif

namespace quaverly {

// The lane sets a kernel can be compiled for, each processor family's
// narrowest first.
enum class lane_set : uint8_t { scalar, sse2, avx2, neon };

// The portable lane set of the decoder's build: SSE2 or NEON where it has
// them, else scalar. A function, so that code compiled with other flags (tests,
// benchmarks) gets the decoder's answer.
lane_set portable_lanes();

// The widest lane set that this build has and this processor runs.
lane_set widest_lanes();

// widest_lanes(), unless QUAVERLY_PORTABLE=1 in the environment keeps the
// portable lanes (for debugging and measuring).
lane_set detect_lanes();

} // namespace quaverly

#endif
