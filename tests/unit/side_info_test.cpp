/*
 * Builds side information from chosen field values and checks what the mpeg1 and lsf readers make
 * of it. A frame is written field by field, then the matching reader runs over it, and the parsed
 * fields, the faults, the bits consumed and anything printed are collected for the checks. The
 * writer and the readers must agree on field order and width, so a change to one needs the same
 * change in the other.
 */
#include "../../layer3/layer3_tables.h"
#include "../../layer3/side_info.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace quaverly {
namespace {

using test::bit_writer;
using test::captured_stdout;

struct granule_fields {
    int part2_3_length = 1000, big_values = 100, global_gain = 210, scalefac_compress = 5;
    bool window_switching = false;
    int block_type = 0, mixed = 0;
    int tables[3] = {1, 2, 3};
    int region0_count = 7, region1_count = 7;
    int subblock_gain[3] = {0, 0, 0};
    int preflag = 1, scalefac_scale = 1, count1table = 1;
};

void write_granule(bit_writer &w, const granule_fields &g, bool lsf)
{
    w.put(g.part2_3_length, 12);
    w.put(g.big_values, 9);
    w.put(g.global_gain, 8);
    w.put(g.scalefac_compress, lsf ? 9 : 4);
    w.put(g.window_switching, 1);
    // Both branches write 22 bits (2 + 1 + 10 + 9, or 15 + 4 + 3), so a granule takes 59 bits in
    // the mpeg1 layout and 63 in the lsf one whichever is taken.
    if (g.window_switching) {
        w.put(g.block_type, 2);
        w.put(g.mixed, 1);
        w.put(g.tables[0], 5);
        w.put(g.tables[1], 5);
        for (int s : g.subblock_gain)
            w.put(s, 3);
    } else {
        for (int t : g.tables)
            w.put(t, 5);
        w.put(g.region0_count, 4);
        w.put(g.region1_count, 3);
    }
    // The lsf stream has no preflag bit; read_scale_factors_lsf() is expected to set the flag from
    // scalefac_compress.
    if (!lsf)
        w.put(g.preflag, 1);
    w.put(g.scalefac_scale, 1);
    w.put(g.count1table, 1);
}

// Side information of one frame, followed by a marker byte.
std::vector<uint8_t> side_info_bytes(bool lsf, int channels, const granule_fields &g)
{
    bit_writer w;
    w.put(lsf ? 200 : 300, lsf ? 8 : 9);
    // All ones, so that skipping a bit too few here spills a one into the next field.
    w.put(lsf ? (channels == 1 ? 1 : 3) : (channels == 1 ? 31 : 7), lsf ? channels : (channels == 1 ? 5 : 3));
    if (!lsf)
        for (int ch = 0; ch < channels; ++ch)
            w.put(ch ? 0x5 : 0xA, 4);
    for (int gr = 0; gr < (lsf ? 1 : 2); ++gr)
        for (int ch = 0; ch < channels; ++ch)
            write_granule(w, g, lsf);
    w.align();
    w.put(0xC3, 8);
    return w.bytes();
}

struct read_result {
    bool valid;
    side_info_faults faults;
    side_info si;
    uint32_t bits;
    std::string out; // printed: the readers report by value only
};

read_result read(bool lsf, int channels, const granule_fields &g, int mid_side = 0, int row = 0)
{
    std::vector<uint8_t> bytes = side_info_bytes(lsf, channels, g);
    bit_cursor c{bytes.data(), 0, uint32_t(bytes.size())};
    read_result r{};
    r.out = captured_stdout([&] {
        r.faults = lsf ? read_side_info_lsf(c, r.si, channels, mid_side, row)
                       : read_side_info_mpeg1(c, r.si, channels, mid_side, row);
    });
    // Only a bad block type makes a result invalid; clamped big values are counted in faults and
    // leave it valid.
    r.valid = !r.faults.invalid_block_type;
    r.bits = c.position;
    return r;
}

TEST(SideInfo, LayoutsConsumeTheirLength)
{
    struct layout {
        bool lsf;
        int channels;
        uint32_t bits;
    };
    const granule_fields g;
    // Mpeg1 takes 9 + 5 + 4 + 2 * 59 = 136 bits in mono and 9 + 3 + 8 + 4 * 59 = 256 in stereo;
    // lsf has one granule per channel, giving 8 + 1 + 63 = 72 and 8 + 2 + 2 * 63 = 136.
    for (const layout l : {layout{false, 1, 136}, layout{false, 2, 256}, layout{true, 1, 72}, layout{true, 2, 136}}) {
        SCOPED_TRACE(testing::Message() << "lsf " << l.lsf << " channels " << l.channels);
        const read_result r = read(l.lsf, l.channels, g, 0, l.lsf ? 3 : 0);
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.bits, l.bits);
        EXPECT_EQ(r.si.main_data_begin, l.lsf ? 200 : 300);
        for (int ch = 0; ch < l.channels; ++ch)
            for (int gr = 0; gr < (l.lsf ? 1 : 2); ++gr) {
                const granule_info &gi = r.si.granules[ch][gr];
                EXPECT_EQ(gi.part2_3_length, 1000);
                EXPECT_EQ(gi.big_values, 100);
                EXPECT_EQ(gi.scalefac_compress, 5);
                EXPECT_EQ(gi.table_select[2], 3);
                EXPECT_EQ(gi.scalefac_scale, 1);
                EXPECT_EQ(gi.count1table_select, 1);
                // 46 is 256 - 210, the global_gain written.
                EXPECT_EQ(gi.base_gain, 46);
                EXPECT_EQ(gi.region1_start, l.lsf ? 54 / 2 : 36 / 2);
                if (!l.lsf) {
                    EXPECT_EQ(gi.preflag, 1);
                }
            }
        if (!l.lsf) {
            // The first granule has nothing earlier to reuse and is marked -1; the bits from the
            // stream land in the second.
            EXPECT_EQ(r.si.granules[0][0].scfsi, -1);
            EXPECT_EQ(r.si.granules[0][1].scfsi, 0xA);
            if (l.channels == 2) {
                EXPECT_EQ(r.si.granules[1][1].scfsi, 0x5);
            }
        }
    }
}

TEST(SideInfo, BigValuesAreClampedOnce)
{
    granule_fields g;
    // The limit is 288 pairs, or 576 lines. The later fields and the full bit count show that
    // reading goes on after the clamp, and an lsf mono frame has one granule, so the count is 1.
    g.big_values = 300;
    const read_result r = read(true, 1, g);
    EXPECT_EQ(r.faults.big_values_too_large, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.si.granules[0][0].big_values, 288);
    EXPECT_EQ(r.si.granules[0][0].part2_3_length, 1000);
    EXPECT_EQ(r.si.granules[0][0].count1table_select, 1);
    EXPECT_EQ(r.bits, 72u);
}

TEST(SideInfo, GainPositions)
{
    granule_fields g;
    // Subblock gains are in the stream only with window switching. Each step adds 8, so 7 gives
    // 56, and passing mid_side = 1 raises the base from 46 to 48.
    g.window_switching = true;
    g.block_type = 2;
    g.subblock_gain[2] = 7;
    const granule_info plain = read(false, 1, g).si.granules[0][0];
    EXPECT_EQ(plain.base_gain, 46);
    EXPECT_EQ(plain.window_gain[0], 46);
    EXPECT_EQ(plain.window_gain[2], 46 + 56);
    const granule_info ms = read(false, 2, g, 1).si.granules[1][0];
    EXPECT_EQ(ms.base_gain, 48);
    EXPECT_EQ(ms.window_gain[2], 48 + 56);
}

TEST(SideInfo, RegionStarts)
{
    struct region_case {
        bool lsf;
        int row;
        bool switching;
        int block_type, region0, region1;
        int region1_start, region2_start;
    };
    const region_case cases[] = {
        {false, 0, false, 0, 7, 7, 18, 81},
        {false, 0, false, 0, 15, 7, 162 / 2, 576 / 2}, // sum past the band table: 288 pairs
        {false, 0, false, 0, 0, 0, 2, 4},
        {false, 0, true, 1, 0, 0, 18, 288},
        {true, 8, true, 3, 0, 0, 54, 288},
        {true, 6, true, 3, 0, 0, 27, 288},
        {true, 6, true, 2, 0, 0, 18, 288},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " block type " << c.block_type << " regions "
                                        << c.region0 << "," << c.region1);
        granule_fields g;
        g.window_switching = c.switching;
        g.block_type = c.block_type;
        g.region0_count = c.region0;
        g.region1_count = c.region1;
        const read_result r = read(c.lsf, 1, g, 0, c.row);
        ASSERT_TRUE(r.valid);
        const granule_info &gi = r.si.granules[0][0];
        EXPECT_EQ(gi.region1_start, c.region1_start);
        EXPECT_EQ(gi.region2_start, c.region2_start);
        EXPECT_EQ(int(gi.block_type), c.block_type);
        // Only two table numbers are written with switching, so the third must not show the
        // default 3.
        if (c.switching) {
            EXPECT_EQ(gi.table_select[2], 0);
        }
    }
}

TEST(SideInfo, BlockTypeZeroWithWindowSwitchingStopsReading)
{
    granule_fields g;
    g.window_switching = true;
    g.block_type = 0;
    // Two channels put 8 scfsi bits before the first granule; the sum below comes to 76 of the
    // frame's 256 bits.
    const read_result r = read(false, 2, g);
    EXPECT_FALSE(r.valid);
    EXPECT_TRUE(r.faults.invalid_block_type);
    EXPECT_EQ(r.faults.big_values_too_large, 0);
    EXPECT_EQ(r.out, "");
    // Stopped right after the first granule's subblock gains.
    EXPECT_EQ(r.bits, 9u + 3 + 8 + 12 + 9 + 8 + 4 + 1 + 2 + 1 + 10 + 9);
    EXPECT_EQ(r.si.main_data_begin, 300);
}

} // namespace
} // namespace quaverly
