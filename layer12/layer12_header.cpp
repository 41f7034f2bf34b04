#include "layer12_header.h"

#include "../interface/frame_header.h"

namespace quaverly {

bool layer12_header_supported(const frame_header &h)
{
    return (h.layer == 1 || h.layer == 2) && !h.mpeg2_5 && h.bitrate_index >= 1 && h.bitrate_index <= 14 &&
           h.bitrate > 0 && h.sample_rate > 0;
}

int32_t layer12_frame_length(const frame_header &h)
{
    if (!layer12_header_supported(h))
        return 0;
    if (h.layer == 1)
        return (12000 * h.bitrate / h.sample_rate + h.padding_bit) * 4;
    return 144000 * h.bitrate / h.sample_rate + h.padding_bit;
}

bool read_layer12_header(frame_header &header, const uint8_t bytes[4])
{
    const uint32_t word = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    decode_frame_header(header, word);
    if (!layer12_header_supported(header))
        return false;
    header.frame_size = layer12_frame_length(header) - 4;
    return true;
}

} // namespace quaverly
