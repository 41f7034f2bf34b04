// The exported functions' work, for hosts inside the project that want the
// decoder's messages as values: each takes the sink that receives them.
// mp3_decode_head and mp3_decode_data are these with print_sink.
#ifndef QUAVERLY_ENTRY_POINTS_H
#define QUAVERLY_ENTRY_POINTS_H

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

} // namespace quaverly

#endif
