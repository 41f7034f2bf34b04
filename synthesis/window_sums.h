// The 32 windowing sums of one time slot, converted to output samples, and
// runs of time slots through the DCT and the sums into interleaved PCM.
#ifndef QUAVERLY_WINDOW_SUMS_H
#define QUAVERLY_WINDOW_SUMS_H

#include <cstdint>

namespace quaverly {

// ring: the history half just written (17 rows of 16); first_column: the
// column holding the newest slot. Writes samples[0..31] in output order,
// each sum converted by pcm_sample (int16_t) or float_sample (float)
// (kernel_table::window_sums, window_sums_f32). The scalar form takes the
// sums term by term and is the reference.
void window_sums_scalar(const float *ring, int32_t first_column, int16_t samples[32]);
void window_sums_scalar(const float *ring, int32_t first_column, float samples[32]);
void window_sums_sse2(const float *ring, int32_t first_column, int16_t samples[32]);
void window_sums_sse2(const float *ring, int32_t first_column, float samples[32]);
void window_sums_avx2(const float *ring, int32_t first_column, int16_t samples[32]);
void window_sums_avx2(const float *ring, int32_t first_column, float samples[32]);
void window_sums_neon(const float *ring, int32_t first_column, int16_t samples[32]);
void window_sums_neon(const float *ring, int32_t first_column, float samples[32]);

// Time slots 0..count-1 of channel 0 (left) and, with two channels, channel
// 1 (right), each as the DCT into the history and the windowing sums, into
// 32 * channels interleaved samples a slot from pcm: 16-bit little-endian
// samples, or floats (_f32). history: synthesis_state::history; offset: the
// ring position, stepped once a slot (kernel_table::synthesise_slots,
// synthesise_slots_f32).
void synthesise_slots_scalar(float *history, int32_t *offset, const float (*left)[32], const float (*right)[32],
                             int count, int channels, uint8_t *pcm);
void synthesise_slots_sse2(float *history, int32_t *offset, const float (*left)[32], const float (*right)[32],
                           int count, int channels, uint8_t *pcm);
void synthesise_slots_avx2(float *history, int32_t *offset, const float (*left)[32], const float (*right)[32],
                           int count, int channels, uint8_t *pcm);
void synthesise_slots_neon(float *history, int32_t *offset, const float (*left)[32], const float (*right)[32],
                           int count, int channels, uint8_t *pcm);
void synthesise_slots_f32_scalar(float *history, int32_t *offset, const float (*left)[32], const float (*right)[32],
                                 int count, int channels, uint8_t *pcm);
void synthesise_slots_f32_sse2(float *history, int32_t *offset, const float (*left)[32], const float (*right)[32],
                               int count, int channels, uint8_t *pcm);
void synthesise_slots_f32_avx2(float *history, int32_t *offset, const float (*left)[32], const float (*right)[32],
                               int count, int channels, uint8_t *pcm);
void synthesise_slots_f32_neon(float *history, int32_t *offset, const float (*left)[32], const float (*right)[32],
                               int count, int channels, uint8_t *pcm);

} // namespace quaverly

#endif
