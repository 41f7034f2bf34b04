/*
 * Writes known scale factors into a bit stream and checks that the mpeg1 and lsf readers return
 * them. The stream and the expected array are filled side by side, and the target array is
 * prefilled with a marker value so that a write to an entry the reader must leave alone shows up.
 * Reads are judged by bits reported, cursor position and array contents.
 */
#include "../../layer3/layer3_tables.h"
#include "../../layer3/scale_factors.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace quaverly {
namespace {

using test::bit_writer;

// Writes factors i + 1 (masked to their length) for `count` indexes from
// `first` and records them in `expected`.
void put_factors(bit_writer &w, std::vector<int> &expected, int first, int count, int length)
{
    for (int i = first; i < first + count; ++i) {
        // Neighbouring indexes get different values unless the length is 0, so a shifted factor
        // shows: with length 3, index 9 gives 10 & 7 = 2.
        const int value = length ? (i + 1) & ((1 << length) - 1) : 0;
        w.put(uint32_t(value), length);
        expected[size_t(i)] = value;
    }
}

// The cursor points into the object's own bytes, so a copy would still read the original's buffer.
// It is set after the resize because growing the vector can move its storage.
struct reader {
    std::vector<uint8_t> bytes;
    bit_cursor cursor;
    explicit reader(const bit_writer &w) : bytes(w.bytes())
    {
        bytes.resize(bytes.size() + 8);
        cursor = bit_cursor{bytes.data(), 0, uint32_t(bytes.size())};
    }
};

class ScaleFactors : public testing::Test {
protected:
    int sf[scale_factor_count];
    void fill(int value) { std::fill(std::begin(sf), std::end(sf), value); }
    std::vector<int> array() const { return {std::begin(sf), std::end(sf)}; }
};

TEST_F(ScaleFactors, Mpeg1Kinds)
{
    struct kind_case {
        int block_type, mixed, compress;
        int groups[2][3]; // {first, count, length}
        int zero_from, zero_to;
        int bits;
    };
    // Bits are counts times lengths: the second row needs 11 * 3 + 10 * 1 = 43, the mixed row 17 *
    // 4 + 18 * 3 = 122. The zeroed range includes both ends.
    const kind_case cases[] = {
        {0, 0, 0, {{0, 11, 0}, {11, 10, 0}}, 21, 21, 0},
        {0, 0, 11, {{0, 11, 3}, {11, 10, 1}}, 21, 21, 43},
        {2, 0, 15, {{0, 18, 4}, {18, 18, 3}}, 36, 38, 126},
        {2, 1, 15, {{0, 17, 4}, {17, 18, 3}}, 35, 37, 122},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "block type " << c.block_type << " mixed " << c.mixed);
        bit_writer w;
        std::vector<int> expected(scale_factor_count, -7);
        for (const auto &g : c.groups)
            put_factors(w, expected, g[0], g[1], g[2]);
        for (int i = c.zero_from; i <= c.zero_to; ++i)
            expected[size_t(i)] = 0;
        reader r(w);
        granule_info gi{};
        // -1 has every bit set but must not act as a mask here: all groups are expected to be
        // read.
        gi.scfsi = -1;
        gi.block_type = block_kind(c.block_type);
        gi.mixed_block_flag = c.mixed != 0;
        gi.scalefac_compress = c.compress;
        fill(-7);
        EXPECT_EQ(read_scale_factors_mpeg1(r.cursor, sf, gi), c.bits);
        EXPECT_EQ(r.cursor.position, uint32_t(c.bits));
        EXPECT_EQ(array(), expected);
    }
}

TEST_F(ScaleFactors, Mpeg1SecondGranuleKeepsMarkedGroups)
{
    // scfsi 0b0101: groups 1 (bands 6-10) and 3 (16-20) are kept.
    bit_writer w;
    std::vector<int> expected(scale_factor_count, 9);
    // Group 0 (six factors of 4 bits) and group 2 (five of 3 bits) are in the stream, 39 bits; the
    // 9s stand for values left by the first granule.
    put_factors(w, expected, 0, 6, 4);
    put_factors(w, expected, 11, 5, 3);
    // The entry after the last band is zeroed even though group 3 before it is kept.
    expected[21] = 0;
    reader r(w);
    granule_info gi{};
    gi.scfsi = 0x5;
    gi.scalefac_compress = 15;
    fill(9);
    EXPECT_EQ(read_scale_factors_mpeg1(r.cursor, sf, gi), 6 * 4 + 5 * 3);
    EXPECT_EQ(array(), expected);

    gi.scfsi = 0xF;
    fill(9);
    reader none(bit_writer{});
    EXPECT_EQ(read_scale_factors_mpeg1(none.cursor, sf, gi), 0);
    EXPECT_EQ(none.cursor.position, 0u);
    EXPECT_EQ(sf[20], 9);
    EXPECT_EQ(sf[21], 0);
}

TEST_F(ScaleFactors, LsfLengthTables)
{
    struct lsf_case {
        int compress, intensity, block_type, mixed;
        int lengths[4];
        int counts[4];
        int trailing_zeros;
        int preflag;
    };
    const lsf_case cases[] = {
        {0, 0, 0, 0, {0, 0, 0, 0}, {6, 5, 5, 5}, 1, 0},
        {399, 0, 2, 0, {4, 4, 3, 3}, {9, 9, 9, 9}, 3, 0},
        {455, 0, 2, 1, {2, 3, 3, 0}, {6, 9, 12, 6}, 5, 0},   // 400 + 55: row 1
        {511, 0, 0, 0, {3, 2, 0, 0}, {11, 10, 0, 0}, 1, 1},  // preflag rows
        {505, 0, 2, 1, {1, 2, 0, 0}, {15, 18, 0, 0}, 5, 1},
        {358, 1, 0, 0, {4, 5, 5, 0}, {7, 7, 7, 0}, 1, 0},    // intensity: 179 = row 3
        {359, 1, 0, 0, {4, 5, 5, 0}, {7, 7, 7, 0}, 1, 0},    // the odd value selects the same entry
        {511, 1, 2, 0, {3, 2, 0, 0}, {15, 12, 9, 0}, 3, 0},  // 255: row 5
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "scalefac_compress " << c.compress << " intensity " << c.intensity);
        bit_writer w;
        std::vector<int> expected(scale_factor_count, -3);
        int index = 0, bits = 0;
        // After the loop, index is 21, 36 or 33, which is where the zeros begin. Groups of length
        // 0 add factors but no bits: the 455 row needs 6 * 2 + 9 * 3 + 12 * 3 = 75.
        for (int g = 0; g < 4; ++g) {
            put_factors(w, expected, index, c.counts[g], c.lengths[g]);
            index += c.counts[g];
            bits += c.counts[g] * c.lengths[g];
        }
        for (int i = 0; i < c.trailing_zeros; ++i)
            expected[size_t(index + i)] = 0;
        reader r(w);
        granule_info gi{};
        gi.block_type = block_kind(c.block_type);
        gi.mixed_block_flag = c.mixed != 0;
        gi.scalefac_compress = c.compress;
        // Starts as the opposite of the expected value, so the reader has to write it whether it
        // sets or clears it.
        gi.preflag = c.preflag == 0;
        fill(-3);
        EXPECT_EQ(read_scale_factors_lsf(r.cursor, sf, gi, c.intensity), bits);
        EXPECT_EQ(r.cursor.position, uint32_t(bits));
        EXPECT_EQ(gi.preflag, c.preflag != 0);
        EXPECT_EQ(array(), expected);
    }
}

TEST(ScaleFactorCounts, RowsAddUpPerKind)
{
    // Factors for long, short and mixed blocks. The mixed total is 33 here, against 17 + 18 = 35
    // in the mpeg1 case.
    const int totals[3] = {21, 36, 33};
    for (int kind = 0; kind < 3; ++kind)
        for (int row = 0; row < 6; ++row) {
            int sum = 0;
            for (int g = 0; g < 4; ++g)
                sum += lsf_band_counts[kind][row][g];
            EXPECT_EQ(sum, totals[kind]) << kind << "," << row;
        }
}

} // namespace
} // namespace quaverly
