// Polyphase synthesis of one time slot into PCM.
#ifndef QUAVERLY_POLYPHASE_SYNTHESIS_H
#define QUAVERLY_POLYPHASE_SYNTHESIS_H

#include "../interface/mp3_decoder.h"
#include "pcm_format.h"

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

// The same with float samples: every second float place (+4 bytes for
// channel 1), advancing by 256 bytes; mono advances by 128.
void synthesise_channel_f32(mp3_decoder &decoder, const float samples[32], int channel, uint8_t *pcm,
                            int32_t &output_position);
void synthesise_mono_f32(mp3_decoder &decoder, const float samples[32], uint8_t *pcm, int32_t &output_position);

// Time slots 0..count-1 of channel 0 (left) and, with two channels, of
// channel 1 (right) in `format`, interleaved from byte output_position,
// which advances past them.
void synthesise_slots(mp3_decoder &decoder, const float (*left)[32], const float (*right)[32], int count,
                      int channels, pcm_format format, uint8_t *pcm, int32_t &output_position);

} // namespace quaverly

#endif
