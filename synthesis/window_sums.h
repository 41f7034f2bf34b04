// The 32 windowing sums of one time slot, converted to output samples.
#ifndef QUAVERLY_WINDOW_SUMS_H
#define QUAVERLY_WINDOW_SUMS_H

#include <cstdint>

namespace quaverly {

// ring: the history half just written (17 rows of 16); first_column: the
// column holding the newest slot. Writes samples[0..31] in output order,
// each sum converted by pcm_sample (int16_t) or float_sample (float);
// samples[32] is scratch for the vector forms (kernel_table::window_sums,
// window_sums_f32). The scalar form takes the sums term by term and is the
// reference.
void window_sums_scalar(const float *ring, int32_t first_column, int16_t samples[33]);
void window_sums_scalar(const float *ring, int32_t first_column, float samples[33]);
void window_sums_sse2(const float *ring, int32_t first_column, int16_t samples[33]);
void window_sums_sse2(const float *ring, int32_t first_column, float samples[33]);
void window_sums_avx2(const float *ring, int32_t first_column, int16_t samples[33]);
void window_sums_avx2(const float *ring, int32_t first_column, float samples[33]);
void window_sums_neon(const float *ring, int32_t first_column, int16_t samples[33]);
void window_sums_neon(const float *ring, int32_t first_column, float samples[33]);

} // namespace quaverly

#endif
