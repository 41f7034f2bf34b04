// Polyphase synthesis: the DCT of each time slot goes into a ring of 16 past
// results per channel, and each output sample is a 16-term windowing sum over
// one row of that ring.
//
// The vector paths give each output sample its own lane, so every lane forms
// its sum with the same terms in the same order as the scalar code; the taps
// come from window_columns, where the rows' taps at one position are adjacent,
// and the history rows are transposed so that one column is one vector.
#include "polyphase_synthesis.h"

#include "../interface/cpu_features.h"
#include "dct32.h"
#include "pcm_conversion.h"
#include "synthesis_tables.h"
#include "window_sums.h"

#include <cstring>

#if QUAVERLY_SSE2_PATHS
#include <immintrin.h>
#endif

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

#if QUAVERLY_SSE2_PATHS

// Four sums to four samples by the rule of pcm_sample: rounding to float is
// monotonic, so a sum above 32767 rounds to at least 32767 and clamping the
// float gives the same sample. The clamps keep a NaN, which then converts to
// 0x80000000, of which the sample keeps the low 16 bits, as the scalar
// conversion does.
inline __m128i pcm_lanes_sse2(__m128d low, __m128d high)
{
    __m128 value = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    value = _mm_max_ps(_mm_set1_ps(-32768.0f), value);
    value = _mm_min_ps(_mm_set1_ps(32767.0f), value);
    const __m128i whole = _mm_cvttps_epi32(value);
    return _mm_srai_epi32(_mm_slli_epi32(whole, 16), 16);
}

// Two sums to two floats by the rule of float_sample: IEEE division and
// narrowing, as in scalar code.
inline __m128 float_lanes_sse2(__m128d low, __m128d high)
{
    const __m128d scale = _mm_set1_pd(static_cast<double>(output_scale));
    return _mm_movelh_ps(_mm_cvtpd_ps(_mm_div_pd(low, scale)), _mm_cvtpd_ps(_mm_div_pd(high, scale)));
}

// Rows r and r + 1 in the two lanes: sums of samples r and 32 - r.
template <class Sample> void window_sums_sse2(const float *ring, int32_t first_column, Sample samples[33])
{
    const double *low_taps = window_columns + 16 * (16 - first_column);
    const double *high_taps = window_columns + 16 * (15 + first_column);
    alignas(16) double low_sums[16];
    alignas(16) double high_sums[16];
    for (int r = 0; r < 16; r += 2) {
        const float *row = ring + 16 * r;
        __m128d low = _mm_setzero_pd();
        __m128d high = _mm_setzero_pd();
        for (int k = 0; k < 16; k += 4) {
            const __m128 a = _mm_loadu_ps(row + k);
            const __m128 b = _mm_loadu_ps(row + 16 + k);
            const __m128 first = _mm_unpacklo_ps(a, b);
            const __m128 second = _mm_unpackhi_ps(a, b);
            const __m128d h[4] = {_mm_cvtps_pd(first), _mm_cvtps_pd(_mm_movehl_ps(first, first)),
                                  _mm_cvtps_pd(second), _mm_cvtps_pd(_mm_movehl_ps(second, second))};
            for (int i = 0; i < 4; i += 2) {
                const int step = k + i;
                low = _mm_add_pd(low, _mm_mul_pd(_mm_load_pd(low_taps + 16 * step + r), h[i]));
                high = _mm_sub_pd(high, _mm_mul_pd(_mm_load_pd(high_taps - 16 * step + r), h[i]));
                low = _mm_sub_pd(low, _mm_mul_pd(_mm_load_pd(low_taps + 16 * (step + 1) + r), h[i + 1]));
                high = _mm_sub_pd(high, _mm_mul_pd(_mm_load_pd(high_taps - 16 * (step + 1) + r), h[i + 1]));
            }
        }
        _mm_store_pd(low_sums + r, low);
        _mm_store_pd(high_sums + r, high);
    }

    alignas(16) Sample high_samples[16];
    if constexpr (sizeof(Sample) == 2) {
        for (int r = 0; r < 16; r += 8) {
            const __m128i first = pcm_lanes_sse2(_mm_load_pd(low_sums + r), _mm_load_pd(low_sums + r + 2));
            const __m128i second = pcm_lanes_sse2(_mm_load_pd(low_sums + r + 4), _mm_load_pd(low_sums + r + 6));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(samples + r), _mm_packs_epi32(first, second));
            const __m128i third = pcm_lanes_sse2(_mm_load_pd(high_sums + r), _mm_load_pd(high_sums + r + 2));
            const __m128i fourth = pcm_lanes_sse2(_mm_load_pd(high_sums + r + 4), _mm_load_pd(high_sums + r + 6));
            _mm_store_si128(reinterpret_cast<__m128i *>(high_samples + r), _mm_packs_epi32(third, fourth));
        }
    } else {
        for (int r = 0; r < 16; r += 4) {
            _mm_storeu_ps(samples + r, float_lanes_sse2(_mm_load_pd(low_sums + r), _mm_load_pd(low_sums + r + 2)));
            _mm_store_ps(high_samples + r,
                         float_lanes_sse2(_mm_load_pd(high_sums + r), _mm_load_pd(high_sums + r + 2)));
        }
    }
    for (int j = 17; j < 32; ++j)
        samples[j] = high_samples[32 - j];
    convert(middle_sum(ring, first_column), samples[16]);
}

#endif

#if QUAVERLY_AVX2_PATHS

__attribute__((target("avx2,fma"))) inline __m256i pcm_lanes_avx2(__m256d low, __m256d high)
{
    __m256 value = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
    value = _mm256_max_ps(_mm256_set1_ps(-32768.0f), value);
    value = _mm256_min_ps(_mm256_set1_ps(32767.0f), value);
    const __m256i whole = _mm256_cvttps_epi32(value);
    return _mm256_srai_epi32(_mm256_slli_epi32(whole, 16), 16);
}

// Eight samples' int32 lanes a (rows 0..7) and b (rows 8..15) to 16 int16 in
// row order.
__attribute__((target("avx2,fma"))) inline __m256i pack_rows_avx2(__m256i a, __m256i b)
{
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xd8);
}

// Eight sums to eight floats by the rule of float_sample.
__attribute__((target("avx2,fma"))) inline __m256 float_lanes_avx2(__m256d low, __m256d high)
{
    const __m256d scale = _mm256_set1_pd(static_cast<double>(output_scale));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_div_pd(low, scale))),
                                _mm256_cvtpd_ps(_mm256_div_pd(high, scale)), 1);
}

template <class Sample>
__attribute__((target("avx2,fma"))) void window_sums_avx2(const float *ring, int32_t first_column,
                                                          Sample samples[33])
{
    // columns[k][r] = row r, column k of the ring.
    alignas(32) float columns[16][16];
    for (int rb = 0; rb < 16; rb += 8) {
        for (int cb = 0; cb < 16; cb += 8) {
            const float *block = ring + 16 * rb + cb;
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
            // v[0..3]: columns cb+0..3 of rows rb..rb+3 (low) and of the same
            // columns + 4 (high); v[4..7] the same for rows rb+4..rb+7.
            for (int i = 0; i < 4; ++i) {
                _mm256_store_ps(&columns[cb + i][rb], _mm256_permute2f128_ps(v[i], v[i + 4], 0x20));
                _mm256_store_ps(&columns[cb + i + 4][rb], _mm256_permute2f128_ps(v[i], v[i + 4], 0x31));
            }
        }
    }

    const double *low_taps = window_columns + 16 * (16 - first_column);
    const double *high_taps = window_columns + 16 * (15 + first_column);
    __m256d low[4], high[4];
    for (int g = 0; g < 4; ++g) {
        low[g] = _mm256_setzero_pd();
        high[g] = _mm256_setzero_pd();
    }
#pragma GCC unroll 8
    for (int k = 0; k < 16; k += 2) {
        for (int g = 0; g < 4; ++g) {
            const __m256d h = _mm256_cvtps_pd(_mm_load_ps(&columns[k][4 * g]));
            low[g] = _mm256_fmadd_pd(_mm256_load_pd(low_taps + 16 * k + 4 * g), h, low[g]);
            high[g] = _mm256_fnmadd_pd(_mm256_load_pd(high_taps - 16 * k + 4 * g), h, high[g]);
        }
        for (int g = 0; g < 4; ++g) {
            const __m256d h = _mm256_cvtps_pd(_mm_load_ps(&columns[k + 1][4 * g]));
            low[g] = _mm256_fnmadd_pd(_mm256_load_pd(low_taps + 16 * (k + 1) + 4 * g), h, low[g]);
            high[g] = _mm256_fnmadd_pd(_mm256_load_pd(high_taps - 16 * (k + 1) + 4 * g), h, high[g]);
        }
    }

    if constexpr (sizeof(Sample) == 2) {
        const __m256i low_samples =
            pack_rows_avx2(pcm_lanes_avx2(low[0], low[1]), pcm_lanes_avx2(low[2], low[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(samples), low_samples);
        // Sample 32 - r is lane r: reversed, lane 0 (no sample) lands on samples[32].
        const __m256i high_samples =
            pack_rows_avx2(pcm_lanes_avx2(high[0], high[1]), pcm_lanes_avx2(high[2], high[3]));
        const __m256i reverse_words = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14,
                                                       15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
        const __m256i reversed =
            _mm256_permute4x64_epi64(_mm256_shuffle_epi8(high_samples, reverse_words), 0x4e);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(samples + 17), reversed);
    } else {
        _mm256_storeu_ps(samples, float_lanes_avx2(low[0], low[1]));
        _mm256_storeu_ps(samples + 8, float_lanes_avx2(low[2], low[3]));
        // Sample 32 - r is lane r: reversed, lane 0 (no sample) lands on samples[32].
        const __m256i reverse_lanes = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
        _mm256_storeu_ps(samples + 17,
                         _mm256_permutevar8x32_ps(float_lanes_avx2(high[2], high[3]), reverse_lanes));
        _mm256_storeu_ps(samples + 25,
                         _mm256_permutevar8x32_ps(float_lanes_avx2(high[0], high[1]), reverse_lanes));
    }
    convert(middle_sum(ring, first_column), samples[16]);
}

#endif

// The ring position, the DCT into the history and the 32 samples in order.
template <class Sample> void synthesise(mp3_decoder &decoder, const float samples[32], int channel, Sample pcm[33])
{
    int32_t offset = decoder.synthesis_offset;
    if (channel == 0)
        offset = (offset - 1) & 15;

    float *half_0 = decoder.synthesis_history[channel][0];
    float *half_1 = decoder.synthesis_history[channel][1];
    const float *ring;
    int32_t first_column;
    if (offset % 2 == 0) {
        dct32(half_0 + offset, half_1 + offset + 1, samples);
        ring = half_1;
        first_column = offset + 1;
    } else {
        dct32(half_1 + ((offset + 1) & 15), half_0 + offset, samples);
        ring = half_0;
        first_column = offset;
    }
    decoder.synthesis_offset = offset;
    window_sums(ring, first_column, pcm);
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

template <class Sample>
void window_sums_scalar_of(const float *ring, int32_t first_column, Sample samples[33])
{
    // Column (first_column + a) mod 16 of the ring holds the slot a slots
    // back; the doubled window rows let every sum read 16 adjacent taps.
    for (int j = 0; j < 16; ++j) {
        const float *taps = synthesis_window + 32 * j + 16 - first_column;
        const float *history = ring + 16 * j;
        double sum = 0.0;
        for (int k = 0; k < 16; k += 2) {
            sum += static_cast<double>(taps[k]) * history[k];
            sum -= static_cast<double>(taps[k + 1]) * history[k + 1];
        }
        convert(sum, samples[j]);
    }
    convert(middle_sum(ring, first_column), samples[16]);

    // Samples 17..31 use rows 15..1 read backwards.
    for (int j = 17; j < 32; ++j) {
        const int row = 32 - j;
        const float *taps = synthesis_window + 32 * row + 15 + first_column;
        const float *history = ring + 16 * row;
        double sum = -(static_cast<double>(taps[0]) * history[0]);
        for (int k = 1; k < 16; ++k)
            sum -= static_cast<double>(taps[-k]) * history[k];
        convert(sum, samples[j]);
    }
}

template <class Sample> void window_sums_of(const float *ring, int32_t first_column, Sample samples[33])
{
#if QUAVERLY_AVX2_PATHS
    if (use_avx2_fma()) {
        window_sums_avx2(ring, first_column, samples);
        return;
    }
#endif
#if QUAVERLY_SSE2_PATHS
    window_sums_sse2(ring, first_column, samples);
#else
    window_sums_scalar_of(ring, first_column, samples);
#endif
}

// Channel `channel` of `channels` interleaved samples from byte output_position.
template <class Sample>
void synthesise_into(mp3_decoder &decoder, const float samples[32], int channel, int channels, uint8_t *pcm,
                     int32_t &output_position)
{
    Sample values[33];
    synthesise(decoder, samples, channel, values);
    const int step = channels * static_cast<int>(sizeof(Sample));
    uint8_t *out = pcm + output_position + static_cast<int>(sizeof(Sample)) * channel;
    for (int j = 0; j < 32; ++j)
        store_sample(out + step * j, values[j]);
    output_position += 32 * step;
}

template <class Sample>
void synthesise_slots_as(mp3_decoder &decoder, const float (*left)[32], const float (*right)[32], int count,
                         int channels, uint8_t *pcm, int32_t &output_position)
{
    if (channels == 2) {
        for (int t = 0; t < count; ++t) {
            int32_t left_position = output_position;
            synthesise_into<Sample>(decoder, left[t], 0, 2, pcm, left_position);
            synthesise_into<Sample>(decoder, right[t], 1, 2, pcm, output_position);
        }
    } else {
        for (int t = 0; t < count; ++t)
            synthesise_into<Sample>(decoder, left[t], 0, 1, pcm, output_position);
    }
}

} // namespace

void window_sums_scalar(const float *ring, int32_t first_column, int16_t samples[33])
{
    window_sums_scalar_of(ring, first_column, samples);
}

void window_sums_scalar(const float *ring, int32_t first_column, float samples[33])
{
    window_sums_scalar_of(ring, first_column, samples);
}

void window_sums(const float *ring, int32_t first_column, int16_t samples[33])
{
    window_sums_of(ring, first_column, samples);
}

void window_sums(const float *ring, int32_t first_column, float samples[33])
{
    window_sums_of(ring, first_column, samples);
}

void synthesise_channel(mp3_decoder &decoder, const float samples[32], int channel, uint8_t *pcm,
                        int32_t &output_position)
{
    synthesise_into<int16_t>(decoder, samples, channel, 2, pcm, output_position);
}

void synthesise_mono(mp3_decoder &decoder, const float samples[32], uint8_t *pcm, int32_t &output_position)
{
    synthesise_into<int16_t>(decoder, samples, 0, 1, pcm, output_position);
}

void synthesise_channel_f32(mp3_decoder &decoder, const float samples[32], int channel, uint8_t *pcm,
                            int32_t &output_position)
{
    synthesise_into<float>(decoder, samples, channel, 2, pcm, output_position);
}

void synthesise_mono_f32(mp3_decoder &decoder, const float samples[32], uint8_t *pcm, int32_t &output_position)
{
    synthesise_into<float>(decoder, samples, 0, 1, pcm, output_position);
}

void synthesise_slots(mp3_decoder &decoder, const float (*left)[32], const float (*right)[32], int count,
                      int channels, pcm_format format, uint8_t *pcm, int32_t &output_position)
{
    if (format == pcm_format::s16)
        synthesise_slots_as<int16_t>(decoder, left, right, count, channels, pcm, output_position);
    else
        synthesise_slots_as<float>(decoder, left, right, count, channels, pcm, output_position);
}

} // namespace quaverly
