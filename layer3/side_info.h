// Side information of a Layer III frame: MPEG-1 (two granules) and
// MPEG-2/2.5 (one granule) layouts.
#ifndef QUAVERLY_SIDE_INFO_H
#define QUAVERLY_SIDE_INFO_H

#include "../base/bit_reader.h"

namespace quaverly {

// One granule of one channel. The names are those of ISO 11172-3 but for
// the gains, kept as indices into gain_table (entry k is 2^((46 - k) / 4)),
// to which the scale factors' shifts are added: global_gain g gives
// 2^((g - 210) / 4) at index 256 - g.
// A granule's block type as coded: long blocks, the start window, three
// short windows, the stop window.
enum class block_kind : int { long_blocks = 0, start = 1, short_blocks = 2, stop = 3 };

struct granule_info {
    int scfsi;              // granule 0: -1 (all factors sent); granule 1: the four scfsi bits
    int part2_3_length;     // bits of scale factors and Huffman data
    int big_values;         // line pairs of the big-value regions, at most 288
    int scalefac_compress;
    block_kind block_type;
    bool mixed_block_flag;  // short blocks with the lowest two subbands long
    int table_select[3];
    int short_band_end[3];  // set by decode_spectrum: per window, one past the last non-zero band
    int long_band_end;      // set by decode_spectrum
    int subband_end;        // set by decode_spectrum: subbands that may hold non-zero lines
    int region1_start;      // first pair of big-value region 1
    int region2_start;      // first pair of big-value region 2
    bool preflag;
    bool scalefac_scale;
    int count1table_select;
    int window_gain[3];     // base_gain + 8 * subblock_gain[w]: the gain_table index of short window w
    int base_gain;          // 256 - global_gain, + 2 in mid/side frames (the 1/sqrt(2) of M/S folded in):
                            // the gain_table index of long lines
};

struct side_info {
    int main_data_begin;
    int private_bits;
    granule_info granules[2][2]; // [channel][granule]
};

// Bytes of side information after the header and CRC word.
constexpr int side_info_bytes(int lsf, int channels)
{
    return lsf ? (channels == 1 ? 9 : 17) : (channels == 1 ? 17 : 32);
}

// What a reader met, in reading order: granules whose big_values it clamped
// to 288, then possibly window switching with block type 0, which stops
// reading right after that granule's subblock gains.
struct side_info_faults {
    int big_values_too_large = 0;
    bool invalid_block_type = false;
};

side_info_faults read_side_info_mpeg1(bit_cursor &cursor, side_info &si, int channels, int mid_side,
                                      int sample_rate_index);
side_info_faults read_side_info_lsf(bit_cursor &cursor, side_info &si, int channels, int mid_side,
                                    int sample_rate_index);

} // namespace quaverly

#endif
