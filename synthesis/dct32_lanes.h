// The 32-point DCT-II as templates, for dct32.cpp and for the kernels that
// run it inline: five butterfly stages, a recombination of partial
// sums within each group of eight, and the outputs written at their final
// places in the synthesis history. All arithmetic is single precision.
//
// The scalar butterflies are expanded at compile time from the stage
// structure, so the transform is straight-line code with constant indices.
// The vector forms are written once over the four-float lane types of
// base/lanes.h: the same float operations on the same operands, four
// butterflies at a time. (On a four-float lane type of one float per element
// that form gave the same bits but ran 11 more instructions a slot.)
#ifndef QUAVERLY_DCT32_LANES_H
#define QUAVERLY_DCT32_LANES_H

#include "../base/lanes.h"
#include "synthesis_tables.h"

#include <cstddef>
#include <utility>

namespace quaverly {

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
    butterfly_stage<size>(dst, src, dct_cosines + cosine_offset(stage - 1), std::make_index_sequence<32 / size>());
}

inline void recombine(float *a)
{
    a[2] += a[3];
    a[6] += a[7];
    a[4] += a[6];
    a[6] += a[5];
    a[5] += a[7];
}

// The vector forms below pass vectors of their lane type from function to
// function. For the AVX register pairs these are wider than the baseline's,
// about which GCC warns; the forms are only ever inlined into functions
// compiled for AVX2, so no such vector crosses a call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// One group of eight after stage 3: n holds A[b..b+3], r holds A[b+7..b+4].
// Runs stages 4 and 5 and the recombination; the group leaves in chain order
// 0, 4, 2, 6 (first) and 1, 5, 3, 7 (second).
template <class Q>
QUAVERLY_LANE void finish_group(const typename Q::floats &n, const typename Q::floats &r,
                                const typename Q::floats &quarter, const typename Q::floats &half,
                                typename Q::floats &first, typename Q::floats &second)
{
    typedef typename Q::floats floats;
    // Stage 4: both groups of four at once, with the operands of each
    // difference in the order of its group.
    const floats u = Q::template shuffle<0, 1, 0, 1>(n, r);
    const floats v = Q::template shuffle<3, 2, 3, 2>(n, r);
    const floats sums = u + v;                  // B[b], B[b+1], B[b+4], B[b+5]
    const floats differences = (u - v) * quarter; // B[b+3], B[b+2], B[b+7], B[b+6]

    // Stage 5.
    const floats x = Q::template shuffle<0, 2, 0, 2>(sums, differences);
    const floats y = Q::template shuffle<1, 3, 1, 3>(sums, differences);
    floats even = x + y;          // A[b], A[b+4], A[b+2], A[b+6]
    floats odd = (x - y) * half;  // A[b+1], A[b+5], A[b+3], A[b+7]

    // Recombination: A[b+2] += A[b+3] and A[b+6] += A[b+7]; then
    // A[b+4] += A[b+6] and A[b+6] += A[b+5]; then A[b+5] += A[b+7]. The
    // lanes that no addition changes add -0.
    even = even + Q::template shuffle<0, 0, 2, 3>(Q::set(-0.0f), odd);
    even = even + Q::template keep<false, true, false, true>(Q::template shuffle<3, 3, 1, 1>(even, odd));
    odd = odd + Q::template keep<false, true, false, false>(Q::template shuffle<3, 3, 3, 3>(odd, odd));
    first = even;
    second = odd;
}

// The transform on four floats at a time, in the operations and order of
// the scalar butterflies: stage by stage, four butterflies a vector.
// stride 16: the outputs go to the synthesis history; stride 1: side by
// side, lower[j] and upper[j]. Out and In are float pointers, or for a lane
// type that runs two transforms at once, pairs of them (pair_of).
template <class Q, int stride, class Out, class In> QUAVERLY_LANE void dct32_of(Out lower, Out upper, In samples)
{
    typedef typename Q::floats floats;
    const float *const cosines = Q::table(dct_cosines);

    // Stage 1: s[m] = A[4m..4m+3]; e[m] holds A[31-4m], A[30-4m], ... .
    floats s[4], e[4];
    for (int m = 0; m < 4; ++m) {
        const floats x = Q::load(samples + 4 * m);
        const floats z = Q::load(samples + (28 - 4 * m));
        const floats y = Q::template shuffle<3, 2, 1, 0>(z, z);
        s[m] = x + y;
        e[m] = (x - y) * Q::load(cosines + cosine_offset(0) + 4 * m);
    }

    // Stage 2. The second group is held reversed, which puts the operands of
    // its differences (high minus low) in lane order.
    const floats eighth_0 = Q::load(cosines + cosine_offset(1));
    const floats eighth_1 = Q::load(cosines + cosine_offset(1) + 4);
    const floats s3 = Q::template shuffle<3, 2, 1, 0>(s[3], s[3]), s2 = Q::template shuffle<3, 2, 1, 0>(s[2], s[2]);
    const floats e3 = Q::template shuffle<3, 2, 1, 0>(e[3], e[3]), e2 = Q::template shuffle<3, 2, 1, 0>(e[2], e[2]);
    const floats p0 = s[0] + s3;              // B[0..3]
    const floats p1 = s[1] + s2;              // B[4..7]
    const floats f0 = (s[0] - s3) * eighth_0; // B[15..12]
    const floats f1 = (s[1] - s2) * eighth_1; // B[11..8]
    const floats q0 = e3 + e[0];              // B[16..19]
    const floats q1 = e2 + e[1];              // B[20..23]
    const floats g0 = (e[0] - e3) * eighth_0; // B[31..28]
    const floats g1 = (e[1] - e2) * eighth_1; // B[27..24]

    // Stage 3: group g leaves as A[8g..8g+3] and A[8g+7..8g+4].
    const floats sixteenth = Q::load(cosines + cosine_offset(2));
    const floats p1r = Q::template shuffle<3, 2, 1, 0>(p1, p1), f1r = Q::template shuffle<3, 2, 1, 0>(f1, f1);
    const floats q1r = Q::template shuffle<3, 2, 1, 0>(q1, q1), g1r = Q::template shuffle<3, 2, 1, 0>(g1, g1);
    const floats n0 = p0 + p1r;
    const floats r0 = (p0 - p1r) * sixteenth;
    const floats n1 = f1r + f0;
    const floats r1 = (f0 - f1r) * sixteenth;
    const floats n2 = q0 + q1r;
    const floats r2 = (q0 - q1r) * sixteenth;
    const floats n3 = g1r + g0;
    const floats r3 = (g0 - g1r) * sixteenth;

    const float *t4 = cosines + cosine_offset(3);
    const floats quarter = Q::setr(t4[0], t4[1], t4[0], t4[1]);
    const floats half = Q::set(cosines[cosine_offset(4)]);
    floats c0a, c0b, c8a, c8b, c16a, c16b, c24a, c24b;
    finish_group<Q>(n0, r0, quarter, half, c0a, c0b);
    finish_group<Q>(n1, r1, quarter, half, c8a, c8b);
    finish_group<Q>(n2, r2, quarter, half, c16a, c16b);
    finish_group<Q>(n3, r3, quarter, half, c24a, c24b);

    // Outputs. The group at 0 gives X[4q] as it stands; the groups at 8 and
    // 24 add each chain member to the next (the last one alone, plus -0).
    const floats none = Q::set(-0.0f);
    const floats x2a = c8a + Q::shifted(c8a, c8b);  // X[2], X[6], X[10], X[14]
    const floats x2b = c8b + Q::shifted(c8b, none); // X[18] .. X[30]
    const floats ta = c24a + Q::shifted(c24a, c24b);
    const floats tb = c24b + Q::shifted(c24b, none);
    // X[2p + 1] = t[p / 2] + chain member (p + 1) / 2 of the group at 16.
    const floats o0 = Q::unpacklo(ta, ta) + Q::template shuffle<0, 1, 1, 2>(c16a, c16a);
    const floats o1 =
        Q::unpackhi(ta, ta) + Q::template shuffle<2, 3, 0, 2>(c16a, Q::template shuffle<3, 3, 0, 0>(c16a, c16b));
    const floats o2 = Q::unpacklo(tb, tb) + Q::template shuffle<0, 1, 1, 2>(c16b, c16b);
    const floats o3 =
        Q::unpackhi(tb, tb) + Q::template shuffle<2, 3, 0, 2>(c16b, Q::template shuffle<3, 3, 0, 0>(c16b, none));

    if constexpr (stride == 1) {
        // X in order, four a vector: the even results, then the odd ones
        // between them. lower[0] = upper[0] = X[16]; the rest of lower is
        // X[15] .. X[0], four reversed a store.
        const floats e0 = Q::unpacklo(c0a, x2a), e1 = Q::unpackhi(c0a, x2a); // X[0, 2 .. 14]
        const floats e2 = Q::unpacklo(c0b, x2b), e3 = Q::unpackhi(c0b, x2b); // X[16, 18 .. 30]
        Q::store(upper, Q::unpacklo(e2, o2));
        Q::store(upper + 4, Q::unpackhi(e2, o2));
        Q::store(upper + 8, Q::unpacklo(e3, o3));
        Q::store(upper + 12, Q::unpackhi(e3, o3));
        Q::store_low(lower, Q::unpacklo(e2, o2));
        const floats x12 = Q::unpackhi(e1, o1), x8 = Q::unpacklo(e1, o1); // X[12..15], X[8..11]
        const floats x4 = Q::unpackhi(e0, o0), x0 = Q::unpacklo(e0, o0);  // X[4..7], X[0..3]
        Q::store(lower + 1, Q::template shuffle<3, 2, 1, 0>(x12, x12));
        Q::store(lower + 5, Q::template shuffle<3, 2, 1, 0>(x8, x8));
        Q::store(lower + 9, Q::template shuffle<3, 2, 1, 0>(x4, x4));
        Q::store(lower + 13, Q::template shuffle<3, 2, 1, 0>(x0, x0));
    } else {
        float x4[8], x42[8], x_odd[16];
        Q::store(x4, c0a);
        Q::store(x4 + 4, c0b);
        Q::store(x42, x2a);
        Q::store(x42 + 4, x2b);
        Q::store(x_odd, o0);
        Q::store(x_odd + 4, o1);
        Q::store(x_odd + 8, o2);
        Q::store(x_odd + 12, o3);
        // lower entry j = X[16 - j], upper entry j = X[16 + j].
        for (int q = 0; q < 8; ++q) {
            const int m = 4 * q;
            if (m <= 16)
                lower[stride * (16 - m)] = x4[q];
            if (m >= 16)
                upper[stride * (m - 16)] = x4[q];
            if (m + 2 < 16)
                lower[stride * (14 - m)] = x42[q];
            else
                upper[stride * (m - 14)] = x42[q];
        }
        for (int p = 0; p < 16; ++p) {
            const int m = 2 * p + 1;
            if (m < 16)
                lower[stride * (16 - m)] = x_odd[p];
            else
                upper[stride * (m - 16)] = x_odd[p];
        }
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The transform operation by operation, the reference of the vector forms;
// stride as for dct32_of.
template <int stride> void dct32_scalar_at(float *lower, float *upper, const float samples[32])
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

    lower[stride * 16] = a[0];
    lower[stride * 15] = (a[24] + a[28]) + a[16];
    lower[stride * 14] = a[8] + a[12];
    lower[stride * 13] = (a[24] + a[28]) + a[20];
    lower[stride * 12] = a[4];
    lower[stride * 11] = (a[28] + a[26]) + a[20];
    lower[stride * 10] = a[12] + a[10];
    lower[stride * 9] = (a[28] + a[26]) + a[18];
    lower[stride * 8] = a[2];
    lower[stride * 7] = (a[26] + a[30]) + a[18];
    lower[stride * 6] = a[10] + a[14];
    lower[stride * 5] = (a[26] + a[30]) + a[22];
    lower[stride * 4] = a[6];
    lower[stride * 3] = (a[30] + a[25]) + a[22];
    lower[stride * 2] = a[14] + a[9];
    lower[stride * 1] = (a[30] + a[25]) + a[17];
    lower[0] = a[1];
    upper[0] = a[1];
    upper[stride * 1] = (a[25] + a[29]) + a[17];
    upper[stride * 2] = a[9] + a[13];
    upper[stride * 3] = (a[25] + a[29]) + a[21];
    upper[stride * 4] = a[5];
    upper[stride * 5] = (a[29] + a[27]) + a[21];
    upper[stride * 6] = a[13] + a[11];
    upper[stride * 7] = (a[29] + a[27]) + a[19];
    upper[stride * 8] = a[3];
    upper[stride * 9] = (a[27] + a[31]) + a[19];
    upper[stride * 10] = a[11] + a[15];
    upper[stride * 11] = (a[27] + a[31]) + a[23];
    upper[stride * 12] = a[7];
    upper[stride * 13] = a[31] + a[23];
    upper[stride * 14] = a[15];
    upper[stride * 15] = a[31];
}

} // namespace quaverly

#endif
