#include "sync.h"

#include "interface/frame_header.h"

#include <cstdint>

namespace quaverly::host {
namespace {

// Frame lengths by the decoder's rules, indexed by the version, layer,
// bit-rate, sampling-frequency and padding bits (11 bits of header bytes 1-2).
struct length_table {
    std::array<uint16_t, 2048> length{};
    length_table()
    {
        for (uint32_t k = 0; k < length.size(); ++k) {
            const uint32_t word = 0xFFE00000u | (k >> 7) << 17 | (k & 0x7F) << 9;
            length[k] = uint16_t(quaverly::frame_length(word));
        }
    }
};

const length_table &lengths()
{
    static const length_table table;
    return table;
}

} // namespace

bool read_frame_start(const uint8_t *p, frame_start &h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    h.version = (p[1] >> 3) & 3;
    const int layer_code = (p[1] >> 1) & 3;
    h.bitrate_index = p[2] >> 4;
    h.rate_code = (p[2] >> 2) & 3;
    if (h.version == 1 || layer_code == 0 || h.bitrate_index == 15 || h.rate_code == 3)
        return false;
    h.layer = 4 - layer_code;
    h.crc = (p[1] & 1) == 0;
    h.padding = (p[2] >> 1) & 1;
    h.mode = p[3] >> 6;
    h.length = lengths().length[size_t(p[1] >> 1 & 0xF) << 7 | size_t(p[2] >> 1)];
    return true;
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

uint64_t free_format_index::next_of(const view &v, uint64_t base, uint64_t first, const uint8_t *header)
{
    const uint64_t last = first + longest_frame;
    const uint64_t available = base + v.size;
    uint64_t from = std::max(indexed_to_, base);
    // Index every free-format header up to `last` (or as far as bytes allow).
    const uint64_t stop = std::min(last, available >= 3 ? available - 3 : 0);
    for (size_t q = next_sync_byte(v, size_t(from - base)); base + q < stop; q = next_sync_byte(v, q + 1)) {
        frame_start h;
        if (read_frame_start(v.data + q, h) && h.bitrate_index == 0) {
            std::deque<uint64_t> &same = ahead_[key_of(v.data + q)];
            while (!same.empty() && same.front() < first)
                same.pop_front();
            same.push_back(base + q);
        }
    }
    if (stop > indexed_to_)
        indexed_to_ = stop;
    std::deque<uint64_t> &mine = ahead_[key_of(header)];
    while (!mine.empty() && mine.front() < first)
        mine.pop_front();
    if (!mine.empty() && mine.front() < last)
        return mine.front();
    if (stop < last && !v.eof)
        return UINT64_MAX;
    return 0;
}

void free_format_index::clear()
{
    for (std::deque<uint64_t> &d : ahead_)
        d.clear();
    indexed_to_ = 0;
}

} // namespace quaverly::host
