// Layer I and Layer II frame headers: which ones this decoder takes, and the
// length of their frames.
#ifndef QUAVERLY_LAYER12_HEADER_H
#define QUAVERLY_LAYER12_HEADER_H

#include "../decoder/mp3_decoder.h"

#include <cstdint>

namespace quaverly {

// An MPEG-1 or MPEG-2 LSF Layer I or II header with a valid sampling
// frequency and a bit rate: that of its index, or for free format (index 0)
// the one set_free_format_length gave it (MPEG-2.5 defines no Layer I or II).
bool layer12_header_supported(const frame_header &header);

// Bytes of the whole frame, header included (Layer I counts in 4-byte slots),
// for a supported fixed-rate header; 0 otherwise.
int32_t layer12_frame_length(const frame_header &header);

// A free-format header of a frame of `length` bytes, header and padding slot
// included: sets frame_size and the bit rate (kbit/s, to the nearest) that
// the length stands for, which Layer II's allocation table depends on.
// Returns whether the header is then supported.
bool set_free_format_length(frame_header &header, uint32_t length);

// Fills every field of `header` from the 4 header bytes, with frame_size the
// bytes after the header, and says whether the header is supported. The
// shared header decoding behind it prints its refusal of Layer I/II headers
// on standard output.
bool read_layer12_header(frame_header &header, const uint8_t bytes[4]);

} // namespace quaverly

#endif
