/*
 * Unpacks the side information bits of a Layer III frame into one granule_info per channel and
 * granule. The two public readers take the frame-wide fields first, then call read_granule in
 * bitstream order; they differ in field widths, granule count and the scfsi bits. Everything comes
 * from one cursor, so the order of the reads is the format itself. Window switching with block
 * type 0 ends the parse early, leaving later granules unread, and the returned faults say so.
 */
#include "side_info.h"

#include "layer3_tables.h"

namespace quaverly {
namespace {

// Reads one granule's fields; false on window switching with block type 0.
bool read_granule(bit_cursor &c, granule_info &gi, int lsf, int mid_side, int sample_rate_index,
                  side_info_faults &faults)
{
    gi.part2_3_length = int(read_bits(c, 12));
    gi.big_values = int(read_bits_fast(c, 9));
    // Nine bits can code 511 pairs, but a granule has 576 lines, which is 288 pairs.
    if (gi.big_values > 288) {
        ++faults.big_values_too_large;
        gi.big_values = 288;
    }
    // A global_gain of 210 without mid/side gives index 46, a gain of 1; a subblock gain of 1 then
    // gives that window 54, a gain of 1/4.
    gi.base_gain = 256 - int(read_bits_fast(c, 8)) + (mid_side ? 2 : 0);
    gi.scalefac_compress = lsf ? int(read_bits(c, 9)) : int(read_bits_fast(c, 4));

    if (read_bit(c)) {
        gi.block_type = block_kind(read_bits_fast(c, 2));
        gi.mixed_block_flag = read_bit(c) != 0;
        gi.table_select[0] = int(read_bits_fast(c, 5));
        gi.table_select[1] = int(read_bits_fast(c, 5));
        // Only two tables are coded here: region2_start = 288 below leaves region 2 empty.
        gi.table_select[2] = 0;
        for (int w = 0; w < 3; ++w)
            gi.window_gain[w] = gi.base_gain + 8 * int(read_bits_fast(c, 3));
        if (gi.block_type == block_kind::long_blocks) {
            faults.invalid_block_type = true;
            return false;
        }
        if (lsf == 0 || gi.block_type == block_kind::short_blocks)
            gi.region1_start = 18;
        else
            gi.region1_start = sample_rate_index == 8 ? 54 : 27;
        gi.region2_start = 288;
    } else {
        for (int i = 0; i < 3; ++i)
            gi.table_select[i] = int(read_bits_fast(c, 5));
        const int region0_count = int(read_bits_fast(c, 4));
        const int region1_count = int(read_bits_fast(c, 3));
        const int16_t *long_start = scale_band_table[sample_rate_index].long_start;
        // The sum can reach 15 + 7 + 2 = 24, past the last band edge at 22, hence the clamp. Edges
        // are in lines and are halved into pairs.
        const int region2_band = region0_count + region1_count + 2;
        gi.region1_start = long_start[region0_count + 1] / 2;
        gi.region2_start = long_start[region2_band > 22 ? 22 : region2_band] / 2;
        gi.block_type = block_kind::long_blocks;
        gi.mixed_block_flag = false;
    }
    if (!lsf)
        gi.preflag = read_bit(c) != 0;
    gi.scalefac_scale = read_bit(c) != 0;
    gi.count1table_select = int(read_bit(c));
    return true;
}

} // namespace

side_info_faults read_side_info_mpeg1(bit_cursor &c, side_info &si, int channels, int mid_side,
                                      int sample_rate_index)
{
    side_info_faults faults;
    si.main_data_begin = int(read_bits(c, 9));
    si.private_bits = int(read_bits_fast(c, channels == 1 ? 5 : 3));
    for (int ch = 0; ch < channels; ++ch) {
        si.granules[ch][0].scfsi = -1;
        si.granules[ch][1].scfsi = int(read_bits_fast(c, 4));
    }
    // The bits hold both channels of granule 0 before granule 1, though the array is indexed by
    // channel first.
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < channels; ++ch)
            if (!read_granule(c, si.granules[ch][gr], 0, mid_side, sample_rate_index, faults))
                return faults;
    return faults;
}

side_info_faults read_side_info_lsf(bit_cursor &c, side_info &si, int channels, int mid_side,
                                    int sample_rate_index)
{
    side_info_faults faults;
    si.main_data_begin = int(read_bits(c, 8));
    si.private_bits = int(channels == 1 ? read_bit(c) : read_bits_fast(c, 2));
    for (int ch = 0; ch < channels; ++ch)
        if (!read_granule(c, si.granules[ch][0], 1, mid_side, sample_rate_index, faults))
            return faults;
    return faults;
}

} // namespace quaverly
