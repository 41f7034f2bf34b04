#include "huffman_decoder.h"

#include "../base/cpu_features.h"
#include "bit_window.h"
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

// A non-zero big value of a code-word leaf before the gain: escape bits for
// 15 (tables with linbits only), then the sign, taken from the front of
// `window`.
template <bool escapes> inline float big_value_line(int value, int linbits, uint64_t &window, uint32_t &count)
{
    if (escapes && value == 15) {
        value += int(window >> (64 - linbits));
        window <<= linbits;
        count -= uint32_t(linbits);
    }
    const float magnitude = pow43_table[value];
    const float line = window >> 63 ? -magnitude : magnitude;
    window <<= 1;
    --count;
    return line;
}

// The symbol v * 8 + w * 4 + x * 2 + y of a complete quadruple leaf.
inline int quad_symbol(uint32_t entry)
{
    int symbol = 0;
    for (int k = 0; k < 4; ++k)
        symbol = symbol << 1 | quad_line(entry, k) >> 1;
    return symbol;
}

// The four lines of a complete quadruple leaf before the gain, by its
// quad_lines: 0, 1 or -1 each.
struct quad_unit_table {
    float lines[256][4];
};
constexpr quad_unit_table make_quad_units()
{
    quad_unit_table t{};
    for (int lines = 0; lines < 256; ++lines)
        for (int k = 0; k < 4; ++k) {
            const int line = quad_line(uint32_t(lines) << 8, k);
            t.lines[lines][k] = line & 2 ? (line & 1 ? -1.0f : 1.0f) : 0.0f;
        }
    return t;
}
alignas(16) constexpr quad_unit_table quad_units = make_quad_units();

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

// The bits of the big-value regions. `window` holds the next `count` bits
// of the stream at its top (56 to 63 after a refill; the bits below them
// are the stream's too, or zero). A refill ORs the bytes from `next` on in
// below the bits still held and moves `next` past the whole bytes that fit:
// the load's address never waits for the code words just read, and the
// bits already held are usable while it is on its way.
struct pair_reader {
    uint64_t window;
    uint32_t count;
    uint32_t next; // in bytes
};

inline uint64_t bytes_at(const bit_source &bits, uint32_t byte)
{
    return peek_bits(bits.buffer, bits.limit, byte * 8);
}

inline pair_reader start_pairs(const bit_source &bits)
{
    const uint32_t skip = bits.position & 7;
    return {bits.peek(), 64 - skip, (bits.position >> 3) + 8};
}

inline uint32_t pairs_position(const pair_reader &r)
{
    return r.next * 8 - r.count;
}

// Decodes the `pairs` pairs of a region into lines[0 .. 2 * pairs), before
// the gains: the bands and their gains come after all lines are read.
template <bool escapes>
void decode_region(const bit_source &bits, pair_reader &reader, const huffman_lookup &table, int linbits,
                   float *lines, int pairs)
{
    // A pair takes at most the longest code word and two escapes with their
    // signs (19 + 2 * (13 + 1) bits at most). Where two pairs fit well in a
    // refilled window, they share one test.
    const uint32_t pair_bits = uint32_t(table.max_length + 2 * (linbits + 1));
    const bool two_at_once = 2 * pair_bits <= 40;
    const uint32_t *entries = table.entries;
    // Kept in a register: the compiler would form the table's address anew
    // for every pair.
    const float(*signed_pairs)[2] = signed_pow43_pairs;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
    __asm__("" : "+r"(signed_pairs));
#endif
    uint64_t window = reader.window;
    uint32_t count = reader.count;
    uint32_t next = reader.next;
    auto refill = [&] {
        window |= bytes_at(bits, next) >> count;
        next += (63 - count) >> 3;
        count |= 56;
    };
    auto take = [&](int n) {
        window <<= n;
        count -= uint32_t(n);
    };
    auto decode_pair = [&](float *at) {
        uint32_t entry = entries[window >> (64 - lookup_root_bits)];
        if (const int length = complete_length(entry)) {
            take(length);
            std::memcpy(at, signed_pairs[pair_index(entry)], sizeof(float[2]));
            return;
        }
        int level_bits = lookup_root_bits;
        while (entry & lookup_link) {
            take(level_bits);
            level_bits = subtable_bits(entry);
            entry = entries[subtable_start(entry) + (window >> (64 - level_bits))];
        }
        if (const int length = complete_length(entry)) {
            take(length);
            std::memcpy(at, signed_pairs[pair_index(entry)], sizeof(float[2]));
            return;
        }
        take(leaf_length(entry));
        const int symbol = leaf_symbol(entry);
        const int x = symbol >> 4;
        const int y = symbol & 15;
        at[0] = x ? big_value_line<escapes>(x, linbits, window, count) : 0.0f;
        at[1] = y ? big_value_line<escapes>(y, linbits, window, count) : 0.0f;
    };
    float *at = lines;
    float *const end = lines + 2 * pairs;
    if (two_at_once) {
        for (float *const twos_end = lines + 4 * (pairs / 2); at != twos_end; at += 4) {
            if (count < 2 * pair_bits)
                refill();
            decode_pair(at);
            decode_pair(at + 2);
        }
    }
    for (; at < end; at += 2) {
        if (count < pair_bits)
            refill();
        decode_pair(at);
    }
    reader = {window, count, next};
}

// Where the lines of the count1 region end: `end`, the line after the last
// one decoded; `nonzero_end`, a line at most three past the region's last
// non-zero one, or the region's start if it has none; and `unsigned_line`,
// a line whose quadruple gave it a non-zero value but whose sign bit was
// missing (it stays zero, its band still counts as non-zero), or -1.
struct count1_end {
    int end;
    int nonzero_end;
    int unsigned_line;
};

// The count1 region from line `at` on: quadruples until the budget or the
// big-value limit runs out, from `bits` on. Updates the budget and the
// cursor.
count1_end decode_quads(bit_source bits, bit_cursor &c, float *lines, int at, const granule_info &gi,
                        int &budget)
{
    // Every bit of the count1 region needs budget: a code word cut short
    // gives the quadruple (0, 0, 0, 0) with its bits so far consumed, and a
    // missing sign bit ends the region at its line.
    int bits_left = budget;
    const uint32_t *quad_entries = count1_lookups[gi.count1table_select].entries;
    const int quad_limit = (288 - gi.big_values) / 2;
    // A quadruple takes at most 6 + 4 bits.
    constexpr uint32_t quad_refill_after = 57 - 10;
    uint64_t window = bits.peek();
    uint32_t used = 0;
    int nonzero_end = at;
    auto finish = [&](int unsigned_line) {
        budget = bits_left;
        c.position = bits.position + used;
        return count1_end{at, nonzero_end, unsigned_line};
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
            std::memcpy(lines + at, quad_units.lines[quad_lines(leaf)], sizeof(float[4]));
            at += 4;
            if (quad_lines(leaf))
                nonzero_end = at;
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
        for (int k = 0; k < 4; ++k) {
            float line = 0;
            if (symbol & (8 >> k)) {
                if (bits_left == 0)
                    return finish(at);
                --bits_left;
                line = window >> 63 ? -1.0f : 1.0f;
                window <<= 1;
                ++used;
            }
            lines[at++] = line;
            if (symbol & (8 >> k))
                nonzero_end = at;
        }
    }
    return finish(-1);
}

// Decodes the big-value and count1 regions in bitstream order into
// consecutive lines before the gains, and sets the lines after them up to
// `length` to zero.
count1_end decode_lines(bit_cursor &c, float *lines, int length, const granule_info &gi, int &bits_left)
{
    bit_source bits{c.buffer, c.limit, c.position};
    pair_reader reader = start_pairs(bits);
    const pair_regions regions = split_regions(gi);
    float *at = lines;
    for (int r = 0; r < 3; ++r) {
        const int select = gi.table_select[r];
        const huffman_lookup &table = huffman_lookups[select];
        const int linbits = huffman_tables[select].linbits;
        const int pairs = regions.counts[r];
        if (pairs == 0)
            continue;
        // Tables 0, 4 and 14: pairs (0, 0) that read no bits.
        if (table.root_bits == 0)
            zero_lines(at, at + 2 * pairs);
        else if (linbits)
            decode_region<true>(bits, reader, table, linbits, at, pairs);
        else
            decode_region<false>(bits, reader, table, 0, at, pairs);
        at += 2 * pairs;
    }
    bits.position = pairs_position(reader);
    // The big-value regions spend their bits without looking at the budget.
    bits_left -= int(bits.position - c.position);
    const count1_end end = decode_quads(bits, c, lines, int(at - lines), gi, bits_left);
    zero_lines(lines + end.end, lines + length);
    return end;
}

// The bits of a line: zero for +0 alone, the only zero the lines hold.
inline uint32_t bits_of(float line)
{
    uint32_t bits;
    std::memcpy(&bits, &line, sizeof bits);
    return bits;
}

// The lines [p, end) of a band times its gain, in place; an even count.
inline void scale_lines(float *p, float *end, float gain)
{
#if QUAVERLY_SSE2_PATHS
    const __m128 g = _mm_set1_ps(gain);
    for (float *const eights_end = p + ((end - p) & ~7); p != eights_end; p += 8) {
        _mm_storeu_ps(p, _mm_mul_ps(_mm_loadu_ps(p), g));
        _mm_storeu_ps(p + 4, _mm_mul_ps(_mm_loadu_ps(p + 4), g));
    }
    if (end - p >= 4) {
        _mm_storeu_ps(p, _mm_mul_ps(_mm_loadu_ps(p), g));
        p += 4;
    }
    if (p != end) {
        const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_castps_si128(_mm_mul_ps(pair, g)));
    }
#else
    for (; p != end; ++p)
        *p = gain * *p;
#endif
}

void decode_long(bit_cursor &c, float *spectrum, const int *scale_factors, granule_info &gi, int rate, int &bits_left)
{
    const count1_end end = decode_lines(c, spectrum, spectrum_length, gi, bits_left);

    // The last non-zero line: every band above it holds zeros only, which
    // the gains leave as they are. Where the count1 region holds none, it
    // lies in the big values.
    const int big_value_end = 2 * gi.big_values;
    int last = (end.nonzero_end > big_value_end ? end.nonzero_end : big_value_end) - 1;
    while (last >= 0 && spectrum[last] == 0.0f)
        --last;
    last = std::max(last, end.unsigned_line);
    const int16_t *long_start = scale_band_table[rate].long_start;
    int band_end = 0;
    if (last >= 0) {
        band_end = 22;
        while (long_start[band_end - 1] > last)
            --band_end;
    }

    const int *pre = gi.preflag ? pretab : zero_pretab;
    const int shift = int(gi.scalefac_scale) + 1;
    for (int b = 0; b < band_end; ++b)
        scale_lines(spectrum + long_start[b], spectrum + long_start[b + 1],
                    gain_table[gi.base_gain + ((scale_factors[b] + pre[b]) << shift)]);

    gi.long_band_end = band_end;
    gi.subband_end = long_limit[rate][band_end];
}

#if QUAVERLY_SSE2_PATHS
// The three windows of a short band at once: `n` lines (even) of each
// window, one after another in `in`, times their gains, interleaved into
// `out` (line k of window w at 3 * k + w). Returns a bit mask of the
// windows holding a non-zero line.
inline int place_short_band(const float *in, int n, const float gains[3], float *out)
{
    const float *a_in = in, *b_in = in + n, *c_in = in + 2 * n;
    const __m128 g0 = _mm_set1_ps(gains[0]), g1 = _mm_set1_ps(gains[1]), g2 = _mm_set1_ps(gains[2]);
    __m128 any_a = _mm_setzero_ps(), any_b = any_a, any_c = any_a;
    int k = 0;
    for (; k + 4 <= n; k += 4, out += 12) {
        const __m128 la = _mm_loadu_ps(a_in + k), lb = _mm_loadu_ps(b_in + k), lc = _mm_loadu_ps(c_in + k);
        any_a = _mm_or_ps(any_a, la);
        any_b = _mm_or_ps(any_b, lb);
        any_c = _mm_or_ps(any_c, lc);
        const __m128 a = _mm_mul_ps(la, g0), b = _mm_mul_ps(lb, g1), c = _mm_mul_ps(lc, g2);
        const __m128 ab_lo = _mm_unpacklo_ps(a, b), ab_hi = _mm_unpackhi_ps(a, b);
        // a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3
        _mm_storeu_ps(out, _mm_shuffle_ps(ab_lo, _mm_shuffle_ps(c, a, _MM_SHUFFLE(1, 1, 0, 0)),
                                          _MM_SHUFFLE(2, 0, 1, 0)));
        _mm_storeu_ps(out + 4, _mm_shuffle_ps(_mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 1, 1)), ab_hi,
                                              _MM_SHUFFLE(1, 0, 2, 0)));
        _mm_storeu_ps(out + 8, _mm_shuffle_ps(_mm_shuffle_ps(c, a, _MM_SHUFFLE(3, 3, 2, 2)),
                                              _mm_shuffle_ps(b, c, _MM_SHUFFLE(3, 3, 3, 3)),
                                              _MM_SHUFFLE(2, 0, 2, 0)));
    }
    const __m128i zero = _mm_setzero_si128();
    auto nonzero = [&](__m128 v) {
        return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(v), zero)) != 0xffff;
    };
    int any = int(nonzero(any_a)) | int(nonzero(any_b)) << 1 | int(nonzero(any_c)) << 2;
    for (; k < n; ++k, out += 3) {
        const float la = a_in[k], lb = b_in[k], lc = c_in[k];
        any |= int(bits_of(la) != 0) | int(bits_of(lb) != 0) << 1 | int(bits_of(lc) != 0) << 2;
        out[0] = gains[0] * la;
        out[1] = gains[1] * lb;
        out[2] = gains[2] * lc;
    }
    return any;
}
#endif

template <bool mixed>
void decode_short(bit_cursor &c, float *spectrum, const int *scale_factors, granule_info &gi, int rate, int &bits_left)
{
    const band_map_row &maps = band_maps[rate];
    const band_map_entry *map = mixed ? maps.mixed : maps.short_blocks;
    const int map_length = mixed ? mixed_map_length : short_map_length;
    float lines[spectrum_length];
    const count1_end end = decode_lines(c, lines, spectrum_length, gi, bits_left);

    // The long part of a mixed granule covers short bands 0-2.
    const int first_short = mixed ? 2 : -1;
    int last_band[4] = {first_short, first_short, first_short, -1}; // windows 0-2, long bands
    const int shift = int(gi.scalefac_scale) + 1;
    // The lines past the decoded ones are zero, whatever their gains.
    zero_lines(spectrum, spectrum + spectrum_length);
    const int decoded = std::max(end.end, end.unsigned_line + 1);
    int i = 0;
    int j = 0;
#if QUAVERLY_SSE2_PATHS
    // Short bands come as windows 0, 1 and 2 of equal length, placed side
    // by side; all of them lie within the spectrum.
    if (!mixed) {
        for (; j < map_length && i < decoded; j += 3) {
            const band_map_entry &m = map[j];
            const float gains[3] = {gain_table[gi.window_gain[0] + (scale_factors[j] << shift)],
                                    gain_table[gi.window_gain[1] + (scale_factors[j + 1] << shift)],
                                    gain_table[gi.window_gain[2] + (scale_factors[j + 2] << shift)]};
            const int n = 2 * m.pair_count;
            int any = place_short_band(lines + i, n, gains, spectrum + m.position);
            if (i <= end.unsigned_line && end.unsigned_line < i + 3 * n)
                any |= 1 << (end.unsigned_line - i) / n;
            for (int w = 0; w < 3; ++w)
                if (any >> w & 1)
                    last_band[w] = m.band;
            i += 3 * n;
        }
    }
#endif
    for (; j < map_length && i < decoded; ++j) {
        const band_map_entry &m = map[j];
        const bool long_band = m.window == 3;
        const int stride = long_band ? 1 : 3;
        const int gain_base = long_band ? gi.base_gain : gi.window_gain[m.window];
        const float gain = gain_table[gain_base + (scale_factors[j] << shift)];
        const int n = 2 * m.pair_count;
        // A mixed map at sample-rate indices 3-8 runs past the lines, and
        // places lines past the spectrum's end: those are decoded, never
        // stored.
        const int count = std::min(n, spectrum_length - i);
        uint32_t any = i <= end.unsigned_line && end.unsigned_line < i + n;
        float *out = spectrum + m.position;
        if (!mixed || m.position + (count - 1) * stride < spectrum_length) {
            for (int k = 0; k < count; ++k) {
                const float line = lines[i + k];
                any |= bits_of(line);
                out[k * stride] = gain * line;
            }
        } else {
            for (int k = 0; k < count; ++k) {
                const float line = lines[i + k];
                any |= bits_of(line);
                if (m.position + k * stride < spectrum_length)
                    out[k * stride] = gain * line;
            }
        }
        if (any)
            last_band[m.window] = m.band;
        i += n;
    }

    int widest = 0;
    for (int w = 0; w < 3; ++w) {
        gi.short_band_end[w] = last_band[w] + 1;
        widest = std::max(widest, gi.short_band_end[w]);
    }
    gi.long_band_end = last_band[3] + 1;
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
