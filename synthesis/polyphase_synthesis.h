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

// One time slot of every channel (subbands[channel]) in the given format,
// interleaved from byte output_position, which advances past it.
inline void synthesise_slot(mp3_decoder &decoder, const float *const subbands[2], int channels, pcm_format format,
                            uint8_t *pcm, int32_t &output_position)
{
    if (format == pcm_format::s16) {
        if (channels == 2) {
            int32_t left_position = output_position;
            synthesise_channel(decoder, subbands[0], 0, pcm, left_position);
            synthesise_channel(decoder, subbands[1], 1, pcm, output_position);
        } else {
            synthesise_mono(decoder, subbands[0], pcm, output_position);
        }
    } else if (channels == 2) {
        int32_t left_position = output_position;
        synthesise_channel_f32(decoder, subbands[0], 0, pcm, left_position);
        synthesise_channel_f32(decoder, subbands[1], 1, pcm, output_position);
    } else {
        synthesise_mono_f32(decoder, subbands[0], pcm, output_position);
    }
}

} // namespace quaverly

#endif
