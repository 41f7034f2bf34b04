/*
 * Expands one compact list of band starts into the widths, pair counts, spectrum positions and
 * filterbank limits that decoding looks up, and precomputes packed scale-factor lengths,
 * odd-subband windows and signed line pairs, all during compilation. Data flows one way:
 * band_start_rows becomes scale_band_table, which feeds the band maps and both limit tables, while
 * the window and pair tables read the included float data. Each source therefore has to stand
 * above what is built from it, and a changed band start carries through to the derived tables by
 * itself.
 */
#include "layer3_tables.h"

#include <algorithm>

namespace quaverly {

// gain_table, pow43_table, the intensity factors, alias_cs/ca, imdct_window
// and the IMDCT twiddles and cosines: the values pow, sin, cos, tan and sqrt
// give, kept as exact data so that no platform's libm can change them.
#include "layer3_requantisation.inc"
#include "layer3_stereo.inc"
#include "layer3_filterbank.inc"

namespace {

// Indexed by block type; type 2 uses just 12 entries of its 36-wide row, so loops over a window
// stop there.
constexpr int imdct_window_length[4] = {36, 36, 12, 36};
constexpr int32_t subband_count = 32;

// The final 576 in each list is the end of the last band, not the start of another one.
struct band_starts {
    int16_t long_start[23];
    int16_t short_start[14];
};

constexpr band_starts band_starts_16000 = {
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 12, 24, 36, 54, 78, 108, 144, 186, 240, 312, 402, 522, 576}};

// Band starts per sampling frequency (44100, 48000, 32000, 22050, 24000,
// 16000, 11025, 12000, 8000 Hz); short starts count all three windows.
constexpr band_starts band_start_rows[9] = {
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 12, 24, 36, 48, 66, 90, 120, 156, 198, 252, 318, 408, 576}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 12, 24, 36, 48, 66, 84, 114, 150, 192, 240, 300, 378, 576}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
     {0, 12, 24, 36, 48, 66, 90, 126, 174, 234, 312, 414, 540, 576}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 12, 24, 36, 54, 72, 96, 126, 168, 222, 300, 396, 522, 576}},
    // Band 18 starts at 332 at 24000 Hz (ISO/IEC 13818-3).
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
     {0, 12, 24, 36, 54, 78, 108, 144, 186, 240, 312, 408, 540, 576}},
    band_starts_16000,
    band_starts_16000, // 11025 Hz: as 16000 Hz
    band_starts_16000, // 12000 Hz: as 16000 Hz
    {{0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
     {0, 24, 48, 72, 108, 156, 216, 288, 372, 480, 486, 492, 498, 576}},
};

constexpr scale_band_row make_row(const band_starts &starts)
{
    scale_band_row row{};
    for (int b = 0; b < 23; ++b)
        row.long_start[b] = starts.long_start[b];
    // 23 starts give 22 widths; at 44100 Hz the last is 576 - 418 = 158.
    for (int b = 0; b < 22; ++b)
        row.long_width[b] = int16_t(starts.long_start[b + 1] - starts.long_start[b]);
    for (int b = 0; b < 14; ++b)
        row.short_start[b] = starts.short_start[b];
    // Short starts span all three windows, hence the division: at 44100 Hz band 12 has (576 - 408)
    // / 3 = 56 lines per window.
    for (int b = 0; b < 13; ++b)
        row.short_width[b] = int16_t((starts.short_start[b + 1] - starts.short_start[b]) / 3);
    return row;
}

} // namespace

// constexpr alone would give internal linkage; the extern declaration in the header is what makes
// this table visible to other sources.
constexpr scale_band_row scale_band_table[9] = {
    make_row(band_start_rows[0]), make_row(band_start_rows[1]), make_row(band_start_rows[2]),
    make_row(band_start_rows[3]), make_row(band_start_rows[4]), make_row(band_start_rows[5]),
    make_row(band_start_rows[6]), make_row(band_start_rows[7]), make_row(band_start_rows[8]),
};

namespace {

// position advances by whole bands while e counts entries. The three windows of a short band are
// interleaved line by line, so their entries start one line apart. Halving loses nothing because
// every width in the band rows is even.
constexpr band_map_row make_band_map(const scale_band_row &sb)
{
    band_map_row maps{};
    int position = 0;
    int e = 0;
    for (int b = 0; b < 8; ++b) {
        maps.mixed[e++] = {sb.long_width[b] / 2, position, 3, b};
        position += sb.long_width[b];
    }
    // Short bands 0 to 2 are left out here: 8 long entries plus 3 windows of 10 short bands fill
    // the 38 slots.
    for (int b = 3; b < 13; ++b) {
        for (int w = 0; w < 3; ++w)
            maps.mixed[e++] = {sb.short_width[b] / 2, position + w, w, b};
        position += 3 * sb.short_width[b];
    }

    position = 0;
    e = 0;
    // At 44100 Hz band 3 starts at 36 and is 4 lines wide per window, giving {2, 36, 0, 3}, {2,
    // 37, 1, 3} and {2, 38, 2, 3}.
    for (int b = 0; b < 13; ++b) {
        for (int w = 0; w < 3; ++w)
            maps.short_blocks[e++] = {sb.short_width[b] / 2, position + w, w, b};
        position += 3 * sb.short_width[b];
    }

    for (int b = 0; b < 22; ++b)
        maps.long_blocks[b] = {sb.long_width[b] / 2, b};
    return maps;
}

// Nothing is masked, so each length must stay below 8 or it would spill into the next field; the
// largest one passed in is 5.
constexpr int32_t pack_slen(int slen1, int slen2, int slen3, int slen4, int row, int preflag)
{
    return slen1 | slen2 << 3 | slen3 << 6 | slen4 << 9 | row << 12 | preflag << 15;
}

constexpr computed_table<int32_t[9][23]> make_long_limits()
{
    computed_table<int32_t[9][23]> t{};
    for (int r = 0; r < 9; ++r)
        for (int b = 0; b < 23; ++b)
            t.values[r][b] = std::min(subband_count, (scale_band_table[r].long_start[b] + 7) / 18 + 1);
    return t;
}

// No alias reach is added for short blocks: a start of 36 gives 35 / 18 + 1 = 2. A start of 0
// gives -1 / 18 + 1 = 1, since integer division truncates towards zero, so even an empty granule
// keeps one subband.
constexpr computed_table<int32_t[9][14]> make_short_limits()
{
    computed_table<int32_t[9][14]> t{};
    for (int r = 0; r < 9; ++r)
        for (int b = 0; b < 14; ++b)
            t.values[r][b] = std::min(subband_count, (scale_band_table[r].short_start[b] - 1) / 18 + 1);
    return t;
}

// Three ranges of x, each split into mixed-radix digits that are the lengths. Below 400 the
// radices are 5, 5, 4, 4: x = 250 gives lengths 3, 0, 2, 2 in row 0, packed as 1155.
constexpr computed_table<int32_t[512]> make_lsf_slen_normal()
{
    computed_table<int32_t[512]> t{};
    for (int x = 0; x < 512; ++x) {
        if (x < 400)
            t.values[x] = pack_slen(x / 80, (x / 16) % 5, (x % 16) / 4, x % 4, 0, 0);
        else if (x < 500) {
            // 100 values with radices 5, 5, 4: x = 450 gives d = 50 and lengths 2, 2, 2 in row 1.
            const int d = x - 400;
            t.values[x] = pack_slen(d / 20, (d / 4) % 5, d % 4, 0, 1, 0);
        } else {
            // The last 12 values have radices 4 and 3 and are the only ones that set preflag: x =
            // 511 gives lengths 3 and 2 in row 2.
            const int d = x - 500;
            t.values[x] = pack_slen(d / 3, d % 3, 0, 0, 2, 1);
        }
    }
    return t;
}

// The index is scalefac_compress without its lowest bit, which selects the intensity factor set
// instead. Below 180 the radices are 5, 6, 6: x = 100 gives lengths 2, 4, 4 in row 3.
constexpr computed_table<int32_t[256]> make_lsf_slen_intensity()
{
    computed_table<int32_t[256]> t{};
    for (int x = 0; x < 256; ++x) {
        if (x < 180)
            t.values[x] = pack_slen(x / 36, (x % 36) / 6, x % 6, 0, 3, 0);
        else if (x < 244) {
            // 64 values with radices 4, 4, 4: x = 200 gives d = 20 and lengths 1, 1, 0 in row 4.
            const int d = x - 180;
            t.values[x] = pack_slen(d / 16, (d / 4) % 4, d % 4, 0, 4, 0);
        } else {
            const int d = x - 244;
            t.values[x] = pack_slen(d / 3, d % 3, 0, 0, 5, 0);
        }
    }
    return t;
}

// Negation is exact: the odd-subband windows hold the same magnitudes.
constexpr computed_table<float[4][36]> make_imdct_window_odd()
{
    // Zero initialisation also settles entries 12 to 35 of block type 2, which the loop doesn't
    // reach.
    computed_table<float[4][36]> t{};
    for (int b = 0; b < 4; ++b)
        for (int n = 0; n < imdct_window_length[b]; ++n)
            t.values[b][n] = n % 2 ? -imdct_window[b][n] : imdct_window[b][n];
    return t;
}

// Widening and negation are exact; the odd lanes hold imdct_window_odd.
// Entries past a transform's constants stay zero.
constexpr computed_table<imdct_lane_row[4]> make_imdct_lanes()
{
    computed_table<imdct_lane_row[4]> t{};
    for (int b = 0; b < 4; ++b) {
        const bool short_blocks = b == 2;
        imdct_lane_row &row = t.values[b];
        // Cosines and twiddles are the same in all four lanes; only the window differs. Lane
        // parity equals subband parity just when a group of four begins on an even subband.
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < (short_blocks ? 2 : 9); ++k)
                row.cos[k][j] = short_blocks ? imdct12_cos[k] : imdct36_cos[k];
            for (int k = 0; k < (short_blocks ? 3 : 9); ++k)
                row.twiddle[k][j] = short_blocks ? imdct12_twiddle[k] : imdct36_twiddle[k];
            // The sign flips only where lane and entry are both odd: entry 3 is negated in lanes 1
            // and 3, entry 2 in none.
            for (int n = 0; n < imdct_window_length[b]; ++n)
                row.win[n][j] = j % 2 && n % 2 ? -imdct_window[b][n] : imdct_window[b][n];
        }
    }
    return t;
}

// Negation is exact: the negative lines hold the same magnitudes.
constexpr computed_table<float[1024][2]> make_signed_pow43_pairs()
{
    computed_table<float[1024][2]> t{};
    for (int i = 0; i < 1024; ++i)
        for (int k = 0; k < 2; ++k) {
            // k = 0 takes x from bits 5-9 and k = 1 takes y from bits 0-4. For i = 579, x is 18,
            // so minus entry 2 of pow43_table, and y is 3, so plus entry 3.
            const int n = i >> (5 * (1 - k)) & 31;
            const float p = pow43_table[n & 15];
            t.values[i][k] = n & 16 ? -p : p;
        }
    return t;
}

} // namespace

constexpr band_map_row band_maps[9] = {
    make_band_map(scale_band_table[0]), make_band_map(scale_band_table[1]), make_band_map(scale_band_table[2]),
    make_band_map(scale_band_table[3]), make_band_map(scale_band_table[4]), make_band_map(scale_band_table[5]),
    make_band_map(scale_band_table[6]), make_band_map(scale_band_table[7]), make_band_map(scale_band_table[8]),
};

constexpr computed_table<int32_t[9][23]> long_limit_table = make_long_limits();
constexpr computed_table<int32_t[9][14]> short_limit_table = make_short_limits();
constexpr computed_table<int32_t[512]> lsf_slen_normal_table = make_lsf_slen_normal();
constexpr computed_table<int32_t[256]> lsf_slen_intensity_table = make_lsf_slen_intensity();
constexpr computed_table<float[4][36]> imdct_window_odd_table = make_imdct_window_odd();
alignas(8) constexpr computed_table<float[1024][2]> signed_pow43_pairs_table = make_signed_pow43_pairs();
constexpr computed_table<imdct_lane_row[4]> imdct_lanes_table = make_imdct_lanes();

} // namespace quaverly
