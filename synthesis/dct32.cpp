// Fast 32-point DCT-II: five butterfly stages, a recombination of partial
// sums within each group of eight, and the outputs written at their final
// places in the synthesis history. All arithmetic is single precision.
//
// The butterflies are expanded at compile time from the stage structure, so
// the transform is straight-line code with constant indices.
#include "dct32.h"

#include "synthesis_tables.h"

#include <cstddef>
#include <utility>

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

} // namespace

void dct32(float *lower, float *upper, const float samples[32])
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
