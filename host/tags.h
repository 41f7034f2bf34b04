// ID3v2, ID3v1 and APEv2 tags: recognising one where it starts and reading
// the size it states (untrusted: the caller checks it against the frames).
#ifndef QUAVERLY_HOST_TAGS_H
#define QUAVERLY_HOST_TAGS_H

#include "bytes.h"
#include "quaverly/stream_decoder.h"

#include <cstdint>
#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <vector>

namespace quaverly::host {

struct tag_probe {
    probe result = probe::no;
    tag_kind kind = tag_kind::id3v1;
    uint64_t size = 0;             // as stated, from i
    size_t header = 0;             // bytes of its own header: frames are looked for after them
    uint64_t ape_items_before = 0; // an APEv2 footer's items, passed earlier as garbage
};

// probe_tag where no whole ID3v2 header stands at i.
tag_probe probe_tag_at(const view &v, size_t i);

// Whether a tag starts at i, and its stated size. An ID3v1 tag ("TAG" is weak
// evidence) must be followed by the end, a frame header or another tag.
inline tag_probe probe_tag(const view &v, size_t i)
{
    // An ID3v2 header read at once: runs of tiny tags cost little.
    if (v.size - i >= 10 && i < v.size) {
        const uint8_t *p = v.data + i;
        if (p[0] == 'I' && p[1] == 'D' && p[2] == '3') {
            uint32_t size_bytes; // their top bits, in any byte order
            std::memcpy(&size_bytes, p + 6, 4);
            if (p[3] == 0xFF || p[4] == 0xFF || (size_bytes & 0x80808080u))
                return {};
            const uint64_t body = uint64_t(p[6]) << 21 | uint64_t(p[7]) << 14 | uint64_t(p[8]) << 7 | p[9];
            return {probe::yes, tag_kind::id3v2, 10 + body + ((p[5] & 0x10) ? 10 : 0), 10};
        }
    }
    return probe_tag_at(v, i);
}

// The stated size (header included) below which an ID3v2 tag holds no
// comment frame: a header of 6 bytes (version 2.2) and 5 bytes of fields.
constexpr uint64_t smallest_id3v2_with_comment = 10 + 6 + 5;

// may_hold_comment over a span longer than one load can tell.
bool may_hold_comment_in(const uint8_t *data, size_t size);

// Whether bytes [from, end) of v hold "COM", which begins the name of every
// comment frame (COM before version 2.3, COMM after): a tag without it has no
// gapless data.
inline bool may_hold_comment(const view &v, size_t from, size_t end)
{
#if defined(__SSE2__)
    // A span of at most 16 bytes (a tiny tag's body) by one load, without a call.
    if (end - from <= 16 && v.size - from >= 16) {
        if (end - from < 3)
            return false;
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v.data + from));
        const auto at = [&x](char c) { return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(c)))); };
        return (at('C') & at('O') >> 1 & at('M') >> 2 & ((1u << (end - from - 2)) - 1)) != 0;
    }
#endif
    return may_hold_comment_in(v.data + from, end - from);
}

// Reads an ID3v2 tag's frames as its bytes pass, in pieces of any size, and
// keeps the iTunes gapless comment (COMM, description iTunSMPB). Memory stays
// small: other frames are skipped, not stored.
class id3v2_reader {
public:
    // Ready for a new tag; the storage of the last one is kept.
    void reset()
    {
        at_ = {};
        piece_.clear();
        itunes_.reset();
    }
    // The tag's bytes from its first on, in order.
    void feed(const uint8_t *data, size_t size);
    // A new tag here whole, from its first byte: as reset and feed, with the
    // header and each frame read in turn where they stand.
    void read(const uint8_t *data, size_t size);
    const std::optional<itunes_gapless> &itunes() const { return itunes_; }

private:
    enum class step { header, extended_size, skip_extended, frame_header, comment, skip, done };
    // Where the reading stands; the steps read in place work on a copy of
    // their own, which stays in registers.
    struct cursor {
        step at = step::header;
        uint64_t need = 10; // bytes of the current step (left, for the skips)
        uint64_t left = 0;  // bytes of the tag's body not yet reached
        int major = 0;
    };
    // The current step's `c.need` bytes are at p (not for the skips).
    void advance(cursor &c, const uint8_t *p);
    static void next_frame(cursor &c);
    // Whole steps from `data` on, read where they stand; the bytes used.
    size_t steps(cursor &at, const uint8_t *data, size_t size);
    void read_comment(const uint8_t *data, size_t size);
    // A comment's text from p on, the gapless one when `described` (its
    // description read already) or when the description that starts at p is.
    void read_gapless(const uint8_t *p, const uint8_t *end, int encoding, bool described);

    cursor at_;
    std::vector<uint8_t> piece_; // the current step's bytes, when they came in more than one piece
    std::optional<itunes_gapless> itunes_;
};

// The fields of an iTunSMPB text: " 00000000 00000210 000003C0 0000000000ABCDEF ..."
// (hexadecimal: a reserved field, delay, padding, original sample count).
std::optional<itunes_gapless> parse_itunsmpb(const std::string &text);

} // namespace quaverly::host

#endif
