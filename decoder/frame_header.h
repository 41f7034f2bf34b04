// Decoding of the 4-byte frame header.
#ifndef QUAVERLY_FRAME_HEADER_H
#define QUAVERLY_FRAME_HEADER_H

#include "../base/diagnostics.h"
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

namespace header_tables {

// kbit/s by [lsf][layer - 1][bitrate_index]; 0 at free format and index 15.
inline constexpr int32_t bitrate_table[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

inline constexpr int32_t sample_rate_table[9] = {44100, 48000, 32000, 22050, 24000,
                                          16000, 11025, 12000, 8000};

inline constexpr int32_t bits(uint32_t word, int high, int low)
{
    return int32_t((word >> low) & ((1u << (high - low + 1)) - 1));
}

} // namespace header_tables

// Fills every field of `header` from `word` (first stream byte in bits 31-24).
// On refusal frame_size keeps its previous value. Prints nothing. Constant
// expressions, so that hosts can tabulate lengths at compile time.
constexpr header_status decode_frame_header(frame_header &h, uint32_t word)
{
    if (header_tables::bits(word, 20, 20)) {
        h.mpeg2_5 = 0;
        h.lsf = 1 - header_tables::bits(word, 19, 19);
    } else {
        h.lsf = 1;
        h.mpeg2_5 = 1;
    }
    h.layer = 4 - header_tables::bits(word, 18, 17);
    const int32_t rate_code = header_tables::bits(word, 11, 10);
    h.sample_rate_index = 3 * (h.lsf + h.mpeg2_5) + rate_code;
    h.crc_present = 1 - header_tables::bits(word, 16, 16);
    h.private_bit = header_tables::bits(word, 8, 8);
    h.mode_extension = header_tables::bits(word, 5, 4);
    h.copyright = header_tables::bits(word, 3, 3);
    h.emphasis = header_tables::bits(word, 1, 0);
    h.original = header_tables::bits(word, 2, 2);
    h.bitrate_index = header_tables::bits(word, 15, 12);
    h.padding_bit = header_tables::bits(word, 9, 9);
    h.mode = header_tables::bits(word, 7, 6);
    h.channels = h.mode == 3 ? 1 : 2;
    // Reserved codes have no table entry: report 0 rather than read past one.
    h.sample_rate = rate_code == 3 ? 0 : header_tables::sample_rate_table[h.sample_rate_index];
    h.bitrate = h.layer == 4 ? 0 : header_tables::bitrate_table[h.lsf][h.layer - 1][h.bitrate_index];

    if (h.bitrate_index == 0)
        return header_status::free_format;
    if (h.layer == 1 || h.layer == 2)
        return header_status::layer12;
    if (h.layer != 3)
        return header_status::reserved_layer;
    if (h.bitrate_index == 15)
        return header_status::invalid_bitrate;
    if (rate_code == 3)
        return header_status::invalid_sampling_frequency;
    h.frame_size = h.bitrate * 144000 / (h.sample_rate << h.lsf) + h.padding_bit - 4;
    return header_status::layer3;
}


// Whole length in bytes, header included, of the Layer I, II or III frame that
// `word` starts: 0 for free format, a reserved layer, bit-rate index 15 or a
// reserved sampling frequency. The sync bits are not examined.
constexpr int32_t frame_length(uint32_t word)
{
    frame_header h{};
    const header_status s = decode_frame_header(h, word);
    if (s == header_status::layer3)
        return h.frame_size + 4;
    if (s != header_status::layer12 || h.bitrate_index == 15 || h.sample_rate == 0)
        return 0;
    // 384 samples a Layer I frame, in 4-byte slots; 1152 a Layer II frame.
    if (h.layer == 1)
        return (h.bitrate * 12000 / h.sample_rate + h.padding_bit) * 4;
    return h.bitrate * 144000 / h.sample_rate + h.padding_bit;
}


} // namespace quaverly

#endif
