// Polyphase synthesis of time slots into 16-bit or float PCM.
#ifndef QUAVERLY_POLYPHASE_SYNTHESIS_H
#define QUAVERLY_POLYPHASE_SYNTHESIS_H

#include "../base/kernel_table.h"
#include "pcm_format.h"

#include <cstdint>

namespace quaverly {

// The synthesis history as the context keeps it: per channel two halves of
// 17 rows of 16 DCT results, and the ring position that channel 0 steps.
struct synthesis_state {
    float (&history)[2][2][272];
    int32_t &offset;
};

// Writes 32 samples of `channel` at every second 16-bit place from byte
// output_position (+2 for channel 1) and advances it by 128. Channel 0 moves
// the ring position of the synthesis history.
void synthesise_channel(const kernel_table &kernels, const synthesis_state &state, const float samples[32],
                        int channel, uint8_t *pcm, int32_t &output_position);

// Writes 32 consecutive samples of channel 0 and advances output_position by 64.
void synthesise_mono(const kernel_table &kernels, const synthesis_state &state, const float samples[32],
                     uint8_t *pcm, int32_t &output_position);

// Time slots 0..count-1 of channel 0 (left) and, with two channels, of
// channel 1 (right) in `format`, interleaved from byte output_position,
// which advances past them.
void synthesise_slots(const kernel_table &kernels, const synthesis_state &state, const float (*left)[32],
                      const float (*right)[32], int count, int channels, pcm_format format, uint8_t *pcm,
                      int32_t &output_position);

} // namespace quaverly

#endif
