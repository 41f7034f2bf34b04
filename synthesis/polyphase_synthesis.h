// Polyphase synthesis of one time slot into 16-bit PCM.
#ifndef QUAVERLY_POLYPHASE_SYNTHESIS_H
#define QUAVERLY_POLYPHASE_SYNTHESIS_H

#include "../decoder/mp3_decoder.h"

#include <cstdint>

namespace quaverly {

// Writes 32 samples of `channel` at every second 16-bit place from byte
// output_position (+2 for channel 1) and advances it by 128. Channel 0 moves
// the ring position of the synthesis history.
void synthesise_channel(mp3_decoder &decoder, const float samples[32], int channel, uint8_t *pcm,
                        int32_t &output_position);

// Writes 32 consecutive samples of channel 0 and advances output_position by 64.
void synthesise_mono(mp3_decoder &decoder, const float samples[32], uint8_t *pcm,
                     int32_t &output_position);

} // namespace quaverly

#endif
