// Decodes one Layer I or Layer II frame into 16-bit or float PCM.
#ifndef QUAVERLY_LAYER12_DRIVER_H
#define QUAVERLY_LAYER12_DRIVER_H

#include "../base/kernel_table.h"
#include "../decoder/mp3_decoder.h"
#include "../synthesis/pcm_format.h"
#include "../synthesis/polyphase_synthesis.h"

#include <cstdint>

namespace quaverly {

enum class crc_check : int32_t { absent, match, mismatch };

// The check of a protected frame alone (the allocation is read, nothing
// decoded): what decode_layer12_frame stores in `crc`.
crc_check check_layer12_crc(const frame_header &header, const uint8_t *frame, uint32_t length);

// `header` holds the fields of the frame's header (read_layer12_header);
// `frame` the frame's `length` bytes from its header on. Bits past `length`
// read as zero and no byte outside is touched. Writes PCM in `format`
// (16-bit little-endian unless given f32), channels interleaved: 384
// (Layer I) or 1152 (Layer II) samples per channel (room for 2304 samples),
// and returns the bytes written; 0 for an unsupported header or a
// Layer I allocation holding the forbidden code. Synthesis runs on
// `synthesis` (the context's slice, decoder/context_slices.h, which also
// has this on a whole context) with `kernels`. A CRC word present is
// checked and the outcome stored in `crc`; decoding goes on either way.
int32_t decode_layer12_frame(const kernel_table &kernels, const synthesis_state &synthesis, const frame_header &header,
                             const uint8_t *frame, uint32_t length, uint8_t *pcm, crc_check &crc,
                             pcm_format format = pcm_format::s16);

} // namespace quaverly

#endif
