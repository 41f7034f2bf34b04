// Decodes one Layer III frame whose body is in the context's frame buffer.
#ifndef QUAVERLY_FRAME_DRIVER_H
#define QUAVERLY_FRAME_DRIVER_H

#include "../interface/bit_reader.h"
#include "../interface/diagnostics.h"
#include "../interface/mp3_decoder.h"
#include "../synthesis/pcm_format.h"

#include <cstdint>

namespace quaverly {

// Sets output_position to 0 and advances it by the bytes of PCM written in
// `format`. Faults in the side information and granules that overrun their
// bits go to `sink`, in the order they are met.
void decode_layer3_frame(mp3_decoder &decoder, bit_cursor &cursor, uint8_t *pcm, pcm_format format,
                         int32_t &output_position, const diagnostic_sink &sink);

} // namespace quaverly

#endif
