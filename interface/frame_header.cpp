/*
 * Unpacks a 32-bit header word into a frame_header and decides whether the frame can be decoded.
 * The fields and the looked-up rates are set before the first check, so a refused header still
 * leaves its layer and sample rate readable. The checks then run in a fixed order, and the first
 * to fail prints its message and returns 0. Only an accepted header gets a new frame_size.
 */
#include "frame_header.h"

#include <cstdio>

namespace quaverly {
namespace {

// kbit/s by [lsf][layer - 1][bitrate_index]; 0 at free format and index 15.
constexpr int32_t bitrate_table[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

constexpr int32_t sample_rate_table[9] = {44100, 48000, 32000, 22050, 24000,
                                          16000, 11025, 12000, 8000};

constexpr int32_t bits(uint32_t word, int high, int low)
{
    return int32_t((word >> low) & ((1u << (high - low + 1)) - 1));
}

} // namespace

int decode_frame_header(frame_header &h, uint32_t word)
{
    if (bits(word, 20, 20)) {
        h.mpeg2_5 = 0;
        h.lsf = 1 - bits(word, 19, 19);
    } else {
        h.lsf = 1;
        h.mpeg2_5 = 1;
    }
    h.layer = 4 - bits(word, 18, 17);
    const int32_t rate_code = bits(word, 11, 10);
    // Three rates per version, in the table's order: version 2.5 sets both flags, so code 0 gives
    // 3 * 2 + 0 = 6, which is 11025 Hz.
    h.sample_rate_index = 3 * (h.lsf + h.mpeg2_5) + rate_code;
    h.crc_present = 1 - bits(word, 16, 16);
    h.private_bit = bits(word, 8, 8);
    h.mode_extension = bits(word, 5, 4);
    h.copyright = bits(word, 3, 3);
    h.emphasis = bits(word, 1, 0);
    h.original = bits(word, 2, 2);
    h.bitrate_index = bits(word, 15, 12);
    h.padding_bit = bits(word, 9, 9);
    h.mode = bits(word, 7, 6);
    h.channels = h.mode == 3 ? 1 : 2;
    // Reserved codes have no table entry: report 0 rather than read past one.
    h.sample_rate = rate_code == 3 ? 0 : sample_rate_table[h.sample_rate_index];
    // Layer code 0 comes out as 4, which would index past the table's three layers.
    h.bitrate = h.layer == 4 ? 0 : bitrate_table[h.lsf][h.layer - 1][h.bitrate_index];

    if (h.bitrate_index == 0) {
        std::printf("Free format not supported.\n");
        return 0;
    }
    if (h.layer == 1 || h.layer == 2) {
        std::printf("Not supported layer 1 & 2!\n");
        return 0;
    }
    if (h.layer != 3) {
        std::printf("Unknown layer type.\n");
        return 0;
    }
    if (h.bitrate_index == 15) {
        std::printf("Invalid bitrate index.\n");
        return 0;
    }
    if (rate_code == 3) {
        std::printf("Invalid sampling frequency.\n");
        return 0;
    }
    // Bytes after the 4-byte header. The checks above keep the divisor from being zero. 128 kbit/s
    // at 44100 Hz without padding: 18432000 / 44100 gives 417, less 4 is 413.
    h.frame_size = h.bitrate * 144000 / (h.sample_rate << h.lsf) + h.padding_bit - 4;
    return 1;
}

} // namespace quaverly
