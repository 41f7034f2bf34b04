/*
 * Checks apply_intensity_stereo, which rebuilds bands of both channels from channel 0 alone, using
 * positions carried in channel 1's scale factors. The first test compares the result with factors
 * written out as numbers. The others list the expected position of each band, turn the list into
 * band_op entries with add_long and add_short, and let check replay these on a copy of the input
 * using the library's factor tables. Those tests therefore cover the choice of bands and
 * positions, while the numeric test covers the factors themselves.
 */
#include "../../layer3/intensity_stereo.h"
#include "../../layer3/layer3_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace quaverly {
namespace {

// Real positions start at 0, so -1 cannot be mistaken for one; add_long and add_short make no
// operation for it.
constexpr int N = -1; // band left as it is

// Wrapping the array in a struct lets both rows be returned and copied by plain assignment.
struct rows {
    float line[2][576];
};

// Channel 0 holds the sum signal; channel 1 holds values unlike anything the
// factors make, so that an untouched line is told apart from a processed one.
rows initial_rows()
{
    rows r;
    for (int i = 0; i < 576; ++i) {
        // Values are multiples of 0.125 between 0.5 and 10, hence exact in float and never zero or
        // negative; the tolerances proportional to the value depend on that. Channel 1 starts at
        // 500, well above anything a factor could produce from these.
        r.line[0][i] = 1.0f + 0.25f * float(i % 37) - 0.125f * float(i % 5);
        r.line[1][i] = 500.0f + float(i);
    }
    return r;
}

// Fields not set here are zero. That includes the band ends, so without further changes channel 1
// counts as silent and every band is open to intensity coding.
granule_info granule(block_kind block_type, bool mixed_block_flag, int scalefac_compress)
{
    granule_info gi{};
    gi.block_type = block_type;
    gi.mixed_block_flag = mixed_block_flag;
    gi.scalefac_compress = scalefac_compress;
    return gi;
}

// For MPEG-2 the lowest bit of scalefac_compress selects the scale s: 344 gives 0 and 345 gives 1.
struct factor_case {
    const char *name;
    int lsf, mid_side, scalefac_compress, position;
    float left, right; // factors of the sum; NAN: the band stays as it is
};

TEST(IntensityStereo, PositionsSplitTheSumByTheirFactors)
{
    const float n = NAN;
    // With mid/side on, both factors are multiplied by the square root of 2: MPEG-1 position 3
    // goes from 0.5 to 0.7071. In the MPEG-2 formula below, scale 1 and position 7 give 2^(-(2 *
    // 8) / 8) = 0.25 on the left, and the right factor stays 1.
    const float r2 = 1.41421356f;
    // MPEG-2 factors: 2^(-(s + 1)(p + 1) / 8) left for odd p, 2^(-(s + 1) p / 8) right for even p.
    const factor_case cases[] = {
        {"MPEG-1, position 0", 0, 0, 0, 0, 0.0f, 1.0f},
        {"MPEG-1, position 1", 0, 0, 0, 1, 0.211324865f, 0.788675135f},
        {"MPEG-1, position 3", 0, 0, 0, 3, 0.5f, 0.5f},
        {"MPEG-1, position 5", 0, 0, 0, 5, 0.788675135f, 0.211324865f},
        {"MPEG-1, position 6", 0, 0, 0, 6, 1.0f, 0.0f},
        {"MPEG-1, position 7 is illegal", 0, 0, 0, 7, n, n},
        {"MPEG-1 mid/side, position 0", 0, 1, 0, 0, 0.0f, r2},
        {"MPEG-1 mid/side, position 3", 0, 1, 0, 3, 0.707106769f, 0.707106769f},
        {"MPEG-1 mid/side, position 6", 0, 1, 0, 6, r2, 0.0f},
        {"MPEG-1 mid/side, position 7 is illegal", 0, 1, 0, 7, n, n},
        {"MPEG-2 scale 0, position 0", 1, 0, 344, 0, 1.0f, 1.0f},
        {"MPEG-2 scale 0, position 1", 1, 0, 344, 1, 0.840896428f, 1.0f},
        {"MPEG-2 scale 0, position 2", 1, 0, 344, 2, 1.0f, 0.840896428f},
        {"MPEG-2 scale 0, position 7 is ordinary", 1, 0, 344, 7, 0.5f, 1.0f},
        {"MPEG-2 scale 0, position 14", 1, 0, 344, 14, 1.0f, 0.29730177f},
        {"MPEG-2 scale 0, position 15 fills 4 bits", 1, 0, 344, 15, n, n},
        {"MPEG-2 scale 1, position 1", 1, 0, 345, 1, 0.707106781f, 1.0f},
        {"MPEG-2 scale 1, position 2", 1, 0, 345, 2, 1.0f, 0.707106781f},
        {"MPEG-2 scale 1, position 7", 1, 0, 345, 7, 0.25f, 1.0f},
        {"MPEG-2 scale 1, position 14", 1, 0, 345, 14, 1.0f, 0.0883883476f},
        {"MPEG-2 mid/side scale 0, position 0", 1, 1, 344, 0, r2, r2},
        {"MPEG-2 mid/side scale 1, position 3", 1, 1, 345, 3, 0.707106781f, r2},
        {"MPEG-2 mid/side scale 0, position 4", 1, 1, 344, 4, r2, 1.0f},
    };
    for (const factor_case &c : cases) {
        // Channel 1 silent: every line of the granule is intensity-coded.
        rows r = initial_rows();
        // Both outputs are products of channel 0's old value, which the call overwrites, so a copy
        // is kept for the comparison.
        const rows before = r;
        int scale_factors[scale_factor_count] = {};
        for (int b = 0; b < 21; ++b)
            scale_factors[b] = c.position;
        apply_intensity_stereo(r.line, scale_factors, granule(block_kind::long_blocks, false, c.scalefac_compress),
                               c.lsf ? 3 : 0, c.mid_side, c.lsf);
        for (int i = 0; i < 576; ++i) {
            const float v = before.line[0][i];
            // An illegal position must leave both rows exactly as they were, with mid/side on too,
            // hence equality instead of a tolerance.
            if (std::isnan(c.left)) {
                ASSERT_EQ(r.line[0][i], v) << c.name << ", line " << i;
                ASSERT_EQ(r.line[1][i], before.line[1][i]) << c.name << ", line " << i;
                continue;
            }
            ASSERT_NEAR(r.line[0][i], v * c.left, 1e-6 * v) << c.name << ", left line " << i;
            ASSERT_NEAR(r.line[1][i], v * c.right, 1e-6 * v) << c.name << ", right line " << i;
        }
    }
}

// One band rebuilt with a position: `count` lines from `first` at `stride`.
struct band_op {
    // A long band has stride 1. The three windows of a short band are interleaved, so window w
    // begins at the band's start plus w and takes every third line.
    int first, count, stride, position;
};

using long_positions = std::array<int, 22>;
using short_positions = std::array<std::array<int, 13>, 3>;

// Only the first `bands` entries are used: 22 for a long granule, 8 for the long part of a mixed
// one.
void add_long(std::vector<band_op> &ops, int sample_rate_index, const long_positions &p, int bands)
{
    const scale_band_row &sb = scale_band_table[sample_rate_index];
    for (int b = 0; b < bands; ++b)
        if (p[b] != N)
            ops.push_back({sb.long_start[b], sb.long_width[b], 1, p[b]});
}

void add_short(std::vector<band_op> &ops, int sample_rate_index, const short_positions &p)
{
    const scale_band_row &sb = scale_band_table[sample_rate_index];
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 13; ++b)
            if (p[w][b] != N)
                ops.push_back({sb.short_start[b] + w, sb.short_width[b], 3, p[w][b]});
}

// Runs the operation and compares both rows with the listed bands applied
// in order to the initial rows (a line in two bands is rebuilt twice).
void check(const std::string &name, const int scale_factors[scale_factor_count], const granule_info &gi,
           int sample_rate_index, int lsf, const std::vector<band_op> &ops)
{
    rows r = initial_rows();
    rows expected = r;
    apply_intensity_stereo(r.line, scale_factors, gi, sample_rate_index, 0, lsf);

    // Uses the library's own tables, so expected and actual values come from the same
    // multiplication and can be compared for exact equality. Mid/side is off in the call above,
    // which is why these plain tables fit.
    const float *left = lsf ? is_left_lsf[gi.scalefac_compress & 1] : is_left;
    const float *right = lsf ? is_right_lsf[gi.scalefac_compress & 1] : is_right;
    for (const band_op &op : ops)
        for (int m = 0; m < op.count; ++m) {
            const int i = op.first + op.stride * m;
            const float v = expected.line[0][i];
            expected.line[0][i] = v * left[op.position];
            expected.line[1][i] = v * right[op.position];
        }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 576; ++i)
            ASSERT_EQ(r.line[c][i], expected.line[c][i]) << name << ", row " << c << ", line " << i;
}

// long_band_end is the first band above channel 1's last line: 0 when the channel is silent, 22
// when the line lies in band 21. The expected positions are written out for all 22 bands.
struct long_case {
    const char *name;
    int lsf, scalefac_compress;
    std::array<int, 22> scale_factors;
    int long_band_end;
    long_positions expected;
};

// Length groups of channel 1's factors at MPEG-2 (counts 7, 7, 7 of row 3;
// 6, 6, 6, 3 of row 4), with the value each group reserves:
//   264: 3, 4, 0 bits (7, 15, 0);  174/175: 2, 2, 3 bits (3, 3, 7);
//   474: 3, 2, 1, 0 bits (7, 3, 1, 0).
constexpr std::array<int, 22> mpeg1_factors = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 0};
// Differs from mpeg1_factors in band 20 alone, whose 7 is illegal at MPEG-1; band 21, which copies
// band 20, must then stay untouched as well.
constexpr std::array<int, 22> mpeg1_top_illegal = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 7, 0};
// The same number can be legal or not depending on its group: 7 is reserved in band 0 (3 bits) but
// ordinary in band 7 (4 bits). Bands 14 to 20 have 0 bits, so their 0 is itself the reserved value
// and they are left alone.
constexpr std::array<int, 22> lsf_264 = {7, 6, 0, 3, 7, 1, 2, 7, 15, 14, 0, 3, 15, 9, 0, 0, 0, 0, 0, 0, 0, 0};
// Bands 13 and 17 hold the reserved values of their groups, 3 in 2 bits and 7 in 3 bits. Band 20
// holds a legal 5, which band 21 takes over.
constexpr std::array<int, 22> lsf_174 = {0, 1, 2, 3, 2, 1, 0, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 5, 0};
constexpr std::array<int, 22> lsf_174_top_illegal = {0, 1, 2, 3, 2, 1, 0, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 7, 0};
// Reserved values sit in band 1 (7 of 3 bits), band 6 (3 of 2 bits), band 12 (1 of 1 bit) and
// bands 18 to 20 (0 of 0 bits).
constexpr std::array<int, 22> lsf_474 = {3, 7, 0, 0, 0, 3, 3, 1, 0, 0, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(IntensityStereo, LongGranulesCodeTheBandsAboveChannel1sLastLine)
{
    // Band 21 shows where the two standards part. With channel 1's last line in band 20, MPEG-1
    // still gives band 21 the factor of band 20, here 4, whereas MPEG-2 gives it position 0.
    const long_case cases[] = {
        {"MPEG-1, channel 1 silent", 0, 0, mpeg1_factors, 0,
         {0, 1, 2, 3, 4, 5, 6, N, 0, 1, 2, 3, 4, 5, 6, N, 0, 1, 2, 3, 4, 4}},
        {"MPEG-1, from band 10", 0, 0, mpeg1_factors, 10,
         {N, N, N, N, N, N, N, N, N, N, 2, 3, 4, 5, 6, N, 0, 1, 2, 3, 4, 4}},
        {"MPEG-1, last line in band 20", 0, 0, mpeg1_factors, 21,
         {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, 4}},
        {"MPEG-1, last line in band 21", 0, 0, mpeg1_factors, 22,
         {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}},
        {"MPEG-1, band 20 illegal", 0, 0, mpeg1_top_illegal, 17,
         {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, 1, 2, 3, N, N}},
        {"MPEG-2, illegal value per group length", 1, 264, lsf_264, 0,
         {N, 6, 0, 3, N, 1, 2, 7, N, 14, 0, 3, N, 9, N, N, N, N, N, N, N, N}},
        {"MPEG-2, band 21 at position 0 when band 20 holds the last line", 1, 264, lsf_264, 21,
         {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, 0}},
        {"MPEG-2, last line in band 21", 1, 264, lsf_264, 22,
         {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}},
        {"MPEG-2, band 21 inherits band 20", 1, 174, lsf_174, 12,
         {N, N, N, N, N, N, N, N, N, N, N, N, 2, N, 4, 5, 6, N, 0, 1, 5, 5}},
        {"MPEG-2, band 21 inherits an illegal band 20", 1, 175, lsf_174_top_illegal, 19,
         {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, 1, N, N}},
        {"MPEG-2, four groups of another row", 1, 474, lsf_474, 0,
         {3, N, 0, 0, 0, 3, N, 1, 0, 0, 2, 1, N, 0, 0, 0, 0, 0, N, N, N, N}},
    };
    for (const long_case &c : cases)
        for (block_kind block_type : {block_kind::long_blocks, block_kind::start, block_kind::stop}) {
            granule_info gi = granule(block_type, false, c.scalefac_compress);
            gi.long_band_end = c.long_band_end;
            // The row decides where bands begin and must suit the standard: rows from 3 on are
            // used with lsf set, row 0 without it.
            const int sample_rate_index = c.lsf ? 4 : 0;
            std::vector<band_op> ops;
            add_long(ops, sample_rate_index, c.expected, 22);
            int scale_factors[scale_factor_count] = {};
            std::copy(c.scale_factors.begin(), c.scale_factors.end(), scale_factors);
            check(std::string(c.name) + ", block type " + std::to_string(int(block_type)), scale_factors, gi,
                  sample_rate_index, c.lsf, ops);
        }
}

struct short_case {
    const char *name;
    int lsf, scalefac_compress;
    const int *scale_factors;
    // For each window, the first band above channel 1's last line in that window; the three
    // windows are judged separately.
    std::array<int, 3> short_band_end;
    short_positions expected;
};

// Indexed 3b + w. MPEG-2 with 174: bands 0-3 and 4-7 of 2 bits (3
// reserved), bands 8-11 of 3 bits (7 reserved).
constexpr int short_mpeg1[scale_factor_count] = {
    0, 2, 4, 1, 3, 5, 2, 4, 6, 3, 5, 0, 4, 6, 1, 5, 0, 2, 6, 1, 3, 0, 2, 4, 1, 3, 5, 2, 4, 6,
    3, 5, 0, 4, 6, 1, 0, 0, 0};
// Index 33, which is band 11 of window 0, holds the illegal 7, so bands 11 and 12 of that window
// stay as they are while band 10 is still rebuilt at 3.
constexpr int short_mpeg1_band11_illegal[scale_factor_count] = {
    0, 2, 4, 1, 3, 5, 2, 4, 6, 3, 5, 0, 4, 6, 1, 5, 0, 2, 6, 1, 3, 0, 2, 4, 1, 3, 5, 2, 4, 6,
    3, 5, 0, 7, 6, 1, 0, 0, 0};
// In window 0, index 9 (band 3) holds 3 in a 2-bit group and index 27 (band 9) holds 7 in a 3-bit
// group, so both bands are skipped. Index 35 holds a 7 as well, which takes out bands 11 and 12 of
// window 2.
constexpr int short_lsf[scale_factor_count] = {
    0, 1, 2, 1, 2, 3, 2, 0, 1, 3, 1, 0, 0, 1, 2, 1, 2, 0, 2, 3, 1, 0, 0, 3, 4, 5, 6, 7, 1, 2,
    3, 7, 5, 6, 2, 7, 0, 0, 0};

TEST(IntensityStereo, ShortGranulesCodeEachWindowAboveItsLastLine)
{
    // To trace a row: window 2 of the first case starts at band 9, so its positions come from
    // indexes 29, 32 and 35, which are 6, 0 and 1, and band 12 repeats the 1 of band 11.
    const short_case cases[] = {
        {"MPEG-1, window 1 has a line in band 12", 0, 0, short_mpeg1, {0, 13, 9},
         {{{0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 4},
           {N, N, N, N, N, N, N, N, N, N, N, N, 6},
           {N, N, N, N, N, N, N, N, N, 6, 0, 1, 1}}}},
        {"MPEG-1, band 11 illegal in window 0", 0, 0, short_mpeg1_band11_illegal, {10, 12, 12},
         {{{N, N, N, N, N, N, N, N, N, N, 3, N, N},
           {N, N, N, N, N, N, N, N, N, N, N, N, 6},
           {N, N, N, N, N, N, N, N, N, N, N, N, 1}}}},
        {"MPEG-2, top band per window", 1, 174, short_lsf, {9, 12, 13},
         {{{N, N, N, N, N, N, N, N, N, N, 3, 6, 6},
           {N, N, N, N, N, N, N, N, N, N, N, N, 0},
           {N, N, N, N, N, N, N, N, N, N, N, N, N}}}},
        {"MPEG-2, illegal values per group", 1, 174, short_lsf, {0, 4, 10},
         {{{0, 1, 2, N, 0, 1, 2, 0, 4, N, 3, 6, 6},
           {N, N, N, N, 1, 2, N, 0, 5, 1, N, 2, 2},
           {N, N, N, N, N, N, N, N, N, N, 5, N, N}}}},
    };
    for (const short_case &c : cases)
        for (int sample_rate_index : {0, 3, 8}) {
            // Each case runs only on rows of its own standard: row 0 for MPEG-1, rows 3 and 8 for
            // MPEG-2.
            if (c.lsf != (sample_rate_index >= 3))
                continue;
            granule_info gi = granule(block_kind::short_blocks, false, c.scalefac_compress);
            for (int w = 0; w < 3; ++w)
                gi.short_band_end[w] = c.short_band_end[w];
            gi.long_band_end = 0;
            std::vector<band_op> ops;
            add_short(ops, sample_rate_index, c.expected);
            check(std::string(c.name) + ", rate row " + std::to_string(sample_rate_index), c.scale_factors,
                  gi, sample_rate_index, c.lsf, ops);
        }
}

// A value of 3 in short_band_end means that the window has no line in the short part, since that
// part begins at band 3. Only when all three windows say so does long_band_end come into play.
struct mixed_case {
    const char *name;
    int lsf, scalefac_compress, sample_rate_index;
    const int *scale_factors;
    std::array<int, 3> short_band_end;
    int long_band_end;
    short_positions short_expected; // bands 3..12
    long_positions long_expected;   // bands 0..7, rebuilt after the short bands
};

// Long bands 0-7 at 0..7, short band b window w at 3b + w - 1. MPEG-2 with
// 174 groups 6, 15, 12 factors of 2, 2, 3 bits; indexes 33 and 34 (band 11,
// windows 1 and 2) belong to no group.
constexpr int mixed_mpeg1[scale_factor_count] = {
    1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2,
    3, 4, 5, 7, 0, 0, 0, 0, 0};
// Index 20 (band 7, window 0) and index 21 (band 7, window 1) both hold 3. The first ends the
// 2-bit group, where 3 is reserved, and the second opens the 3-bit group, where it is an ordinary
// position.
constexpr int mixed_lsf[scale_factor_count] = {
    0, 1, 2, 3, 2, 1, 3, 0, 1, 2, 0, 2, 3, 1, 0, 1, 2, 1, 0, 3, 3, 3, 7, 4, 5, 6, 7, 0, 1, 2,
    6, 5, 5, 0, 0, 0, 0, 0, 0};

TEST(IntensityStereo, MixedGranulesCodeTheLongPartOnlyWithoutShortLines)
{
    // Bands 0 to 2 are N because the long bands cover those lines. Band 3 of window 0 reads index
    // 3 * 3 + 0 - 1 = 8, which holds 2; band 11 of window 1 reads index 33, an illegal 7, so band
    // 12 is skipped with it.
    const short_positions mpeg1_short = {{{N, N, N, 2, 5, 1, 4, 0, 3, 6, 2, 5, 5},
                                          {N, N, N, 3, 6, 2, 5, 1, 4, 0, 3, N, N},
                                          {N, N, N, 4, 0, 3, 6, 2, 5, 1, 4, 0, 0}}};
    // A single short line in window 2 is enough to keep the whole long part untouched, although
    // long_band_end is 0 there. The other two windows are still rebuilt from band 3.
    const mixed_case cases[] = {
        {"MPEG-1, short part silent", 0, 0, 0, mixed_mpeg1, {3, 3, 3}, 2, mpeg1_short,
         {N, N, 3, 4, 5, 6, 0, 1}},
        {"MPEG-1, a short line in window 2", 0, 0, 0, mixed_mpeg1, {3, 3, 6}, 0,
         {{mpeg1_short[0], mpeg1_short[1], {N, N, N, N, N, N, 6, 2, 5, 1, 4, 0, 0}}},
         {N, N, N, N, N, N, N, N}},
        {"MPEG-1 at 22050 Hz, long bands overlap short band 3", 0, 0, 3, mixed_mpeg1, {3, 3, 3}, 6,
         mpeg1_short, {N, N, N, N, N, N, 0, 1}},
        {"MPEG-2, short part silent", 1, 174, 3, mixed_lsf, {3, 3, 3}, 4,
         {{{N, N, N, 1, 2, 0, 1, N, 4, N, 2, 5, 5},
           {N, N, N, 2, N, 1, 0, 3, 5, 0, 6, 0, 0},
           {N, N, N, 0, 1, 2, N, N, 6, 1, 5, 0, 0}}},
         {N, N, N, N, 2, 1, N, 0}},
        {"MPEG-2, top band per window", 1, 174, 3, mixed_lsf, {11, 12, 13}, 0,
         {{{N, N, N, N, N, N, N, N, N, N, N, 5, 5},
           {N, N, N, N, N, N, N, N, N, N, N, N, 0},
           {N, N, N, N, N, N, N, N, N, N, N, N, N}}},
         {N, N, N, N, N, N, N, N}},
    };
    for (const mixed_case &c : cases) {
        granule_info gi = granule(block_kind::short_blocks, true, c.scalefac_compress);
        for (int w = 0; w < 3; ++w)
            gi.short_band_end[w] = c.short_band_end[w];
        gi.long_band_end = c.long_band_end;
        std::vector<band_op> ops;
        // Short bands go in before long ones. At 22050 Hz the two parts share lines, and check
        // must scale those first by the short position and then by the long one.
        add_short(ops, c.sample_rate_index, c.short_expected);
        long_positions long_part{};
        long_part.fill(N);
        // The expectation lists only bands 0 to 7, and the language fills the remaining entries
        // with 0, which would mean position 0. Copying just eight values over an array of N keeps
        // those entries from being read as positions.
        std::copy(c.long_expected.begin(), c.long_expected.begin() + 8, long_part.begin());
        add_long(ops, c.sample_rate_index, long_part, 8);
        check(c.name, c.scale_factors, gi, c.sample_rate_index, c.lsf, ops);
    }
}

} // namespace
} // namespace quaverly
