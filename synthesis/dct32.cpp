// Fast 32-point DCT-II: five butterfly stages, a recombination of partial
// sums within each group of eight, and the outputs written at their final
// places in the synthesis history. All arithmetic is single precision.
//
// The scalar butterflies are expanded at compile time from the stage
// structure, so the transform is straight-line code with constant indices.
// The vector path does the same float operations on the same operands, four
// butterflies at a time.
#include "dct32.h"

#include "../base/cpu_features.h"
#include "synthesis_tables.h"

#include <cstddef>
#include <utility>

#if QUAVERLY_SSE2_PATHS
#include <emmintrin.h>
#endif

namespace quaverly {
namespace {

template <std::size_t lo, std::size_t hi, bool odd_group>
inline void butterfly(float *dst, const float *src, float factor)
{
    const float low = src[lo];
    const float high = src[hi];
    dst[lo] = low + high;
    dst[hi] = (odd_group ? high - low : low - high) * factor;
}

template <std::size_t size, std::size_t group, std::size_t... i>
inline void butterfly_group(float *dst, const float *src, const float *table, std::index_sequence<i...>)
{
    (butterfly<group * size + i, group * size + size - 1 - i, group % 2 == 1>(dst, src, table[i]), ...);
}

template <std::size_t size, std::size_t... group>
inline void butterfly_stage(float *dst, const float *src, const float *table, std::index_sequence<group...>)
{
    (butterfly_group<size, group>(dst, src, table, std::make_index_sequence<size / 2>()), ...);
}

// Stage `stage` (1..5) works on groups of 64 >> stage values.
template <std::size_t stage>
inline void butterfly_stage(float *dst, const float *src)
{
    constexpr std::size_t size = 64 >> stage;
    butterfly_stage<size>(dst, src, cosine_tables[stage - 1], std::make_index_sequence<32 / size>());
}

inline void recombine(float *a)
{
    a[2] += a[3];
    a[6] += a[7];
    a[4] += a[6];
    a[6] += a[5];
    a[5] += a[7];
}

#if QUAVERLY_SSE2_PATHS

__attribute__((always_inline)) inline __m128 reversed(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// Adding -0 leaves every value as it is, zeros' signs included, so lanes that
// an addition must not change add -0.
__attribute__((always_inline)) inline __m128 negative_zeros() { return _mm_set1_ps(-0.0f); }

// The lanes of v chosen by keep (all ones), the others set to -0.
__attribute__((always_inline)) inline __m128 lanes_only(__m128 v, __m128i keep)
{
    const __m128 mask = _mm_castsi128_ps(keep);
    return _mm_or_ps(_mm_and_ps(v, mask), _mm_andnot_ps(mask, negative_zeros()));
}

// [v1, v2, v3, next0] of two consecutive vectors.
__attribute__((always_inline)) inline __m128 shifted(__m128 v, __m128 next)
{
    const __m128 edge = _mm_shuffle_ps(v, next, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm_shuffle_ps(v, edge, _MM_SHUFFLE(2, 0, 2, 1));
}

// One group of eight after stage 3: n holds A[b..b+3], r holds A[b+7..b+4].
// Runs stages 4 and 5 and the recombination; the group leaves in chain order
// 0, 4, 2, 6 (first) and 1, 5, 3, 7 (second).
__attribute__((always_inline)) inline void finish_group(__m128 n, __m128 r, __m128 quarter, __m128 half, __m128 &first,
                                                       __m128 &second)
{
    // Stage 4: both groups of four at once, with the operands of each
    // difference in the order of its group.
    const __m128 u = _mm_shuffle_ps(n, r, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 v = _mm_shuffle_ps(n, r, _MM_SHUFFLE(2, 3, 2, 3));
    const __m128 sums = _mm_add_ps(u, v);                      // B[b], B[b+1], B[b+4], B[b+5]
    const __m128 differences = _mm_mul_ps(_mm_sub_ps(u, v), quarter); // B[b+3], B[b+2], B[b+7], B[b+6]

    // Stage 5.
    const __m128 x = _mm_shuffle_ps(sums, differences, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 y = _mm_shuffle_ps(sums, differences, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 even = _mm_add_ps(x, y);                  // A[b], A[b+4], A[b+2], A[b+6]
    __m128 odd = _mm_mul_ps(_mm_sub_ps(x, y), half); // A[b+1], A[b+5], A[b+3], A[b+7]

    // Recombination: A[b+2] += A[b+3] and A[b+6] += A[b+7]; then
    // A[b+4] += A[b+6] and A[b+6] += A[b+5]; then A[b+5] += A[b+7].
    even = _mm_add_ps(even, _mm_shuffle_ps(negative_zeros(), odd, _MM_SHUFFLE(3, 2, 0, 0)));
    even = _mm_add_ps(even, lanes_only(_mm_shuffle_ps(even, odd, _MM_SHUFFLE(1, 1, 3, 3)),
                                       _mm_setr_epi32(0, -1, 0, -1)));
    odd = _mm_add_ps(odd, lanes_only(_mm_shuffle_ps(odd, odd, _MM_SHUFFLE(3, 3, 3, 3)),
                                     _mm_setr_epi32(0, -1, 0, 0)));
    first = even;
    second = odd;
}

// Inlined into an SSE2 and an AVX2 copy: the same operations, the wider
// encoding just needs fewer register moves.
__attribute__((always_inline)) inline void dct32_vector(float *lower, float *upper, const float samples[32])
{
    // Stage 1: s[m] = A[4m..4m+3]; e[m] holds A[31-4m], A[30-4m], ... .
    __m128 s[4], e[4];
    for (int m = 0; m < 4; ++m) {
        const __m128 x = _mm_loadu_ps(samples + 4 * m);
        const __m128 y = reversed(_mm_loadu_ps(samples + 28 - 4 * m));
        s[m] = _mm_add_ps(x, y);
        e[m] = _mm_mul_ps(_mm_sub_ps(x, y), _mm_loadu_ps(cosine_tables[0] + 4 * m));
    }

    // Stage 2. The second group is held reversed, which puts the operands of
    // its differences (high minus low) in lane order.
    const __m128 eighth_0 = _mm_loadu_ps(cosine_tables[1]);
    const __m128 eighth_1 = _mm_loadu_ps(cosine_tables[1] + 4);
    const __m128 s3 = reversed(s[3]), s2 = reversed(s[2]), e3 = reversed(e[3]), e2 = reversed(e[2]);
    const __m128 p0 = _mm_add_ps(s[0], s3);                        // B[0..3]
    const __m128 p1 = _mm_add_ps(s[1], s2);                        // B[4..7]
    const __m128 f0 = _mm_mul_ps(_mm_sub_ps(s[0], s3), eighth_0);  // B[15..12]
    const __m128 f1 = _mm_mul_ps(_mm_sub_ps(s[1], s2), eighth_1);  // B[11..8]
    const __m128 q0 = _mm_add_ps(e3, e[0]);                        // B[16..19]
    const __m128 q1 = _mm_add_ps(e2, e[1]);                        // B[20..23]
    const __m128 g0 = _mm_mul_ps(_mm_sub_ps(e[0], e3), eighth_0);  // B[31..28]
    const __m128 g1 = _mm_mul_ps(_mm_sub_ps(e[1], e2), eighth_1);  // B[27..24]

    // Stage 3: group g leaves as A[8g..8g+3] and A[8g+7..8g+4].
    const __m128 sixteenth = _mm_loadu_ps(cosine_tables[2]);
    const __m128 p1r = reversed(p1), f1r = reversed(f1), q1r = reversed(q1), g1r = reversed(g1);
    const __m128 n0 = _mm_add_ps(p0, p1r);
    const __m128 r0 = _mm_mul_ps(_mm_sub_ps(p0, p1r), sixteenth);
    const __m128 n1 = _mm_add_ps(f1r, f0);
    const __m128 r1 = _mm_mul_ps(_mm_sub_ps(f0, f1r), sixteenth);
    const __m128 n2 = _mm_add_ps(q0, q1r);
    const __m128 r2 = _mm_mul_ps(_mm_sub_ps(q0, q1r), sixteenth);
    const __m128 n3 = _mm_add_ps(g1r, g0);
    const __m128 r3 = _mm_mul_ps(_mm_sub_ps(g0, g1r), sixteenth);

    const float *t4 = cosine_tables[3];
    const __m128 quarter = _mm_setr_ps(t4[0], t4[1], t4[0], t4[1]);
    const __m128 half = _mm_set1_ps(cosine_tables[4][0]);
    __m128 c0a, c0b, c8a, c8b, c16a, c16b, c24a, c24b;
    finish_group(n0, r0, quarter, half, c0a, c0b);
    finish_group(n1, r1, quarter, half, c8a, c8b);
    finish_group(n2, r2, quarter, half, c16a, c16b);
    finish_group(n3, r3, quarter, half, c24a, c24b);

    // Outputs. The group at 0 gives X[4q] as it stands; the groups at 8 and
    // 24 add each chain member to the next (the last one alone, plus -0).
    const __m128 x2a = _mm_add_ps(c8a, shifted(c8a, c8b));                // X[2], X[6], X[10], X[14]
    const __m128 x2b = _mm_add_ps(c8b, shifted(c8b, negative_zeros())); // X[18] .. X[30]
    const __m128 ta = _mm_add_ps(c24a, shifted(c24a, c24b));
    const __m128 tb = _mm_add_ps(c24b, shifted(c24b, negative_zeros()));
    // X[2p + 1] = t[p / 2] + chain member (p + 1) / 2 of the group at 16.
    const __m128 o0 = _mm_add_ps(_mm_unpacklo_ps(ta, ta), _mm_shuffle_ps(c16a, c16a, _MM_SHUFFLE(2, 1, 1, 0)));
    const __m128 o1 = _mm_add_ps(_mm_unpackhi_ps(ta, ta),
                                 _mm_shuffle_ps(c16a, _mm_shuffle_ps(c16a, c16b, _MM_SHUFFLE(0, 0, 3, 3)),
                                                _MM_SHUFFLE(2, 0, 3, 2)));
    const __m128 o2 = _mm_add_ps(_mm_unpacklo_ps(tb, tb), _mm_shuffle_ps(c16b, c16b, _MM_SHUFFLE(2, 1, 1, 0)));
    const __m128 o3 =
        _mm_add_ps(_mm_unpackhi_ps(tb, tb),
                   _mm_shuffle_ps(c16b, _mm_shuffle_ps(c16b, negative_zeros(), _MM_SHUFFLE(0, 0, 3, 3)),
                                  _MM_SHUFFLE(2, 0, 3, 2)));

    float x4[8], x42[8], x_odd[16];
    _mm_storeu_ps(x4, c0a);
    _mm_storeu_ps(x4 + 4, c0b);
    _mm_storeu_ps(x42, x2a);
    _mm_storeu_ps(x42 + 4, x2b);
    _mm_storeu_ps(x_odd, o0);
    _mm_storeu_ps(x_odd + 4, o1);
    _mm_storeu_ps(x_odd + 8, o2);
    _mm_storeu_ps(x_odd + 12, o3);
    // lower entry j = X[16 - j], upper entry j = X[16 + j].
    for (int q = 0; q < 8; ++q) {
        const int m = 4 * q;
        if (m <= 16)
            lower[16 * (16 - m)] = x4[q];
        if (m >= 16)
            upper[16 * (m - 16)] = x4[q];
        if (m + 2 < 16)
            lower[16 * (14 - m)] = x42[q];
        else
            upper[16 * (m - 14)] = x42[q];
    }
    for (int p = 0; p < 16; ++p) {
        const int m = 2 * p + 1;
        if (m < 16)
            lower[16 * (16 - m)] = x_odd[p];
        else
            upper[16 * (m - 16)] = x_odd[p];
    }
}

#endif

} // namespace

#if QUAVERLY_SSE2_PATHS
void dct32_sse2(float *lower, float *upper, const float samples[32]) { dct32_vector(lower, upper, samples); }
#endif

#if QUAVERLY_AVX2_PATHS
__attribute__((target("avx2,fma"))) void dct32_avx2(float *lower, float *upper, const float samples[32])
{
    dct32_vector(lower, upper, samples);
}
#endif

void dct32_scalar(float *lower, float *upper, const float samples[32])
{
    float a[32];
    float b[32];
    butterfly_stage<1>(a, samples);
    butterfly_stage<2>(b, a);
    butterfly_stage<3>(a, b);
    butterfly_stage<4>(b, a);
    butterfly_stage<5>(a, b);
    recombine(a);
    recombine(a + 8);
    recombine(a + 16);
    recombine(a + 24);

    lower[16 * 16] = a[0];
    lower[16 * 15] = (a[24] + a[28]) + a[16];
    lower[16 * 14] = a[8] + a[12];
    lower[16 * 13] = (a[24] + a[28]) + a[20];
    lower[16 * 12] = a[4];
    lower[16 * 11] = (a[28] + a[26]) + a[20];
    lower[16 * 10] = a[12] + a[10];
    lower[16 * 9] = (a[28] + a[26]) + a[18];
    lower[16 * 8] = a[2];
    lower[16 * 7] = (a[26] + a[30]) + a[18];
    lower[16 * 6] = a[10] + a[14];
    lower[16 * 5] = (a[26] + a[30]) + a[22];
    lower[16 * 4] = a[6];
    lower[16 * 3] = (a[30] + a[25]) + a[22];
    lower[16 * 2] = a[14] + a[9];
    lower[16 * 1] = (a[30] + a[25]) + a[17];
    lower[0] = a[1];
    upper[0] = a[1];
    upper[16 * 1] = (a[25] + a[29]) + a[17];
    upper[16 * 2] = a[9] + a[13];
    upper[16 * 3] = (a[25] + a[29]) + a[21];
    upper[16 * 4] = a[5];
    upper[16 * 5] = (a[29] + a[27]) + a[21];
    upper[16 * 6] = a[13] + a[11];
    upper[16 * 7] = (a[29] + a[27]) + a[19];
    upper[16 * 8] = a[3];
    upper[16 * 9] = (a[27] + a[31]) + a[19];
    upper[16 * 10] = a[11] + a[15];
    upper[16 * 11] = (a[27] + a[31]) + a[23];
    upper[16 * 12] = a[7];
    upper[16 * 13] = a[31] + a[23];
    upper[16 * 14] = a[15];
    upper[16 * 15] = a[31];
}

} // namespace quaverly
