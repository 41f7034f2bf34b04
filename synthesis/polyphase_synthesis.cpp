// Polyphase synthesis: the DCT of each time slot goes into a ring of 16 past
// results per channel, and each output sample is a 16-term windowing sum over
// one row of that ring.
//
// The windowing sums are written once over the lane types of base/lanes.h:
// each output sample has its own lane, so every lane forms its sum with the
// same terms in the same order as the one-lane (scalar) form.
#include "polyphase_synthesis.h"

#include "../base/lanes.h"
#include "pcm_conversion.h"
#include "synthesis_tables.h"
#include "window_sums.h"

#include <cstring>

namespace quaverly {
namespace {

// Sample 16: the even columns of row 16 only, column 2 first.
inline double middle_sum(const float *ring, int32_t first_column)
{
    const float *taps = synthesis_window + 512 + 16 - first_column;
    const float *history = ring + 256;
    double sum = static_cast<double>(taps[2]) * history[2];
    sum += static_cast<double>(taps[0]) * history[0];
    for (int k = 4; k < 16; k += 2)
        sum += static_cast<double>(taps[k]) * history[k];
    return sum;
}

inline void convert(double sum, int16_t &sample) { sample = pcm_sample(sum); }
inline void convert(double sum, float &sample) { sample = float_sample(sum); }

// The sums of samples r (rows 0..15) and 32 - r (rows 15..1) with row r in
// one lane, width rows a group: every lane takes its terms in the order of
// the scalar sums, low ones alternately added and subtracted from +0, high
// ones subtracted from -0 (so that -0 comes out as the negated first term
// does). The taps of the rows at one position are adjacent in
// window_columns. A scalar group 0 holds row 0 alone, whose high sum is no
// sample and is skipped.
template <class L, class Sample>
QUAVERLY_LANE void window_sums_of(const float *ring, int32_t first_column, Sample samples[33])
{
    typedef typename L::doubles doubles;
    constexpr int groups = 16 / L::width;
    const typename L::columns16 history(ring);
    const double *low_taps = window_columns + 16 * (16 - first_column);
    const double *high_taps = window_columns + 16 * (15 + first_column);
    doubles low[groups], high[groups];
    for (int block = 0; block < groups; block += L::together) {
        doubles low_sum[L::together], high_sum[L::together];
        for (int b = 0; b < L::together; ++b) {
            L::set(low_sum[b], 0.0);
            L::set(high_sum[b], -0.0);
        }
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
                    L::mul_add(low_sum[b], tap, h[i]);
                    if (high_sample) {
                        L::load(tap, high_taps - 16 * step + r);
                        L::mul_sub(high_sum[b], tap, h[i]);
                    }
                    L::load(tap, low_taps + 16 * (step + 1) + r);
                    L::mul_sub(low_sum[b], tap, h[i + 1]);
                    if (high_sample) {
                        L::load(tap, high_taps - 16 * (step + 1) + r);
                        L::mul_sub(high_sum[b], tap, h[i + 1]);
                    }
                }
            }
        }
        for (int b = 0; b < L::together; ++b) {
            low[block + b] = low_sum[b];
            high[block + b] = high_sum[b];
        }
    }
    // Sample 32 - r is lane r: reversed from sample 17, lane 0 (no sample)
    // lands on samples[32].
    if constexpr (sizeof(Sample) == 2) {
        L::int16s(low, samples, false);
        L::int16s(high, samples + 17, true);
    } else {
        L::floats(low, static_cast<double>(output_scale), samples, false);
        L::floats(high, static_cast<double>(output_scale), samples + 17, true);
    }
    convert(middle_sum(ring, first_column), samples[16]);
}

// The ring position, the DCT into the history and the 32 samples in order.
template <class Sample>
void synthesise(const kernel_table &kernels, const synthesis_state &state, const float samples[32], int channel,
                Sample pcm[33])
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
    if constexpr (sizeof(Sample) == 2)
        kernels.window_sums(ring, first_column, pcm);
    else
        kernels.window_sums_f32(ring, first_column, pcm);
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

// Floats go out in the processor's byte order, as a float array.
inline void store_sample(uint8_t *out, float sample) { std::memcpy(out, &sample, sizeof sample); }

// Channel `channel` of `channels` interleaved samples from byte output_position.
template <class Sample>
void synthesise_into(const kernel_table &kernels, const synthesis_state &state, const float samples[32], int channel,
                     int channels, uint8_t *pcm, int32_t &output_position)
{
    Sample values[33];
    synthesise(kernels, state, samples, channel, values);
    const int step = channels * static_cast<int>(sizeof(Sample));
    uint8_t *out = pcm + output_position + static_cast<int>(sizeof(Sample)) * channel;
    for (int j = 0; j < 32; ++j)
        store_sample(out + step * j, values[j]);
    output_position += 32 * step;
}

template <class Sample>
void synthesise_slots_as(const kernel_table &kernels, const synthesis_state &state, const float (*left)[32],
                         const float (*right)[32], int count, int channels, uint8_t *pcm, int32_t &output_position)
{
    if (channels == 2) {
        for (int t = 0; t < count; ++t) {
            int32_t left_position = output_position;
            synthesise_into<Sample>(kernels, state, left[t], 0, 2, pcm, left_position);
            synthesise_into<Sample>(kernels, state, right[t], 1, 2, pcm, output_position);
        }
    } else {
        for (int t = 0; t < count; ++t)
            synthesise_into<Sample>(kernels, state, left[t], 0, 1, pcm, output_position);
    }
}

} // namespace

void window_sums_scalar(const float *ring, int32_t first_column, int16_t samples[33])
{
    window_sums_of<lanes_scalar>(ring, first_column, samples);
}

void window_sums_scalar(const float *ring, int32_t first_column, float samples[33])
{
    window_sums_of<lanes_scalar>(ring, first_column, samples);
}

#if QUAVERLY_SSE2_PATHS
void window_sums_sse2(const float *ring, int32_t first_column, int16_t samples[33])
{
    window_sums_of<lanes_sse2>(ring, first_column, samples);
}

void window_sums_sse2(const float *ring, int32_t first_column, float samples[33])
{
    window_sums_of<lanes_sse2>(ring, first_column, samples);
}
#endif

#if QUAVERLY_AVX2_PATHS
__attribute__((target("avx2,fma"))) void window_sums_avx2(const float *ring, int32_t first_column,
                                                          int16_t samples[33])
{
    window_sums_of<lanes_avx2>(ring, first_column, samples);
}

__attribute__((target("avx2,fma"))) void window_sums_avx2(const float *ring, int32_t first_column,
                                                          float samples[33])
{
    window_sums_of<lanes_avx2>(ring, first_column, samples);
}
#endif

#if QUAVERLY_NEON_PATHS
void window_sums_neon(const float *ring, int32_t first_column, int16_t samples[33])
{
    window_sums_of<lanes_neon>(ring, first_column, samples);
}

void window_sums_neon(const float *ring, int32_t first_column, float samples[33])
{
    window_sums_of<lanes_neon>(ring, first_column, samples);
}
#endif

void synthesise_channel(const kernel_table &kernels, const synthesis_state &state, const float samples[32],
                        int channel, uint8_t *pcm, int32_t &output_position)
{
    synthesise_into<int16_t>(kernels, state, samples, channel, 2, pcm, output_position);
}

void synthesise_mono(const kernel_table &kernels, const synthesis_state &state, const float samples[32],
                     uint8_t *pcm, int32_t &output_position)
{
    synthesise_into<int16_t>(kernels, state, samples, 0, 1, pcm, output_position);
}

void synthesise_slots(const kernel_table &kernels, const synthesis_state &state, const float (*left)[32],
                      const float (*right)[32], int count, int channels, pcm_format format, uint8_t *pcm,
                      int32_t &output_position)
{
    if (format == pcm_format::s16)
        synthesise_slots_as<int16_t>(kernels, state, left, right, count, channels, pcm, output_position);
    else
        synthesise_slots_as<float>(kernels, state, left, right, count, channels, pcm, output_position);
}

} // namespace quaverly
