// The parts of the context that each stage owns, handed to the stages as
// slices so that no stage sees the whole context.
#ifndef QUAVERLY_CONTEXT_SLICES_H
#define QUAVERLY_CONTEXT_SLICES_H

#include "../layer12/layer12_driver.h"
#include "../layer3/hybrid_filterbank.h"
#include "../layer3/reservoir.h"
#include "../synthesis/polyphase_synthesis.h"
#include "dispatch.h"
#include "mp3_decoder.h"

namespace quaverly {

static_assert(frame_buffer_bytes == MP3_DECODER_FRAME_BUFFER_SIZE, "frame buffer size");
static_assert(reservoir_history_bytes == MP3_DECODER_RESERVOIR_BYTES, "reservoir history size");

inline frame_buffers frame_buffers_of(mp3_decoder &decoder)
{
    return {decoder.frame_buffers, decoder.buffer_index, decoder.previous_frame_size};
}

inline overlap_state overlap_of(mp3_decoder &decoder) { return {decoder.overlap_buffer, decoder.overlap_index}; }

inline synthesis_state synthesis_of(mp3_decoder &decoder)
{
    return {decoder.synthesis_history, decoder.synthesis_offset};
}

// A Layer I/II frame into a whole context with the process's kernels, for
// the hosts.
inline int32_t decode_layer12_frame(mp3_decoder &decoder, const frame_header &header, const uint8_t *frame,
                                    uint32_t length, uint8_t *pcm, crc_check &crc, pcm_format format = pcm_format::s16)
{
    return decode_layer12_frame(kernels(), synthesis_of(decoder), header, frame, length, pcm, crc, format);
}

// The synthesis of a whole context with the process's kernels, for tests.
inline void synthesise_channel(mp3_decoder &decoder, const float samples[32], int channel, uint8_t *pcm,
                               int32_t &output_position)
{
    synthesise_channel(kernels(), synthesis_of(decoder), samples, channel, pcm, output_position);
}

inline void synthesise_mono(mp3_decoder &decoder, const float samples[32], uint8_t *pcm, int32_t &output_position)
{
    synthesise_mono(kernels(), synthesis_of(decoder), samples, pcm, output_position);
}

inline void synthesise_slots(mp3_decoder &decoder, const float (*left)[32], const float (*right)[32], int count,
                             int channels, pcm_format format, uint8_t *pcm, int32_t &output_position)
{
    synthesise_slots(kernels(), synthesis_of(decoder), left, right, count, channels, format, pcm, output_position);
}

} // namespace quaverly

#endif
