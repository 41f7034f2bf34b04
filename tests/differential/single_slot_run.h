// A run of synthesis slots made of one table's single-slot kernels, the
// model that the run kernels (kernel_set::synthesise_slots) are checked
// against: per slot the ring position, the DCT into the history at its
// stride, the windowing sums of the half just written, the channels
// interleaved, each sample in little-endian bytes.
#ifndef DIFFERENTIAL_SINGLE_SLOT_RUN_H
#define DIFFERENTIAL_SINGLE_SLOT_RUN_H

#include "kernel_entries.h"

#include <cstdint>
#include <cstring>

namespace differential {

inline void single_slot_run(const kernel_set &k, float *history, int32_t &offset, const float (*left)[32],
                            const float (*right)[32], int count, int channels, bool floats, uint8_t *pcm)
{
    const int size = floats ? 4 : 2;
    for (int t = 0; t < count; ++t) {
        offset = (offset - 1) & 15;
        for (int c = 0; c < channels; ++c) {
            float *half_0 = history + 544 * c;
            float *half_1 = half_0 + 272;
            const float *samples = (c ? right : left)[t];
            const float *ring;
            int32_t first_column;
            if (offset % 2 == 0) {
                k.dct32(half_0 + offset, half_1 + offset + 1, samples);
                ring = half_1;
                first_column = offset + 1;
            } else {
                k.dct32(half_1 + ((offset + 1) & 15), half_0 + offset, samples);
                ring = half_0;
                first_column = offset;
            }
            int16_t values[33];
            float float_values[33];
            if (floats)
                k.window_sums_f32(ring, first_column, float_values);
            else
                k.window_sums(ring, first_column, values);
            for (int j = 0; j < 32; ++j) {
                uint8_t *out = pcm + size * ((32 * t + j) * channels + c);
                if (floats) {
                    std::memcpy(out, &float_values[j], 4);
                } else {
                    const uint16_t bits = static_cast<uint16_t>(values[j]);
                    out[0] = static_cast<uint8_t>(bits & 0xff);
                    out[1] = static_cast<uint8_t>(bits >> 8);
                }
            }
        }
    }
}

} // namespace differential

#endif
