// 32-point DCT-II of one time slot, written at a stride of 16 floats:
// lower[16 j] = X[16 - j] (j = 0..16), upper[16 j] = X[16 + j] (j = 0..15).
#ifndef QUAVERLY_DCT32_H
#define QUAVERLY_DCT32_H

namespace quaverly {

void dct32(float *lower, float *upper, const float samples[32]);

// The same transform in scalar code, operation by operation; the reference
// for the vector path, which must give identical bits.
void dct32_scalar(float *lower, float *upper, const float samples[32]);

} // namespace quaverly

#endif
