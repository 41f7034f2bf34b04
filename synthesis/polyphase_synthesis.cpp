// Polyphase synthesis: the DCT of each time slot goes into a ring of 16 past
// results per channel, and each output sample is a 16-term windowing sum over
// one row of that ring.
//
// The windowing sums are written once over the lane types of base/lanes.h:
// each output sample has its own lane, so every lane forms its sum with the
// same terms in the same order as the one-lane (scalar) form. The decoder
// synthesises runs of slots (synthesise_slots), on a copy of the ring kept
// by columns; the single-slot functions work on the ring itself.
#include "polyphase_synthesis.h"

#include "../base/lanes.h"
#include "dct32_lanes.h"
#include "synthesis_tables.h"
#include "window_sums.h"

#include <cstddef>
#include <cstring>

namespace quaverly {
namespace {

// The taps of a slot's sums, by the column holding the newest slot.
struct window_taps {
    const double *low, *high, *middle;
    QUAVERLY_LANE explicit window_taps(int32_t first_column)
        : low(window_columns + 16 * (16 - first_column)), high(window_columns + 16 * (15 + first_column)),
          middle(window_middle + 16 - first_column)
    {
    }
    QUAVERLY_LANE window_taps(const double *low_taps, const double *high_taps, const double *middle_taps)
        : low(low_taps), high(high_taps), middle(middle_taps)
    {
    }
};

// Sample 16: the even columns of row 16 only, column 2 first; column k of
// row 16 at row16[stride * k].
template <class L> QUAVERLY_LANE double middle_sum(const float *row16, int stride, const double *taps)
{
    double sum = taps[2] * row16[2 * stride];
    L::mul_add(sum, taps[0], row16[0]);
    for (int k = 4; k < 16; k += 2)
        L::mul_add(sum, taps[k], row16[k * stride]);
    return sum;
}

// The sums of samples r (rows 0..15) and 32 - r (rows 15..1) with row r in
// one lane, width rows a group, rows read through `history` (a columns16 or
// columns_at of L): every lane takes its terms in the order of the scalar
// sums, low ones alternately added and subtracted from +0, high ones
// subtracted from -0 (so that -0 comes out as the negated first term does).
// The taps of the rows at one position are adjacent in window_columns. Lane
// 0 of the high sums, row 0, is no sample: sample 16 takes its place, so
// that the high lanes in the order 0, 15, 14, .., 1 are samples 16..31. A
// scalar group 0 holds row 0 alone, whose high sum is skipped.
template <class L, class Columns, class Sample>
QUAVERLY_LANE void window_sums_of(const Columns &history, const float *row16, int row16_stride, const window_taps &taps,
                                  Sample samples[32])
{
    typedef typename L::doubles doubles;
    constexpr int groups = 16 / L::width;
    const double *low_taps = taps.low;
    const double *high_taps = taps.high;
    doubles low[groups], high[groups];
#pragma GCC unroll 8
    for (int block = 0; block < groups; block += L::together) {
        doubles low_sum[L::together], high_sum[L::together];
        for (int b = 0; b < L::together; ++b) {
            L::set(low_sum[b], 0.0);
            L::set(high_sum[b], -0.0);
        }
#pragma GCC unroll 4
        for (int k = 0; k < 16; k += 4) {
            for (int b = 0; b < L::together; ++b) {
                const int r = L::width * (block + b);
                const bool high_sample = r + L::width > 1;
                doubles h[4];
                history.get(block + b, k, h);
                for (int i = 0; i < 4; i += 2) {
                    const int step = k + i;
                    doubles tap;
                    L::load(tap, low_taps + 16 * step + r);
                    L::mul_add_in_order(low_sum[b], tap, h[i]);
                    if (high_sample) {
                        L::load(tap, high_taps - 16 * step + r);
                        L::mul_sub_in_order(high_sum[b], tap, h[i]);
                    }
                    L::load(tap, low_taps + 16 * (step + 1) + r);
                    L::mul_sub_in_order(low_sum[b], tap, h[i + 1]);
                    if (high_sample) {
                        L::load(tap, high_taps - 16 * (step + 1) + r);
                        L::mul_sub_in_order(high_sum[b], tap, h[i + 1]);
                    }
                }
            }
        }
        for (int b = 0; b < L::together; ++b) {
            low[block + b] = low_sum[b];
            high[block + b] = high_sum[b];
        }
    }
    L::set_first(high[0], middle_sum<L>(row16, row16_stride, taps.middle));
    if constexpr (sizeof(Sample) == 2) {
        L::int16s(low, samples, false);
        L::int16s(high, samples + 16, true);
    } else {
        L::floats(low, static_cast<double>(output_scale), samples, false);
        L::floats(high, static_cast<double>(output_scale), samples + 16, true);
    }
}

template <class L, class Sample> QUAVERLY_LANE void window_sums_on_ring(const float *ring, int32_t first_column,
                                                                       Sample samples[32])
{
    window_sums_of<L>(typename L::columns16(ring), ring + 256, 1, window_taps(first_column), samples);
}

// The history of one channel while a run of slots is synthesised: both
// halves with their columns side by side (row j of column k at
// column_stride * k + j), so that the rows of one column are adjacent, as
// the lanes take them, and the DCT writes its results in order.
constexpr int column_stride = 20;
struct column_history {
    static constexpr int half_size = 16 * column_stride;
    alignas(32) float values[2 * half_size];
    QUAVERLY_LANE float *half(int h) { return values + half_size * h; }
    QUAVERLY_LANE const float *half(int h) const { return values + half_size * h; }
};

template <class L> QUAVERLY_LANE void to_columns(const float *history, column_history &columns)
{
    for (int h = 0; h < 2; ++h) {
        L::transpose16(history + 272 * h, 16, columns.half(h), column_stride);
        for (int k = 0; k < 16; ++k)
            columns.half(h)[column_stride * k + 16] = history[272 * h + 256 + k];
    }
}

template <class L> QUAVERLY_LANE void from_columns(const column_history &columns, float *history)
{
    for (int h = 0; h < 2; ++h) {
        L::transpose16(columns.half(h), column_stride, history + 272 * h, 16);
        for (int k = 0; k < 16; ++k)
            history[272 * h + 256 + k] = columns.half(h)[column_stride * k + 16];
    }
}

// The DCT into columns, inlined into the run kernels, of one slot or of two
// (columns2); `pairs` where the two run at once.
struct dct_columns_scalar {
    static constexpr bool pairs = false;
    static void columns(float *lower, float *upper, const float samples[32])
    {
        dct32_scalar_at<1>(lower, upper, samples);
    }
    static void columns2(float *const lower[2], float *const upper[2], const float *samples_0, const float *samples_1)
    {
        columns(lower[0], upper[0], samples_0);
        columns(lower[1], upper[1], samples_1);
    }
};

template <class Q> struct dct_columns {
    static constexpr bool pairs = false;
    static QUAVERLY_LANE void columns(float *lower, float *upper, const float samples[32])
    {
        dct32_of<Q, 1>(lower, upper, samples);
    }
    static QUAVERLY_LANE void columns2(float *const lower[2], float *const upper[2], const float *samples_0,
                                       const float *samples_1)
    {
        columns(lower[0], upper[0], samples_0);
        columns(lower[1], upper[1], samples_1);
    }
};

#if QUAVERLY_AVX2_PATHS
// Two slots in the two halves of the AVX registers.
struct dct_column_pairs_avx2 {
    static constexpr bool pairs = true;
    static QUAVERLY_LANE void columns(float *lower, float *upper, const float samples[32])
    {
        dct32_of<four_floats_sse2, 1>(lower, upper, samples);
    }
    static QUAVERLY_LANE void columns2(float *const lower[2], float *const upper[2], const float *samples_0,
                                       const float *samples_1)
    {
        dct32_of<four_float_pairs_avx2, 1>(pair_of<float *>{lower[0], lower[1]}, pair_of<float *>{upper[0], upper[1]},
                                           pair_of<const float *>{samples_0, samples_1});
    }
};
#endif

// Where the slot at ring position o puts its DCT results in a channel's
// column copy, as synthesise does: lower in half o mod 2 at lower_column,
// upper in the other half at first_column, the half that the sums then
// read. Kept as offsets, a table of the 16 positions, so that a slot finds
// its places by a few loads.
struct slot_offsets {
    std::ptrdiff_t lower, upper, ring;          // in column_history::values
    std::ptrdiff_t low_taps, high_taps, middle; // from window_columns, window_middle
};
struct slot_offset_table {
    slot_offsets at[16];
};
constexpr slot_offset_table make_slot_offsets()
{
    slot_offset_table t{};
    constexpr std::ptrdiff_t half = column_history::half_size;
    for (int o = 0; o < 16; ++o) {
        const int lower_half = o % 2;
        const int lower_column = o % 2 == 0 ? o : (o + 1) & 15;
        const int first_column = o % 2 == 0 ? o + 1 : o;
        const std::ptrdiff_t upper_half = half * (1 - lower_half);
        t.at[o] = {half * lower_half + column_stride * lower_column, upper_half + column_stride * first_column,
                   upper_half, 16 * (16 - first_column), 16 * (15 + first_column), 16 - first_column};
    }
    return t;
}
constexpr slot_offset_table slot_offset_of = make_slot_offsets();

struct slot_places {
    const slot_offsets &at;
    explicit slot_places(int32_t o) : at(slot_offset_of.at[o]) {}
    float *lower(column_history &columns) const { return columns.values + at.lower; }
    float *upper(column_history &columns) const { return columns.values + at.upper; }
    const float *ring(const column_history &columns) const { return columns.values + at.ring; }
    window_taps taps() const
    {
        return window_taps(window_columns + at.low_taps, window_columns + at.high_taps, window_middle + at.middle);
    }
};

template <class L, class Sample>
QUAVERLY_LANE void slot_sums(const column_history &columns, const slot_places &at, Sample samples[32])
{
    // Sums that read the same taps (both channels of a slot) are kept apart:
    // loaded once for both, the taps would not fit the registers and would
    // go through the stack.
    __asm__ volatile("" ::: "memory");
    const float *ring = at.ring(columns);
    window_sums_of<L>(typename L::template columns_at<column_stride>{ring}, ring + 16, column_stride, at.taps(),
                      samples);
}

template <class L, class Sample>
QUAVERLY_LANE void put_samples(const Sample (*samples)[32], int channels, uint8_t *out)
{
    if constexpr (sizeof(Sample) == 2)
        L::put_int16s(samples, channels, out);
    else
        L::put_floats(samples, channels, out);
}

// Slots 0..count-1 of `channels` channels (history: channel c's two halves
// at 544 c, as synthesis_state holds them) into interleaved PCM from pcm.
// Each slot steps the ring position once and runs, per channel, the DCT and
// the sums as synthesise does, on the column copy of the history, which
// goes back into the history at the end. Where the DCT runs two at once
// (Dct::pairs), it takes both channels of a slot, or in mono two slots: the
// second slot's results are held back until the first slot's sums have
// read the half they go to.
template <class L, class Dct, class Sample, int channels>
QUAVERLY_LANE void synthesise_slots_in(float *history, int32_t *offset, const float (*left)[32],
                                       const float (*right)[32], int count, uint8_t *pcm)
{
    column_history columns[2];
    for (int c = 0; c < channels; ++c)
        to_columns<L>(history + 544 * c, columns[c]);
    const int slot_bytes = 32 * channels * static_cast<int>(sizeof(Sample));
    int32_t o = *offset;
    int t = 0;
    if constexpr (Dct::pairs && channels == 1) {
        for (; t + 2 <= count; t += 2) {
            const slot_places first((o - 1) & 15), second((o - 2) & 15);
            o = (o - 2) & 15;
            alignas(32) float held_lower[17], held_upper[16];
            alignas(32) Sample samples[1][32];
            float *const lower[2] = {first.lower(columns[0]), held_lower};
            float *const upper[2] = {first.upper(columns[0]), held_upper};
            Dct::columns2(lower, upper, left[t], left[t + 1]);
            slot_sums<L>(columns[0], first, samples[0]);
            put_samples<L>(samples, 1, pcm + slot_bytes * t);
            std::memcpy(second.lower(columns[0]), held_lower, sizeof held_lower);
            std::memcpy(second.upper(columns[0]), held_upper, sizeof held_upper);
            slot_sums<L>(columns[0], second, samples[0]);
            put_samples<L>(samples, 1, pcm + slot_bytes * (t + 1));
        }
    }
    for (; t < count; ++t) {
        o = (o - 1) & 15;
        const slot_places at(o);
        alignas(32) Sample samples[2][32];
        float *lower[2] = {}, *upper[2] = {};
        for (int c = 0; c < channels; ++c) {
            lower[c] = at.lower(columns[c]);
            upper[c] = at.upper(columns[c]);
        }
        if constexpr (channels == 2)
            Dct::columns2(lower, upper, left[t], right[t]);
        else
            Dct::columns(lower[0], upper[0], left[t]);
        for (int c = 0; c < channels; ++c)
            slot_sums<L>(columns[c], at, samples[c]);
        put_samples<L>(samples, channels, pcm + slot_bytes * t);
    }
    *offset = o;
    for (int c = 0; c < channels; ++c)
        from_columns<L>(columns[c], history + 544 * c);
}

// The same with the channel count known to the compiler.
template <class L, class Dct, class Sample>
QUAVERLY_LANE void synthesise_slots_of(float *history, int32_t *offset, const float (*left)[32],
                                       const float (*right)[32], int count, int channels, uint8_t *pcm)
{
    if (channels == 2)
        synthesise_slots_in<L, Dct, Sample, 2>(history, offset, left, right, count, pcm);
    else
        synthesise_slots_in<L, Dct, Sample, 1>(history, offset, left, right, count, pcm);
}

// One slot of one channel by the single-slot kernels: the ring position,
// the DCT into the history and the 32 samples in order.
void synthesise(const kernel_table &kernels, const synthesis_state &state, const float samples[32], int channel,
                int16_t pcm[32])
{
    int32_t offset = state.offset;
    if (channel == 0)
        offset = (offset - 1) & 15;

    float *half_0 = state.history[channel][0];
    float *half_1 = state.history[channel][1];
    const float *ring;
    int32_t first_column;
    if (offset % 2 == 0) {
        kernels.dct32(half_0 + offset, half_1 + offset + 1, samples);
        ring = half_1;
        first_column = offset + 1;
    } else {
        kernels.dct32(half_1 + ((offset + 1) & 15), half_0 + offset, samples);
        ring = half_0;
        first_column = offset;
    }
    state.offset = offset;
    kernels.window_sums(ring, first_column, pcm);
}

inline void store_sample(uint8_t *out, int16_t sample)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &sample, sizeof sample);
#else
    const uint16_t bits = static_cast<uint16_t>(sample);
    out[0] = static_cast<uint8_t>(bits & 0xff);
    out[1] = static_cast<uint8_t>(bits >> 8);
#endif
}

// Channel `channel` of `channels` interleaved samples from byte output_position.
void synthesise_into(const kernel_table &kernels, const synthesis_state &state, const float samples[32], int channel,
                     int channels, uint8_t *pcm, int32_t &output_position)
{
    int16_t values[32];
    synthesise(kernels, state, samples, channel, values);
    const int step = 2 * channels;
    uint8_t *out = pcm + output_position + 2 * channel;
    for (int j = 0; j < 32; ++j)
        store_sample(out + step * j, values[j]);
    output_position += 32 * step;
}

} // namespace

#define QUAVERLY_SYNTHESIS_ENTRIES(LANES, DCT, ATTRIBUTES)                                                      \
    ATTRIBUTES void window_sums_##LANES(const float *ring, int32_t first_column, int16_t samples[32])                \
    {                                                                                                               \
        window_sums_on_ring<lanes_##LANES>(ring, first_column, samples);                                            \
    }                                                                                                               \
    ATTRIBUTES void window_sums_##LANES(const float *ring, int32_t first_column, float samples[32])                  \
    {                                                                                                               \
        window_sums_on_ring<lanes_##LANES>(ring, first_column, samples);                                            \
    }                                                                                                               \
    ATTRIBUTES void synthesise_slots_##LANES(float *history, int32_t *offset, const float (*left)[32],              \
                                             const float (*right)[32], int count, int channels, uint8_t *pcm)       \
    {                                                                                                               \
        synthesise_slots_of<lanes_##LANES, DCT, int16_t>(history, offset, left, right, count, channels, pcm);      \
    }                                                                                                               \
    ATTRIBUTES void synthesise_slots_f32_##LANES(float *history, int32_t *offset, const float (*left)[32],          \
                                                 const float (*right)[32], int count, int channels, uint8_t *pcm)   \
    {                                                                                                               \
        synthesise_slots_of<lanes_##LANES, DCT, float>(history, offset, left, right, count, channels, pcm);        \
    }

QUAVERLY_SYNTHESIS_ENTRIES(scalar, dct_columns_scalar, )
#if QUAVERLY_SSE2_PATHS
QUAVERLY_SYNTHESIS_ENTRIES(sse2, dct_columns<four_floats_sse2>, )
#endif
#if QUAVERLY_AVX2_PATHS
QUAVERLY_SYNTHESIS_ENTRIES(avx2, dct_column_pairs_avx2, __attribute__((target("avx2,fma"))))
#endif
#if QUAVERLY_NEON_PATHS
QUAVERLY_SYNTHESIS_ENTRIES(neon, dct_columns<four_floats_neon>, )
#endif

void synthesise_channel(const kernel_table &kernels, const synthesis_state &state, const float samples[32],
                        int channel, uint8_t *pcm, int32_t &output_position)
{
    synthesise_into(kernels, state, samples, channel, 2, pcm, output_position);
}

void synthesise_mono(const kernel_table &kernels, const synthesis_state &state, const float samples[32],
                     uint8_t *pcm, int32_t &output_position)
{
    synthesise_into(kernels, state, samples, 0, 1, pcm, output_position);
}

void synthesise_slots(const kernel_table &kernels, const synthesis_state &state, const float (*left)[32],
                      const float (*right)[32], int count, int channels, pcm_format format, uint8_t *pcm,
                      int32_t &output_position)
{
    const bool s16 = format == pcm_format::s16;
    (s16 ? kernels.synthesise_slots : kernels.synthesise_slots_f32)(state.history[0][0], &state.offset, left, right,
                                                                    count, channels, pcm + output_position);
    output_position += count * 32 * channels * (s16 ? 2 : 4);
}

} // namespace quaverly
