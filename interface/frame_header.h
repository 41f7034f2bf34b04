// Decoding of the 4-byte frame header.
#ifndef QUAVERLY_FRAME_HEADER_H
#define QUAVERLY_FRAME_HEADER_H

#include "diagnostics.h"
#include "mp3_decoder.h"

#include <cstdint>

namespace quaverly {

// Why a header is refused, in the order the checks are made.
enum class header_status : uint8_t {
    layer3, // a fixed-rate Layer III frame: decodable
    free_format,
    layer12,
    reserved_layer,
    invalid_bitrate,
    invalid_sampling_frequency,
};

// The message that reports a refusal (status other than layer3).
constexpr message refusal_message(header_status s)
{
    return s == header_status::free_format       ? message::free_format
           : s == header_status::layer12         ? message::layer12
           : s == header_status::reserved_layer  ? message::reserved_layer
           : s == header_status::invalid_bitrate ? message::invalid_bitrate
                                                 : message::invalid_sampling_frequency;
}

// Fills every field of `header` from `word` (first stream byte in bits 31-24).
// On refusal frame_size keeps its previous value. Prints nothing.
header_status decode_frame_header(frame_header &header, uint32_t word);

// Whole length in bytes, header included, of the Layer I, II or III frame that
// `word` starts: 0 for free format, a reserved layer, bit-rate index 15 or a
// reserved sampling frequency. The sync bits are not examined.
int32_t frame_length(uint32_t word);

} // namespace quaverly

#endif
