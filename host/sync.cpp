#include "sync.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && defined(__GNUC__)
#define QUAVERLY_SCAN_LANES 1
#include <emmintrin.h>
#endif

// The checks of every start are inlined into the loops that scan for them.
#if defined(__GNUC__)
#define QUAVERLY_SCAN_INLINE inline __attribute__((always_inline))
#else
#define QUAVERLY_SCAN_INLINE inline
#endif

namespace quaverly::host {
namespace {

// same_stream_words' bits (0xFFFE0C00 of a header word) in a word read from
// memory in the processor's byte order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr uint32_t stream_bits_in_memory = 0xFFFE0C00u;
#else
constexpr uint32_t stream_bits_in_memory = 0x000CFEFFu;
#endif

// The position of the lowest bit set (bits is not 0).
QUAVERLY_SCAN_INLINE unsigned lowest_bit(uint64_t bits)
{
#if defined(__GNUC__)
    return unsigned(__builtin_ctzll(bits));
#else
    unsigned n = 0;
    for (; (bits & 1) == 0; bits >>= 1)
        ++n;
    return n;
#endif
}

bool sync_at(const uint8_t *p)
{
    return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && (p[1] & 0x18) != 0x08 && (p[1] & 0x06) != 0 &&
           (p[2] & 0xF0) != 0xF0 && (p[2] & 0x0C) != 0x0C;
}

bool magic_at(const uint8_t *p)
{
    return (p[0] == 'I' && p[1] == 'D' && p[2] == '3') || (p[0] == 'T' && p[1] == 'A' && p[2] == 'G') ||
           (p[0] == 'A' && p[1] == 'P' && p[2] == 'E');
}

#if QUAVERLY_SCAN_LANES
__m128i bytes_equal(__m128i a, int value) { return _mm_cmpeq_epi8(a, _mm_set1_epi8(char(value))); }

__m128i bits_equal(__m128i a, int mask, int value)
{
    return _mm_cmpeq_epi8(_mm_and_si128(a, _mm_set1_epi8(char(mask))), _mm_set1_epi8(char(value)));
}

// The lanes where a header with valid codes (what sync_at accepts) starts,
// from the bytes there (x) and the two after them (y, z).
QUAVERLY_SCAN_INLINE __m128i syncs(__m128i x, __m128i y, __m128i z)
{
    __m128i sync = _mm_and_si128(bytes_equal(x, 0xFF), bits_equal(y, 0xE0, 0xE0));
    sync = _mm_andnot_si128(bits_equal(y, 0x18, 0x08), sync);
    sync = _mm_andnot_si128(bits_equal(y, 0x06, 0x00), sync);
    sync = _mm_andnot_si128(bits_equal(z, 0xF0, 0xF0), sync);
    sync = _mm_andnot_si128(bits_equal(z, 0x0C, 0x0C), sync);
    return sync;
}

// Bit k set where position k of the 16 starting at p could start a frame or tag.
QUAVERLY_SCAN_INLINE unsigned starts_in_16(const uint8_t *p, bool tags)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
    __m128i sync = syncs(x, y, z);
    if (tags) {
        const __m128i id3 = _mm_and_si128(_mm_and_si128(bytes_equal(x, 'I'), bytes_equal(y, 'D')), bytes_equal(z, '3'));
        const __m128i tag = _mm_and_si128(_mm_and_si128(bytes_equal(x, 'T'), bytes_equal(y, 'A')), bytes_equal(z, 'G'));
        const __m128i ape = _mm_and_si128(_mm_and_si128(bytes_equal(x, 'A'), bytes_equal(y, 'P')), bytes_equal(z, 'E'));
        sync = _mm_or_si128(sync, _mm_or_si128(id3, _mm_or_si128(tag, ape)));
    }
    return unsigned(_mm_movemask_epi8(sync));
}
#endif

// The longest frame a header's codes give a length.
constexpr size_t longest_fixed_frame = [] {
    size_t longest = 0;
    for (const uint16_t n : frame_lengths)
        longest = std::max(longest, size_t(n));
    return longest;
}();

// Bytes beyond a start that hold the successor of its longest frame, or of
// an enhanced ID3v1 tag, and eight bytes of it.
constexpr size_t far_bytes = std::max(longest_fixed_frame, enhanced_id3v1_bytes) + 8;

// Whether far_bytes stand beyond q, in a type a check folds at compile time.
using far_from_end = std::true_type;
using near_end = std::false_type;

// The first position in [from, limit) where next_start would stop and
// `wanted(q, far_from_end or near_end)` holds, or max(from, limit). limit is
// at most v.size - 2. Most positions are far from the end: their checks need no bound.
template <class Wanted>
size_t first_start(const view &v, size_t from, size_t limit, bool tags, Wanted wanted)
{
    size_t i = from;
#if QUAVERLY_SCAN_LANES
    // Whole blocks below the limit, far ones first, then the one it cuts.
    for (; i + 16 + far_bytes <= v.size && i + 16 <= limit; i += 16)
        for (unsigned bits = starts_in_16(v.data + i, tags); bits != 0; bits &= bits - 1) {
            const size_t q = i + lowest_bit(bits);
            if (wanted(q, far_from_end{}))
                return q;
        }
    for (; i + 18 <= v.size && i + 16 <= limit; i += 16)
        for (unsigned bits = starts_in_16(v.data + i, tags); bits != 0; bits &= bits - 1) {
            const size_t q = i + lowest_bit(bits);
            if (wanted(q, near_end{}))
                return q;
        }
    if (i + 18 <= v.size && i < limit) {
        for (unsigned bits = starts_in_16(v.data + i, tags); bits != 0; bits &= bits - 1) {
            const size_t q = i + lowest_bit(bits);
            if (q >= limit)
                return limit;
            if (wanted(q, near_end{}))
                return q;
        }
        i += 16;
    }
#else
    for (; i + far_bytes <= v.size && i < limit; ++i)
        if ((sync_at(v.data + i) || (tags && magic_at(v.data + i))) && wanted(i, far_from_end{}))
            return i;
#endif
    for (; i < limit; ++i)
        if ((sync_at(v.data + i) || (tags && magic_at(v.data + i))) && wanted(i, near_end{}))
            return i;
    return std::max(from, limit);
}

size_t scan_limit(const view &v) { return v.size >= 2 ? v.size - 2 : 0; }

// What tag_magic_at answers where eight bytes stand at p.
QUAVERLY_SCAN_INLINE bool tag_at(const uint8_t *p)
{
    const uint32_t magic = be32(p) & 0xFFFFFF00u;
    uint64_t eight, ape;
    std::memcpy(&eight, p, 8);
    std::memcpy(&ape, "APETAGEX", 8);
    return (magic == 0x49443300u) | (magic == 0x54414700u) | (eight == ape);
}

// A header's four bytes as one word, byte 0 lowest, as le32 reads them (a
// plain load on most processors): the free-format block reads headers so.
constexpr uint32_t le_word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

// free_format_key's bits: free-format headers of one stream agree in them.
constexpr uint32_t free_format_key_bits = le_word(0x00, 0x1F, 0x0C, 0x00);
// The bits a free-format run's third header shares with the first: those of
// same_stream_words and the bit-rate bits, all but the CRC bit.
constexpr uint32_t run_bits = le_word(0xFF, 0xFE, 0xFC, 0x00);

// Header words of one stream (same_stream), the second word a valid header:
// the sync, version, layer and sampling-frequency bits agree.
QUAVERLY_SCAN_INLINE bool same_stream_words(uint32_t w, uint32_t h) { return ((w ^ h) & 0xFFFE0C00u) == 0; }

// Whether successor_at(v, s, h) is a frame of a fixed rate (its length over
// 4 bytes), or a tag when `tag` allows: where eight bytes stand at s, and p
// is h's header.
QUAVERLY_SCAN_INLINE bool fixed_successor_at(const uint8_t *s, const uint8_t *p, bool tag)
{
    if (s[0] == 0xFF) {
        // same_stream_words on the words as they stand in memory: no byte swaps.
        uint32_t sw, pw;
        std::memcpy(&sw, s, 4);
        std::memcpy(&pw, p, 4);
        return ((sw ^ pw) & stream_bits_in_memory) == 0 && (s[2] >> 4) - 1u < 14u;
    }
    return tag && may_start(s[0]) && tag_at(s);
}

// The next free-format header of the stream of the one at q (as
// free_format_index::next_of finds it) when it stands within 32 bytes of the
// shortest frame (and four bytes of it are there), else SIZE_MAX. Headers of
// one stream close together are found so without indexing the ones between.
size_t close_free_format_header(const view &v, size_t q)
{
    constexpr size_t reach = 32;
    const size_t from = q + free_format_index::shortest_frame;
    if (from + reach + 3 > v.size)
        return SIZE_MAX;
    const uint8_t *p = v.data + q;
    const uint8_t rate = uint8_t(p[2] & 0x0C);
#if QUAVERLY_SCAN_LANES
    for (size_t i = from; i < from + reach; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v.data + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v.data + i + 1));
        const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v.data + i + 2));
        const __m128i same = _mm_and_si128(_mm_and_si128(bytes_equal(x, 0xFF), bytes_equal(y, p[1])),
                                           bits_equal(z, 0xFC, rate));
        if (const unsigned bits = unsigned(_mm_movemask_epi8(same)))
            return i + size_t(__builtin_ctz(bits));
    }
#else
    for (size_t i = from; i < from + reach; ++i)
        if (v.data[i] == 0xFF && v.data[i + 1] == p[1] && (v.data[i + 2] & 0xFC) == rate)
            return i;
#endif
    return SIZE_MAX;
}

// Whether the ID3v2 header at p (ten bytes there) is one probe_tag accepts.
QUAVERLY_SCAN_INLINE bool id3v2_at(const uint8_t *p)
{
    return p[3] != 0xFF && p[4] != 0xFF && ((p[6] | p[7] | p[8] | p[9]) & 0x80) == 0;
}

} // namespace

size_t next_start(const view &v, size_t from, bool tags)
{
    return first_start(v, from, scan_limit(v), tags, [](size_t, auto) { return true; });
}

namespace {

// What the search after garbage would make of a start, told from the bytes
// up to eight beyond a length: `unsure` when they have not all arrived.
enum class verdict : uint8_t { refuted, plausible, unsure };

verdict verdict_of(bool plausible) { return plausible ? verdict::plausible : verdict::refuted; }

// A tag's magic at q: probe_tag's checks of its header, and for an ID3v1
// tag of what follows it.
QUAVERLY_SCAN_INLINE verdict tag_verdict(const view &v, size_t q)
{
    const uint8_t *p = v.data + q;
    const size_t left = v.size - q;
    // ID3v1 first: its magics can stand closest together.
    if (p[0] == 'T') {
        if (left < 4)
            return verdict::unsure;
        const size_t after = q + (p[3] == '+' ? enhanced_id3v1_bytes : id3v1_bytes);
        if (after + 8 > v.size)
            return verdict::unsure;
        const uint8_t *s = v.data + after;
        return verdict_of(may_start(s[0]) && (sync_at(s) || tag_at(s)));
    }
    if (p[0] == 'I')
        return left < 10 ? verdict::unsure : verdict_of(id3v2_at(p));
    return left < 8 ? verdict::unsure : verdict_of(std::memcmp(p, "APETAGEX", 8) == 0);
}

// What first_told_start tells of the start at q.
template <class Place = near_end>
QUAVERLY_SCAN_INLINE bool told(const view &v, size_t q, Place place = {})
{
    const uint8_t *p = v.data + q;
    if (p[0] != 0xFF)
        return tag_verdict(v, q) != verdict::refuted;
    if (p[2] < 0x10)
        return true;
    // Where eight bytes stand at its successor, its own four bytes are there.
    const size_t t = q + length_of(p);
    return (!place && t + 8 > v.size) || fixed_successor_at(v.data + t, p, true);
}

#if QUAVERLY_SCAN_LANES
// Bit k set where position k of the 16 at p holds an ID3v1 magic that
// tag_verdict refutes because the byte after the tag cannot start a frame or
// a tag; p + 16 + enhanced_id3v1_bytes + 8 bytes must be there.
QUAVERLY_SCAN_INLINE unsigned refuted_id3v1_in_16(const uint8_t *p)
{
    const auto at = [p](size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k)); };
    const __m128i magic =
        _mm_and_si128(_mm_and_si128(bytes_equal(at(0), 'T'), bytes_equal(at(1), 'A')), bytes_equal(at(2), 'G'));
    const __m128i plus = bytes_equal(at(3), '+');
    const __m128i after =
        _mm_or_si128(_mm_and_si128(plus, at(enhanced_id3v1_bytes)), _mm_andnot_si128(plus, at(id3v1_bytes)));
    const __m128i starts = _mm_or_si128(_mm_or_si128(bytes_equal(after, 0xFF), bytes_equal(after, 'I')),
                                        _mm_or_si128(bytes_equal(after, 'T'), bytes_equal(after, 'A')));
    return unsigned(_mm_movemask_epi8(_mm_andnot_si128(starts, magic)));
}
#endif

#if QUAVERLY_SCAN_LANES
// The first start that told does not refute among the 16 at i (all below
// v.size - 2), or SIZE_MAX.
template <class Place>
QUAVERLY_SCAN_INLINE size_t first_told_in_16(const view &v, size_t i, Place place)
{
    for (unsigned bits = starts_in_16(v.data + i, true); bits != 0; bits &= bits - 1) {
        const size_t q = i + lowest_bit(bits);
        const uint8_t *p = v.data + q;
        if (p[0] != 0xFF) {
            // An ID3v1 magic: the block's others refuted with it.
            if (p[0] == 'T' && (place || i + 16 + enhanced_id3v1_bytes + 8 <= v.size)) {
                const unsigned refuted = refuted_id3v1_in_16(v.data + i);
                const unsigned current = bits & (0u - bits);
                bits = (bits & ~refuted) | current; // the step passes the current one
                if (refuted & current)
                    continue;
            }
            if (tag_verdict(v, q) != verdict::refuted)
                return q;
        } else if (told(v, q, place)) {
            return q;
        }
    }
    return SIZE_MAX;
}
#endif

// first_told_start from i, where far_bytes no longer stand beyond the
// blocks. Apart, so that the loop far from the end keeps its registers.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
size_t first_told_start_near_end(const view &v, size_t i)
{
#if QUAVERLY_SCAN_LANES
    for (; i + 18 <= v.size; i += 16)
        if (const size_t q = first_told_in_16(v, i, near_end{}); q != SIZE_MAX)
            return q;
#endif
    return first_start(v, i, scan_limit(v), true, [&v](size_t q, auto place) { return told(v, q, place); });
}

// first_told_start, lanes first.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
size_t first_told_start_in_blocks(const view &v, size_t from)
{
    size_t i = from;
#if QUAVERLY_SCAN_LANES
    for (; i + 16 + far_bytes <= v.size; i += 16)
        if (const size_t q = first_told_in_16(v, i, far_from_end{}); q != SIZE_MAX)
            return q;
#endif
    return first_told_start_near_end(v, i);
}

// The first start at or after `from` that its own checks do not refute, or
// a free-format header (which a block tells), or max(from, v.size - 2).
QUAVERLY_SCAN_INLINE size_t first_told_start(const view &v, size_t from)
{
    // A start right there (as after a byte of garbage between tags) is told
    // without waiting for a block's lanes.
    if (from < scan_limit(v)) {
        const uint8_t *p = v.data + from;
        if (may_start(p[0]) && (sync_at(p) || magic_at(p)) && told(v, from))
            return from;
    }
    return first_told_start_in_blocks(v, from);
}

// Bit k of `starts` set where a header with valid codes or a byte a tag's
// magic begins with stands at position k of the 16 at p, of `free` where a
// free-format header stands.
QUAVERLY_SCAN_INLINE void starts_and_free_in_16(const uint8_t *p, unsigned &starts, unsigned &free)
{
#if QUAVERLY_SCAN_LANES
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
    const __m128i sync = syncs(x, y, z);
    free = unsigned(_mm_movemask_epi8(_mm_and_si128(sync, bits_equal(z, 0xF0, 0x00))));
    const __m128i letters = _mm_or_si128(_mm_or_si128(bytes_equal(x, 'I'), bytes_equal(x, 'T')), bytes_equal(x, 'A'));
    starts = unsigned(_mm_movemask_epi8(_mm_or_si128(sync, letters)));
#else
    starts = free = 0;
    for (unsigned k = 0; k < 16; ++k) {
        const bool sync = sync_at(p + k);
        starts |= unsigned(sync || tag_letters[p[k]]) << k;
        free |= unsigned(sync && p[k + 2] < 0x10) << k;
    }
#endif
}

// The first free-format header at or after `from`, in a bitmap of them, when
// it stands below `end`; else a position at or beyond `end`. The bitmap's
// words from from's own to end's are there.
QUAVERLY_SCAN_INLINE uint32_t first_free_header(const uint64_t *free, uint32_t from, uint32_t end)
{
    // Mostly in from's own word, where one stream's headers stand close.
    uint32_t z = from >> 6;
    if (const uint64_t after = free[z] >> (from & 63))
        return from + lowest_bit(after);
    const uint32_t words = (end + 63) / 64;
    uint64_t after = 0;
    while (after == 0 && ++z < words)
        after = free[z];
    return after == 0 ? end : z * 64 + lowest_bit(after);
}

// Each free-format header at y in [from, end) (data + y) linked to the next
// of its stream: next[y] the distance, 0 when there is none below `end`.
// next[spare] is written, never read.
void link_headers(const uint64_t *free, const uint8_t *data, uint32_t from, uint32_t end, uint16_t *next,
                  uint32_t spare)
{
    std::array<uint32_t, 128> last;
    last.fill(spare);
    for (uint32_t w = from >> 6; w * 64 < end; ++w) {
        uint64_t bits = free[w];
        if (w == from >> 6)
            bits &= ~uint64_t(0) << (from & 63);
        if (w * 64 + 64 > end)
            bits &= (uint64_t(1) << (end & 63)) - 1;
        for (; bits != 0; bits &= bits - 1) {
            const uint32_t y = w * 64 + lowest_bit(bits);
            const size_t key = free_format_key(data + y);
            next[last[key]] = uint16_t(y - last[key]);
            last[key] = y;
        }
    }
    // The last of each stream has none.
    for (const uint32_t y : last)
        next[y] = 0;
}

} // namespace

void start_search::build(const view &v, size_t q, uint64_t base)
{
    const size_t limit = scan_limit(v);
    const size_t end = std::min(q + block, limit);   // the block's starts: [q, end)
    const size_t four = v.size >= 3 ? v.size - 3 : 0; // headers with four bytes there: below
    const size_t linked = std::min(end + reach, four); // the headers that can be the next of one: [q, linked)
    const size_t scanned = std::max(end, linked);
    if (!tables_)
        tables_ = std::make_unique<tables>();
    tables &own = *tables_;
    origin_ = base + q;
    end_ = base + end;
    built_with_ = base + v.size;
    built_at_eof_ = v.eof;
    sure_to_ = v.eof ? UINT64_MAX : v.size > lookahead ? base + v.size - lookahead : 0;

    // The starts (in the block) and the free-format headers, as bitmaps from q.
    const uint32_t block_bits = uint32_t(end - q), free_bits = uint32_t(scanned - q);
    const uint32_t block_words = (block_bits + 63) / 64, free_words = (free_bits + 63) / 64;
    std::array<uint64_t, block / 64> starts;
    std::array<uint64_t, span / 64 + 1> free;
    for (uint32_t w = 0; w < free_words; ++w) {
        const size_t i = q + 64 * size_t(w);
        uint64_t s = 0, f = 0;
        if (i + 66 <= v.size) {
            for (unsigned k = 0; k < 64; k += 16) {
                unsigned s16, f16;
                starts_and_free_in_16(v.data + i + k, s16, f16);
                s |= uint64_t(s16) << k;
                f |= uint64_t(f16) << k;
            }
        } else {
            for (size_t j = 0; j < 64 && i + j < scanned; ++j) {
                const bool sync = sync_at(v.data + i + j);
                s |= uint64_t(sync || magic_at(v.data + i + j)) << j;
                f |= uint64_t(sync && v.data[i + j + 2] < 0x10) << j;
            }
        }
        if (w < block_words)
            starts[w] = s;
        free[w] = f;
    }
    if (block_bits % 64 != 0)
        starts[block_words - 1] &= (uint64_t(1) << (block_bits % 64)) - 1;
    if (free_bits % 64 != 0)
        free[free_words - 1] &= (uint64_t(1) << (free_bits % 64)) - 1;

    // Words past the bitmap's end read as no header.
    std::fill(free.begin() + free_words, free.end(), uint64_t(0));

    const uint8_t *data = v.data + q;
    const uint32_t link_bits = uint32_t(linked > q ? linked - q : 0);
    constexpr uint32_t shortest = uint32_t(free_format_index::shortest_frame);
    // A third at or below this is there to read.
    const uint32_t tellable = uint32_t(v.size >= q + 8 ? v.size - q - 8 : 0);
    // From this one on, a header without a next may still get one from more bytes.
    const uint32_t open_from = v.eof ? UINT32_MAX : uint32_t(four >= q + reach ? four - q - reach + 1 : 0);

    // The third where the second's frame ends: of the first's stream, with
    // its bit-rate bits too, or a tag. Bytes not yet there keep it.
    const auto third_confirms = [&](uint32_t x, uint32_t d, uint32_t h, uint32_t second) {
        // The first's length but for the padding slots (four bytes in Layer
        // I: both layer bits of byte 1 set); the padding bit is byte 2's bit 1.
        const uint32_t slot = h >> 8 & h >> 9 & 2;
        const uint32_t t = x + 2 * d + (((second >> 17 & 1) - (h >> 17 & 1)) << slot); // modulo 2^32
        if (t > tellable)
            return true;
        const uint32_t third = le32(data + t);
        bool keep = ((third ^ h) & run_bits) == 0;
        if (tag_letters[third & 0xFF])
            keep |= tag_at(data + t);
        return keep;
    };
    // A header without a next one: kept while more bytes may bring it.
    const auto without_next = [&](uint32_t x) {
        const bool keep = x >= open_from;
        own.next[x] = keep ? unknown : 0;
        return keep;
    };
    // Per free-format header of the block: the distance to the next of its
    // stream from the shortest frame on, below the longest frame, then the
    // third where the second's frame ends. While the first header of any
    // stream from the shortest frame on is of its own stream (as where one
    // stream's headers stand close), that header is the next; from the first
    // for which it is not, the headers are linked to the next of their stream.
    bool linked_yet = false;
    for (uint32_t w = 0; w < block_words; ++w) {
        uint64_t kept = 0;
        uint64_t bits = free[w] & starts[w];
        for (; !linked_yet && bits != 0; bits &= bits - 1) {
            const uint32_t x = w * 64 + lowest_bit(bits);
            const uint32_t r = first_free_header(free.data(), x + shortest, link_bits);
            bool keep;
            if (r >= link_bits || r - x >= reach) {
                keep = without_next(x);
            } else {
                // Four bytes stand at x, before r's.
                const uint32_t h = le32(data + x), second = le32(data + r);
                if (((second ^ h) & free_format_key_bits) != 0) {
                    // From here on, by links; this candidate is told again below.
                    link_headers(free.data(), data, x, link_bits, own.next.data(), uint32_t(span));
                    // The block's headers without four bytes there have no link.
                    if (link_bits < block_bits)
                        std::fill(own.next.begin() + std::max(link_bits, x), own.next.begin() + block_bits,
                                  uint16_t(0));
                    linked_yet = true;
                    break;
                }
                own.next[x] = uint16_t(r - x);
                keep = third_confirms(x, r - x, h, second);
            }
            kept |= uint64_t(keep) << (x & 63);
        }
        // Links are followed past those closer than the shortest frame.
        for (; bits != 0; bits &= bits - 1) {
            const uint32_t x = w * 64 + lowest_bit(bits);
            // A header without its fourth byte there has no link (its word is not read).
            const uint32_t h = x < link_bits ? le32(data + x) : 0;
            const uint32_t from = x + shortest;
            uint32_t d = own.next[x];
            if (d - 1 < shortest - 1) {
                const uint32_t r = first_free_header(free.data(), from, link_bits);
                if (r < link_bits && ((le32(data + r) ^ h) & free_format_key_bits) == 0) {
                    d = r - x;
                } else {
                    uint32_t y = x + d;
                    while (y < from && own.next[y] != 0)
                        y += own.next[y];
                    d = y >= from ? y - x : 0;
                }
            }
            bool keep;
            if (d == 0 || d >= reach) {
                keep = without_next(x);
            } else {
                own.next[x] = uint16_t(d);
                keep = third_confirms(x, d, h, le32(data + x + d));
            }
            kept |= uint64_t(keep) << (x & 63);
        }
        own.kept[w] = kept;
    }

    // The other starts, one at a time (a tag's first letter is a start when its magic follows).
    for (uint32_t w = 0; w < block_words; ++w)
        for (uint64_t bits = starts[w] & ~free[w]; bits != 0; bits &= bits - 1) {
            const unsigned n = lowest_bit(bits);
            const size_t at = q + w * 64 + n;
            if (v.data[at] == 0xFF || magic_at(v.data + at))
                own.kept[w] |= uint64_t(told(v, at)) << n;
        }
}

size_t start_search::next_in_blocks(const view &v, size_t from, uint64_t base)
{
    for (;;) {
        const uint64_t at = base + from;
        if (at >= origin_ && at < end_) {
            const tables &own = *tables_;
            const size_t words = size_t(end_ - origin_ + 63) >> 6;
            size_t w = size_t(at - origin_) >> 6;
            uint64_t bits = own.kept[w] & (~uint64_t(0) << ((at - origin_) & 63));
            while (bits == 0 && ++w < words)
                bits = own.kept[w];
            if (bits == 0) {
                from = size_t(end_ - base);
                continue;
            }
            const uint64_t start = origin_ + 64 * w + lowest_bit(bits);
            const size_t q = size_t(start - base);
            // Bytes have come since a verdict that lacked them: tell the block again from there.
            if (start >= sure_to_ && (base + v.size >= built_with_ + regrow || (v.eof && !built_at_eof_))) {
                build(v, q, base);
                from = q;
                continue;
            }
            return q;
        }
        const size_t q = first_told_start(v, from);
        const uint8_t *p = v.data + q;
        if (q + fewest_bytes > v.size || p[0] != 0xFF || p[2] >> 4 != 0)
            return q;
        build(v, q, base);
        from = q;
    }
}

uint64_t start_search::next_free_format(const view &v, uint64_t base, uint64_t at, free_format_index &index) const
{
    if (at >= origin_ && at < end_) {
        const uint16_t d = tables_->next[size_t(at - origin_)];
        if (d != unknown)
            return d == 0 ? 0 : at + d;
    }
    const size_t r = close_free_format_header(v, size_t(at - base));
    return r != SIZE_MAX ? base + r : index.next_of(v, base, at);
}

size_t next_cut_start(const view &v, size_t from, size_t limit, size_t frame)
{
    const uint32_t h = be32(v.data + frame);
    return first_start(v, from, std::min(limit, scan_limit(v)), true, [&](size_t q, auto place) {
        const uint8_t *p = v.data + q;
        if (p[0] != 0xFF)
            return tag_verdict(v, q) != verdict::refuted;
        if (!place && v.size - q < 4)
            return true;
        const uint32_t w = be32(p);
        if (!same_stream_words(w, h) || (w >> 12 & 0xF) - 1u >= 14u)
            return false; // another stream's, or free format: no length to look at
        const size_t t = q + length_of(p);
        if (!place && t + 8 > v.size)
            return true;
        const uint8_t *s = v.data + t;
        if (s[0] == 0xFF)
            return same_stream_words(be32(s), w) && (be32(s) >> 12 & 0xF) != 15;
        return may_start(s[0]) && tag_at(s);
    });
}

namespace {

// next_chain_start over [from, end) but for the short spans, apart: those
// return without this function's frame.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
size_t next_chain_start_in(const view &v, size_t from, size_t end, bool open_end)
{
    const void *hit = std::memchr(v.data + from, 0xFF, end - from);
    if (hit == nullptr)
        return end;
    return first_start(v, size_t(static_cast<const uint8_t *>(hit) - v.data), end, false, [&](size_t q, auto place) {
        const uint8_t *p = v.data + q;
        if (!place && v.size - q < 4)
            return true;
        const size_t t = q + length_of(p);
        if (t <= q + 4)
            return false; // free format is not looked for there
        return (!place && t + 8 > v.size) || fixed_successor_at(v.data + t, p, open_end);
    });
}

} // namespace

size_t next_chain_start(const view &v, size_t from, size_t limit, bool open_end)
{
    const size_t end = std::min(limit, scan_limit(v));
    if (from >= end)
        return from;
    // Short spans without 0xFF (tiny tags' bodies) end at once, without a call.
    return may_hold_sync_byte(v, from, end) ? next_chain_start_in(v, from, end, open_end) : end;
}

probe tag_magic_at(const view &v, size_t i)
{
    probe best = probe::no;
    for (const auto &[text, n] : {std::pair<const char *, size_t>{"ID3", 3}, {"TAG", 3}, {"APETAGEX", 8}}) {
        probe m = match(v, i, text, n);
        // At the very end a partial magic is a tag cut short.
        if (m == probe::no && v.eof && i < v.size && v.size - i < n &&
            std::memcmp(v.data + i, text, v.size - i) == 0)
            m = probe::yes;
        if (m == probe::yes)
            return m;
        if (m == probe::more)
            best = m;
    }
    return best;
}

successor successor_at(const view &v, size_t i, const frame_start &h, frame_start *next)
{
    if (i > v.size)
        return v.eof ? successor::past_end : successor::more;
    if (i == v.size)
        return v.eof ? successor::end : successor::more;
    if (v.size - i < 8 && !v.eof)
        return successor::more;
    if (!may_start(v.data[i]))
        return successor::other;
    frame_start n;
    if (v.size - i >= 4 && read_frame_start(v.data + i, n) && same_stream(n, h)) {
        if (next)
            *next = n;
        return successor::frame;
    }
    const probe t = tag_magic_at(v, i);
    if (t == probe::yes)
        return successor::tag;
    return t == probe::more ? successor::more : successor::other;
}

probe confirm_chain(const view &v, size_t i, const frame_start &h, int headers, bool open_end)
{
    frame_start at = h;
    for (int k = 1; k < headers; ++k) {
        if (at.length <= 4)
            return probe::no;
        frame_start next;
        const successor s = successor_at(v, i + at.length, at, &next);
        if (s == successor::more)
            return probe::more;
        if (s == successor::tag || s == successor::end)
            return open_end ? probe::yes : probe::no;
        if (s != successor::frame)
            return probe::no;
        i += at.length;
        at = next;
    }
    return at.length > 4 ? probe::yes : probe::no;
}

void free_format_index::index(const view &v, uint64_t base, uint64_t at)
{
    const uint64_t available = base + v.size;
    const uint64_t stop =
        std::min(at + shortest_frame + longest_frame, available >= 3 ? available - 3 : 0);
    const uint64_t from = std::max({indexed_to_, base, at});
    if (from >= stop)
        return;
    first_start(v, size_t(from - base), size_t(stop - base), false, [&](size_t q, auto) {
        const uint8_t *p = v.data + q;
        if (p[2] >> 4 != 0)
            return false;
        const uint64_t offset = base + q;
        const uint32_t slot = uint32_t(tail_++ % capacity);
        const size_t key = key_of(p);
        offset_[slot] = offset;
        distance_[slot] = pending;
        key_[slot] = uint8_t(key);
        next_[slot] = none;
        // The headers of its stream waiting for a successor this far away have it now.
        uint32_t w = waiting_[key];
        for (; w != none && offset_[w] + shortest_frame <= offset; w = next_[w]) {
            const uint64_t d = offset - offset_[w];
            distance_[w] = d < shortest_frame + longest_frame ? uint16_t(d) : 0;
        }
        if (w == none)
            w = slot;
        else
            next_[last_[key]] = slot;
        waiting_[key] = w;
        last_[key] = slot;
        return false;
    });
    indexed_to_ = stop;
}

} // namespace quaverly::host
