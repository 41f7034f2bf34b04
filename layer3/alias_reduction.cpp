#include "alias_reduction.h"

#include "../base/lanes.h"
#include "layer3_tables.h"

namespace quaverly {

#if QUAVERLY_SSE2_PATHS || QUAVERLY_NEON_PATHS
namespace {

// The eight butterflies of a boundary are independent, so they run side by
// side in the lanes, each exactly as the scalar form: both products in double
// (exact, as both factors are floats, which also makes a fused
// multiply-add exact), one subtraction or addition, one rounding to float.
template <class L> QUAVERLY_LANE void alias_butterflies_of(float *spectrum, int boundaries)
{
    typedef typename L::doubles doubles;
    constexpr int n = 8 / L::width;
    doubles cs[n], ca[n];
    L::widen8(alias_cs, cs, false);
    L::widen8(alias_ca, ca, false);
    for (int k = 1; k <= boundaries; ++k) {
        float *boundary = spectrum + 18 * k;
        // Lane i holds a = boundary[-1 - i] and b = boundary[i].
        doubles a[n], b[n], new_a[n], new_b[n];
        L::widen8(boundary - 8, a, true);
        L::widen8(boundary, b, false);
        for (int j = 0; j < n; ++j) {
            L::mul(new_a[j], a[j], cs[j]);
            L::mul_sub(new_a[j], b[j], ca[j]);
            L::mul(new_b[j], b[j], cs[j]);
            L::mul_add(new_b[j], a[j], ca[j]);
        }
        L::narrow8(boundary - 8, new_a, true);
        L::narrow8(boundary, new_b, false);
    }
}

} // namespace
#endif

// Kept apart from alias_butterflies_of: on lanes_scalar that form holds the
// sixteen factors in registers and runs 2 to 4% more instructions.
void alias_butterflies_scalar(float *spectrum, int boundaries)
{
    for (int k = 1; k <= boundaries; ++k) {
        float *boundary = spectrum + 18 * k;
        for (int i = 0; i < 8; ++i) {
            const double a = boundary[-1 - i];
            const double b = boundary[i];
            const double cs = alias_cs[i];
            const double ca = alias_ca[i];
            boundary[-1 - i] = float(a * cs - b * ca);
            boundary[i] = float(b * cs + a * ca);
        }
    }
}

#if QUAVERLY_SSE2_PATHS
void alias_butterflies_sse2(float *spectrum, int boundaries) { alias_butterflies_of<lanes_sse2>(spectrum, boundaries); }
#endif

#if QUAVERLY_AVX2_PATHS
__attribute__((target("avx2,fma"))) void alias_butterflies_avx2(float *spectrum, int boundaries)
{
    alias_butterflies_of<lanes_avx2>(spectrum, boundaries);
}
#endif

#if QUAVERLY_NEON_PATHS
void alias_butterflies_neon(float *spectrum, int boundaries) { alias_butterflies_of<lanes_neon>(spectrum, boundaries); }
#endif

int alias_boundaries(const granule_info &gi)
{
    if (gi.block_type == block_kind::short_blocks)
        return gi.mixed_block_flag ? 1 : 0;
    return gi.subband_end - 1;
}

} // namespace quaverly
