// Lane types: one per lane set, each the same operations on `width` doubles
// at once (lanes_*), and on four floats (four_floats_*), so that a kernel is
// written once as a template over them and compiled per lane set (inlined
// into a function carrying the lane set's target attributes). Every
// operation rounds each lane as the scalar operation does; a new lane set
// (WebAssembly SIMD) is one more type of each here and one more kernel
// table.
//
// Vectors are passed by reference: the kernels are templates inlined into
// functions compiled for their lane set, but are themselves compiled without
// its target options.
#ifndef QUAVERLY_LANES_H
#define QUAVERLY_LANES_H

#include "cpu_features.h"

#include <cstdint>
#include <cstring>

#if QUAVERLY_SSE2_PATHS
#include <immintrin.h>
#endif
#if QUAVERLY_NEON_PATHS
#include <arm_neon.h>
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
    // The same where a kernel needs its terms kept in order (lanes_sse2).
    static QUAVERLY_LANE void mul_add_in_order(doubles &acc, const doubles &a, const doubles &b) { mul_add(acc, a, b); }
    static QUAVERLY_LANE void mul_sub_in_order(doubles &acc, const doubles &a, const doubles &b) { mul_sub(acc, a, b); }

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

    // The same from a matrix kept by columns, `stride` floats apart: row r
    // of column k at stride * k + r.
    template <int stride> struct columns_at {
        const float *columns;
        QUAVERLY_LANE void get(int row, int k, doubles x[4]) const
        {
            for (int i = 0; i < 4; ++i)
                x[i] = static_cast<double>(columns[stride * (k + i) + row]);
        }
    };

    // Rows 0..15, columns 0..15 of `from` into columns of `to`: to[to_stride
    // * c + r] = from[from_stride * r + c].
    static QUAVERLY_LANE void transpose16(const float *from, int from_stride, float *to, int to_stride)
    {
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                to[to_stride * c + r] = from[from_stride * r + c];
    }

    // Lane 0 of v replaced by x.
    static QUAVERLY_LANE void set_first(doubles &v, double x) { v = x; }

    // 16 lanes (v[0] lane 0 first) into out[0..15] in order, or in the order
    // 0, 15, 14, .., 1 (middle_first).
    static QUAVERLY_LANE void int16s(const doubles *v, int16_t *out, bool middle_first)
    {
        for (int i = 0; i < 16; ++i)
            out[i] = int16_of(v[middle_first ? (16 - i) & 15 : i]);
    }
    static QUAVERLY_LANE void floats(const doubles *v, double scale, float *out, bool middle_first)
    {
        for (int i = 0; i < 16; ++i)
            out[i] = float_of(v[middle_first ? (16 - i) & 15 : i], scale);
    }

    // 32 samples of each of `channels` channels into out, interleaved, each
    // 16-bit sample little-endian, each float in the processor's order.
    static QUAVERLY_LANE void put_int16s(const int16_t (*samples)[32], int channels, uint8_t *out)
    {
        for (int j = 0; j < 32; ++j)
            for (int c = 0; c < channels; ++c) {
                const uint16_t bits = static_cast<uint16_t>(samples[c][j]);
                out[2 * (channels * j + c)] = static_cast<uint8_t>(bits & 0xff);
                out[2 * (channels * j + c) + 1] = static_cast<uint8_t>(bits >> 8);
            }
    }
    static QUAVERLY_LANE void put_floats(const float (*samples)[32], int channels, uint8_t *out)
    {
        for (int j = 0; j < 32; ++j)
            for (int c = 0; c < channels; ++c)
                std::memcpy(out + 4 * (channels * j + c), &samples[c][j], 4);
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
    static QUAVERLY_LANE void mul(doubles &r, const doubles &a, const doubles &b) { r = _mm_mul_pd(a, b); }
    static QUAVERLY_LANE void mul_add(doubles &acc, const doubles &a, const doubles &b)
    {
        acc = _mm_add_pd(acc, _mm_mul_pd(a, b));
    }
    static QUAVERLY_LANE void mul_sub(doubles &acc, const doubles &a, const doubles &b)
    {
        acc = _mm_sub_pd(acc, _mm_mul_pd(a, b));
    }
    // The same, each term one statement kept in the kernel's order: in the
    // window sums compilers otherwise widen a whole group's history first
    // and sum at the end, which spills. b is copied only where it is used
    // again.
    static QUAVERLY_LANE void mul_add_in_order(doubles &acc, const doubles &a, const doubles &b)
    {
        doubles t;
        __asm__ volatile("mulpd %2, %1\n\taddpd %1, %0" : "+x"(acc), "=x"(t) : "xm"(a), "1"(b));
    }
    static QUAVERLY_LANE void mul_sub_in_order(doubles &acc, const doubles &a, const doubles &b)
    {
        doubles t;
        __asm__ volatile("mulpd %2, %1\n\tsubpd %1, %0" : "+x"(acc), "=x"(t) : "xm"(a), "1"(b));
    }
    static QUAVERLY_LANE void mul_add(double &acc, double a, double b) { acc = acc + a * b; }

    static QUAVERLY_LANE __m128 reversed4(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

    // The eight floats p[0..7] widened into the lanes of x[0 .. 8 / width),
    // in order or reversed (lane i from p[7 - i]); narrow8 rounds them back
    // to the same places.
    static QUAVERLY_LANE void widen8(const float *p, doubles x[4], bool reversed)
    {
        for (int h = 0; h < 2; ++h) {
            const __m128 v = reversed ? reversed4(_mm_loadu_ps(p + 4 - 4 * h)) : _mm_loadu_ps(p + 4 * h);
            x[2 * h] = _mm_cvtps_pd(v);
            x[2 * h + 1] = _mm_cvtps_pd(_mm_movehl_ps(v, v));
        }
    }
    static QUAVERLY_LANE void narrow8(float *p, const doubles x[4], bool reversed)
    {
        for (int h = 0; h < 2; ++h) {
            const __m128 v = _mm_movelh_ps(_mm_cvtpd_ps(x[2 * h]), _mm_cvtpd_ps(x[2 * h + 1]));
            if (reversed)
                _mm_storeu_ps(p + 4 - 4 * h, reversed4(v));
            else
                _mm_storeu_ps(p + 4 * h, v);
        }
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

    // From a matrix kept by columns: two adjacent floats a column, widened
    // straight from memory (compilers load them into a register first, one
    // instruction more for every two floats).
    template <int stride> struct columns_at {
        const float *columns;
        QUAVERLY_LANE void get(int group, int k, doubles x[4]) const
        {
            for (int i = 0; i < 4; ++i) {
                const float(&pair)[2] = *reinterpret_cast<const float(*)[2]>(columns + stride * (k + i) + 2 * group);
                __asm__ volatile("cvtps2pd %1, %0" : "=x"(x[i]) : "m"(pair));
            }
        }
    };

    // In blocks of 4 x 4 (after four_floats_sse2).
    static QUAVERLY_LANE void transpose16(const float *from, int from_stride, float *to, int to_stride);

    static QUAVERLY_LANE void set_first(doubles &v, double x) { v = _mm_move_sd(v, _mm_set_sd(x)); }

    // Four lanes in int32 lanes whose signed saturation to 16 bits is what
    // int16_of gives: rounding to float is monotonic, so a sum above 32767
    // rounds to at least 32767 and clamping the float there gives the same
    // sample; below, the truncation (0x80000000 where out of range) saturates
    // to -32768. The clamp keeps a NaN, whose lane the mask of ordered lanes
    // makes 0, as the scalar conversion's low 16 bits are.
    static QUAVERLY_LANE __m128i int16_lanes(const doubles &low, const doubles &high)
    {
        const __m128 value = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
        const __m128i whole = _mm_cvttps_epi32(_mm_min_ps(_mm_set1_ps(32767.0f), value));
        return _mm_and_si128(whole, _mm_castps_si128(_mm_cmpord_ps(value, value)));
    }

    // Eight words reversed.
    static QUAVERLY_LANE __m128i reversed_words(__m128i v)
    {
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        return _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    }

    // Middle first: out[0..7] = lanes 0, 15 .. 9, out[8..15] = lanes 8, 7 .. 1:
    // each half is the other half reversed, moved up one word, under the
    // first word of its own.
    static QUAVERLY_LANE void int16s(const doubles *v, int16_t *out, bool middle_first)
    {
        __m128i words[2];
        for (int h = 0; h < 2; ++h)
            words[h] = _mm_packs_epi32(int16_lanes(v[4 * h], v[4 * h + 1]), int16_lanes(v[4 * h + 2], v[4 * h + 3]));
        if (middle_first) {
            const __m128i first_word = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
            const __m128i low = _mm_slli_si128(reversed_words(words[1]), 2);
            const __m128i high = _mm_slli_si128(reversed_words(words[0]), 2);
            words[0] = _mm_or_si128(low, _mm_and_si128(words[0], first_word));
            words[1] = _mm_or_si128(high, _mm_and_si128(words[1], first_word));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), words[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), words[1]);
    }

    // The same on floats: out[0..3] = lanes 0, 15, 14, 13, and so on.
    static QUAVERLY_LANE void floats(const doubles *v, double scale, float *out, bool middle_first)
    {
        const __m128d s = _mm_set1_pd(scale);
        __m128 q[4];
        for (int r = 0; r < 4; ++r)
            q[r] = _mm_movelh_ps(_mm_cvtpd_ps(_mm_div_pd(v[2 * r], s)), _mm_cvtpd_ps(_mm_div_pd(v[2 * r + 1], s)));
        if (middle_first) {
            // Quarter i: lane 16 - 4i (mod 16), the first of q[(4 - i) & 3],
            // then the first three of q[3 - i] reversed.
            __m128 r[4];
            for (int i = 0; i < 4; ++i)
                r[i] = _mm_shuffle_ps(q[i], q[i], _MM_SHUFFLE(0, 1, 2, 3));
            for (int i = 0; i < 4; ++i) {
                const __m128 head = _mm_unpacklo_ps(q[(4 - i) & 3], r[3 - i]);
                _mm_storeu_ps(out + 4 * i, _mm_shuffle_ps(head, r[3 - i], _MM_SHUFFLE(2, 1, 1, 0)));
            }
            return;
        }
        for (int r = 0; r < 4; ++r)
            _mm_storeu_ps(out + 4 * r, q[r]);
    }

    static QUAVERLY_LANE void put_int16s(const int16_t (*samples)[32], int channels, uint8_t *out)
    {
        __m128i *to = reinterpret_cast<__m128i *>(out);
        const __m128i *left = reinterpret_cast<const __m128i *>(samples[0]);
        if (channels == 1) {
            for (int i = 0; i < 4; ++i)
                _mm_storeu_si128(to + i, _mm_load_si128(left + i));
            return;
        }
        const __m128i *right = reinterpret_cast<const __m128i *>(samples[1]);
        for (int i = 0; i < 4; ++i) {
            const __m128i l = _mm_load_si128(left + i), r = _mm_load_si128(right + i);
            _mm_storeu_si128(to + 2 * i, _mm_unpacklo_epi16(l, r));
            _mm_storeu_si128(to + 2 * i + 1, _mm_unpackhi_epi16(l, r));
        }
    }
    static QUAVERLY_LANE void put_floats(const float (*samples)[32], int channels, uint8_t *out)
    {
        float *to = reinterpret_cast<float *>(out);
        if (channels == 1) {
            for (int i = 0; i < 32; i += 4)
                _mm_storeu_ps(to + i, _mm_load_ps(samples[0] + i));
            return;
        }
        for (int i = 0; i < 32; i += 4) {
            const __m128 l = _mm_load_ps(samples[0] + i), r = _mm_load_ps(samples[1] + i);
            _mm_storeu_ps(to + 2 * i, _mm_unpacklo_ps(l, r));
            _mm_storeu_ps(to + 2 * i + 4, _mm_unpackhi_ps(l, r));
        }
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
    static QUAVERLY_AVX2_LANE void mul(doubles &r, const doubles &a, const doubles &b) { r = _mm256_mul_pd(a, b); }
    static QUAVERLY_AVX2_LANE void mul_add(doubles &acc, const doubles &a, const doubles &b)
    {
        acc = _mm256_fmadd_pd(a, b, acc);
    }
    static QUAVERLY_AVX2_LANE void mul_sub(doubles &acc, const doubles &a, const doubles &b)
    {
        acc = _mm256_fnmadd_pd(a, b, acc);
    }
    static QUAVERLY_AVX2_LANE void mul_add_in_order(doubles &acc, const doubles &a, const doubles &b)
    {
        mul_add(acc, a, b);
    }
    static QUAVERLY_AVX2_LANE void mul_sub_in_order(doubles &acc, const doubles &a, const doubles &b)
    {
        mul_sub(acc, a, b);
    }
    static QUAVERLY_AVX2_LANE void mul_add(double &acc, double a, double b)
    {
        acc = __builtin_fma(a, b, acc);
    }

    static QUAVERLY_AVX2_LANE void widen8(const float *p, doubles x[2], bool reversed)
    {
        __m256 v = _mm256_loadu_ps(p);
        if (reversed)
            v = _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
        x[0] = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
        x[1] = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
    }
    static QUAVERLY_AVX2_LANE void narrow8(float *p, const doubles x[2], bool reversed)
    {
        __m256 v = _mm256_set_m128(_mm256_cvtpd_ps(x[1]), _mm256_cvtpd_ps(x[0]));
        if (reversed)
            v = _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
        _mm256_storeu_ps(p, v);
    }

    // In blocks of 8 x 8 in registers.
    static QUAVERLY_AVX2_LANE void transpose16(const float *from, int from_stride, float *to, int to_stride)
    {
        for (int rb = 0; rb < 16; rb += 8) {
            for (int cb = 0; cb < 16; cb += 8) {
                const float *block = from + from_stride * rb + cb;
                __m256 v[8];
                for (int i = 0; i < 8; ++i)
                    v[i] = _mm256_loadu_ps(block + from_stride * i);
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
                    _mm256_storeu_ps(to + to_stride * (cb + i) + rb, _mm256_permute2f128_ps(v[i], v[i + 4], 0x20));
                    _mm256_storeu_ps(to + to_stride * (cb + i + 4) + rb,
                                     _mm256_permute2f128_ps(v[i], v[i + 4], 0x31));
                }
            }
        }
    }

    // Rows 4 * group .. 4 * group + 3 in the four lanes, from a matrix kept
    // by columns.
    template <int stride> struct columns_at {
        const float *columns;
        QUAVERLY_AVX2_LANE void get(int group, int k, doubles x[4]) const
        {
            for (int i = 0; i < 4; ++i)
                x[i] = _mm256_cvtps_pd(_mm_loadu_ps(columns + stride * (k + i) + 4 * group));
        }
    };

    // The same from a copy transposed: columns[k][r] = row r, column k.
    struct columns16 {
        alignas(32) float columns[16][16];

        QUAVERLY_AVX2_LANE explicit columns16(const float *matrix) { transpose16(matrix, 16, columns[0], 16); }

        QUAVERLY_AVX2_LANE void get(int group, int k, doubles x[4]) const
        {
            columns_at<16>{columns[0]}.get(group, k, x);
        }
    };

    static QUAVERLY_AVX2_LANE void set_first(doubles &v, double x)
    {
        v = _mm256_blend_pd(v, _mm256_castpd128_pd256(_mm_set_sd(x)), 1);
    }

    // As lanes_sse2::int16_lanes.
    static QUAVERLY_AVX2_LANE __m256i int16_lanes(const doubles &low, const doubles &high)
    {
        const __m256 value =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
        const __m256i whole = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(32767.0f), value));
        return _mm256_and_si256(whole, _mm256_castps_si256(_mm256_cmp_ps(value, value, _CMP_ORD_Q)));
    }

    // 16 lanes as int16: the pack works per 128-bit half, the permute puts
    // the halves in order. Middle first, each half takes its own first word
    // and the other half's last seven, reversed.
    static QUAVERLY_AVX2_LANE void int16s(const doubles *v, int16_t *out, bool middle_first)
    {
        __m256i words = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(int16_lanes(v[0], v[1]), int16_lanes(v[2], v[3])), 0xd8);
        if (middle_first) {
            const __m256i swapped = _mm256_permute4x64_epi64(words, 0x4e);
            const __m256i first_then_reversed = _mm256_setr_epi8(0, 1, 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3,
                                                                 0, 1, 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3);
            words = _mm256_shuffle_epi8(_mm256_blend_epi16(swapped, words, 0x01), first_then_reversed);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), words);
    }

    static QUAVERLY_AVX2_LANE __m256 float_lanes(const doubles &low, const doubles &high, double scale)
    {
        const __m256d s = _mm256_set1_pd(scale);
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_div_pd(low, s))),
                                    _mm256_cvtpd_ps(_mm256_div_pd(high, s)), 1);
    }

    static QUAVERLY_AVX2_LANE void floats(const doubles *v, double scale, float *out, bool middle_first)
    {
        __m256 first = float_lanes(v[0], v[1], scale), second = float_lanes(v[2], v[3], scale);
        if (middle_first) {
            const __m256i first_then_reversed = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1);
            const __m256 low = _mm256_blend_ps(_mm256_permutevar8x32_ps(second, first_then_reversed), first, 0x01);
            second = _mm256_blend_ps(_mm256_permutevar8x32_ps(first, first_then_reversed), second, 0x01);
            first = low;
        }
        _mm256_storeu_ps(out, first);
        _mm256_storeu_ps(out + 8, second);
    }

    // Interleaved per 128-bit half, the halves then put in order.
    static QUAVERLY_AVX2_LANE void put_int16s(const int16_t (*samples)[32], int channels, uint8_t *out)
    {
        __m256i *to = reinterpret_cast<__m256i *>(out);
        const __m256i *left = reinterpret_cast<const __m256i *>(samples[0]);
        if (channels == 1) {
            for (int i = 0; i < 2; ++i)
                _mm256_storeu_si256(to + i, _mm256_load_si256(left + i));
            return;
        }
        const __m256i *right = reinterpret_cast<const __m256i *>(samples[1]);
        for (int i = 0; i < 2; ++i) {
            const __m256i l = _mm256_load_si256(left + i), r = _mm256_load_si256(right + i);
            const __m256i low = _mm256_unpacklo_epi16(l, r), high = _mm256_unpackhi_epi16(l, r);
            _mm256_storeu_si256(to + 2 * i, _mm256_permute2x128_si256(low, high, 0x20));
            _mm256_storeu_si256(to + 2 * i + 1, _mm256_permute2x128_si256(low, high, 0x31));
        }
    }
    static QUAVERLY_AVX2_LANE void put_floats(const float (*samples)[32], int channels, uint8_t *out)
    {
        float *to = reinterpret_cast<float *>(out);
        if (channels == 1) {
            for (int i = 0; i < 32; i += 8)
                _mm256_storeu_ps(to + i, _mm256_load_ps(samples[0] + i));
            return;
        }
        for (int i = 0; i < 32; i += 8) {
            const __m256 l = _mm256_load_ps(samples[0] + i), r = _mm256_load_ps(samples[1] + i);
            const __m256 low = _mm256_unpacklo_ps(l, r), high = _mm256_unpackhi_ps(l, r);
            _mm256_storeu_ps(to + 2 * i, _mm256_permute2f128_ps(low, high, 0x20));
            _mm256_storeu_ps(to + 2 * i + 8, _mm256_permute2f128_ps(low, high, 0x31));
        }
    }
};

#endif

#if QUAVERLY_NEON_PATHS

// Four floats reversed, and put back in order.
QUAVERLY_LANE float32x4_t reversed4_neon(float32x4_t v)
{
    const float32x4_t pairs = vrev64q_f32(v);
    return vextq_f32(pairs, pairs, 2);
}

// Two lanes (NEON on aarch64). mul_add and mul_sub fuse, as the AVX2 lanes
// do, and for the same reason are used on products of two floats only.
struct lanes_neon {
    typedef float64x2_t doubles;
    static constexpr int width = 2;
    static constexpr int together = 2;

    static QUAVERLY_LANE void set(doubles &r, double v) { r = vdupq_n_f64(v); }
    static QUAVERLY_LANE void load(doubles &r, const double *p) { r = vld1q_f64(p); }
    static QUAVERLY_LANE void mul(doubles &r, const doubles &a, const doubles &b) { r = vmulq_f64(a, b); }
    static QUAVERLY_LANE void mul_add(doubles &acc, const doubles &a, const doubles &b) { acc = vfmaq_f64(acc, a, b); }
    static QUAVERLY_LANE void mul_sub(doubles &acc, const doubles &a, const doubles &b) { acc = vfmsq_f64(acc, a, b); }
    static QUAVERLY_LANE void mul_add_in_order(doubles &acc, const doubles &a, const doubles &b) { mul_add(acc, a, b); }
    static QUAVERLY_LANE void mul_sub_in_order(doubles &acc, const doubles &a, const doubles &b) { mul_sub(acc, a, b); }
    static QUAVERLY_LANE void mul_add(double &acc, double a, double b) { acc = __builtin_fma(a, b, acc); }

    static QUAVERLY_LANE void widen8(const float *p, doubles x[4], bool reversed)
    {
        for (int h = 0; h < 2; ++h) {
            const float32x4_t v = reversed ? reversed4_neon(vld1q_f32(p + 4 - 4 * h)) : vld1q_f32(p + 4 * h);
            x[2 * h] = vcvt_f64_f32(vget_low_f32(v));
            x[2 * h + 1] = vcvt_high_f64_f32(v);
        }
    }
    static QUAVERLY_LANE void narrow8(float *p, const doubles x[4], bool reversed)
    {
        for (int h = 0; h < 2; ++h) {
            const float32x4_t v = vcvt_high_f32_f64(vcvt_f32_f64(x[2 * h]), x[2 * h + 1]);
            if (reversed)
                vst1q_f32(p + 4 - 4 * h, reversed4_neon(v));
            else
                vst1q_f32(p + 4 * h, v);
        }
    }

    // Rows 2 * group and 2 * group + 1 in the two lanes, zipped on the way in.
    struct columns16 {
        const float *rows;
        QUAVERLY_LANE explicit columns16(const float *matrix) : rows(matrix) {}
        QUAVERLY_LANE void get(int group, int k, doubles x[4]) const
        {
            const float *row = rows + 32 * group;
            const float32x4_t a = vld1q_f32(row + k);
            const float32x4_t b = vld1q_f32(row + 16 + k);
            const float32x4_t first = vzip1q_f32(a, b);
            const float32x4_t second = vzip2q_f32(a, b);
            x[0] = vcvt_f64_f32(vget_low_f32(first));
            x[1] = vcvt_high_f64_f32(first);
            x[2] = vcvt_f64_f32(vget_low_f32(second));
            x[3] = vcvt_high_f64_f32(second);
        }
    };

    // From a matrix kept by columns: two adjacent floats a column.
    template <int stride> struct columns_at {
        const float *columns;
        QUAVERLY_LANE void get(int group, int k, doubles x[4]) const
        {
            for (int i = 0; i < 4; ++i)
                x[i] = vcvt_f64_f32(vld1_f32(columns + stride * (k + i) + 2 * group));
        }
    };

    // In blocks of 4 x 4 (after four_floats_neon).
    static QUAVERLY_LANE void transpose16(const float *from, int from_stride, float *to, int to_stride);

    static QUAVERLY_LANE void set_first(doubles &v, double x) { v = vsetq_lane_f64(x, v, 0); }

    // Four lanes as int16_of gives them, as in lanes_sse2. A NaN stays NaN
    // through the clamps and converts to 0, as the scalar conversion does
    // on this processor.
    static QUAVERLY_LANE int32x4_t int16_lanes(const doubles &low, const doubles &high)
    {
        float32x4_t value = vcvt_high_f32_f64(vcvt_f32_f64(low), high);
        value = vmaxq_f32(vdupq_n_f32(-32768.0f), value);
        value = vminq_f32(vdupq_n_f32(32767.0f), value);
        return vcvtq_s32_f32(value);
    }

    static QUAVERLY_LANE int16x8_t reversed8(int16x8_t v)
    {
        const int16x8_t quads = vrev64q_s16(v);
        return vextq_s16(quads, quads, 4);
    }

    // Middle first: each half is its own first lane (the last of it
    // reversed) before the other half's reversed first seven.
    static QUAVERLY_LANE void int16s(const doubles *v, int16_t *out, bool middle_first)
    {
        int16x8_t first = vcombine_s16(vmovn_s32(int16_lanes(v[0], v[1])), vmovn_s32(int16_lanes(v[2], v[3])));
        int16x8_t second = vcombine_s16(vmovn_s32(int16_lanes(v[4], v[5])), vmovn_s32(int16_lanes(v[6], v[7])));
        if (middle_first) {
            const int16x8_t first_reversed = reversed8(first), second_reversed = reversed8(second);
            first = vextq_s16(first_reversed, second_reversed, 7);
            second = vextq_s16(second_reversed, first_reversed, 7);
        }
        vst1q_s16(out, first);
        vst1q_s16(out + 8, second);
    }

    static QUAVERLY_LANE void floats(const doubles *v, double scale, float *out, bool middle_first)
    {
        const float64x2_t s = vdupq_n_f64(scale);
        float32x4_t q[4];
        for (int r = 0; r < 4; ++r)
            q[r] = vcvt_high_f32_f64(vcvt_f32_f64(vdivq_f64(v[2 * r], s)), vdivq_f64(v[2 * r + 1], s));
        if (middle_first) {
            float32x4_t r[4];
            for (int i = 0; i < 4; ++i)
                r[i] = reversed4_neon(q[i]);
            for (int i = 0; i < 4; ++i)
                vst1q_f32(out + 4 * i, vextq_f32(r[(4 - i) & 3], r[3 - i], 3));
            return;
        }
        for (int r = 0; r < 4; ++r)
            vst1q_f32(out + 4 * r, q[r]);
    }

    static QUAVERLY_LANE void put_int16s(const int16_t (*samples)[32], int channels, uint8_t *out)
    {
        int16_t *to = reinterpret_cast<int16_t *>(out);
        for (int i = 0; i < 32; i += 8) {
            if (channels == 1) {
                vst1q_s16(to + i, vld1q_s16(samples[0] + i));
            } else {
                const int16x8x2_t pair = {{vld1q_s16(samples[0] + i), vld1q_s16(samples[1] + i)}};
                vst2q_s16(to + 2 * i, pair);
            }
        }
    }
    static QUAVERLY_LANE void put_floats(const float (*samples)[32], int channels, uint8_t *out)
    {
        float *to = reinterpret_cast<float *>(out);
        for (int i = 0; i < 32; i += 4) {
            if (channels == 1) {
                vst1q_f32(to + i, vld1q_f32(samples[0] + i));
            } else {
                const float32x4x2_t pair = {{vld1q_f32(samples[0] + i), vld1q_f32(samples[1] + i)}};
                vst2q_f32(to + 2 * i, pair);
            }
        }
    }
};

#endif

// 16 x 16 as 16 blocks of 4 x 4, over the four-float types below.
template <class Q>
QUAVERLY_LANE void transpose16_by_4(const float *from, int from_stride, float *to, int to_stride)
{
    for (int rb = 0; rb < 16; rb += 4)
        for (int cb = 0; cb < 16; cb += 4) {
            typename Q::floats v[4];
            for (int i = 0; i < 4; ++i)
                v[i] = Q::load(from + from_stride * (rb + i) + cb);
            Q::transpose4(v);
            for (int i = 0; i < 4; ++i)
                Q::store(to + to_stride * (cb + i) + rb, v[i]);
        }
}

// Four floats: the vector forms of the kernels that work in single
// precision (the DCT) or only move floats (the silent subbands, two_lanes of
// imdct36). `floats` takes +, - and *, lane by lane; shuffle<a, b, c, d>(x,
// y) is {x[a], x[b], y[c], y[d]}; keep<...>(x) the lanes marked true, the
// others -0 (which an addition leaves as it is, zeros' signs included).

#if QUAVERLY_SSE2_PATHS

// Four floats in one SSE register; the AVX2 forms use it too, encoded
// with VEX in their functions.
struct four_floats_sse2 {
    typedef __m128 floats;
    typedef __m128d doubles;

    static QUAVERLY_LANE floats load(const float *p) { return _mm_loadu_ps(p); }
    // A constant table's address as a kernel takes it (table(p)): here
    // opaque to the compiler, which then loads the table's vectors where
    // they are used instead of holding them in the few registers across a
    // loop.
    static QUAVERLY_LANE const float *table(const float *p)
    {
        __asm__("" : "+r"(p));
        return p;
    }
    static QUAVERLY_LANE floats load2(const float *p)
    {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
    }
    static QUAVERLY_LANE void store(float *p, floats x) { _mm_storeu_ps(p, x); }
    static QUAVERLY_LANE void store_low(float *p, floats x) { _mm_storel_pi(reinterpret_cast<__m64 *>(p), x); }
    static QUAVERLY_LANE void store_high(float *p, floats x) { _mm_storeh_pi(reinterpret_cast<__m64 *>(p), x); }
    static QUAVERLY_LANE floats set(float v) { return _mm_set1_ps(v); }
    static QUAVERLY_LANE floats setr(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
    template <int a, int b, int c, int d> static QUAVERLY_LANE floats shuffle(floats x, floats y)
    {
        return _mm_shuffle_ps(x, y, _MM_SHUFFLE(d, c, b, a));
    }
    static QUAVERLY_LANE floats unpacklo(floats x, floats y) { return _mm_unpacklo_ps(x, y); }
    static QUAVERLY_LANE floats unpackhi(floats x, floats y) { return _mm_unpackhi_ps(x, y); }
    static QUAVERLY_LANE floats shifted(floats x, floats next)
    {
        const floats edge = _mm_shuffle_ps(x, next, _MM_SHUFFLE(0, 0, 3, 3));
        return _mm_shuffle_ps(x, edge, _MM_SHUFFLE(2, 0, 2, 1));
    }
    // Rows r[0..3] into columns, in place.
    static QUAVERLY_LANE void transpose4(floats r[4]) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
    template <bool a, bool b, bool c, bool d> static QUAVERLY_LANE floats keep(floats x)
    {
        const floats mask = _mm_castsi128_ps(_mm_setr_epi32(a ? -1 : 0, b ? -1 : 0, c ? -1 : 0, d ? -1 : 0));
        return _mm_or_ps(_mm_and_ps(x, mask), _mm_andnot_ps(mask, _mm_set1_ps(-0.0f)));
    }

    // Lanes 0, 1 or 2, 3 widened; two doubles rounded into lanes 0, 1; two
    // doubles at p (16-byte aligned) loaded, or one set into p[0..3].
    static QUAVERLY_LANE doubles widen_low(floats x) { return _mm_cvtps_pd(x); }
    static QUAVERLY_LANE doubles widen_high(floats x) { return _mm_cvtps_pd(_mm_movehl_ps(x, x)); }
    static QUAVERLY_LANE floats narrow(doubles x) { return _mm_cvtpd_ps(x); }
    static QUAVERLY_LANE void set_doubles(double *p, double v)
    {
        const doubles d = _mm_set1_pd(v);
        _mm_store_pd(p, d);
        _mm_store_pd(p + 2, d);
    }
    static QUAVERLY_LANE doubles load_doubles(const double *p) { return _mm_load_pd(p); }
    static QUAVERLY_LANE void store_doubles(double *p, doubles x) { _mm_store_pd(p, x); }
};

QUAVERLY_LANE void lanes_sse2::transpose16(const float *from, int from_stride, float *to, int to_stride)
{
    transpose16_by_4<four_floats_sse2>(from, from_stride, to, to_stride);
}

#endif

#if QUAVERLY_AVX2_PATHS

// Two pointers that move together: the places of two transforms run at once.
template <class T> struct pair_of {
    T first, second;
    QUAVERLY_LANE pair_of operator+(int i) const { return {first + i, second + i}; }
};

// Two sets of four floats, one in each 128-bit half, with the operations of
// four_floats_sse2 in both halves: two independent transforms at once.
// Constants (float pointers) go to both halves, pairs of places one each.
// The register is wrapped in a struct: the kernels written over the
// four-float types pass their vectors by value, and an AVX register passed
// by value from a function compiled without AVX is refused by clang (a
// struct holding one is not); everything is inlined into functions compiled
// for AVX2 in the end.
struct four_float_pairs_avx2 {
    struct floats {
        __m256 v;
    };

    static QUAVERLY_AVX2_LANE floats load(const float *p)
    {
        return {_mm256_broadcast_ps(reinterpret_cast<const __m128 *>(p))};
    }
    static QUAVERLY_AVX2_LANE const float *table(const float *p) { return p; }
    static QUAVERLY_AVX2_LANE floats load(pair_of<const float *> p)
    {
        return {_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p.first)), _mm_loadu_ps(p.second), 1)};
    }
    static QUAVERLY_AVX2_LANE void store(pair_of<float *> p, floats x)
    {
        _mm_storeu_ps(p.first, _mm256_castps256_ps128(x.v));
        _mm_storeu_ps(p.second, _mm256_extractf128_ps(x.v, 1));
    }
    static QUAVERLY_AVX2_LANE void store_low(pair_of<float *> p, floats x)
    {
        _mm_storel_pi(reinterpret_cast<__m64 *>(p.first), _mm256_castps256_ps128(x.v));
        _mm_storel_pi(reinterpret_cast<__m64 *>(p.second), _mm256_extractf128_ps(x.v, 1));
    }
    static QUAVERLY_AVX2_LANE floats set(float v) { return {_mm256_set1_ps(v)}; }
    static QUAVERLY_AVX2_LANE floats setr(float a, float b, float c, float d)
    {
        return {_mm256_setr_ps(a, b, c, d, a, b, c, d)};
    }
    template <int a, int b, int c, int d> static QUAVERLY_AVX2_LANE floats shuffle(floats x, floats y)
    {
        return {_mm256_shuffle_ps(x.v, y.v, _MM_SHUFFLE(d, c, b, a))};
    }
    static QUAVERLY_AVX2_LANE floats unpacklo(floats x, floats y) { return {_mm256_unpacklo_ps(x.v, y.v)}; }
    static QUAVERLY_AVX2_LANE floats unpackhi(floats x, floats y) { return {_mm256_unpackhi_ps(x.v, y.v)}; }
    static QUAVERLY_AVX2_LANE floats shifted(floats x, floats next)
    {
        const __m256 edge = _mm256_shuffle_ps(x.v, next.v, _MM_SHUFFLE(0, 0, 3, 3));
        return {_mm256_shuffle_ps(x.v, edge, _MM_SHUFFLE(2, 0, 2, 1))};
    }
    template <bool a, bool b, bool c, bool d> static QUAVERLY_AVX2_LANE floats keep(floats x)
    {
        constexpr int mask = (a ? 1 : 0) | (b ? 2 : 0) | (c ? 4 : 0) | (d ? 8 : 0);
        return {_mm256_blend_ps(_mm256_set1_ps(-0.0f), x.v, mask | mask << 4)};
    }
};

QUAVERLY_AVX2_LANE four_float_pairs_avx2::floats operator+(four_float_pairs_avx2::floats x,
                                                          four_float_pairs_avx2::floats y)
{
    return {_mm256_add_ps(x.v, y.v)};
}
QUAVERLY_AVX2_LANE four_float_pairs_avx2::floats operator-(four_float_pairs_avx2::floats x,
                                                          four_float_pairs_avx2::floats y)
{
    return {_mm256_sub_ps(x.v, y.v)};
}
QUAVERLY_AVX2_LANE four_float_pairs_avx2::floats operator*(four_float_pairs_avx2::floats x,
                                                          four_float_pairs_avx2::floats y)
{
    return {_mm256_mul_ps(x.v, y.v)};
}

#endif

#if QUAVERLY_NEON_PATHS

struct four_floats_neon {
    typedef float32x4_t floats;
    typedef float64x2_t doubles;

    static QUAVERLY_LANE floats load(const float *p) { return vld1q_f32(p); }
    static QUAVERLY_LANE const float *table(const float *p) { return p; }
    static QUAVERLY_LANE floats load2(const float *p) { return vcombine_f32(vld1_f32(p), vdup_n_f32(0.0f)); }
    static QUAVERLY_LANE void store(float *p, floats x) { vst1q_f32(p, x); }
    static QUAVERLY_LANE void store_low(float *p, floats x) { vst1_f32(p, vget_low_f32(x)); }
    static QUAVERLY_LANE void store_high(float *p, floats x) { vst1_f32(p, vget_high_f32(x)); }
    static QUAVERLY_LANE floats set(float v) { return vdupq_n_f32(v); }
    static QUAVERLY_LANE floats setr(float a, float b, float c, float d) { return floats{a, b, c, d}; }
    // The compiler picks zip, uzp, trn, ext or ins for each pattern.
    template <int a, int b, int c, int d> static QUAVERLY_LANE floats shuffle(floats x, floats y)
    {
#if defined(__clang__)
        return __builtin_shufflevector(x, y, a, b, c + 4, d + 4);
#else
        return __builtin_shuffle(x, y, uint32x4_t{a, b, c + 4, d + 4});
#endif
    }
    static QUAVERLY_LANE floats unpacklo(floats x, floats y) { return vzip1q_f32(x, y); }
    static QUAVERLY_LANE floats unpackhi(floats x, floats y) { return vzip2q_f32(x, y); }
    static QUAVERLY_LANE floats shifted(floats x, floats next) { return vextq_f32(x, next, 1); }
    static QUAVERLY_LANE void transpose4(floats r[4])
    {
        const float32x4_t t0 = vzip1q_f32(r[0], r[1]), t1 = vzip2q_f32(r[0], r[1]);
        const float32x4_t t2 = vzip1q_f32(r[2], r[3]), t3 = vzip2q_f32(r[2], r[3]);
        r[0] = vreinterpretq_f32_f64(vzip1q_f64(vreinterpretq_f64_f32(t0), vreinterpretq_f64_f32(t2)));
        r[1] = vreinterpretq_f32_f64(vzip2q_f64(vreinterpretq_f64_f32(t0), vreinterpretq_f64_f32(t2)));
        r[2] = vreinterpretq_f32_f64(vzip1q_f64(vreinterpretq_f64_f32(t1), vreinterpretq_f64_f32(t3)));
        r[3] = vreinterpretq_f32_f64(vzip2q_f64(vreinterpretq_f64_f32(t1), vreinterpretq_f64_f32(t3)));
    }
    template <bool a, bool b, bool c, bool d> static QUAVERLY_LANE floats keep(floats x)
    {
        const uint32x4_t mask{a ? ~0u : 0u, b ? ~0u : 0u, c ? ~0u : 0u, d ? ~0u : 0u};
        return vbslq_f32(mask, x, vdupq_n_f32(-0.0f));
    }

    static QUAVERLY_LANE doubles widen_low(floats x) { return vcvt_f64_f32(vget_low_f32(x)); }
    static QUAVERLY_LANE doubles widen_high(floats x) { return vcvt_high_f64_f32(x); }
    static QUAVERLY_LANE floats narrow(doubles x)
    {
        const float32x2_t low = vcvt_f32_f64(x);
        return vcombine_f32(low, low);
    }
    static QUAVERLY_LANE void set_doubles(double *p, double v)
    {
        const doubles d = vdupq_n_f64(v);
        vst1q_f64(p, d);
        vst1q_f64(p + 2, d);
    }
    static QUAVERLY_LANE doubles load_doubles(const double *p) { return vld1q_f64(p); }
    static QUAVERLY_LANE void store_doubles(double *p, doubles x) { vst1q_f64(p, x); }
};

QUAVERLY_LANE void lanes_neon::transpose16(const float *from, int from_stride, float *to, int to_stride)
{
    transpose16_by_4<four_floats_neon>(from, from_stride, to, to_stride);
}

#endif

} // namespace quaverly

#endif
