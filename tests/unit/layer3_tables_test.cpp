/*
 * Checks the Layer III constant tables: gains, powers, windows, twiddles, intensity ratios,
 * scale-factor bands and packed scale-factor lengths. Selected entries are compared with literals,
 * while loops test relations that hold across a table, such as a constant ratio between gains or
 * band widths that add up to the spectrum. The band maps are checked against the band tables, so a
 * change to one usually needs a matching change to the other.
 */
#include "../../layer3/layer3_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quaverly {
namespace {

struct float_case {
    const char *name;
    float actual;
    float expected;
};

TEST(Layer3Tables, FloatTablesHoldListedValues)
{
    // Gain entry k is 2^((46 - k) / 4), so entry 0 is 2^11.5. Entry n of pow43 is n^(4/3), so 8
    // gives 16.
    const float_case cases[] = {
        {"gain[46]", gain_table[46], 1.0f},
        {"gain[0]", gain_table[0], 2896.30933f},
        {"gain[377]", gain_table[377], 1.2296113e-25f},
        {"pow43[1]", pow43_table[1], 1.0f},
        {"pow43[8]", pow43_table[8], 16.0f},
        {"pow43[8206]", pow43_table[8206], 165516.781f},
        {"alias_cs[0]", alias_cs[0], 0.857492924f},
        {"alias_ca[0]", alias_ca[0], -0.51449573f},
        {"alias_cs[7]", alias_cs[7], 0.999993145f},
        {"alias_ca[7]", alias_ca[7], -0.00369997462f},
        {"window[0][0]", imdct_window[0][0], 0.0322824307f},
        {"window[0][8]", imdct_window[0][8], 7.74415064f},
        {"window[0][9]", imdct_window[0][9], -8.45125771f},
        {"window[0][35]", imdct_window[0][35], -0.0295813978f},
        {"window[2][0]", imdct_window[2][0], 0.10720636f},
        {"window[2][11]", imdct_window[2][11], -0.0822623298f},
        {"imdct36_twiddle[0]", imdct36_twiddle[0], 0.501909912f},
        {"imdct36_twiddle[8]", imdct36_twiddle[8], 5.73685646f},
        {"imdct12_twiddle[0]", imdct12_twiddle[0], 0.517638087f},
        {"imdct12_twiddle[1]", imdct12_twiddle[1], 0.707106769f},
        {"imdct12_twiddle[2]", imdct12_twiddle[2], 1.93185163f},
        {"is_left[0]", is_left[0], 0.0f},
        {"is_right[0]", is_right[0], 1.0f},
        {"is_left[3]", is_left[3], 0.5f},
        {"is_right[3]", is_right[3], 0.5f},
        {"is_left[6]", is_left[6], 1.0f},
        {"is_left_lsf[0][1]", is_left_lsf[0][1], 0.840896428f},
        {"is_right_lsf[0][2]", is_right_lsf[0][2], 0.840896428f},
        {"is_left_lsf[1][15]", is_left_lsf[1][15], 0.0625f},
    };
    // The comparison allows four units in the last place, a relative tolerance, because the values
    // run from about 1e-25 to above 1e5.
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(c.actual, c.expected) << c.name;
    // tan(6 * pi/12) is huge with either sign, depending on how the angle
    // rounds; position 6 still puts the whole sum in the left channel.
    EXPECT_LT(std::fabs(is_right[6]), 1e-15f);
    // Each gain step is a factor 2^(-1/4), including the entries beyond 377
    // that only intensity positions of MPEG-2 reach.
    for (int k = 1; k < gain_table_size; ++k)
        EXPECT_FLOAT_EQ(gain_table[k] / gain_table[k - 1], 0.840896415f) << k;
    // Odd positions leave the right channel at full level and attenuate the left. Position 15 of
    // set 1 is eight steps of 2^(-1/2), the 0.0625 listed above.
    for (int s = 0; s < 2; ++s)
        for (int i = 1; i < 32; i += 2)
            EXPECT_EQ(is_right_lsf[s][i], 1.0f);
    // At position 9 the tangent is about -1, so the divisor 1 + tan is nearly zero; an exact zero
    // would put an infinity in the table.
    EXPECT_TRUE(std::isfinite(is_left[9]) && std::isfinite(is_right_ms[9]));
}

TEST(Layer3Tables, WindowShapes)
{
    for (int n = 30; n < 36; ++n)
        EXPECT_EQ(imdct_window[1][n], 0.0f) << n;
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(imdct_window[3][n], 0.0f) << n;
    // Exact equality works here because a sign change never rounds, and a negated zero still
    // compares equal to zero.
    for (int b = 0; b < 4; ++b)
        for (int n = 0; n < 36; ++n)
            EXPECT_EQ(imdct_window_odd[b][n], (n % 2 ? -1 : 1) * imdct_window[b][n]) << b << "," << n;
    // Start and stop windows share the normal window's halves.
    for (int n = 0; n < 18; ++n) {
        EXPECT_EQ(imdct_window[1][n], imdct_window[0][n]);
        EXPECT_EQ(imdct_window[3][n + 18], imdct_window[0][n + 18]);
    }
}

TEST(Layer3Tables, BandTablesAndLimits)
{
    const int32_t long_limit_row0[23] = {1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 6, 7, 8, 10, 12, 14, 17, 20, 24, 32};
    // Neighbouring bands may share a limit, as 27 and 28 do here, so the limits never fall but
    // need not rise.
    const int32_t short_limit_row8[14] = {1, 2, 3, 4, 6, 9, 12, 16, 21, 27, 27, 28, 28, 32};
    for (int b = 0; b < 23; ++b)
        EXPECT_EQ(long_limit[0][b], long_limit_row0[b]) << b;
    for (int b = 0; b < 14; ++b)
        EXPECT_EQ(short_limit[8][b], short_limit_row8[b]) << b;
    // Index 22 of the long tables and 13 of the short ones mark the end of the spectrum: 576
    // lines, or 32 subbands of 18. Short starts count the lines of all three windows together.
    for (int r = 0; r < 9; ++r) {
        EXPECT_EQ(long_limit[r][22], 32);
        EXPECT_EQ(short_limit[r][13], 32);
        EXPECT_EQ(scale_band_table[r].long_start[22], 576);
        EXPECT_EQ(scale_band_table[r].short_start[13], 576);
        // The band maps count lines in pairs, so an odd width could not be expressed there.
        for (int b = 0; b < 22; ++b)
            EXPECT_EQ(scale_band_table[r].long_width[b] % 2, 0);
    }
    // 24000 Hz: band 18 starts at line 332.
    EXPECT_EQ(scale_band_table[4].long_width[17], 54);
    EXPECT_EQ(scale_band_table[4].long_width[18], 62);
}

TEST(Layer3Tables, BandMapsCoverTheSpectrum)
{
    // A mixed map can describe more than 576 lines: in row 3 the long bands take 54 and the short
    // ones 540, making 594. Its length must not be taken as the size of the spectrum.
    const int mixed_lines[9] = {576, 576, 576, 594, 594, 594, 594, 594, 612};
    for (int r = 0; r < 9; ++r) {
        int mixed = 0, shorts = 0, longs = 0;
        for (const auto &e : band_maps[r].mixed)
            mixed += 2 * e.pair_count;
        for (const auto &e : band_maps[r].short_blocks) {
            shorts += 2 * e.pair_count;
            // The windows of a short band are interleaved, so window 2 starts two lines after the
            // band does.
            EXPECT_EQ(e.position, scale_band_table[r].short_start[e.band] + e.window);
        }
        for (const auto &e : band_maps[r].long_blocks)
            longs += 2 * e.pair_count;
        EXPECT_EQ(mixed, mixed_lines[r]) << r;
        EXPECT_EQ(shorts, 576) << r;
        EXPECT_EQ(longs, 576) << r;
    }
    // Row 3's mixed map: eight long bands over 54 lines, then band 3 window 0.
    EXPECT_EQ(band_maps[3].mixed[8].position, 54);
    EXPECT_EQ(band_maps[3].mixed[8].band, 3);
    EXPECT_EQ(band_maps[3].mixed[8].window, 0);
    // In the mixed map, window 3 marks a long band; short entries use 0 to 2.
    EXPECT_EQ(band_maps[3].mixed[7].window, 3);
}

TEST(Layer3Tables, PackedScaleFactorLengths)
{
    auto field = [](int32_t packed, int shift, int width) { return (packed >> shift) & ((1 << width) - 1); };
    EXPECT_EQ(lsf_slen_normal[0], 0);
    // Four 3-bit lengths start at bit 0, the row number is at bit 12 and a flag at bit 15. 511 is
    // 500 + 11, and 11 = 3 * 3 + 2 gives lengths 3 and 2 in row 2.
    const int32_t last = lsf_slen_normal[511];
    EXPECT_EQ(field(last, 0, 3), 3);
    EXPECT_EQ(field(last, 3, 3), 2);
    EXPECT_EQ(field(last, 12, 3), 2);
    EXPECT_EQ(field(last, 15, 1), 1);
    const int32_t intensity = lsf_slen_intensity[255];
    EXPECT_EQ(field(intensity, 0, 3), 3);
    EXPECT_EQ(field(intensity, 3, 3), 2);
    EXPECT_EQ(field(intensity, 12, 3), 5);
    EXPECT_EQ(field(intensity, 15, 1), 0);
    // 399 = 4 * 80 + 79: slen 4, 4, 3, 3 in row 0.
    EXPECT_EQ(lsf_slen_normal[399], 4 | 4 << 3 | 3 << 6 | 3 << 9);
    // 179: slen 4, 5, 5 in row 3.
    EXPECT_EQ(lsf_slen_intensity[179], 4 | 5 << 3 | 5 << 6 | 3 << 12);
    // The flag in bit 15 is the highest bit in use, so no entry is negative.
    for (int x = 0; x < 512; ++x)
        EXPECT_EQ(lsf_slen_normal[x] >> 16, 0) << x;
}

} // namespace
} // namespace quaverly
