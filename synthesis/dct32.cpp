// Fast 32-point DCT-II per lane set (synthesis/dct32_lanes.h), into the
// synthesis history at its stride.
#include "dct32.h"

#include "dct32_lanes.h"

namespace quaverly {

#if QUAVERLY_SSE2_PATHS
void dct32_sse2(float *lower, float *upper, const float samples[32])
{
    dct32_of<four_floats_sse2, 16>(lower, upper, samples);
}
#endif

// The same operations as the SSE2 form: the wider encoding just needs fewer
// register moves.
#if QUAVERLY_AVX2_PATHS
__attribute__((target("avx2,fma"))) void dct32_avx2(float *lower, float *upper, const float samples[32])
{
    dct32_of<four_floats_sse2, 16>(lower, upper, samples);
}
#endif

#if QUAVERLY_NEON_PATHS
void dct32_neon(float *lower, float *upper, const float samples[32])
{
    dct32_of<four_floats_neon, 16>(lower, upper, samples);
}
#endif

void dct32_scalar(float *lower, float *upper, const float samples[32]) { dct32_scalar_at<16>(lower, upper, samples); }

} // namespace quaverly
