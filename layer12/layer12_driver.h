// Decodes one Layer I or Layer II frame into 16-bit PCM.
#ifndef QUAVERLY_LAYER12_DRIVER_H
#define QUAVERLY_LAYER12_DRIVER_H

#include "../interface/mp3_decoder.h"

#include <cstdint>

namespace quaverly {

enum class crc_check : int32_t { absent, match, mismatch };

// `header` holds the fields of the frame's header (read_layer12_header);
// `frame` the frame's `length` bytes from its header on. Bits past `length`
// read as zero and no byte outside is touched. Writes little-endian PCM,
// channels interleaved: 384 (Layer I) or 1152 (Layer II) samples per
// channel, and returns the bytes written; 0 for an unsupported header or a
// Layer I allocation holding the forbidden code. Of the context only the
// synthesis history and its ring position change. A CRC word present is
// checked and the outcome stored in `crc`; decoding goes on either way.
// The check of a protected frame alone (the allocation is read, nothing
// decoded): what decode_layer12_frame stores in `crc`.
crc_check check_layer12_crc(const frame_header &header, const uint8_t *frame, uint32_t length);

int32_t decode_layer12_frame(mp3_decoder &decoder, const frame_header &header, const uint8_t *frame, uint32_t length,
                             uint8_t *pcm, crc_check &crc);

} // namespace quaverly

#endif
