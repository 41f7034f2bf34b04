#include "layer12_header.h"

#include "../decoder/frame_header.h"

namespace quaverly {

bool layer12_header_supported(const frame_header &h)
{
    return (h.layer == 1 || h.layer == 2) && !h.mpeg2_5 && h.bitrate_index >= 0 && h.bitrate_index <= 14 &&
           h.bitrate > 0 && h.sample_rate > 0;
}

int32_t layer12_frame_length(const frame_header &h)
{
    if (h.bitrate_index == 0 || !layer12_header_supported(h))
        return 0;
    if (h.layer == 1)
        return (12000 * h.bitrate / h.sample_rate + h.padding_bit) * 4;
    return 144000 * h.bitrate / h.sample_rate + h.padding_bit;
}

bool set_free_format_length(frame_header &h, uint32_t length)
{
    if (h.bitrate_index != 0 || h.sample_rate <= 0 || length < 4)
        return false;
    // Unpadded bytes per frame; 384 samples a Layer I frame (4-byte slots), 1152 a Layer II one.
    const uint64_t unpadded = length - uint32_t(h.padding_bit) * (h.layer == 1 ? 4 : 1);
    const uint64_t per_kbit = h.layer == 1 ? 48000 : 144000;
    // Adding half the divisor rounds to nearest: 626 unpadded Layer II bytes at 44100 Hz give 192,
    // where truncation would give 191.
    h.bitrate = int32_t((unpadded * uint64_t(h.sample_rate) + per_kbit / 2) / per_kbit);
    h.frame_size = int32_t(length) - 4;
    return layer12_header_supported(h);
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
