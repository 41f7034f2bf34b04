#include "alias_reduction.h"

#include "layer3_tables.h"

#if QUAVERLY_SSE2_PATHS
#include <immintrin.h>
#endif

namespace quaverly {

// The eight butterflies of a boundary are independent, so they run side by
// side in vector lanes, each exactly as the scalar form: both products in
// double (exact, as both factors are floats, which also makes a fused
// multiply-add exact), one subtraction or addition, one rounding to float.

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

#if QUAVERLY_AVX2_PATHS
__attribute__((target("avx2,fma"))) void alias_butterflies_avx2(float *spectrum, int boundaries)
{
    const __m256d cs_lo = _mm256_cvtps_pd(_mm_loadu_ps(alias_cs));
    const __m256d cs_hi = _mm256_cvtps_pd(_mm_loadu_ps(alias_cs + 4));
    const __m256d ca_lo = _mm256_cvtps_pd(_mm_loadu_ps(alias_ca));
    const __m256d ca_hi = _mm256_cvtps_pd(_mm_loadu_ps(alias_ca + 4));
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int k = 1; k <= boundaries; ++k) {
        float *boundary = spectrum + 18 * k;
        // Lane i holds a = boundary[-1 - i] and b = boundary[i].
        const __m256 a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(boundary - 8), reverse);
        const __m256 b = _mm256_loadu_ps(boundary);
        const __m256d a_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(a));
        const __m256d a_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1));
        const __m256d b_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(b));
        const __m256d b_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1));
        const __m128 new_a_lo = _mm256_cvtpd_ps(_mm256_fmsub_pd(a_lo, cs_lo, _mm256_mul_pd(b_lo, ca_lo)));
        const __m128 new_a_hi = _mm256_cvtpd_ps(_mm256_fmsub_pd(a_hi, cs_hi, _mm256_mul_pd(b_hi, ca_hi)));
        const __m128 new_b_lo = _mm256_cvtpd_ps(_mm256_fmadd_pd(b_lo, cs_lo, _mm256_mul_pd(a_lo, ca_lo)));
        const __m128 new_b_hi = _mm256_cvtpd_ps(_mm256_fmadd_pd(b_hi, cs_hi, _mm256_mul_pd(a_hi, ca_hi)));
        _mm256_storeu_ps(boundary - 8,
                         _mm256_permutevar8x32_ps(_mm256_set_m128(new_a_hi, new_a_lo), reverse));
        _mm256_storeu_ps(boundary, _mm256_set_m128(new_b_hi, new_b_lo));
    }
}
#endif

#if QUAVERLY_SSE2_PATHS
void alias_butterflies_sse2(float *spectrum, int boundaries)
{
    __m128d cs[4], ca[4];
    for (int j = 0; j < 4; ++j) {
        cs[j] = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(alias_cs + 2 * j))));
        ca[j] = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(alias_ca + 2 * j))));
    }
    for (int k = 1; k <= boundaries; ++k) {
        float *boundary = spectrum + 18 * k;
        // Lines i .. i + 3 of each side, a in ascending i.
        for (int i = 0; i < 8; i += 4) {
            const __m128 a4 = _mm_loadu_ps(boundary - 4 - i);
            const __m128 a = _mm_shuffle_ps(a4, a4, _MM_SHUFFLE(0, 1, 2, 3));
            const __m128 b = _mm_loadu_ps(boundary + i);
            const __m128d a_lo = _mm_cvtps_pd(a), a_hi = _mm_cvtps_pd(_mm_movehl_ps(a, a));
            const __m128d b_lo = _mm_cvtps_pd(b), b_hi = _mm_cvtps_pd(_mm_movehl_ps(b, b));
            const int j = i / 2;
            const __m128 new_a = _mm_movelh_ps(
                _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(a_lo, cs[j]), _mm_mul_pd(b_lo, ca[j]))),
                _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(a_hi, cs[j + 1]), _mm_mul_pd(b_hi, ca[j + 1]))));
            const __m128 new_b = _mm_movelh_ps(
                _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(b_lo, cs[j]), _mm_mul_pd(a_lo, ca[j]))),
                _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(b_hi, cs[j + 1]), _mm_mul_pd(a_hi, ca[j + 1]))));
            _mm_storeu_ps(boundary - 4 - i, _mm_shuffle_ps(new_a, new_a, _MM_SHUFFLE(0, 1, 2, 3)));
            _mm_storeu_ps(boundary + i, new_b);
        }
    }
}
#endif

int alias_boundaries(const granule_info &gi)
{
    if (gi.block_type == block_kind::short_blocks)
        return gi.mixed_block_flag ? 1 : 0;
    return gi.subband_end - 1;
}

} // namespace quaverly
