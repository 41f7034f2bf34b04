/*
 * Checks decode_spectrum by writing granules with the decoder's own code trees and comparing the
 * dequantised row, the return value, the bits consumed and the band ends left in granule_info.
 * Each test builds a granule with make_granule, appends codes with put_pair or put_quad and adds
 * sign and escape bits itself. decode() then surrounds those bits with unrelated ones and runs the
 * decoder on a guarded row. part2_3_length must be set before decode(), because it is the bit
 * budget the decoder works to.
 */
#include "../../layer3/huffman_decoder.h"
#include "../../layer3/huffman_trees.h"
#include "../../layer3/layer3_tables.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quaverly {
namespace {

using test::bit_writer;

constexpr float untouched = 99.0f; // what the row holds before decoding
constexpr int guard = 64;          // floats on each side of the row
// Three bits put the granule off a byte boundary; decode() subtracts them again when it reports
// what was consumed.
constexpr int lead_bits = 3;       // unrelated bits in front of the granule

// The code word of `symbol`, found by searching the tree.
bool find_code(const int16_t *tree, int at, int symbol, std::string &path)
{
    // A non-negative entry is a leaf holding its symbol. A negative one is an inner node: its 0
    // branch is the next entry and its 1 branch starts at + 1 - tree[at], so a value of -3 at
    // index 0 puts the 1 branch at index 4.
    if (tree[at] >= 0)
        return tree[at] == symbol;
    path.push_back('0');
    if (find_code(tree, at + 1, symbol, path))
        return true;
    path.back() = '1';
    if (find_code(tree, at + 1 - tree[at], symbol, path))
        return true;
    // Neither branch holds the symbol, so the bit added here is removed and the caller's path is
    // as it was.
    path.pop_back();
    return false;
}

// A symbol missing from the tree fails the test but does not stop it; the path returned is then
// empty.
std::string code_of(const int16_t *tree, int symbol)
{
    std::string path;
    EXPECT_TRUE(find_code(tree, 0, symbol, path)) << "no code word for symbol " << symbol;
    return path;
}

// Writes the code word alone. The symbol has x in the high four bits and y in the low four, so (1,
// 1) is 17. The caller must add any escape bits and signs, in stream order.
void put_pair(bit_writer &w, int select, int x, int y)
{
    w.put_code(code_of(huffman_tables[select].tree, x * 16 + y).c_str());
}

void put_quad(bit_writer &w, int count1_select, int symbol)
{
    w.put_code(code_of(count1_tables[count1_select].tree, symbol).c_str());
}

granule_info make_granule(block_kind block_type, bool mixed, int big_values, int region1_start, int region2_start,
                          int t0, int t1, int t2)
{
    granule_info gi{};
    gi.block_type = block_type;
    gi.mixed_block_flag = mixed;
    gi.big_values = big_values;
    gi.region1_start = region1_start;
    gi.region2_start = region2_start;
    gi.table_select[0] = t0;
    gi.table_select[1] = t1;
    gi.table_select[2] = t2;
    // The four gains differ, so a line scaled for the wrong window is noticed. By the table's
    // rule, pow(2, -0.25 (k - 46)), index 50 gives 0.5 and index 58 gives 0.125: a higher index
    // means a quieter line.
    gi.base_gain = 50;
    gi.window_gain[0] = 58;
    gi.window_gain[1] = 66;
    gi.window_gain[2] = 74;
    for (int &end : gi.short_band_end)
        end = -7; // long granules must leave these alone
    // The decoder must set these two in every granule, so a -7 that survives shows a missing
    // assignment.
    gi.long_band_end = gi.subband_end = -7;
    return gi;
}

struct outcome {
    int result;
    int consumed; // bits from the start of the scale factors
    std::string printed;
};

// A row inside guard floats, all set to `untouched`.
struct guarded_row {
    std::vector<float> storage = std::vector<float>(576 + 2 * guard, untouched);
    float *row() { return storage.data() + guard; }
    // Looks at the 64 floats on each side of the row, which a write slightly out of range would
    // change.
    bool guards_intact() const
    {
        for (int i = 0; i < guard; ++i)
            if (storage[i] != untouched || storage[guard + 576 + i] != untouched)
                return false;
        return true;
    }
};

// Decodes a granule whose scale factors took `part2_bits` and whose Huffman
// bits are `huffman`; the budget is gi.part2_3_length. Ones follow the
// granule, so a decoder that reads too far meets non-zero code bits.
outcome decode(granule_info &gi, const bit_writer &huffman, guarded_row &out, const int *scale_factors,
               int rate, int part2_bits)
{
    bit_writer all;
    all.put(0b101, lead_bits);
    // The scale-factor bits are filler and are never decoded here, since the cursor is moved past
    // them. They matter because they count against part2_3_length.
    for (int i = 0; i < part2_bits; ++i)
        all.put(i & 1, 1);
    // Copies the Huffman bits one at a time, highest bit first, because they rarely start on a
    // byte boundary in the combined stream.
    for (size_t i = 0; i < huffman.bit_count(); ++i)
        all.put((huffman.bytes()[i / 8] >> (7 - i % 8)) & 1, 1);
    for (int i = 0; i < 64; ++i)
        all.put(0xFFFF, 16);
    std::vector<uint8_t> buffer = all.bytes();
    // The cursor's limit is the whole buffer with its trailing ones, so the budget and not the end
    // of the data has to stop the decoder.
    bit_cursor cursor{buffer.data(), uint32_t(lead_bits), uint32_t(buffer.size())};
    cursor.position += uint32_t(part2_bits); // the scale factors are already read
    int result = -1;
    const std::string printed = test::captured_stdout(
        [&] { result = decode_spectrum(cursor, out.row(), scale_factors, gi, rate, part2_bits); });
    return {result, int(cursor.position) - lead_bits, printed};
}

// Every line of the row is 0 except the listed ones.
void expect_lines(guarded_row &out, const std::map<int, float> &nonzero)
{
    EXPECT_TRUE(out.guards_intact()) << "written outside the row";
    std::ostringstream wrong;
    int mismatches = 0;
    for (int i = 0; i < 576; ++i) {
        const auto it = nonzero.find(i);
        const float expected = it == nonzero.end() ? 0.0f : it->second;
        // The counter advances on each mismatch, but just the first eight are described, which
        // keeps a failure message readable.
        if (out.row()[i] != expected && mismatches++ < 8)
            wrong << " [" << i << "] " << out.row()[i] << " != " << expected;
    }
    EXPECT_EQ(mismatches, 0) << wrong.str();
}

float line(int gain_index, int magnitude, bool negative)
{
    // The magnitude is raised to 4/3 by table and scaled by one multiplication. expect_lines
    // compares for equality, so the decoder has to arrive at exactly this float.
    const float value = gain_table[gain_index] * pow43_table[magnitude];
    return negative ? -value : value;
}

class HuffmanDecoder : public testing::Test {
protected:
    // Zero scale factors leave each line at its base or window gain; the placement test supplies
    // its own.
    int scale_factors[scale_factor_count] = {};
    guarded_row out;
};

TEST_F(HuffmanDecoder, ZeroTablesReadNoBits)
{
    struct zero_case {
        int t0, t1, t2;
        int big_values;
        bool last_pair_coded; // the last pair comes from table 1 in region 2
    };
    // Tables 0, 4 and 14 stand for pairs of zeros without code bits. The first case fills the row
    // with 288 such pairs; the others end with pair 100, the first of region 2, whose lines are
    // 200 and 201.
    const zero_case cases[] = {
        {0, 4, 14, 288, false},
        {0, 4, 1, 101, true},
        {14, 0, 1, 101, true},
        {4, 14, 1, 101, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "tables " << c.t0 << ' ' << c.t1 << ' ' << c.t2);
        granule_info gi = make_granule(block_kind::long_blocks, false, c.big_values, 10, 100, c.t0, c.t1, c.t2);
        bit_writer w;
        std::map<int, float> expected;
        if (c.last_pair_coded) {
            put_pair(w, 1, 1, 1);
            w.put(0b10, 2);
            expected = {{200, line(50, 1, true)}, {201, line(50, 1, false)}};
        }
        // The budget covers the 4 scale-factor bits and the one coded pair. A bit read for a zero
        // table would change both the decoded pair and the count consumed.
        gi.part2_3_length = 4 + int(w.bit_count());
        out = guarded_row();
        const outcome o = decode(gi, w, out, scale_factors, 0, 4);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.consumed, gi.part2_3_length);
        EXPECT_EQ(o.printed, "");
        expect_lines(out, expected);
        // Line 200 lies in long band 17 (196-237) at 44100 Hz.
        EXPECT_EQ(gi.long_band_end, c.last_pair_coded ? 18 : 0);
        EXPECT_EQ(gi.subband_end, c.last_pair_coded ? 14 : 1);
    }
}

TEST_F(HuffmanDecoder, BigValueMagnitudes)
{
    struct magnitude_case {
        int select;
        int x, y;
        uint32_t escape_x, escape_y; // linbits values written after a 15
        int magnitude_x, magnitude_y;
    };
    // An escape adds its linbits to 15: 15 + 8191 = 8206, the last index of pow43_table, and 15 +
    // 10 = 25 for table 24.
    const magnitude_case cases[] = {
        {23, 15, 1, 8191, 0, 8206, 1},  // 13 linbits, all ones
        {31, 15, 1, 8191, 0, 8206, 1},
        {15, 15, 15, 0, 0, 15, 15},     // a 15 without linbits is just 15
        {13, 15, 0, 0, 0, 15, 0},
        {16, 15, 15, 1, 0, 16, 15},     // 1 linbit
        {24, 3, 15, 0, 10, 3, 25},      // 4 linbits
        {2, 2, 1, 0, 0, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "table " << c.select << " pair " << c.x << ',' << c.y);
        const int linbits = huffman_tables[c.select].linbits;
        granule_info gi = make_granule(block_kind::long_blocks, false, 1, 8, 16, c.select, 0, 0);
        bit_writer w;
        put_pair(w, c.select, c.x, c.y);
        // The stream order is code word, escape of x, sign of x, escape of y, sign of y. With no
        // linbits the escape is zero bits wide and adds nothing.
        if (c.x == 15)
            w.put(c.escape_x, linbits);
        w.put(1, 1); // x negative
        if (c.y == 15)
            w.put(c.escape_y, linbits);
        // A zero value has no sign bit, so writing one would put the budget out by a bit.
        if (c.y)
            w.put(0, 1);
        gi.part2_3_length = int(w.bit_count());
        out = guarded_row();
        const outcome o = decode(gi, w, out, scale_factors, 0, 0);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.consumed, gi.part2_3_length);
        std::map<int, float> expected = {{0, line(50, c.magnitude_x, true)}};
        if (c.y)
            expected[1] = line(50, c.magnitude_y, false);
        expect_lines(out, expected);
        EXPECT_EQ(gi.long_band_end, 1);
    }
}

// One pair (1, 0) of table 1 after `zero_pairs` pairs of table 0: where its
// line lands, with which gain, and the band ends it leaves.
TEST_F(HuffmanDecoder, LinePlacementGainAndBandEnds)
{
    struct placement_case {
        const char *name;
        int block_type, mixed, rate;
        int zero_pairs;
        int factor_index, factor;
        int scalefac_scale, preflag;
        int position;
        int gain_index;
        int long_band_end;
        int short_band_end[3]; // -7: left alone
        int subband_end;
    };
    const placement_case cases[] = {
        {"long band 11, preflag", 0, 0, 0, 31, 11, 3, 1, 1, 62, 50 + ((3 + 1) << 2), 12, {-7, -7, -7}, 5},
        {"long band 11", 0, 0, 0, 31, 11, 3, 1, 0, 62, 50 + (3 << 2), 12, {-7, -7, -7}, 5},
        {"long band 17, preflag", 1, 0, 0, 98, 17, 5, 0, 1, 196, 50 + ((5 + 3) << 1), 18, {-7, -7, -7}, 14},
        {"long band 0 at 8000 Hz", 3, 0, 8, 0, 0, 1, 0, 0, 0, 50 + 2, 1, {-7, -7, -7}, 2},
        {"short band 0, window 1", 2, 0, 0, 2, 1, 4, 0, 0, 1, 66 + (4 << 1), 0, {0, 1, 0}, 1},
        {"short band 4, window 2", 2, 0, 0, 4 * 3 * 2 + 2 * 3, 14, 2, 1, 0, 48 + 2, 74 + (2 << 2), 0, {0, 0, 5}, 4},
        {"short band 4, window 1, line 4 of 6", 2, 0, 0, 4 * 3 * 2 + 3 + 2, 13, 5, 0, 0, 48 + 3 * 4 + 1, 66 + (5 << 1), 0,
         {0, 5, 0}, 4},
        {"mixed long band 2", 2, 1, 0, 4, 2, 6, 0, 1, 8, 50 + (6 << 1), 3, {3, 3, 3}, 2},
        {"mixed short band 3, window 2", 2, 1, 0, 18 + 4, 10, 3, 1, 0, 38, 74 + (3 << 2), 0, {3, 3, 4}, 3},
        {"mixed short band 3 at 22050 Hz", 2, 1, 3, 27, 8, 1, 0, 0, 54, 58 + 2, 0, {4, 3, 3}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Region 0 holds exactly the zero pairs and region 1 the coded pair; region 2 starts at
        // 288 and is never reached. With no zero pairs region 0 is empty.
        granule_info gi = make_granule(block_kind(c.block_type), c.mixed != 0, c.zero_pairs + 1, c.zero_pairs, 288, 0, 1, 0);
        gi.scalefac_scale = c.scalefac_scale;
        gi.preflag = c.preflag;
        int factors[scale_factor_count] = {};
        for (int &f : factors)
            f = 9; // factors of other bands must not matter
        factors[c.factor_index] = c.factor;
        bit_writer w;
        put_pair(w, 1, 1, 0);
        // The magnitude is 1 and the sign negative, so the expected line is just the negated gain.
        w.put(1, 1);
        gi.part2_3_length = int(w.bit_count());
        out = guarded_row();
        const outcome o = decode(gi, w, out, factors, c.rate, 0);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.consumed, gi.part2_3_length);
        expect_lines(out, {{c.position, -gain_table[c.gain_index]}});
        // In the mixed cases long_band_end is set when the last line lies in the long part and the
        // short ends stay at 3. Once a short window holds a line, it is 0 and that window's end
        // rises above 3.
        EXPECT_EQ(gi.long_band_end, c.long_band_end);
        for (int win = 0; win < 3; ++win)
            EXPECT_EQ(gi.short_band_end[win], c.short_band_end[win]) << "window " << win;
        EXPECT_EQ(gi.subband_end, c.subband_end);
    }
}

TEST_F(HuffmanDecoder, Count1Region)
{
    struct quad {
        int symbol;
        uint32_t signs; // one bit per set line, first line first
    };
    struct count1_case {
        const char *name;
        int block_type;
        int big_values; // pairs of table 0 in front
        int count1_select;
        std::vector<quad> quads;
        // These bits are written but left out of the budget, so the quadruple they belong to is
        // cut short. For 3 + 3 they are the second quadruple's three signs and the last three bits
        // of its code word.
        int withheld;   // written bits the budget does not cover
        std::map<int, int> lines; // index -> +1 / -1
        int long_band_end;
        int short_band_end[3];
        int subband_end;
    };
    const count1_case cases[] = {
        {"whole quadruples, table B", 0, 0, 1, {{0b1010, 0b01}, {0b0001, 0b1}}, 0, {{0, 1}, {2, -1}, {7, -1}},
         2, {-7, -7, -7}, 1},
        {"whole quadruples, table A", 0, 3, 0, {{0b1111, 0b0110}, {0, 0}, {0b0100, 0b0}},
         0, {{6, 1}, {7, -1}, {8, -1}, {9, 1}, {15, 1}}, 4, {-7, -7, -7}, 2},
        {"budget ends inside a code word", 0, 0, 0, {{0b1000, 0b0}, {0b1011, 0b000}}, 3 + 3, {{0, 1}},
         1, {-7, -7, -7}, 1},
        {"budget ends before a sign bit", 0, 10, 0, {{0b0100, 0b1}}, 1, {}, 6, {-7, -7, -7}, 2},
        {"budget ends before the second sign bit", 0, 10, 1, {{0b0110, 0b01}}, 1, {{21, 1}}, 6, {-7, -7, -7}, 2},
        {"short granule, budget ends before a sign bit", 2, 0, 0, {{0b1000, 0b1}}, 1, {}, 0, {1, 0, 0}, 1},
        {"short granule, window 1 ends before a sign bit", 2, 2, 0, {{0b1000, 0b1}}, 1, {}, 0, {0, 1, 0}, 1},
        {"short granule, lines in window order", 2, 1, 1, {{0b1111, 0b1010}}, 0,
         {{6, -1}, {9, 1}, {1, -1}, {4, 1}}, 0, {1, 1, 0}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        granule_info gi = make_granule(block_kind(c.block_type), false, c.big_values, 288, 288, 0, 0, 0);
        gi.count1table_select = c.count1_select;
        bit_writer w;
        for (const quad &q : c.quads) {
            put_quad(w, c.count1_select, q.symbol);
            // Counts the non-zero lines of the symbol, since each of them has one sign bit.
            int set = 0;
            for (int s = q.symbol; s; s >>= 1)
                set += s & 1;
            w.put(q.signs, set);
        }
        gi.part2_3_length = 2 + int(w.bit_count()) - c.withheld;
        out = guarded_row();
        const outcome o = decode(gi, w, out, scale_factors, 0, 2);
        EXPECT_EQ(o.result, 0);
        // Even when the budget cuts a quadruple, the cursor must end exactly at the budget, not
        // after the bits that were read to find the cut.
        EXPECT_EQ(o.consumed, gi.part2_3_length);
        EXPECT_EQ(o.printed, "");
        std::map<int, float> expected;
        for (const auto &[index, sign] : c.lines) {
            // In an unmixed short granule the index modulo 3 is the window, which selects the
            // gain.
            const int gain = c.block_type == 2 ? gi.window_gain[index % 3] : gi.base_gain;
            expected[index] = sign < 0 ? -gain_table[gain] : gain_table[gain];
        }
        expect_lines(out, expected);
        EXPECT_EQ(gi.long_band_end, c.long_band_end);
        for (int win = 0; win < 3; ++win)
            EXPECT_EQ(gi.short_band_end[win], c.short_band_end[win]) << "window " << win;
        EXPECT_EQ(gi.subband_end, c.subband_end);
    }
}

TEST_F(HuffmanDecoder, StuffingIsSkipped)
{
    struct stuffing_case {
        int part2_bits;
        int stuffing;
    };
    // The lengths run from a single bit to 100, so skipping has to work beyond the width of one
    // 16- or 17-bit read.
    const stuffing_case cases[] = {{0, 1}, {7, 16}, {3, 17}, {5, 40}, {11, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.part2_bits << " scale-factor bits, " << c.stuffing << " stuffing bits");
        // 287 pairs leave no room for a quadruple: lines 574 and 575 stay 0.
        granule_info gi = make_granule(block_kind::long_blocks, false, 287, 286, 288, 0, 1, 0);
        gi.count1table_select = 1;
        bit_writer w;
        put_pair(w, 1, 1, 1);
        w.put(0b01, 2);
        // The bits repeat 0, 1, 1, so stuffing decoded as a quadruple by mistake would be unlikely
        // to pass as zeros.
        for (int i = 0; i < c.stuffing; ++i)
            w.put(i % 3 != 0, 1);
        gi.part2_3_length = c.part2_bits + int(w.bit_count());
        out = guarded_row();
        const outcome o = decode(gi, w, out, scale_factors, 0, c.part2_bits);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.consumed, gi.part2_3_length);
        EXPECT_EQ(o.printed, "");
        expect_lines(out, {{572, line(50, 1, false)}, {573, line(50, 1, true)}});
        EXPECT_EQ(gi.long_band_end, 22);
        EXPECT_EQ(gi.subband_end, 32);
    }
}

TEST_F(HuffmanDecoder, OverrunIsReported)
{
    struct overrun_case {
        const char *name;
        int part2_bits;
        int part2_3_length;
        bool coded_pair; // one pair (1, 1) of table 1: five bits
        int overrun; // bits past the budget
    };
    // The return value is the bits used minus the budget. Six scale-factor bits and a five-bit
    // pair make 11, which is 5 over a budget of 6 and 1 over a budget of 10; 12 + 5 against 7
    // gives 10.
    const overrun_case cases[] = {
        {"big values overrun by 5", 6, 6, true, 5},
        {"big values overrun by 1", 6, 10, true, 1},
        {"scale factors overrun by 5", 12, 7, false, 5},
        {"both overrun", 12, 7, true, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        granule_info gi = make_granule(block_kind::long_blocks, false, c.coded_pair ? 1 : 0, 8, 16, 1, 0, 0);
        gi.count1table_select = 0;
        bit_writer w;
        if (c.coded_pair) {
            put_pair(w, 1, 1, 1);
            w.put(0b11, 2);
        }
        gi.part2_3_length = c.part2_3_length;
        out = guarded_row();
        const outcome o = decode(gi, w, out, scale_factors, 0, c.part2_bits);
        EXPECT_EQ(o.result, c.overrun);
        EXPECT_EQ(o.printed, "");
        // The cursor is not moved back.
        EXPECT_EQ(o.consumed, c.part2_bits + int(w.bit_count()));
        // The pair is stored although it goes past the budget: an overrun is reported through the
        // result, not by clearing the row.
        std::map<int, float> expected;
        if (c.coded_pair)
            expected = {{0, line(50, 1, true)}, {1, line(50, 1, true)}};
        expect_lines(out, expected);
        EXPECT_EQ(gi.long_band_end, c.coded_pair ? 1 : 0);
        EXPECT_EQ(gi.subband_end, 1);
    }
}

TEST_F(HuffmanDecoder, EmptyShortAndMixedGranules)
{
    struct empty_case {
        int mixed, rate;
        int short_band_end;
        int subband_end;
    };
    // An empty unmixed granule reports short ends of 0 and one subband. A mixed one reports 3, the
    // first short band of its map, and a subband count that depends on the rate.
    const empty_case cases[] = {
        {0, 0, 0, 1},
        {1, 0, 3, 2},
        {0, 8, 0, 1},
        {1, 8, 3, 4},
        {1, 3, 3, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mixed " << c.mixed << ", rate " << c.rate);
        granule_info gi = make_granule(block_kind::short_blocks, c.mixed, 0, 18, 288, 5, 5, 0);
        // The budget equals the 9 scale-factor bits, so no Huffman bit may be read, even though
        // the bits that follow are ones.
        gi.part2_3_length = 9;
        out = guarded_row();
        const outcome o = decode(gi, bit_writer(), out, scale_factors, c.rate, 9);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.consumed, 9);
        expect_lines(out, {});
        for (int win = 0; win < 3; ++win)
            EXPECT_EQ(gi.short_band_end[win], c.short_band_end);
        EXPECT_EQ(gi.long_band_end, 0);
        EXPECT_EQ(gi.subband_end, c.subband_end);
    }
}

TEST_F(HuffmanDecoder, ShortBandTwelveWindowOne)
{
    // 44100 Hz: bands 0-11 hold 68 pairs per window, band 12 28 pairs, so
    // pair 232 is the first of band 12 in window 1 (line 408 + 1).
    granule_info gi = make_granule(block_kind::short_blocks, false, 234, 232, 288, 0, 1, 0);
    bit_writer w;
    put_pair(w, 1, 0, 1);
    // x is 0 and has no sign, so this single bit belongs to y.
    w.put(0, 1);
    // Pair 233 is coded but zero, so it uses bits without changing the row.
    put_pair(w, 1, 0, 0);
    gi.part2_3_length = int(w.bit_count());
    const outcome o = decode(gi, w, out, scale_factors, 0, 0);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.consumed, gi.part2_3_length);
    // (0, 1): the second line of the pair, one stride on.
    expect_lines(out, {{412, gain_table[66]}});
    EXPECT_EQ(gi.short_band_end[0], 0);
    // Band 12 is the last short band, so its end is 13. The other windows hold no non-zero line
    // and stay at 0.
    EXPECT_EQ(gi.short_band_end[1], 13);
    EXPECT_EQ(gi.short_band_end[2], 0);
    EXPECT_EQ(gi.long_band_end, 0);
    EXPECT_EQ(gi.subband_end, 32);
}

TEST_F(HuffmanDecoder, MixedGranuleAt22050StoresNothingPastTheRow)
{
    // Rows 3-8: the mixed map's long part covers 54 lines, then short band 3
    // onward, 594 lines in all. Band 12 (18 lines per window) starts at 540,
    // after 270 pairs; its lines 12-17 of each window fall at 576 and beyond.
    const int rate = 3;
    granule_info gi = make_granule(block_kind::short_blocks, true, 288, 270, 288, 0, 1, 0);
    bit_writer w;
    std::map<int, float> expected;
    for (int p = 0; p < 18; ++p) {
        // Band 12 has 18 lines, or 9 pairs, per window, so the 18 pairs fill windows 0 and 1, and
        // m is the pair's first line within its window.
        const int window = p / 9;
        const int m = 2 * (p % 9);
        put_pair(w, 1, 1, 1);
        w.put(0b01, 2);
        for (int k = 0; k < 2; ++k) {
            const int position = 540 + window + 3 * (m + k);
            if (position < 576)
                expected[position] = line(gi.window_gain[window], 1, k == 1);
        }
    }
    gi.part2_3_length = int(w.bit_count());
    ASSERT_EQ(gi.part2_3_length, 90);
    const outcome o = decode(gi, w, out, scale_factors, rate, 0);
    EXPECT_EQ(o.result, 0);
    // Pairs that fall outside the row must still be read to keep the stream in step: 18 pairs of 5
    // bits make 90.
    EXPECT_EQ(o.consumed, 90);
    EXPECT_EQ(expected.size(), 24u);
    expect_lines(out, expected);
    EXPECT_EQ(gi.short_band_end[0], 13);
    EXPECT_EQ(gi.short_band_end[1], 13);
    EXPECT_EQ(gi.short_band_end[2], 3);
    EXPECT_EQ(gi.subband_end, 32);
}

TEST_F(HuffmanDecoder, MixedGranuleZeroFillStaysInTheRow)
{
    // One quadruple in long band 0 at 8000 Hz, then the zero fill of the rest
    // of a map that describes 612 lines: none of it may land past line 575.
    const int rate = 8;
    granule_info gi = make_granule(block_kind::short_blocks, true, 0, 0, 288, 0, 0, 0);
    gi.count1table_select = 1;
    bit_writer w;
    put_quad(w, 1, 0b1001);
    w.put(0b10, 2);
    gi.part2_3_length = int(w.bit_count());
    const outcome o = decode(gi, w, out, scale_factors, rate, 0);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.consumed, gi.part2_3_length);
    expect_lines(out, {{0, -gain_table[50]}, {3, gain_table[50]}});
    EXPECT_EQ(gi.long_band_end, 1);
    // The expected count comes from short band 3, where the short part of the map begins, although
    // the last non-zero line is in long band 0.
    EXPECT_EQ(gi.subband_end, short_limit[rate][3]);
}

} // namespace
} // namespace quaverly
