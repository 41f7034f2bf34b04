// Decoding of the 4-byte frame header.
#ifndef QUAVERLY_FRAME_HEADER_H
#define QUAVERLY_FRAME_HEADER_H

#include "mp3_decoder.h"

#include <cstdint>

namespace quaverly {

// Fills every field of `header` from `word` (first stream byte in bits 31-24)
// and returns 1 for a fixed-rate Layer III frame. On refusal it prints the
// reason and returns 0; frame_size then keeps its previous value.
int decode_frame_header(frame_header &header, uint32_t word);

} // namespace quaverly

#endif
