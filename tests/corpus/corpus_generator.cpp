/*
 * Builds random Layer III streams that keep to the bitstream's rules while reaching for extreme
 * field values. The code words and factor lengths are taken from the decoder's own tables, once,
 * and the plans name the rates, mode and block kind of each stream. For each frame make_stream
 * draws a header, works out how many main-data bytes it can reach, has make_granule fill them and
 * packs the side information. Headers and main data are joined only after the last frame, because
 * a frame's data may lie in earlier frames' areas. One random generator runs through it all, so
 * changing the order of draws changes the streams.
 */
#include "corpus_generator.h"

#include "mp3_decoder.h"

#include "../../base/bit_reader.h"
#include "../../layer3/huffman_trees.h"
#include "../../layer3/layer3_tables.h"
#include "../../layer3/scale_factors.h"
#include "../../layer3/side_info.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quaverly::corpus {

// Code words read back from the decoder's serialised trees.
struct code_word {
    uint32_t bits = 0;
    int length = -1; // -1: no such symbol
};
// Words are indexed by symbol: x * 16 + y for a pair, four bits with the first line highest for a
// quadruple.
struct code_table {
    code_word words[256];
    int values = 1; // per dimension of a pair table
    int linbits = 0;
};

struct tables {
    code_table pairs[32];
    code_table quads[2];
    int slen1[16], slen2[16]; // MPEG-1, by scalefac_compress
};

namespace {

constexpr int frames_per_cell = 120;
constexpr int frames_per_intensity_stream = 200;

// Walks a tree stored in preorder. An entry of zero or more is a leaf holding its symbol. A
// negative entry is a branch: its 0 side follows at once and its magnitude is the number of
// entries to skip to the 1 side. In {-1, 5, 7} symbol 5 gets code 0 and symbol 7 gets code 1.
void collect_codes(const int16_t *node, uint32_t bits, int length, code_word *words)
{
    if (*node >= 0) {
        words[*node] = {bits, length};
        return;
    }
    collect_codes(node + 1, bits << 1, length + 1, words);
    collect_codes(node + 1 - *node, bits << 1 | 1, length + 1, words);
}

code_table make_code_table(const huffman_table &table)
{
    code_table t;
    collect_codes(table.tree, 0, 0, t.words);
    t.linbits = table.linbits;
    // The high four bits of a pair symbol are x, so the largest x present plus one is the number
    // of values: symbol 0x23 raises it to 3. Quadruple symbols stay below 16 and leave it at 1.
    for (int s = 0; s < 256; ++s)
        if (t.words[s].length >= 0 && (s >> 4) + 1 > t.values)
            t.values = (s >> 4) + 1;
    return t;
}


// The MPEG-1 lengths as the decoder's reader applies them: on a field of one
// bits every factor it reads is 2^slen - 1.
void learn_mpeg1_lengths(tables &t)
{
    static uint8_t ones[64];
    std::memset(ones, 0xFF, sizeof ones);
    for (int c = 0; c < 16; ++c) {
        bit_cursor cursor{ones, 0, sizeof ones};
        granule_info gi{};
        gi.scfsi = -1;
        gi.scalefac_compress = c;
        // Factor 0 lies in the first length group and factor 11 opens the second, as in the
        // long-block layout of write_scale_factors. One sample of each gives both lengths.
        int factors[scale_factor_count] = {};
        read_scale_factors_mpeg1(cursor, factors, gi);
        int bits1 = 0, bits2 = 0;
        // Turns an all-ones value back into its width: 7 gives 3 bits, 0 gives none.
        while ((1 << bits1) - 1 < factors[0])
            ++bits1;
        while ((1 << bits2) - 1 < factors[11])
            ++bits2;
        t.slen1[c] = bits1;
        t.slen2[c] = bits2;
    }
}

const char *const mode_names[4] = {"stereo", "joint", "dual", "mono"};
// The decoder's reading of a header: frame length, sampling frequency.
frame_header header_of(const uint8_t h[4])
{
    static mp3_decoder scratch;
    if (mp3_decode_head(&scratch, h) != 4) {
        std::fprintf(stderr, "make_corpus: a bent header was refused\n");
        std::exit(1);
    }
    return scratch.header;
}

// A plain header of sample_rate_index `rate` (0..8).
int sample_rate_of(int rate)
{
    // The second byte selects MPEG-1, 2 or 2.5, Layer III without CRC; the third holds bitrate
    // index 1 and the rate within the version. Rate 4 gives 0xF3 and 0x14.
    const uint8_t h[4] = {0xFF, uint8_t(rate < 3 ? 0xFB : rate < 6 ? 0xF3 : 0xE3), uint8_t(0x10 | (rate % 3) << 2), 0};
    return header_of(h).sample_rate;
}

// A factor of `width` bits: zero, the largest, or anything in between; an
// intensity position favours the illegal position 7 and the largest values.
int draw_factor(random_bits &rng, int width, bool position, bool quiet)
{
    const int top = (1 << width) - 1;
    if (quiet)
        return top;
    if (position && top >= 7 && rng.chance(20))
        return 7;
    const int pick = rng.below(10);
    return pick < 3 ? 0 : pick < 6 ? top : rng.range(0, top);
}

void put_factors(random_bits &rng, bit_string &out, granule &g, int first, int count, int width, bool position,
                 bool quiet)
{
    for (int i = first; i < first + count; ++i) {
        g.factors[i] = draw_factor(rng, width, position, quiet);
        out.put(uint32_t(g.factors[i]), width);
    }
}

// With `shortest`, scalefac_compress 0: factors of no bits in every layout.
void write_scale_factors(random_bits &rng, const tables &t, const granule_context &c, granule &g, bool shortest,
                         bit_string &out)
{
    // -1 marks a factor that is not written for this granule. Clearing them all also removes what
    // an earlier attempt left when the factors are written a second time.
    for (int &f : g.factors)
        f = -1;
    if (!c.lsf) {
        g.scalefac_compress = shortest ? 0 : c.quiet ? 15 : rng.below(16); // 15: the longest factors
        const int s1 = t.slen1[g.scalefac_compress], s2 = t.slen2[g.scalefac_compress];
        if (g.block_type == block_kind::short_blocks && g.mixed) {
            // Mixed blocks have 8 long bands and 3 short bands of 3 windows in the first group, 17
            // factors, then 6 short bands of 3 windows, 18 factors.
            put_factors(rng, out, g, 0, 17, s1, false, c.quiet);
            put_factors(rng, out, g, 17, 18, s2, false, c.quiet);
        } else if (g.block_type == block_kind::short_blocks) {
            put_factors(rng, out, g, 0, 18, s1, false, c.quiet);
            put_factors(rng, out, g, 18, 18, s2, false, c.quiet);
        } else if (c.scfsi < 0) {
            put_factors(rng, out, g, 0, 11, s1, false, c.quiet);
            put_factors(rng, out, g, 11, 10, s2, false, c.quiet);
        } else {
            // A set scfsi bit means the group is shared with the first granule and not sent, so
            // its factors stay -1. With scfsi binary 1010 groups 0 and 2 are left out and groups 1
            // and 3 are written. Short blocks took an earlier branch and ignore scfsi.
            const int firsts[4] = {0, 6, 11, 16}, counts[4] = {6, 5, 5, 5};
            for (int group = 0; group < 4; ++group)
                if (!(c.scfsi & (8 >> group)))
                    put_factors(rng, out, g, firsts[group], counts[group], group < 2 ? s1 : s2, false, c.quiet);
        }
        return;
    }
    // 399 and 358: the longest factors of a normal and an intensity channel.
    g.scalefac_compress = shortest ? 0 : c.quiet ? (c.intensity_channel ? 358 : 399) : rng.below(512);
    // The intensity table has one entry for two values of scalefac_compress, hence the shift.
    const int32_t e = c.intensity_channel ? lsf_slen_intensity[g.scalefac_compress >> 1]
                                          : lsf_slen_normal[g.scalefac_compress];
    const int kind_row = g.block_type != block_kind::short_blocks ? 0 : g.mixed ? 2 : 1;
    // The entry packs the row of band counts in bits 12 to 14 and four factor widths of three bits
    // below, the first group lowest. 0x1053 means row 1 and widths 3, 2, 1 and 0.
    const int row = (e >> 12) & 7;
    for (int group = 0, first = 0; group < 4; ++group) {
        const int count = lsf_band_counts[kind_row][row][group];
        put_factors(rng, out, g, first, count, (e >> (3 * group)) & 7, c.intensity_channel != 0, c.quiet);
        first += count;
    }
}

// One value of a pair: mostly small, sometimes the largest, escapes of every size.
void draw_value(random_bits &rng, const code_table &table, int &value, int &escape)
{
    const int top = table.values - 1;
    const int pick = rng.below(10);
    value = pick < 3 ? 0 : pick < 7 ? rng.range(0, top < 3 ? top : 3) : pick < 9 ? rng.range(0, top) : top;
    escape = 0;
    // Only 15 in a table with linbits carries an escape. With 13 linbits the escape reaches 8191
    // and the whole value 8206.
    if (value == 15 && table.linbits > 0) {
        const int largest = (1 << table.linbits) - 1;
        const int e = rng.below(10);
        escape = e < 5 ? rng.range(0, largest < 15 ? largest : 15) : e < 8 ? rng.range(0, largest) : largest;
    }
}

// Writes the escape and sign bits of a value; returns the signed magnitude.
int put_value(bit_string &out, const code_table &table, int value, int escape, int sign)
{
    if (value == 15 && table.linbits > 0) {
        out.put(uint32_t(escape), table.linbits);
        value += escape;
    }
    if (value != 0)
        out.put(uint32_t(sign), 1);
    return sign ? -value : value;
}

void write_spectrum(random_bits &rng, const tables &t, const granule_context &c, granule &g,
                    int big_values, int quadruples, bit_string &out)
{
    const int16_t *long_start = scale_band_table[c.rate].long_start;
    int region1_start, region2_start;
    if (g.window_switching) {
        // Region boundaries are counted in pairs, half the line number. With window switching the
        // first one is fixed, and a second one at 288, the end of all 576 lines, leaves region 2
        // empty.
        region1_start = c.lsf && g.block_type != block_kind::short_blocks ? (c.rate == 8 ? 54 : 27) : 18;
        region2_start = 288;
    } else {
        // region0 and region1 can add up to band 15 + 7 + 2 = 24, past the last boundary at index
        // 22, so the sum is capped.
        const int region2_band = g.region0 + g.region1 + 2;
        region1_start = long_start[g.region0 + 1] / 2;
        region2_start = long_start[region2_band > 22 ? 22 : region2_band] / 2;
    }
    g.big_values = big_values;
    // make_granule calls this again with the same granule when an attempt is too large; lines of
    // the earlier attempt must go.
    g.lines.clear();
    for (int i = 0; i < big_values; ++i) {
        const int region = i < region1_start ? 0 : i < region2_start ? 1 : 2;
        const code_table &table = t.pairs[g.table_select[region]];
        int x, y, ex, ey;
        draw_value(rng, table, x, ex);
        draw_value(rng, table, y, ey);
        const code_word &w = table.words[x * 16 + y];
        out.put(w.bits, w.length);
        g.lines.push_back(put_value(out, table, x, ex, rng.below(2)));
        g.lines.push_back(put_value(out, table, y, ey, rng.below(2)));
    }
    const code_table &quad = t.quads[g.count1table];
    const int density = rng.range(5, 95);
    for (int i = 0; i < quadruples; ++i) {
        int symbol = 0;
        for (int line = 0; line < 4; ++line)
            symbol = symbol << 1 | int(rng.chance(density));
        out.put(quad.words[symbol].bits, quad.words[symbol].length);
        for (int line = 3; line >= 0; --line) {
            const int sign = symbol & (1 << line) ? rng.below(2) : 0;
            if (symbol & (1 << line))
                out.put(uint32_t(sign), 1);
            g.lines.push_back(symbol & (1 << line) ? 1 - 2 * sign : 0);
        }
    }
}

int draw_big_values(random_bits &rng, bool sparse)
{
    // A sparse spectrum stays within 90 pairs, which leaves the upper lines to intensity stereo:
    // it works where the second channel is zero.
    if (sparse)
        return rng.chance(30) ? 0 : rng.range(0, 90);
    const int pick = rng.below(10);
    return pick < 1 ? 0 : pick < 2 ? 288 : pick < 5 ? rng.range(0, 60) : rng.range(0, 288);
}

} // namespace

// Draws the fields first, then factors and spectrum, whose bits have to fit `budget`. The result
// holds both the coded bits and the values they stand for. The budget must not be negative,
// because even an empty granule takes 0 bits.
granule make_granule(random_bits &rng, const tables &t, const granule_context &c, int budget)
{
    granule g;
    g.window_switching = c.k != long_kind;
    g.block_type = c.k == start_kind  ? block_kind::start
                   : c.k == stop_kind ? block_kind::stop
                   : c.k == long_kind ? block_kind::long_blocks
                                      : block_kind::short_blocks;
    g.mixed = c.k == mixed_kind || ((c.k == start_kind || c.k == stop_kind) && rng.chance(10));
    const int loudness = rng.below(10);
    g.global_gain = loudness < 1 ? rng.range(0, 30) : loudness < 2 ? rng.range(220, 255) : rng.range(110, 210);
    for (int &gain : g.subblock_gain)
        gain = rng.chance(30) ? 7 * rng.below(2) : rng.below(8);
    // Low-sampling-frequency side information has no preflag bit, so the flag stays false there.
    g.preflag = !c.lsf && rng.below(2) == 1;
    g.scalefac_scale = rng.below(2) == 1;
    // Smallest gains together with the largest attenuation from every other field, for the quiet
    // end of the range.
    if (c.quiet) {
        g.global_gain = rng.range(0, 3);
        g.subblock_gain[0] = g.subblock_gain[1] = g.subblock_gain[2] = 7;
        g.preflag = !c.lsf;
        g.scalefac_scale = true;
    }
    g.count1table = rng.below(2);
    g.region0 = rng.below(16);
    g.region1 = rng.below(8);
    for (int &select : g.table_select)
        select = rng.below(32);
    // The third table is not transmitted with window switching, and region 2 is empty then.
    if (g.window_switching)
        g.table_select[2] = 0;

    bit_string factors;
    write_scale_factors(rng, t, c, g, false, factors);
    // Factors that do not fit are written afresh with widths of zero, so whichever version is kept
    // stays within the budget.
    if (factors.size() > budget) {
        factors = bit_string{};
        write_scale_factors(rng, t, c, g, true, factors);
    }
    int big_values = draw_big_values(rng, c.sparse);
    const bool stuffed = rng.chance(15);
    // Each failed attempt halves big_values: 288, 144, 72, 36, 18, 9. The seventh forces an empty
    // spectrum and is accepted as it stands, so the loop ends; the factors alone already fit.
    for (int attempt = 0;; ++attempt) {
        if (attempt >= 6)
            big_values = 0;
        // Pairs take two lines and quadruples four, out of 576. With 100 pairs there is room for
        // 94 quadruples: 200 + 376 lines.
        const int room = (288 - big_values) / 2;
        int quadruples = c.sparse ? rng.range(0, room < 8 ? room : 8)
                         : rng.chance(20) ? room : rng.range(0, room);
        if (attempt >= 6)
            quadruples = 0;
        bit_string spectrum;
        write_spectrum(rng, t, c, g, big_values, quadruples, spectrum);
        // Stuffing: decoded as further count1 code words until the budget
        // ends, possibly inside one; never an overrun.
        if (stuffed && attempt < 6)
            for (int i = rng.range(1, 40); i > 0; --i)
                spectrum.put(uint32_t(rng.below(2)), 1);
        const int total = factors.size() + spectrum.size();
        // 4095 is the largest length that the 12-bit part2_3_length field can hold.
        if ((total <= budget && total <= 4095) || attempt >= 6) {
            g.data = factors;
            g.data.append(spectrum);
            g.part2_3_length = g.data.size();
            g.stuffed = stuffed && attempt < 6;
            return g;
        }
        big_values /= 2;
    }
}

// Both branches below take 22 bits, so a granule has a fixed size: 59 bits for MPEG-1 and 63 for
// the lower rates. The side-information check in make_stream relies on it.
void put_granule_fields(bit_string &s, const granule &g, int lsf)
{
    s.put(uint32_t(g.part2_3_length), 12);
    s.put(uint32_t(g.big_values), 9);
    s.put(uint32_t(g.global_gain), 8);
    s.put(uint32_t(g.scalefac_compress), lsf ? 9 : 4);
    s.put(uint32_t(g.window_switching), 1);
    if (g.window_switching) {
        // The enumerator is written as it is, so the values of block_kind have to be the
        // bitstream's codes.
        s.put(uint32_t(g.block_type), 2);
        s.put(uint32_t(g.mixed), 1);
        s.put(uint32_t(g.table_select[0]), 5);
        s.put(uint32_t(g.table_select[1]), 5);
        for (int gain : g.subblock_gain)
            s.put(uint32_t(gain), 3);
    } else {
        for (int select : g.table_select)
            s.put(uint32_t(select), 5);
        s.put(uint32_t(g.region0), 4);
        s.put(uint32_t(g.region1), 3);
    }
    if (!lsf)
        s.put(uint32_t(g.preflag), 1);
    s.put(uint32_t(g.scalefac_scale), 1);
    s.put(uint32_t(g.count1table), 1);
}

namespace {

std::vector<uint8_t> to_bytes(const bit_string &s, random_bits &rng)
{
    std::vector<uint8_t> bytes((s.bits.size() + 7) / 8);
    // Bits go in highest first, and random bits fill up the last byte: 13 bits make two bytes with
    // three random ones at the end.
    for (size_t i = 0; i < bytes.size() * 8; ++i) {
        const uint8_t bit = i < s.bits.size() ? s.bits[i] : uint8_t(rng.below(2));
        bytes[i / 8] = uint8_t(bytes[i / 8] | bit << (7 - i % 8));
    }
    return bytes;
}

} // namespace

// Main data is laid out as one byte stream over the frames' main-data areas;
// a frame's data starts main_data_begin bytes before its own area, never
// before the end of the previous frame's data.
std::vector<uint8_t> make_stream(random_bits &rng, const tables &t, const stream_plan &plan)
{
    struct frame {
        std::vector<uint8_t> head; // header, CRC word, side information
        int area_start, area_length;
    };
    std::vector<frame> frames;
    std::vector<uint8_t> main_data; // indexed by main-data position
    int data_end = 0, area_start = 0;

    for (int f = 0; f < plan.frames; ++f) {
        const int rate = plan.rates[rng.below(plan.rate_count)];
        const int lsf = rate >= 3, mpeg2_5 = rate >= 6;
        const int mode = plan.mode < 0 ? 1 : plan.mode;
        const int channels = mode == 3 ? 1 : 2;
        const kind k = plan.k < 0 ? kind(rng.below(kind_count)) : kind(plan.k);

        // Bent header: random bytes, the cell's fields forced.
        uint8_t h[4];
        for (uint8_t &b : h)
            b = uint8_t(rng.below(256));
        // For rates 6 to 8 the upper version bit is clear and the lower one stays as drawn, so
        // either value can occur.
        const int version = mpeg2_5 ? (h[1] >> 3 & 1) : lsf ? 2 : 3;
        // Leaves out index 0, free format, and index 15, which is not allowed.
        const int bitrate_index = rng.range(1, 14);
        h[0] = 0xFF;
        // Forces the sync bits, the version and Layer III; the lowest bit stays random and, when
        // clear, announces a CRC word.
        h[1] = uint8_t(0xE0 | version << 3 | 1 << 1 | (h[1] & 1));
        h[2] = uint8_t(bitrate_index << 4 | (rate % 3) << 2 | (h[2] & 3));
        h[3] = uint8_t(mode << 6 | (h[3] & 0x3F));
        if (plan.mode < 0)
            h[3] = uint8_t(h[3] | 0x10); // intensity stereo on, mid/side as drawn
        const int crc = !(h[1] & 1), extension = h[3] >> 4 & 3;
        const int frame_size = header_of(h).frame_size;
        const int side_bytes = side_info_bytes(lsf, channels);
        // frame_size is used here as the number of bytes after the four-byte header, so the header
        // is not subtracted.
        const int area = frame_size - 2 * crc - side_bytes;
        const int intensity = mode == 1 && (extension & 1);

        // Where this frame's data starts: after the previous frame's data and
        // maybe a gap of ancillary bytes, at most main_data_begin back.
        const int max_begin = lsf ? 255 : 511;
        int start = data_end + (rng.chance(30) ? rng.range(0, 20) : 0);
        // The offset back from the area cannot be negative, and its field has 8 or 9 bits. If the
        // MPEG-1 area starts at 2000 and the data ended at 1300, start moves up to 2000 - 511 =
        // 1489 and the bytes between stay ancillary.
        if (start > area_start)
            start = area_start;
        if (start < area_start - max_begin)
            start = area_start - max_begin;
        const int room = area_start + area - start;

        // Granules of this frame within its room, spending a random share.
        const int granules = lsf ? 1 : 2;
        const bool mixed_kinds = rng.chance(25);
        const bool quiet = rng.chance(5);
        int scfsi[2] = {0, 0};
        for (int &s : scfsi)
            s = rng.chance(50) ? rng.below(16) : 0;
        granule gr[2][2]; // [granule][channel]
        // spend is a target in bits, while room * 8 is the hard limit. The data therefore ends
        // within this frame's area, and the next frame's start never has to go back over it.
        int spend = room * 8 * rng.range(20, 100) / 100, used = 0;
        for (int g = 0; g < granules; ++g)
            for (int ch = 0; ch < channels; ++ch) {
                const int left = granules * channels - (g * channels + ch);
                // An even share of what is left, varied by half either way. With 8000 bits for
                // four granules the first gets 1000 to 3000. Earlier granules may have overspent,
                // so the share can be negative and is raised to 0 at the call.
                int budget = (spend - used) / left * rng.range(50, 150) / 100;
                if (budget > room * 8 - used)
                    budget = room * 8 - used;
                granule_context c{};
                c.lsf = lsf;
                c.rate = rate;
                c.intensity_channel = ch == 1 && intensity && lsf;
                // Sharing factors is possible only in the second granule of an MPEG-1 frame; -1
                // means that every factor is written.
                c.scfsi = !lsf && g == 1 ? scfsi[ch] : -1;
                // The first granule keeps the planned kind even when the others are drawn freely.
                c.k = (g == 0 && ch == 0) || !mixed_kinds ? k : kind(rng.below(kind_count));
                c.sparse = plan.mode < 0 && ch == 1;
                c.quiet = quiet;
                gr[g][ch] = make_granule(rng, t, c, budget < 0 ? 0 : budget);
                used += gr[g][ch].part2_3_length;
            }

        bit_string side;
        const int begin = area_start - start;
        if (lsf) {
            side.put(uint32_t(begin), 8);
            side.put(uint32_t(rng.below(channels == 1 ? 2 : 4)), channels == 1 ? 1 : 2);
        } else {
            side.put(uint32_t(begin), 9);
            side.put(uint32_t(rng.below(channels == 1 ? 32 : 8)), channels == 1 ? 5 : 3);
            for (int ch = 0; ch < channels; ++ch)
                side.put(uint32_t(scfsi[ch]), 4);
        }
        bit_string data;
        for (int g = 0; g < granules; ++g)
            for (int ch = 0; ch < channels; ++ch) {
                put_granule_fields(side, gr[g][ch], lsf);
                data.append(gr[g][ch].data);
            }
        // The fields have to fill the side information exactly. MPEG-1 stereo has 9 + 3 + 8 + 4 *
        // 59 = 256 bits, which is 32 bytes; any difference would shift the main data after it.
        if (side.size() != side_bytes * 8) {
            std::fprintf(stderr, "make_corpus: side information of %d bits, not %d\n", side.size(),
                         side_bytes * 8);
            std::exit(1);
        }

        frame fr;
        fr.head.assign(h, h + 4);
        // The CRC word is random and not computed from the frame.
        if (crc) {
            fr.head.push_back(uint8_t(rng.below(256)));
            fr.head.push_back(uint8_t(rng.below(256)));
        }
        const std::vector<uint8_t> side_bytes_out = to_bytes(side, rng);
        fr.head.insert(fr.head.end(), side_bytes_out.begin(), side_bytes_out.end());
        fr.area_start = area_start;
        fr.area_length = area;
        frames.push_back(fr);

        // Ancillary bytes everywhere, then this frame's data over them.
        while (int(main_data.size()) < area_start + area)
            main_data.push_back(uint8_t(rng.below(256)));
        const std::vector<uint8_t> bytes = to_bytes(data, rng);
        // start is not before data_end, so this replaces ancillary bytes alone, possibly in areas
        // of earlier frames.
        std::memcpy(main_data.data() + start, bytes.data(), bytes.size());
        data_end = start + int(bytes.size());
        area_start += area;
    }

    std::vector<uint8_t> stream;
    // Main data is cut at the area boundaries only now, when no later frame can write into an
    // earlier area.
    for (const frame &fr : frames) {
        stream.insert(stream.end(), fr.head.begin(), fr.head.end());
        stream.insert(stream.end(), main_data.begin() + fr.area_start,
                      main_data.begin() + fr.area_start + fr.area_length);
    }
    return stream;
}

// Listed in the order of the kind values, since corpus_streams indexes this by kind.
const char *const kind_names[kind_count] = {"long", "start", "short", "stop", "mixed"};

// Built on the first call and shared afterwards; the tables do not depend on the random generator.
const tables &decoder_tables()
{
    static const tables t = [] {
        tables made;
        for (int s = 0; s < 32; ++s)
            made.pairs[s] = make_code_table(huffman_tables[s]);
        for (int s = 0; s < 2; ++s)
            made.quads[s] = make_code_table(count1_tables[s]);
        learn_mpeg1_lengths(made);
        return made;
    }();
    return t;
}

// One plan for each of 9 rates, 4 modes and 5 kinds, 180 in all, with names such as
// 44100-stereo-long, and three intensity plans after them.
std::vector<stream_plan> corpus_streams()
{
    std::vector<stream_plan> plans;
    for (int rate = 0; rate < 9; ++rate)
        for (int mode = 0; mode < 4; ++mode)
            for (int k = 0; k < kind_count; ++k)
                plans.push_back({std::to_string(sample_rate_of(rate)) + "-" + mode_names[mode] + "-" + kind_names[k],
                                 {rate, rate, rate}, 1, mode, k, frames_per_cell});
    // The -1 for the mode makes joint stereo with intensity on and a sparse second channel; the -1
    // for the kind draws one per frame. The rate also changes between frames, but within one MPEG
    // version.
    plans.push_back({"intensity-mpeg1", {0, 1, 2}, 3, -1, -1, frames_per_intensity_stream});
    plans.push_back({"intensity-mpeg2", {3, 4, 5}, 3, -1, -1, frames_per_intensity_stream});
    plans.push_back({"intensity-mpeg25", {6, 7, 8}, 3, -1, -1, frames_per_intensity_stream});
    return plans;
}

} // namespace quaverly::corpus
