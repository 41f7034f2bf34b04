#include "sync.h"

#include "interface/frame_header.h"

#include <cstdint>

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

std::array<uint16_t, 2048> build_frame_lengths()
{
    std::array<uint16_t, 2048> lengths{};
    for (uint32_t k = 0; k < lengths.size(); ++k) {
        const uint32_t word = 0xFFE00000u | (k >> 7) << 17 | (k & 0x7F) << 9;
        lengths[k] = uint16_t(quaverly::frame_length(word));
    }
    return lengths;
}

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

} // namespace

const std::array<uint16_t, 2048> frame_lengths = build_frame_lengths();

size_t next_start(const view &v, size_t from, bool tags)
{
    return first_start(v, from, scan_limit(v), tags, [](size_t) { return true; });
}

size_t next_plausible_start(const view &v, size_t from)
{
    // A fixed-rate header whose successor byte has arrived and can start
    // nothing is not worth a closer look.
    return first_start(v, from, scan_limit(v), true, [&v](size_t q) {
        if (v.data[q] != 0xFF)
            return true;
        const size_t n = length_of(v.data + q);
        return n <= 4 || q + n >= v.size || may_start(v.data[q + n]);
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

void free_format_index::queue::drop_before(uint64_t first)
{
    while (head < offsets.size() && offsets[head] < first)
        ++head;
    if (head > 64 && head * 2 > offsets.size()) {
        offsets.erase(offsets.begin(), offsets.begin() + std::ptrdiff_t(head));
        head = 0;
    }
}

uint64_t free_format_index::next_of(const view &v, uint64_t base, uint64_t first, const uint8_t *header)
{
    const uint64_t last = first + longest_frame;
    queue &mine = ahead_[key_of(header)];
    mine.drop_before(first);
    if (mine.head < mine.offsets.size())
        return mine.offsets[mine.head] < last ? mine.offsets[mine.head] : 0;
    // Index on until a header of this stream turns up (others are kept for later).
    const uint64_t available = base + v.size;
    const uint64_t stop = std::min(last, available >= 3 ? available - 3 : 0);
    const uint64_t from = std::max(indexed_to_, base);
    if (from < stop) {
        bool found = false;
        const size_t at = first_start(v, size_t(from - base), size_t(stop - base), false, [&](size_t q) {
            if (v.data[q + 2] >> 4 != 0)
                return false;
            queue &same = ahead_[key_of(v.data + q)];
            // Queues of streams no candidate asks about are cut now and then.
            if (same.offsets.size() - same.head > 1024)
                same.drop_before(first);
            same.offsets.push_back(base + q);
            found = &same == &mine && base + q >= first;
            return found;
        });
        indexed_to_ = found ? base + at + 1 : stop;
        if (found)
            return base + at;
    }
    if (stop < last && !v.eof)
        return UINT64_MAX;
    return 0;
}

} // namespace quaverly::host
