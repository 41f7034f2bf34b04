// decode_spectrum against a plain model of the same rules: every line laid
// out first as a list of slots in bitstream order, then the code words read
// one bit at a time down the serialised trees. Random bytes are valid
// Huffman data for every table, so random granules reach every table, every
// escape, budget ends inside code words and before sign bits, overruns, and
// reads past the end of the frame.
#include "../../layer3/huffman_decoder.h"
#include "../../layer3/huffman_trees.h"
#include "../../layer3/layer3_tables.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quaverly {
namespace {

// Checks decode_spectrum by running it and reference_decode on the same random granules and
// demanding equal outcomes. lay_out_slots turns the band maps and scale factors into an ordered
// list of lines, with the gain and band of each, and reference_decode fills those slots from the
// bit stream. run hands either decoder its own copy of the frame and granule, so neither sees what
// the other changed. The test then compares the return value, printed text, cursor position, all
// 576 lines and the band ends, in that order.
constexpr int pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

struct slot {
    int position; // row index; lines at 576 and beyond are not stored
    int gain;     // gain_table index
    int band;
    int window; // 0-2 short windows, 3 long bands
};

// Slots follow the order in which the code words supply values, which in short blocks differs from
// row order. Each map entry uses one scale factor and covers 2 * pair_count lines.
std::vector<slot> lay_out_slots(const granule_info &gi, const int *sf, int rate)
{
    std::vector<slot> slots;
    const int shift = int(gi.scalefac_scale) + 1;
    const band_map_row &maps = band_maps[rate];
    if (gi.block_type != block_kind::short_blocks) {
        int position = 0;
        for (int j = 0; j < long_map_length; ++j) {
            const long_band_map_entry &m = maps.long_blocks[j];
            // With base_gain 100, scale factor 3, a preflag addition of 2 and scalefac_scale set,
            // the index is 100 + ((3 + 2) << 2) = 120.
            const int gain = gi.base_gain + ((sf[j] + (gi.preflag ? pretab[j] : 0)) << shift);
            for (int k = 0; k < 2 * m.pair_count; ++k)
                slots.push_back({position++, gain, m.band, 3});
        }
        return slots;
    }
    const band_map_entry *map = gi.mixed_block_flag ? maps.mixed : maps.short_blocks;
    const int length = gi.mixed_block_flag ? mixed_map_length : short_map_length;
    for (int j = 0; j < length; ++j) {
        const band_map_entry &m = map[j];
        const bool long_band = m.window == 3;
        const int gain = (long_band ? gi.base_gain : gi.window_gain[m.window]) + (sf[j] << shift);
        // Lines of one short window lie three rows apart, leaving room for the other two windows:
        // an entry at position 36 fills 36, 39, 42 and so on.
        for (int k = 0; k < 2 * m.pair_count; ++k)
            slots.push_back({m.position + k * (long_band ? 1 : 3), gain, m.band, m.window});
    }
    return slots;
}

// Expects the cursor already past the part2_bits of scale factors. Returns 0 if the budget
// sufficed, otherwise the number of bits by which it was overrun. In gi only the band ends and
// subband_end are written.
int reference_decode(bit_cursor &c, float *row, const int *sf, granule_info &gi, int rate, int part2_bits)
{
    int bits_left = gi.part2_3_length - part2_bits;
    const std::vector<slot> slots = lay_out_slots(gi, sf, rate);
    const bool mixed = gi.block_type == block_kind::short_blocks && gi.mixed_block_flag;
    // Last band with a nonzero line, by slot window. Starting at -1 gives a band end of 0 when
    // nothing is nonzero; the short windows of a mixed granule start at 2, so their end is then 3.
    int last[4] = {mixed ? 2 : -1, mixed ? 2 : -1, mixed ? 2 : -1, -1};
    size_t next = 0;
    // Each line goes through here, zeros and unstored ones included, which keeps next in step with
    // the stream.
    auto put = [&](float value) {
        const slot &s = slots.at(next++);
        if (s.position < 576)
            row[s.position] = value;
    };

    const int bv = gi.big_values;
    const int r1 = gi.region1_start;
    const int r2 = std::max(gi.region1_start, gi.region2_start);
    // The budget does not stop the pairs: all big_values are decoded even after bits_left turns
    // negative, and the shortfall becomes the return value.
    for (int p = 0; p < bv; ++p) {
        // A region2_start below region1_start leaves the middle region empty: with 100 and 40,
        // pairs 0 to 99 use table_select[0] and the rest table_select[2].
        const huffman_table &t = huffman_tables[gi.table_select[p < r1 ? 0 : p < r2 ? 1 : 2]];
        int at = 0;
        // An inner node holds minus the size of its 0-subtree, which follows it directly, so a 1
        // bit jumps over that subtree. A tree that is a single leaf takes no bits.
        while (t.tree[at] < 0) {
            --bits_left;
            at += read_bit(c) ? 1 - t.tree[at] : 1;
        }
        for (const int value : {t.tree[at] >> 4, t.tree[at] & 15}) {
            const slot &s = slots.at(next);
            if (value == 0) {
                put(0.0f);
                continue;
            }
            int magnitude = value;
            // Escape bits come between the code word and the sign. With linbits 4 and escape bits
            // 1001 the magnitude is 15 + 9 = 24; without linbits, 15 stands for itself.
            if (value == 15 && t.linbits) {
                magnitude += int(read_bits(c, t.linbits));
                bits_left -= t.linbits;
            }
            --bits_left;
            const float line = gain_table[s.gain] * pow43_table[magnitude];
            last[s.window] = s.band;
            put(read_bit(c) ? -line : line);
        }
    }

    const int16_t *quad_tree = count1_tables[gi.count1table_select].tree;
    bool ended = false;
    // Unlike pairs, quadruples stop once the budget is spent. With big_values 285, three pairs
    // remain, which make one quadruple; the third pair is left to the zero fill.
    for (int q = 0; q < (288 - bv) / 2 && bits_left > 0 && !ended; ++q) {
        int at = 0;
        while (quad_tree[at] < 0 && bits_left > 0) {
            --bits_left;
            at += read_bit(c) ? 1 - quad_tree[at] : 1;
        }
        // A code word cut off by the budget counts as four zeros.
        const int symbol = quad_tree[at] < 0 ? 0 : quad_tree[at];
        for (int k = 0; k < 4 && !ended; ++k) {
            const slot &s = slots.at(next);
            if (!(symbol & (8 >> k))) {
                put(0.0f);
                continue;
            }
            // Recorded before the budget check, so a line whose sign bit no longer fits stays zero
            // but still extends the band end of its window.
            last[s.window] = s.band;
            if (bits_left == 0) {
                ended = true;
                break;
            }
            --bits_left;
            put(read_bit(c) ? -gain_table[s.gain] : gain_table[s.gain]);
        }
    }
    while (next < slots.size())
        put(0.0f);

    if (gi.block_type != block_kind::short_blocks) {
        gi.long_band_end = last[3] + 1;
        gi.subband_end = long_limit[rate][gi.long_band_end];
    } else {
        // The short window reaching furthest sets subband_end; the long limit applies only when
        // all three short ends are 0.
        int widest = 0;
        for (int w = 0; w < 3; ++w) {
            gi.short_band_end[w] = last[w] + 1;
            widest = std::max(widest, gi.short_band_end[w]);
        }
        gi.long_band_end = last[3] + 1;
        gi.subband_end = widest > 0 ? short_limit[rate][widest] : long_limit[rate][gi.long_band_end];
    }
    if (bits_left < 0)
        return -bits_left;
    // Consumes what is left of the budget, in reads of at most 16 bits: 40 bits go as 16, 16 and
    // 8.
    for (; bits_left > 16; bits_left -= 16)
        read_bits(c, 16);
    read_bits(c, bits_left);
    return 0;
}

struct decoded {
    int result;
    uint32_t position;
    std::string printed;
    std::vector<float> row;
    granule_info gi;
};

template <class Decoder>
decoded run(Decoder decode, const std::vector<uint8_t> &frame, uint32_t start, granule_info gi, const int *sf,
            int rate, int part2_bits)
{
    // Exactly `limit` bytes, so that a read past them is a read past the buffer.
    std::vector<uint8_t> buffer = frame;
    bit_cursor cursor{buffer.data(), start, uint32_t(buffer.size())};
    decoded d{};
    // Prefilled so that a line the decoder never writes shows up as -99 rather than passing for a
    // zero.
    d.row.assign(576, -99.0f);
    d.printed = test::captured_stdout([&] { d.result = decode(cursor, d.row.data(), sf, gi, rate, part2_bits); });
    d.position = cursor.position;
    d.gi = gi;
    return d;
}

struct family {
    const char *name;
    unsigned seed;
    int block_type; // -1: any
    int frame_bytes_min, frame_bytes_max;
    int budget; // 0: anywhere in the frame, 1: generous, 2: scale factors alone overrun
};

TEST(HuffmanReference, RandomGranulesDecodeAsTheBitByBitModel)
{
    const family families[] = {
        {"long granules", 1, 0, 200, 1500, 0},
        {"start and stop granules", 2, -1, 40, 800, 0},
        {"short and mixed granules", 3, 2, 40, 1500, 0},
        {"generous budget, reads run past the frame end", 4, -1, 1, 120, 1},
        {"frame of a few bytes", 5, -1, 1, 9, 0},
        {"scale factors overrun the budget", 6, -1, 10, 400, 2},
    };
    for (const family &f : families) {
        SCOPED_TRACE(f.name);
        // Seeded per family, so a failing trial can be repeated. Adding or reordering pick calls
        // changes every later granule of the family.
        std::mt19937 rng(f.seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        for (int trial = 0; trial < 3000; ++trial) {
            granule_info gi{};
            gi.block_type = block_kind(f.block_type >= 0 ? f.block_type : pick(0, 3));
            const bool short_blocks = gi.block_type == block_kind::short_blocks;
            gi.mixed_block_flag = short_blocks && pick(0, 1) == 1;
            gi.big_values = pick(0, 4) == 0 ? 288 : pick(0, 288);
            gi.region1_start = pick(0, 288);
            gi.region2_start = short_blocks ? 288 : pick(0, 288);
            for (int &t : gi.table_select)
                t = pick(0, 31);
            gi.count1table_select = pick(0, 1);
            gi.preflag = pick(0, 1) == 1;
            gi.scalefac_scale = pick(0, 1) == 1;
            gi.base_gain = pick(0, 200);
            // The largest gain index is 200 + 56 + (15 << 2) = 316 in a short window and 200 +
            // ((15 + 3) << 2) = 272 in a long band.
            for (int &g : gi.window_gain)
                g = gi.base_gain + 8 * pick(0, 7);
            // The model leaves these alone in long granules, so decode_spectrum must leave -7
            // there too.
            for (int &e : gi.short_band_end)
                e = -7;
            const int rate = pick(0, 8);
            int sf[scale_factor_count];
            for (int &v : sf)
                v = pick(0, 15);

            std::vector<uint8_t> frame(size_t(pick(f.frame_bytes_min, f.frame_bytes_max)));
            for (uint8_t &b : frame)
                b = uint8_t(pick(0, 255));
            const int part2_bits = pick(0, 40);
            const int frame_bits = int(frame.size()) * 8;
            // Starts as if the scale factors had just been read, at varying bit alignment. The
            // clamp to the frame end keeps data_bits from going negative: a one-byte frame with 40
            // scale factor bits starts at bit 8.
            const uint32_t start = uint32_t(std::min(pick(0, 7) + part2_bits, frame_bits));
            const int data_bits = frame_bits - int(start);
            if (f.budget == 0)
                gi.part2_3_length = part2_bits + pick(0, std::max(0, data_bits));
            else if (f.budget == 1)
                gi.part2_3_length = part2_bits + pick(0, 4095);
            else
                gi.part2_3_length = pick(0, part2_bits);

            const decoded want = run(reference_decode, frame, start, gi, sf, rate, part2_bits);
            const decoded got = run(decode_spectrum, frame, start, gi, sf, rate, part2_bits);
            SCOPED_TRACE(testing::Message() << "trial " << trial << ": block type " << int(gi.block_type) << " mixed "
                                            << gi.mixed_block_flag << " rate " << rate << " big values "
                                            << gi.big_values << " tables " << gi.table_select[0] << ' '
                                            << gi.table_select[1] << ' ' << gi.table_select[2] << " count1 "
                                            << gi.count1table_select << " frame bytes " << frame.size());
            ASSERT_EQ(got.result, want.result);
            ASSERT_EQ(got.printed, want.printed);
            ASSERT_EQ(got.position, want.position);
            // Compares bit patterns, because == would accept -0.0 for 0.0.
            for (int i = 0; i < 576; ++i)
                ASSERT_EQ(std::memcmp(&got.row[i], &want.row[i], sizeof(float)), 0)
                    << "line " << i << ": " << got.row[i] << " != " << want.row[i];
            ASSERT_EQ(got.gi.long_band_end, want.gi.long_band_end);
            ASSERT_EQ(got.gi.subband_end, want.gi.subband_end);
            for (int w = 0; w < 3; ++w)
                ASSERT_EQ(got.gi.short_band_end[w], want.gi.short_band_end[w]) << "window " << w;
        }
    }
}

} // namespace
} // namespace quaverly
