#include "sync.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__GNUC__)
#define QUAVERLY_SCAN_LANES 1
#include <emmintrin.h>
#endif

namespace quaverly::host {
namespace {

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

// Bit k set where position k of the 16 starting at p could start a frame or tag.
unsigned starts_in_16(const uint8_t *p, bool tags)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
    __m128i sync = _mm_and_si128(bytes_equal(x, 0xFF), bits_equal(y, 0xE0, 0xE0));
    sync = _mm_andnot_si128(bits_equal(y, 0x18, 0x08), sync);
    sync = _mm_andnot_si128(bits_equal(y, 0x06, 0x00), sync);
    sync = _mm_andnot_si128(bits_equal(z, 0xF0, 0xF0), sync);
    sync = _mm_andnot_si128(bits_equal(z, 0x0C, 0x0C), sync);
    if (tags) {
        const __m128i id3 = _mm_and_si128(_mm_and_si128(bytes_equal(x, 'I'), bytes_equal(y, 'D')), bytes_equal(z, '3'));
        const __m128i tag = _mm_and_si128(_mm_and_si128(bytes_equal(x, 'T'), bytes_equal(y, 'A')), bytes_equal(z, 'G'));
        const __m128i ape = _mm_and_si128(_mm_and_si128(bytes_equal(x, 'A'), bytes_equal(y, 'P')), bytes_equal(z, 'E'));
        sync = _mm_or_si128(sync, _mm_or_si128(id3, _mm_or_si128(tag, ape)));
    }
    return unsigned(_mm_movemask_epi8(sync));
}
#endif

// The first position in [from, limit) where next_start would stop and
// `wanted` holds, or max(from, limit). limit is at most v.size - 2.
template <class Wanted>
size_t first_start(const view &v, size_t from, size_t limit, bool tags, Wanted wanted)
{
    size_t i = from;
#if QUAVERLY_SCAN_LANES
    for (; i + 18 <= v.size && i < limit; i += 16)
        for (unsigned bits = starts_in_16(v.data + i, tags); bits != 0; bits &= bits - 1) {
            const size_t q = i + size_t(__builtin_ctz(bits));
            if (q >= limit)
                return limit;
            if (wanted(q))
                return q;
        }
#endif
    for (; i < limit; ++i)
        if ((sync_at(v.data + i) || (tags && magic_at(v.data + i))) && wanted(i))
            return i;
    return std::max(from, limit);
}

size_t scan_limit(const view &v) { return v.size >= 2 ? v.size - 2 : 0; }

// Headers at a and b of one stream: version, layer and sampling frequency (same_stream).
bool same_stream_at(const uint8_t *a, const uint8_t *b)
{
    return ((a[1] ^ b[1]) & 0x1E) == 0 && ((a[2] ^ b[2]) & 0x0C) == 0;
}

// What tag_magic_at answers where eight bytes stand at p.
bool tag_at(const uint8_t *p)
{
    return (p[0] == 'I' && p[1] == 'D' && p[2] == '3') || (p[0] == 'T' && p[1] == 'A' && p[2] == 'G') ||
           std::memcmp(p, "APETAGEX", 8) == 0;
}

// Bytes of the padding slot the header at p adds: Layer I counts in 4-byte slots.
size_t padding_at(const uint8_t *p) { return size_t(p[2] >> 1 & 1) << ((p[1] & 0x06) == 0x06 ? 2 : 0); }

// Whether successor_at(v, s, h) is a frame (of a length over 4 bytes), or a
// tag when `tag` allows: where eight bytes stand at s, and p is h's header.
bool fixed_successor_at(const uint8_t *s, const uint8_t *p, bool tag)
{
    return s[0] == 0xFF ? sync_at(s) && same_stream_at(s, p) && length_of(s) > 4 : tag && tag_at(s);
}

// The next free-format header of the stream of the one at q (as
// free_format_index::next_of finds it) when it stands within 32 bytes of the
// shortest frame, else SIZE_MAX. Headers of one stream close together are
// found so without indexing the ones between.
size_t close_free_format_header(const view &v, size_t q)
{
    constexpr size_t reach = 32;
    const size_t from = q + free_format_index::shortest_frame;
    if (from + reach + 2 > v.size)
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
bool id3v2_at(const uint8_t *p)
{
    return p[3] != 0xFF && p[4] != 0xFF && ((p[6] | p[7] | p[8] | p[9]) & 0x80) == 0;
}

} // namespace


size_t next_start(const view &v, size_t from, bool tags)
{
    return first_start(v, from, scan_limit(v), tags, [](size_t) { return true; });
}

size_t next_plausible_start(const view &v, size_t from, uint64_t base, free_format_index &index)
{
    // Each check is what the search then does at q, cut short where it needs
    // no more than eight bytes beyond a length: a start it refutes is passed
    // here, the others (and all that need more bytes) are left to it.
    return first_start(v, from, scan_limit(v), true, [&](size_t q) {
        const uint8_t *p = v.data + q;
        const size_t left = v.size - q;
        if (p[0] == 0xFF) {
            if (left < 4)
                return true;
            if (p[2] >> 4 != 0) {
                // Fixed rate: the frame that follows at its length confirms it.
                const size_t t = q + length_of(p);
                return t + 8 > v.size || fixed_successor_at(v.data + t, p, true);
            }
            // Free format: the next header of its stream and a third at the same distance.
            size_t r = close_free_format_header(v, q);
            if (r == SIZE_MAX) {
                const uint64_t next = index.next_of(v, base, base + q);
                if (next == 0)
                    return false;
                if (next == UINT64_MAX)
                    return true;
                r = size_t(next - base);
            }
            const size_t t = 2 * r - q - padding_at(p) + padding_at(v.data + r);
            if (t + 8 > v.size)
                return true;
            const uint8_t *s = v.data + t;
            return s[0] == 0xFF ? sync_at(s) && same_stream_at(s, p) && s[2] >> 4 == 0 : tag_at(s);
        }
        if (p[0] == 'I')
            return left < 10 || id3v2_at(p);
        if (p[0] == 'A')
            return left < 8 || std::memcmp(p, "APETAGEX", 8) == 0;
        // An ID3v1 tag is followed by a frame header or a tag.
        if (left < 4)
            return true;
        const size_t after = q + (p[3] == '+' ? 227 : 128);
        return after + 8 > v.size || sync_at(v.data + after) || tag_at(v.data + after);
    });
}

size_t next_chain_start(const view &v, size_t from, size_t limit, bool open_end)
{
    return first_start(v, from, std::min(limit, scan_limit(v)), false, [&](size_t q) {
        const uint8_t *p = v.data + q;
        if (v.size - q < 4)
            return true;
        const size_t t = q + length_of(p);
        if (t <= q + 4)
            return false; // free format is not looked for there
        return t + 8 > v.size || fixed_successor_at(v.data + t, p, open_end);
    });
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
    const uint64_t stop = std::min(at + 2 * longest_frame, available >= 3 ? available - 3 : 0);
    const uint64_t from = std::max({indexed_to_, base, at});
    if (from >= stop)
        return;
    first_start(v, size_t(from - base), size_t(stop - base), false, [&](size_t q) {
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
