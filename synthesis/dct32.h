// 32-point DCT-II of one time slot, written at a stride of 16 floats:
// lower[16 j] = X[16 - j] (j = 0..16), upper[16 j] = X[16 + j] (j = 0..15).
#ifndef QUAVERLY_DCT32_H
#define QUAVERLY_DCT32_H

namespace quaverly {

// The transform per lane set (kernel_table::dct32). The scalar form does the
// transform operation by operation and is the reference: the vector forms
// must give identical bits.
void dct32_scalar(float *lower, float *upper, const float samples[32]);
void dct32_sse2(float *lower, float *upper, const float samples[32]);
void dct32_avx2(float *lower, float *upper, const float samples[32]);
void dct32_neon(float *lower, float *upper, const float samples[32]);

} // namespace quaverly

#endif
