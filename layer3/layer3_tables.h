// The constant tables of Layer III decoding: band tables, gains, powers, band
// maps, limits, scale-factor lengths, intensity factors and filterbank
// windows. The integer tables are computed at compile time from the band
// starts; the float tables whose values need pow, sin, cos, tan or sqrt are
// exact data (layer3/tables/*.txt), the same on every platform.
#ifndef QUAVERLY_LAYER3_TABLES_H
#define QUAVERLY_LAYER3_TABLES_H

#include "../base/computed_table.h"

#include <cstdint>

namespace quaverly {

struct scale_band_row {
    int16_t long_start[23];
    int16_t long_width[22];
    int16_t short_start[14]; // counted over all three windows
    int16_t short_width[13]; // within one window
};
extern const scale_band_row scale_band_table[9];

// Entry k is 2^((46 - k) / 4); it reaches the largest index a gain position
// plus a scale-factor offset can form (258 + 56 + (31 << 2)).
constexpr int gain_table_size = 439;
extern const float gain_table[gain_table_size];

constexpr int pow43_table_size = 8207; // 15 + 8191: the largest escaped magnitude
extern const float pow43_table[pow43_table_size];

// By the bits 0-9 of a complete big-value leaf (the magnitudes x and y, each
// | 16 when negative): the pair's two lines before the gain, x first.
extern const computed_table<float[1024][2]> signed_pow43_pairs_table;
inline constexpr const float (&signed_pow43_pairs)[1024][2] = signed_pow43_pairs_table.values;

struct band_map_entry {
    int32_t pair_count; // line pairs of the band within one window
    int32_t position;   // spectrum index of the band's first line in this window
    int32_t window;     // 0..2 short window, 3 long band
    int32_t band;
};
struct long_band_map_entry {
    int32_t pair_count;
    int32_t band;
};
constexpr int mixed_map_length = 38;
constexpr int short_map_length = 39;
constexpr int long_map_length = 22;
struct band_map_row {
    band_map_entry mixed[mixed_map_length];
    band_map_entry short_blocks[short_map_length];
    long_band_map_entry long_blocks[long_map_length];
};
extern const band_map_row band_maps[9];

extern const float alias_cs[8];
extern const float alias_ca[8];
extern const float imdct_window[4][36];
extern const float imdct36_cos[9]; // entries 1..8: cos(k pi / 18)
extern const float imdct36_twiddle[9];
extern const float imdct12_twiddle[3];
extern const float imdct12_cos[2];

// MPEG-1 intensity factors, positions 0..15.
extern const float is_left[16];
extern const float is_right[16];
extern const float is_left_ms[16];
extern const float is_right_ms[16];
// MPEG-2/2.5 intensity factors [intensity_scale][position 0..31].
extern const float is_left_lsf[2][32];
extern const float is_right_lsf[2][32];
extern const float is_left_lsf_ms[2][32];
extern const float is_right_lsf_ms[2][32];

// The IMDCT constants and the windows of each block type as doubles, laid
// out for four subbands side by side (the vector transforms of imdct.cpp):
// entry j of a row is subband lane j's, the odd lanes taking the windows of
// odd subbands. Block type 2 holds imdct12's cosines and twiddles, the
// others imdct36's.
struct imdct_lane_row {
    alignas(32) double cos[9][4];
    double twiddle[9][4];
    double win[36][4];
};
extern const computed_table<imdct_lane_row[4]> imdct_lanes_table;
inline constexpr const imdct_lane_row (&imdct_lanes)[4] = imdct_lanes_table.values;

// Computed from the band starts: for a granule whose non-zero lines all lie
// below band b, the subbands the filterbank transforms.
extern const computed_table<int32_t[9][23]> long_limit_table;
extern const computed_table<int32_t[9][14]> short_limit_table;
inline constexpr const int32_t (&long_limit)[9][23] = long_limit_table.values;
inline constexpr const int32_t (&short_limit)[9][14] = short_limit_table.values;

// Packed lengths: bits 0-2, 3-5, 6-8, 9-11 slen1..slen4, bits 12-14 the row
// of lsf_band_counts, bit 15 preflag.
extern const computed_table<int32_t[512]> lsf_slen_normal_table;
extern const computed_table<int32_t[256]> lsf_slen_intensity_table;
inline constexpr const int32_t (&lsf_slen_normal)[512] = lsf_slen_normal_table.values;
inline constexpr const int32_t (&lsf_slen_intensity)[256] = lsf_slen_intensity_table.values;

// imdct_window with its odd entries negated.
extern const computed_table<float[4][36]> imdct_window_odd_table;
inline constexpr const float (&imdct_window_odd)[4][36] = imdct_window_odd_table.values;

} // namespace quaverly

#endif
