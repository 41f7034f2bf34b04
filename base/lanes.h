// Lane types: one per lane set, each the same operations on `width` doubles
// at once, so that a kernel is written once as a template over them and
// compiled per lane set (inlined into a function carrying the lane set's
// target attributes). Every operation rounds each lane as the scalar
// operation on one double does; a new lane set (NEON, WebAssembly SIMD) is
// one more type here and one more kernel table.
//
// Vectors are passed by reference: the kernels are templates inlined into
// functions compiled for their lane set, but are themselves compiled without
// its target options.
#ifndef QUAVERLY_LANES_H
#define QUAVERLY_LANES_H

#include "cpu_features.h"

#include <cstdint>

#if QUAVERLY_SSE2_PATHS
#include <immintrin.h>
#endif

#define QUAVERLY_LANE inline __attribute__((always_inline))

namespace quaverly {

// The conversions of one sum to an output sample, which the vector forms
// repeat exactly. int16_of saturates above 32767 on the double; otherwise it
// rounds to float first, saturates below -32768 and truncates toward zero.
// float_of divides by `scale` in double and rounds to float.
QUAVERLY_LANE int16_t int16_of(double sum)
{
    if (sum > 32767.0)
        return 32767;
    const float value = static_cast<float>(sum);
    if (value < -32768.0f)
        return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(value));
}

QUAVERLY_LANE float float_of(double sum, double scale) { return static_cast<float>(sum / scale); }

// One lane: plain doubles. Every lane set's kernels are checked against it.
struct lanes_scalar {
    typedef double doubles;
    static constexpr int width = 1;
    // Lane groups a kernel may keep in flight at once, as registers allow.
    static constexpr int together = 1;

    static QUAVERLY_LANE void set(doubles &r, double v) { r = v; }
    static QUAVERLY_LANE void load(doubles &r, const double *p) { r = *p; }
    // acc += a * b and acc -= a * b, the product rounded first.
    static QUAVERLY_LANE void mul_add(doubles &acc, const doubles &a, const doubles &b) { acc = acc + a * b; }
    static QUAVERLY_LANE void mul_sub(doubles &acc, const doubles &a, const doubles &b) { acc = acc - a * b; }

    // Columns k .. k + 3 of row `row` of a matrix 16 floats wide.
    struct columns16 {
        const float *rows;
        QUAVERLY_LANE explicit columns16(const float *matrix) : rows(matrix) {}
        QUAVERLY_LANE void get(int row, int k, doubles x[4]) const
        {
            for (int i = 0; i < 4; ++i)
                x[i] = static_cast<double>(rows[16 * row + k + i]);
        }
    };

    // 16 lanes (v[0] lane 0 first) into out[0..15], or reversed into
    // out[0..14] = lanes 15 .. 1, where out[15] is left to the vector forms'
    // scratch and lane 0 is not read.
    static QUAVERLY_LANE void int16s(const doubles *v, int16_t *out, bool reversed)
    {
        for (int i = reversed ? 1 : 0; i < 16; ++i)
            out[reversed ? 15 - i : i] = int16_of(v[i]);
    }
    static QUAVERLY_LANE void floats(const doubles *v, double scale, float *out, bool reversed)
    {
        for (int i = reversed ? 1 : 0; i < 16; ++i)
            out[reversed ? 15 - i : i] = float_of(v[i], scale);
    }
};

#if QUAVERLY_SSE2_PATHS

// Two lanes (SSE2).
struct lanes_sse2 {
    typedef __m128d doubles;
    static constexpr int width = 2;
    static constexpr int together = 1;

    static QUAVERLY_LANE void set(doubles &r, double v) { r = _mm_set1_pd(v); }
    static QUAVERLY_LANE void load(doubles &r, const double *p) { r = _mm_load_pd(p); }
    static QUAVERLY_LANE void mul_add(doubles &acc, const doubles &a, const doubles &b)
    {
        acc = _mm_add_pd(acc, _mm_mul_pd(a, b));
    }
    static QUAVERLY_LANE void mul_sub(doubles &acc, const doubles &a, const doubles &b)
    {
        acc = _mm_sub_pd(acc, _mm_mul_pd(a, b));
    }

    // Rows 2 * group and 2 * group + 1 in the two lanes, interleaved on the
    // way in: no transposition through memory.
    struct columns16 {
        const float *rows;
        QUAVERLY_LANE explicit columns16(const float *matrix) : rows(matrix) {}
        QUAVERLY_LANE void get(int group, int k, doubles x[4]) const
        {
            const float *row = rows + 32 * group;
            const __m128 a = _mm_loadu_ps(row + k);
            const __m128 b = _mm_loadu_ps(row + 16 + k);
            const __m128 first = _mm_unpacklo_ps(a, b);
            const __m128 second = _mm_unpackhi_ps(a, b);
            x[0] = _mm_cvtps_pd(first);
            x[1] = _mm_cvtps_pd(_mm_movehl_ps(first, first));
            x[2] = _mm_cvtps_pd(second);
            x[3] = _mm_cvtps_pd(_mm_movehl_ps(second, second));
        }
    };

    // Four lanes as int16_of gives them, in int32 lanes: rounding to float
    // is monotonic, so a sum above 32767 rounds to at least 32767 and
    // clamping the float gives the same sample. The clamps keep a NaN, which
    // converts to 0x80000000, whose low 16 bits are the scalar sample's.
    static QUAVERLY_LANE __m128i int16_lanes(const doubles &low, const doubles &high)
    {
        __m128 value = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
        value = _mm_max_ps(_mm_set1_ps(-32768.0f), value);
        value = _mm_min_ps(_mm_set1_ps(32767.0f), value);
        const __m128i whole = _mm_cvttps_epi32(value);
        return _mm_srai_epi32(_mm_slli_epi32(whole, 16), 16);
    }

    static QUAVERLY_LANE void int16s(const doubles *v, int16_t *out, bool reversed)
    {
        alignas(16) int16_t in_order[16];
        int16_t *to = reversed ? in_order : out;
        for (int r = 0; r < 8; r += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 2 * r),
                             _mm_packs_epi32(int16_lanes(v[r], v[r + 1]), int16_lanes(v[r + 2], v[r + 3])));
        if (reversed)
            for (int i = 0; i < 15; ++i)
                out[i] = in_order[15 - i];
    }

    static QUAVERLY_LANE void floats(const doubles *v, double scale, float *out, bool reversed)
    {
        const __m128d s = _mm_set1_pd(scale);
        alignas(16) float in_order[16];
        float *to = reversed ? in_order : out;
        for (int r = 0; r < 8; r += 2)
            _mm_storeu_ps(to + 2 * r,
                          _mm_movelh_ps(_mm_cvtpd_ps(_mm_div_pd(v[r], s)), _mm_cvtpd_ps(_mm_div_pd(v[r + 1], s))));
        if (reversed)
            for (int i = 0; i < 15; ++i)
                out[i] = in_order[15 - i];
    }
};

#endif

#if QUAVERLY_AVX2_PATHS
// Not always_inline: compiled for AVX2, the operations are inlined once the
// kernel that calls them sits in a function compiled for AVX2 (an
// always_inline AVX2 function inside the kernel template, compiled without
// those options, would not be).
#define QUAVERLY_AVX2_LANE inline __attribute__((target("avx2,fma")))

// Four lanes (AVX2 and FMA). mul_add and mul_sub fuse, which rounds as the
// scalar pair does only while the product is exact in double: the kernels
// use them on products of two floats.
struct lanes_avx2 {
    typedef __m256d doubles;
    static constexpr int width = 4;
    static constexpr int together = 4;

    static QUAVERLY_AVX2_LANE void set(doubles &r, double v) { r = _mm256_set1_pd(v); }
    static QUAVERLY_AVX2_LANE void load(doubles &r, const double *p) { r = _mm256_load_pd(p); }
    static QUAVERLY_AVX2_LANE void mul_add(doubles &acc, const doubles &a, const doubles &b)
    {
        acc = _mm256_fmadd_pd(a, b, acc);
    }
    static QUAVERLY_AVX2_LANE void mul_sub(doubles &acc, const doubles &a, const doubles &b)
    {
        acc = _mm256_fnmadd_pd(a, b, acc);
    }

    // Rows 4 * group .. 4 * group + 3 in the four lanes, from a copy
    // transposed in 8 x 8 blocks: columns[k][r] = row r, column k.
    struct columns16 {
        alignas(32) float columns[16][16];

        QUAVERLY_AVX2_LANE explicit columns16(const float *matrix)
        {
            for (int rb = 0; rb < 16; rb += 8) {
                for (int cb = 0; cb < 16; cb += 8) {
                    const float *block = matrix + 16 * rb + cb;
                    __m256 v[8];
                    for (int i = 0; i < 8; ++i)
                        v[i] = _mm256_loadu_ps(block + 16 * i);
                    __m256 t[8];
                    for (int i = 0; i < 8; i += 2) {
                        t[i] = _mm256_unpacklo_ps(v[i], v[i + 1]);
                        t[i + 1] = _mm256_unpackhi_ps(v[i], v[i + 1]);
                    }
                    for (int i = 0; i < 8; i += 4) {
                        v[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
                        v[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xee);
                        v[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
                        v[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xee);
                    }
                    // v[0..3]: columns cb+0..3 of rows rb..rb+3 (low) and of
                    // the same columns + 4 (high); v[4..7] the same for rows
                    // rb+4..rb+7.
                    for (int i = 0; i < 4; ++i) {
                        _mm256_store_ps(&columns[cb + i][rb], _mm256_permute2f128_ps(v[i], v[i + 4], 0x20));
                        _mm256_store_ps(&columns[cb + i + 4][rb], _mm256_permute2f128_ps(v[i], v[i + 4], 0x31));
                    }
                }
            }
        }

        QUAVERLY_AVX2_LANE void get(int group, int k, doubles x[4]) const
        {
            for (int i = 0; i < 4; ++i)
                x[i] = _mm256_cvtps_pd(_mm_load_ps(&columns[k + i][4 * group]));
        }
    };

    static QUAVERLY_AVX2_LANE __m256i int16_lanes(const doubles &low, const doubles &high)
    {
        __m256 value = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
        value = _mm256_max_ps(_mm256_set1_ps(-32768.0f), value);
        value = _mm256_min_ps(_mm256_set1_ps(32767.0f), value);
        const __m256i whole = _mm256_cvttps_epi32(value);
        return _mm256_srai_epi32(_mm256_slli_epi32(whole, 16), 16);
    }

    // 16 lanes as int16: the pack works per 128-bit half, the permute puts
    // the halves in order; reversed, the words are swapped within the halves
    // and the halves exchanged. Writes out[0..15] either way.
    static QUAVERLY_AVX2_LANE void int16s(const doubles *v, int16_t *out, bool reversed)
    {
        __m256i words = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(int16_lanes(v[0], v[1]), int16_lanes(v[2], v[3])), 0xd8);
        if (reversed) {
            const __m256i reverse_words = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,
                                                           14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
            words = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(words, reverse_words), 0x4e);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), words);
    }

    static QUAVERLY_AVX2_LANE __m256 float_lanes(const doubles &low, const doubles &high, double scale)
    {
        const __m256d s = _mm256_set1_pd(scale);
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_div_pd(low, s))),
                                    _mm256_cvtpd_ps(_mm256_div_pd(high, s)), 1);
    }

    static QUAVERLY_AVX2_LANE void floats(const doubles *v, double scale, float *out, bool reversed)
    {
        if (reversed) {
            const __m256i reverse_lanes = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
            _mm256_storeu_ps(out, _mm256_permutevar8x32_ps(float_lanes(v[2], v[3], scale), reverse_lanes));
            _mm256_storeu_ps(out + 8, _mm256_permutevar8x32_ps(float_lanes(v[0], v[1], scale), reverse_lanes));
        } else {
            _mm256_storeu_ps(out, float_lanes(v[0], v[1], scale));
            _mm256_storeu_ps(out + 8, float_lanes(v[2], v[3], scale));
        }
    }
};

#endif

} // namespace quaverly

#endif
