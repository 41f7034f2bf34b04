#include "huffman_decoder.h"

#include "huffman_trees.h"
#include "layer3_tables.h"

#include <algorithm>
#include <cstdio>

namespace quaverly {
namespace {

constexpr int pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
constexpr int zero_pretab[22] = {};

constexpr int row_length = 576;

// The symbol decoders: one code word, bit by bit down the serialised tree.
// In the big-value regions the budget is only counted down.
inline int read_pair_symbol(bit_cursor &c, const int16_t *tree, int &bits_left)
{
    int at = 0;
    while (tree[at] < 0) {
        --bits_left;
        at += read_bit(c) ? 1 - tree[at] : 1;
    }
    return tree[at];
}

// In the count1 region every bit needs budget; without it the walk stops
// and the quadruple is (0, 0, 0, 0), its bits so far consumed.
inline int read_quad_symbol(bit_cursor &c, const int16_t *tree, int &bits_left)
{
    int at = 0;
    while (tree[at] < 0) {
        if (bits_left == 0)
            return 0;
        --bits_left;
        at += read_bit(c) ? 1 - tree[at] : 1;
    }
    return tree[at];
}

// A non-zero big value: escape bits for 15, then the sign.
inline float big_value_line(bit_cursor &c, int value, int linbits, float gain, int &bits_left)
{
    if (value == 15) {
        value += int(read_bits(c, linbits));
        bits_left -= linbits;
    }
    --bits_left;
    const float line = gain * pow43_table[value];
    return read_bit(c) ? -line : line;
}

// The band-map entry that the next lines belong to.
struct entry_state {
    int lines_left = 0; // lines of the entry not yet decoded
    int position = 0;   // row index of the next line
    int stride = 1;
    float gain = 0;
    int band = 0;
    int *last_band = nullptr; // last non-zero band of the entry's window
};

struct long_walk {
    const long_band_map_entry *map;
    const int *scale_factors;
    const int *pre;
    int base_gain;
    int shift;
    int next = 0;
    int last_band = -1;

    // Long bands follow one another, so the position just runs on.
    void take(entry_state &e)
    {
        const long_band_map_entry &m = map[next];
        e.lines_left = 2 * m.pair_count;
        e.gain = gain_table[base_gain + ((scale_factors[next] + pre[next]) << shift)];
        e.band = m.band;
        e.last_band = &last_band;
        ++next;
    }
};

struct short_walk {
    const band_map_entry *map;
    int map_length;
    const int *scale_factors;
    const int *window_gain;
    int base_gain;
    int shift;
    int next = 0;
    int last_band[4]; // windows 0-2, then the long bands of a mixed granule

    void take(entry_state &e)
    {
        const band_map_entry &m = map[next];
        e.lines_left = 2 * m.pair_count;
        e.position = m.position;
        const bool long_band = m.window == 3;
        e.stride = long_band ? 1 : 3;
        e.gain = gain_table[(long_band ? base_gain : window_gain[m.window]) + (scale_factors[next] << shift)];
        e.band = m.band;
        e.last_band = &last_band[m.window];
        ++next;
    }
};

// Lines a mixed map places past the row (rows 3-8) are decoded, never stored.
template <bool clip> inline void store(float *row, int position, float value)
{
    if (!clip || position < row_length)
        row[position] = value;
}

struct pair_regions {
    int counts[3];
};

// Splits big_values at the region starts. Should region 2 start before
// region 1, region 1 is empty and region 2 takes the pairs from region1_start.
pair_regions split_regions(const granule_info &gi)
{
    const int bv = gi.big_values;
    const int end0 = std::min(bv, gi.region1_start);
    const int end1 = std::min(bv, std::max(gi.region1_start, gi.region2_start));
    return {{end0, end1 - end0, bv - end1}};
}

// Decodes the big-value and count1 regions in bitstream order. On return
// `e` and the walk stand at the first undecoded line.
template <bool clip, class Walk>
void decode_lines(bit_cursor &c, float *row, const granule_info &gi, Walk &walk, entry_state &e, int &bits_left)
{
    const pair_regions regions = split_regions(gi);
    for (int r = 0; r < 3; ++r) {
        const huffman_table &table = huffman_tables[gi.table_select[r]];
        for (int p = 0; p < regions.counts[r]; ++p) {
            if (e.lines_left == 0)
                walk.take(e);
            e.lines_left -= 2;
            const int symbol = read_pair_symbol(c, table.tree, bits_left);
            const int x = symbol >> 4;
            const int y = symbol & 15;
            float line_x = 0, line_y = 0;
            if (x) {
                line_x = big_value_line(c, x, table.linbits, e.gain, bits_left);
                *e.last_band = e.band;
            }
            if (y) {
                line_y = big_value_line(c, y, table.linbits, e.gain, bits_left);
                *e.last_band = e.band;
            }
            store<clip>(row, e.position, line_x);
            store<clip>(row, e.position + e.stride, line_y);
            e.position += 2 * e.stride;
        }
    }

    const int16_t *quad_tree = count1_tables[gi.count1table_select].tree;
    const int quad_limit = (288 - gi.big_values) / 2;
    for (int q = 0; q < quad_limit && bits_left > 0; ++q) {
        const int symbol = read_quad_symbol(c, quad_tree, bits_left);
        for (int k = 0; k < 4; ++k) {
            // v and x each open a pair.
            if (!(k & 1) && e.lines_left == 0)
                walk.take(e);
            float line = 0;
            if (symbol & (8 >> k)) {
                *e.last_band = e.band;
                if (bits_left == 0)
                    return;
                --bits_left;
                line = read_bit(c) ? -e.gain : e.gain;
            }
            store<clip>(row, e.position, line);
            e.position += e.stride;
            --e.lines_left;
        }
    }
}

void decode_long(bit_cursor &c, float *row, const int *scale_factors, granule_info &gi, int rate, int &bits_left)
{
    long_walk walk{band_maps[rate].long_blocks, scale_factors, gi.preflag ? pretab : zero_pretab, gi.base_gain,
                   gi.scalefac_scale + 1};
    entry_state e;
    decode_lines<false>(c, row, gi, walk, e, bits_left);
    std::fill(row + e.position, row + row_length, 0.0f);

    gi.long_band_end = walk.last_band + 1;
    gi.subband_end = long_limit[rate][gi.long_band_end];
}

template <bool mixed>
void decode_short(bit_cursor &c, float *row, const int *scale_factors, granule_info &gi, int rate, int &bits_left)
{
    const band_map_row &maps = band_maps[rate];
    // The long part of a mixed granule covers short bands 0-2.
    const int first_short = mixed ? 2 : -1;
    short_walk walk{mixed ? maps.mixed : maps.short_blocks,
                    mixed ? mixed_map_length : short_map_length,
                    scale_factors,
                    gi.window_gain,
                    gi.base_gain,
                    gi.scalefac_scale + 1,
                    0,
                    {first_short, first_short, first_short, -1}};
    entry_state e;
    decode_lines<mixed>(c, row, gi, walk, e, bits_left);

    for (int k = 0; k < e.lines_left; ++k)
        store<mixed>(row, e.position + k * e.stride, 0.0f);
    for (int j = walk.next; j < walk.map_length; ++j) {
        const band_map_entry &m = walk.map[j];
        const int stride = m.window == 3 ? 1 : 3;
        for (int k = 0; k < 2 * m.pair_count; ++k)
            store<mixed>(row, m.position + k * stride, 0.0f);
    }

    int widest = 0;
    for (int w = 0; w < 3; ++w) {
        gi.short_band_end[w] = walk.last_band[w] + 1;
        widest = std::max(widest, gi.short_band_end[w]);
    }
    gi.long_band_end = walk.last_band[3] + 1;
    gi.subband_end = widest > 0 ? short_limit[rate][widest] : long_limit[rate][gi.long_band_end];
}

} // namespace

int decode_spectrum(bit_cursor &cursor, float row[576], const int scale_factors[scale_factor_count],
                    granule_info &gi, int sample_rate_index, int part2_bits)
{
    int bits_left = gi.part2_3_length - part2_bits;
    if (gi.block_type != 2)
        decode_long(cursor, row, scale_factors, gi, sample_rate_index, bits_left);
    else if (gi.mixed_block_flag)
        decode_short<true>(cursor, row, scale_factors, gi, sample_rate_index, bits_left);
    else
        decode_short<false>(cursor, row, scale_factors, gi, sample_rate_index, bits_left);

    if (bits_left < 0) {
        std::printf("audrix: Can't rewind stream by %d bits!\n", -bits_left);
        return 1;
    }
    // Stuffing up to the next granule.
    for (; bits_left > 16; bits_left -= 16)
        read_bits(cursor, 16);
    read_bits(cursor, bits_left);
    return 0;
}

} // namespace quaverly
