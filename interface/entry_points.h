// The exported functions' work, for hosts inside the project that want the
// decoder's messages as values: each takes the sink that receives them.
// mp3_decode_head and mp3_decode_data are these with print_sink.
#ifndef QUAVERLY_ENTRY_POINTS_H
#define QUAVERLY_ENTRY_POINTS_H

#include "../synthesis/pcm_format.h"
#include "diagnostics.h"
#include "mp3_decoder.h"

#include <cstdint>

namespace quaverly {

// As mp3_decode_head: 4 for a fixed-rate Layer III header, else 0 after
// reporting the refusal.
int32_t decode_header(mp3_decoder &decoder, const uint8_t *header, const diagnostic_sink &sink);

// As mp3_decode_data: bytes of PCM written into `pcm` (room for
// MP3_DECODER_MAX_PCM_BYTES), 0 for a refused header or invalid side information.
int32_t decode_frame(mp3_decoder &decoder, const uint8_t *frame, void *pcm, const diagnostic_sink &sink);

// Bytes of a free-format Layer III frame's body the context's frame buffer holds.
constexpr int32_t longest_free_format_body = MP3_DECODER_FRAME_BUFFER_SIZE - MP3_DECODER_RESERVOIR_BYTES;

// As decode_frame, and a free-format Layer III frame of `length` bytes
// (header included; a body of at most longest_free_format_body) is decoded
// as a fixed-rate one of that length would be. Free-format frames that do
// not fit are refused with message::free_format.
int32_t decode_frame_of_length(mp3_decoder &decoder, const uint8_t *frame, uint32_t length, void *pcm,
                               const diagnostic_sink &sink);

// Room for the float samples of any frame: 1152 per channel, two channels.
constexpr int32_t max_float_pcm_bytes = 1152 * 2 * int32_t(sizeof(float));

// As decode_frame and decode_frame_of_length, writing `format`. With
// pcm_format::f32, `pcm` receives floats (room for max_float_pcm_bytes),
// channels interleaved, from the same windowing sums as the 16-bit samples
// with full scale at +-1.0 and no clipping; the result is still in bytes:
// 4 per sample, so 9216 for a whole MPEG-1 stereo frame. The context
// changes exactly as with 16-bit output, so a stream may switch between
// formats from frame to frame.
int32_t decode_frame(mp3_decoder &decoder, const uint8_t *frame, void *pcm, pcm_format format,
                     const diagnostic_sink &sink);
int32_t decode_frame_of_length(mp3_decoder &decoder, const uint8_t *frame, uint32_t length, void *pcm,
                               pcm_format format, const diagnostic_sink &sink);

} // namespace quaverly

#endif
