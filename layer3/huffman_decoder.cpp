#include "huffman_decoder.h"

#include "../base/cpu_features.h"
#include "huffman_trees.h"
#include "layer3_tables.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if QUAVERLY_SSE2_PATHS
#include <emmintrin.h>
#endif

namespace quaverly {
namespace {

constexpr int pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
constexpr int zero_pretab[22] = {};

constexpr int spectrum_length = 576;

// The stream from bit `position` on, most significant bit first: at least
// 57 valid bits. Bits at or past byte `limit` read as zero, and no byte at
// or past it is touched.
inline uint64_t peek_bits(const uint8_t *buffer, uint32_t limit, uint32_t position)
{
    const uint32_t byte = position >> 3;
    uint64_t word = 0;
    if (byte + 8 <= limit) {
        const uint8_t *p = buffer + byte;
#if defined(__GNUC__)
        std::memcpy(&word, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word = __builtin_bswap64(word);
#endif
#else
        for (int i = 0; i < 8; ++i)
            word = word << 8 | p[i];
#endif
    } else {
        for (uint32_t i = 0; i < 8 && byte + i < limit; ++i)
            word |= uint64_t(buffer[byte + i]) << (56 - 8 * i);
    }
    return word << (position & 7);
}

// Sets [begin, end) to zero. Spelled out in vector stores: as a library
// fill it goes to memset, which costs more than the stores for rows this
// short.
inline void zero_lines(float *begin, float *end)
{
    float *p = begin;
#if QUAVERLY_SSE2_PATHS
    const __m128 zero = _mm_setzero_ps();
    for (; end - p >= 8; p += 8) {
        _mm_storeu_ps(p, zero);
        _mm_storeu_ps(p + 4, zero);
    }
    if (end - p >= 4) {
        _mm_storeu_ps(p, zero);
        p += 4;
    }
    if (p < end)
        *p++ = 0.0f;
    if (p < end)
        *p++ = 0.0f;
    if (p < end)
        *p = 0.0f;
#else
    std::fill(p, end, 0.0f);
#endif
}

// Where the bits come from; `position` runs ahead of the cursor while
// decoding and is written back when the lines are done.
struct bit_source {
    const uint8_t *buffer;
    uint32_t limit;
    uint32_t position;

    uint64_t peek() const { return peek_bits(buffer, limit, position); }
};

// A non-zero big value of a code-word leaf: escape bits for 15 (tables
// with linbits only), then the sign, taken from the front of `window`.
// Rounding is symmetric, so (-g) * p is -(g * p).
template <bool escapes>
inline float big_value_line(int value, int linbits, float gain, uint64_t &window, uint32_t &used)
{
    if (escapes && value == 15) {
        value += int(window >> (64 - linbits));
        window <<= linbits;
        used += uint32_t(linbits);
    }
    const float signed_gain = window >> 63 ? -gain : gain;
    window <<= 1;
    ++used;
    return signed_gain * pow43_table[value];
}

// The symbol v * 8 + w * 4 + x * 2 + y of a complete quadruple leaf.
inline int quad_symbol(uint32_t entry)
{
    int symbol = 0;
    for (int k = 0; k < 4; ++k)
        symbol = symbol << 1 | quad_line(entry, k) >> 1;
    return symbol;
}

// Both lines of a pair times the band's gain, into adjacent lines.
#if QUAVERLY_SSE2_PATHS
using pair_gain = __m128;
inline pair_gain make_pair_gain(float gain) { return _mm_set1_ps(gain); }
inline void store_pair(float *at, const float (&p)[2], pair_gain gain)
{
    const __m128 v = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(at), _mm_castps_si128(_mm_mul_ps(v, gain)));
}
#else
using pair_gain = float;
inline pair_gain make_pair_gain(float gain) { return gain; }
inline void store_pair(float *at, const float (&p)[2], pair_gain gain)
{
    at[0] = gain * p[0];
    at[1] = gain * p[1];
}
#endif

// Four adjacent lines of a complete quadruple leaf times the band's gain.
// quad_units holds each line as 0, 1 or -1 by the leaf's bits 0-7, so that
// the products are the gain itself, its negation or zero.
struct quad_unit_table {
    float lines[256][4];
};
constexpr quad_unit_table make_quad_units()
{
    quad_unit_table t{};
    for (int entry = 0; entry < 256; ++entry)
        for (int k = 0; k < 4; ++k) {
            const int line = quad_line(uint32_t(entry), k);
            t.lines[entry][k] = line & 2 ? (line & 1 ? -1.0f : 1.0f) : 0.0f;
        }
    return t;
}
alignas(16) constexpr quad_unit_table quad_units = make_quad_units();

#if QUAVERLY_SSE2_PATHS
inline void store_quad(float *at, const float (&units)[4], pair_gain gain)
{
    _mm_storeu_ps(at, _mm_mul_ps(_mm_load_ps(units), gain));
}
#else
inline void store_quad(float *at, const float (&units)[4], pair_gain gain)
{
    for (int k = 0; k < 4; ++k)
        at[k] = gain * units[k];
}
#endif

// The band-map entry that the next lines belong to.
struct entry_state {
    int lines_left = 0; // lines of the entry not yet decoded
    int position = 0;   // index of the next line in the spectrum
    int stride = 1;
    float gain = 0;
    int band = 0;
    int *last_band = nullptr; // last non-zero band of the entry's window
};

struct long_walk {
    static constexpr int stride = 1;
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
    static constexpr int stride = 0; // by entry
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

// Lines a mixed map places past the spectrum's end (sample-rate indices 3-8) are
// decoded, never stored.
template <bool clip> inline void store(float *spectrum, int position, float value)
{
    if (!clip || position < spectrum_length)
        spectrum[position] = value;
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

// The bits of the big-value regions: a window of the stream and the bits
// of it already used.
struct pair_reader {
    uint64_t window;
    uint32_t used;
};

// Decodes the `pairs` pairs of a region, taking map entries as their
// pairs run out. signed_pow43 holds n^(4/3) for n = 0..15 and, at n | 16,
// its negation.
template <bool escapes, bool clip, class Walk>
void decode_region(bit_source &bits, pair_reader &reader, const huffman_lookup &table, int linbits,
                   const float *signed_pow43, float *spectrum, Walk &walk,
                   entry_state &e, int pairs)
{
    // Long blocks store both lines of a pair at once.
    constexpr bool adjacent = Walk::stride == 1 && !clip;
    // A refilled window holds at least 57 bits; a pair takes at most the
    // longest code word and two escapes with their signs (19 + 2 * (13 + 1)
    // bits at most). Where two pairs fit well, they share one refill test.
    const uint32_t pair_bits = uint32_t(table.max_length + 2 * (linbits + 1));
    const uint32_t refill_after = 57 - pair_bits;
    const bool two_at_once = Walk::stride == 1 && 2 * pair_bits <= 40;
    const uint32_t refill_after_two = 57 - 2 * pair_bits;
    const uint16_t *entries = table.entries;
    uint64_t window = reader.window;
    uint32_t used = reader.used;
    auto refill = [&] {
        bits.position += used;
        window = bits.peek();
        used = 0;
    };
    while (pairs > 0) {
        if (e.lines_left == 0)
            walk.take(e);
        const int n = std::min(pairs, e.lines_left / 2);
        pairs -= n;
        e.lines_left -= 2 * n;
        const int stride = Walk::stride ? Walk::stride : e.stride;
        const float gain = e.gain;
        const pair_gain gains = make_pair_gain(gain);
        int any = 0;
        auto decode_pair = [&](int at) {
            uint32_t entry = entries[window >> (64 - lookup_root_bits)];
            if (!complete_length(entry)) {
                int level_bits = lookup_root_bits;
                while (entry & lookup_link) {
                    window <<= level_bits;
                    used += uint32_t(level_bits);
                    level_bits = subtable_bits(entry);
                    entry = entries[subtable_start(entry) + (window >> (64 - level_bits))];
                }
            }
            float line_x, line_y;
            if (const int length = complete_length(entry)) {
                window <<= length;
                used += uint32_t(length);
                any |= entry;
                if (adjacent) {
                    store_pair(spectrum + at, signed_pow43_pairs[entry & 0x3ff], gains);
                    return;
                }
                line_x = gain * signed_pow43[pair_x(entry)];
                line_y = gain * signed_pow43[pair_y(entry)];
            } else {
                const int code_length = leaf_length(entry);
                window <<= code_length;
                used += uint32_t(code_length);
                const int symbol = leaf_symbol(entry);
                any |= symbol ? pair_nonzero : 0;
                const int x = symbol >> 4;
                const int y = symbol & 15;
                line_x = line_y = 0;
                if (x)
                    line_x = big_value_line<escapes>(x, linbits, gain, window, used);
                if (y)
                    line_y = big_value_line<escapes>(y, linbits, gain, window, used);
            }
            store<clip>(spectrum, at, line_x);
            store<clip>(spectrum, at + stride, line_y);
        };
        int at = e.position;
        int left = n;
        if (two_at_once) {
            for (; left >= 2; left -= 2, at += 4 * stride) {
                if (used > refill_after_two)
                    refill();
                decode_pair(at);
                decode_pair(at + 2 * stride);
            }
        }
        for (; left > 0; --left, at += 2 * stride) {
            if (used > refill_after)
                refill();
            decode_pair(at);
        }
        if (any & pair_nonzero)
            *e.last_band = e.band;
        e.position = at;
    }
    reader.window = window;
    reader.used = used;
}

// A region of table 0, 4 or 14: its pairs are (0, 0) and read no bits.
template <bool clip, class Walk> void skip_region(float *spectrum, Walk &walk, entry_state &e, int pairs)
{
    while (pairs > 0) {
        if (e.lines_left == 0)
            walk.take(e);
        const int n = std::min(pairs, e.lines_left / 2);
        pairs -= n;
        e.lines_left -= 2 * n;
        const int stride = Walk::stride ? Walk::stride : e.stride;
        for (int k = 0; k < 2 * n; ++k)
            store<clip>(spectrum, e.position + k * stride, 0.0f);
        e.position += 2 * n * stride;
    }
}

// The count1 region: quadruples until the budget or the big-value limit
// runs out, from `bits` on. Updates the entry, the budget and the cursor.
template <bool clip, class Walk>
void decode_quads(bit_source bits, bit_cursor &c, float *spectrum, const granule_info &gi, Walk &walk,
                  entry_state &entry, int &budget)
{
    // Every bit of the count1 region needs budget: a code word cut short
    // gives the quadruple (0, 0, 0, 0) with its bits so far consumed, and a
    // missing sign bit ends the region at its line.
    entry_state e = entry;
    int bits_left = budget;
    // Whether the current entry holds a non-zero line: noted in its band
    // when the entry is left, so that the loop keeps e and the budget in
    // registers.
    int nonzero = 0;
    const uint16_t *quad_entries = count1_lookups[gi.count1table_select].entries;
    const int quad_limit = (288 - gi.big_values) / 2;
    // By the two bits of a line in a complete leaf: 0, +gain, -gain.
    constexpr bool adjacent = Walk::stride == 1 && !clip;
    float lines[4] = {0, 0, e.gain, -e.gain};
    pair_gain gains = make_pair_gain(e.gain);
    auto take = [&] {
        if (nonzero)
            *e.last_band = e.band;
        nonzero = 0;
        walk.take(e);
        lines[2] = e.gain;
        lines[3] = -e.gain;
        gains = make_pair_gain(e.gain);
    };
    // A quadruple takes at most 6 + 4 bits.
    constexpr uint32_t quad_refill_after = 57 - 10;
    uint64_t window = bits.peek();
    uint32_t used = 0;
    auto finish = [&] {
        if (nonzero)
            *e.last_band = e.band;
        entry = e;
        budget = bits_left;
        c.position = bits.position + used;
    };
    for (int q = 0; q < quad_limit && bits_left > 0; ++q) {
        if (used > quad_refill_after) {
            bits.position += used;
            window = bits.peek();
            used = 0;
        }
        const uint32_t leaf = quad_entries[window >> (64 - lookup_root_bits)];
        const int length = complete_length(leaf);
        if (length && length <= bits_left) {
            window <<= length;
            used += uint32_t(length);
            bits_left -= length;
            if (e.lines_left == 0)
                take();
            if (e.lines_left >= 4) {
                // Both pairs in the current entry.
                e.lines_left -= 4;
                nonzero |= leaf & 0xff;
                if (adjacent)
                    store_quad(spectrum + e.position, quad_units.lines[leaf & 0xff], gains);
                else
                    for (int k = 0; k < 4; ++k)
                        store<clip>(spectrum, e.position + k * e.stride, lines[quad_line(leaf, k)]);
                e.position += 4 * e.stride;
                continue;
            }
            for (int half = 0; half < 2; ++half) {
                if (e.lines_left == 0)
                    take();
                e.lines_left -= 2;
                const int first = quad_line(leaf, 2 * half);
                const int second = quad_line(leaf, 2 * half + 1);
                nonzero |= first | second;
                store<clip>(spectrum, e.position, lines[first]);
                store<clip>(spectrum, e.position + e.stride, lines[second]);
                e.position += 2 * e.stride;
            }
            continue;
        }

        // Close to the end of the budget, bit by bit.
        int code_length = quad_code_length(leaf);
        int symbol = length ? quad_symbol(leaf) : leaf_symbol(leaf);
        if (code_length > bits_left) {
            code_length = bits_left;
            symbol = 0;
        }
        window <<= code_length;
        used += uint32_t(code_length);
        bits_left -= code_length;
        for (int half = 0; half < 2; ++half) {
            // v and x each open a pair.
            if (e.lines_left == 0)
                take();
            e.lines_left -= 2;
            for (int k = 0; k < 2; ++k) {
                float line = 0;
                if (symbol & (8 >> (2 * half + k))) {
                    nonzero = 1;
                    if (bits_left == 0) {
                        e.lines_left += 2 - k;
                        finish();
                        return;
                    }
                    --bits_left;
                    line = window >> 63 ? -e.gain : e.gain;
                    window <<= 1;
                    ++used;
                }
                store<clip>(spectrum, e.position, line);
                e.position += e.stride;
            }
        }
    }
    finish();
}

// Decodes the big-value and count1 regions in bitstream order. On return
// `e` and the walk stand at the first undecoded line.
template <bool clip, class Walk>
void decode_lines(bit_cursor &c, float *spectrum, const granule_info &gi, Walk &walk, entry_state &e, int &bits_left)
{
    bit_source bits{c.buffer, c.limit, c.position};
    pair_reader reader{bits.peek(), 0};
    float signed_pow43[32];
    for (int n = 0; n < 16; ++n) {
        signed_pow43[n] = pow43_table[n];
        signed_pow43[n | 16] = -pow43_table[n];
    }
    const pair_regions regions = split_regions(gi);
    for (int r = 0; r < 3; ++r) {
        const int select = gi.table_select[r];
        const huffman_lookup &table = huffman_lookups[select];
        const int linbits = huffman_tables[select].linbits;
        const int pairs = regions.counts[r];
        if (pairs == 0)
            continue;
        if (table.root_bits == 0)
            skip_region<clip>(spectrum, walk, e, pairs);
        else if (linbits)
            decode_region<true, clip>(bits, reader, table, linbits, signed_pow43, spectrum, walk, e,
                                      pairs);
        else
            decode_region<false, clip>(bits, reader, table, 0, signed_pow43, spectrum, walk, e,
                                       pairs);
    }
    bits.position += reader.used;
    // The big-value regions spend their bits without looking at the budget.
    bits_left -= int(bits.position - c.position);
    decode_quads<clip>(bits, c, spectrum, gi, walk, e, bits_left);
}

void decode_long(bit_cursor &c, float *spectrum, const int *scale_factors, granule_info &gi, int rate, int &bits_left)
{
    long_walk walk{band_maps[rate].long_blocks, scale_factors, gi.preflag ? pretab : zero_pretab, gi.base_gain,
                   int(gi.scalefac_scale) + 1};
    entry_state e;
    decode_lines<false>(c, spectrum, gi, walk, e, bits_left);
    zero_lines(spectrum + e.position, spectrum + spectrum_length);

    gi.long_band_end = walk.last_band + 1;
    gi.subband_end = long_limit[rate][gi.long_band_end];
}

template <bool mixed>
void decode_short(bit_cursor &c, float *spectrum, const int *scale_factors, granule_info &gi, int rate, int &bits_left)
{
    const band_map_row &maps = band_maps[rate];
    // The long part of a mixed granule covers short bands 0-2.
    const int first_short = mixed ? 2 : -1;
    short_walk walk{mixed ? maps.mixed : maps.short_blocks,
                    mixed ? mixed_map_length : short_map_length,
                    scale_factors,
                    gi.window_gain,
                    gi.base_gain,
                    int(gi.scalefac_scale) + 1,
                    0,
                    {first_short, first_short, first_short, -1}};
    entry_state e;
    decode_lines<mixed>(c, spectrum, gi, walk, e, bits_left);

    for (int k = 0; k < e.lines_left; ++k)
        store<mixed>(spectrum, e.position + k * e.stride, 0.0f);
    // The later windows of the current short band line by line; from the
    // next band on (a long band, or window 0 of a short one) the entries
    // cover the rest of the map without gaps.
    int j = walk.next;
    for (; j < walk.map_length && walk.map[j].window != 0 && walk.map[j].window != 3; ++j) {
        const band_map_entry &m = walk.map[j];
        for (int k = 0; k < 2 * m.pair_count; ++k)
            store<mixed>(spectrum, m.position + 3 * k, 0.0f);
    }
    if (j < walk.map_length && walk.map[j].position < spectrum_length)
        zero_lines(spectrum + walk.map[j].position, spectrum + spectrum_length);

    int widest = 0;
    for (int w = 0; w < 3; ++w) {
        gi.short_band_end[w] = walk.last_band[w] + 1;
        widest = std::max(widest, gi.short_band_end[w]);
    }
    gi.long_band_end = walk.last_band[3] + 1;
    gi.subband_end = widest > 0 ? short_limit[rate][widest] : long_limit[rate][gi.long_band_end];
}

} // namespace

int decode_spectrum(bit_cursor &cursor, float spectrum[576], const int scale_factors[scale_factor_count],
                    granule_info &gi, int sample_rate_index, int part2_bits)
{
    int bits_left = gi.part2_3_length - part2_bits;
    if (gi.block_type != block_kind::short_blocks)
        decode_long(cursor, spectrum, scale_factors, gi, sample_rate_index, bits_left);
    else if (gi.mixed_block_flag)
        decode_short<true>(cursor, spectrum, scale_factors, gi, sample_rate_index, bits_left);
    else
        decode_short<false>(cursor, spectrum, scale_factors, gi, sample_rate_index, bits_left);

    if (bits_left < 0)
        return -bits_left;
    // Stuffing up to the next granule: skipped unread.
    cursor.position += uint32_t(bits_left);
    return 0;
}

} // namespace quaverly
