// Finding frames: the four header bytes that can start one, its length by
// the decoder's own header rules, and chains of frames that confirm it.
#ifndef QUAVERLY_HOST_SYNC_H
#define QUAVERLY_HOST_SYNC_H

#include "bytes.h"
#include "decoder/frame_header.h"

#include <array>
#include <cstdint>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quaverly::host {

struct frame_start {
    int version = 0;   // raw code: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0;     // 1..3
    int bitrate_index = 0;
    int rate_code = 0;
    int padding = 0;
    int mode = 0;
    bool crc = false;
    size_t length = 0; // whole frame, header included; 0 for free format
};

constexpr std::array<uint16_t, 4096> tabulate_frame_lengths()
{
    std::array<uint16_t, 4096> lengths{};
    for (uint32_t k = 0; k < lengths.size(); ++k) {
        const uint32_t word = 0xFFE00000u | (k >> 7) << 16 | (k & 0x7F) << 9;
        lengths[k] = uint16_t(quaverly::frame_length(word));
    }
    return lengths;
}

// Frame lengths by the decoder's header rules (quaverly::frame_length),
// indexed by header bytes 1 and 2 but their three sync bits and the private
// bit: the version, layer, CRC, bit-rate, sampling-frequency and padding
// bits, as one shift of the two bytes reaches them. Computed at compile time.
inline constexpr std::array<uint16_t, 4096> frame_lengths = tabulate_frame_lengths();

inline size_t length_of(const uint8_t *p) { return frame_lengths[(uint32_t(p[1]) << 8 | p[2]) >> 1 & 0xFFF]; }

// A sync word followed by codes that are not reserved (free format allowed).
inline bool read_frame_start(const uint8_t *p, frame_start &h)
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
    h.length = length_of(p);
    return true;
}

// The bytes a tag's magic begins with: ID3, TAG, APETAGEX.
inline constexpr std::array<bool, 256> tag_letters = [] {
    std::array<bool, 256> letters{};
    letters['I'] = letters['T'] = letters['A'] = true;
    return letters;
}();

// The bytes a frame or a tag may begin with: 0xFF and the magics' first letters.
inline constexpr std::array<bool, 256> starting_bytes = [] {
    std::array<bool, 256> starts = tag_letters;
    starts[0xFF] = true;
    return starts;
}();

// Bytes of an ID3v1 tag, and of an enhanced one ("TAG+").
constexpr size_t id3v1_bytes = 128;
constexpr size_t enhanced_id3v1_bytes = 227;

// Whether a frame, a tag or garbage may begin with this byte.
inline bool may_start(uint8_t c) { return starting_bytes[c]; }

// Frames of one stream share version, layer and sampling frequency.
inline bool same_stream(const frame_start &a, const frame_start &b)
{
    return a.version == b.version && a.layer == b.layer && a.rate_code == b.rate_code;
}

// The first 0xFF at or after `from`, or v.size.
inline size_t next_sync_byte(const view &v, size_t from)
{
    if (from >= v.size)
        return v.size;
    const void *hit = std::memchr(v.data + from, 0xFF, v.size - from);
    return hit ? size_t(static_cast<const uint8_t *>(hit) - v.data) : v.size;
}

// The first i >= from, among the positions with three bytes after them,
// where a header with valid codes (what read_frame_start accepts) or, with
// `tags`, the first three bytes of a tag's magic stand; the first position
// without three bytes after it (or `from`) when there is none. Sixteen
// positions at a time where the processor allows.
size_t next_start(const view &v, size_t from, bool tags);

// Whether bytes [from, end) of v may hold 0xFF, with which every frame header
// begins: a tag's body without it hides no frame. Told for a span of at most
// 16 bytes (a tiny tag's body) by one load; longer ones may.
inline bool may_hold_sync_byte([[maybe_unused]] const view &v, [[maybe_unused]] size_t from, [[maybe_unused]] size_t end)
{
#if defined(__SSE2__)
    if (end - from <= 16 && v.size - from >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v.data + from));
        return (unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(char(0xFF))))) &
                ((1u << (end - from)) - 1)) != 0;
    }
#endif
    return true;
}

// As next_start without tags, below `limit`, passing over the headers that
// cannot start a chain of three fixed-rate frames (confirm_chain) by their
// successor, a tag counting as one when `open_end`. For the search inside a tag.
size_t next_chain_start(const view &v, size_t from, size_t limit, bool open_end);

// As next_start with tags, below `limit`, passing over the starts that
// cannot cut short the fixed-rate frame at `frame`: tags refuted by their
// header, and headers not of its stream or whose successor refutes them.
size_t next_cut_start(const view &v, size_t from, size_t limit, size_t frame);

// Whether a tag's first bytes stand at i (a partial magic counts at the end).
probe tag_magic_at(const view &v, size_t i);

// What stands where a frame says the next one starts.
enum class successor { more, frame, tag, end, past_end, other };
successor successor_at(const view &v, size_t i, const frame_start &h, frame_start *next = nullptr);

// Whether the fixed-rate frame `h` at i starts a chain: `headers` frames of
// its stream one after the other at their lengths (or fewer, when `open_end`
// and the chain runs into a tag or the end of the stream).
probe confirm_chain(const view &v, size_t i, const frame_start &h, int headers, bool open_end);

// Free-format headers of one stream (version, layer, CRC bit and sampling
// frequency) share this key, below 128.
inline size_t free_format_key(const uint8_t *p) { return size_t(p[1] & 0x1F) << 2 | size_t(p[2] >> 2 & 3); }

// An array of 128 copies of `value`.
template <class T>
constexpr std::array<T, 128> filled(T value)
{
    std::array<T, 128> a{};
    for (T &x : a)
        x = value;
    return a;
}

// Free-format frames have no length in their header: it is the distance to
// the next header of the same stream. The headers ahead are indexed once, in
// a ring of those not yet passed, and each learns its distance when the next
// header of its stream is indexed, so that a run of them is searched in
// linear time and bounded memory.
class free_format_index {
public:
    static constexpr size_t longest_frame = 2881;
    static constexpr size_t shortest_frame = 24;

    // For the free-format header at stream offset `at` (v starts at `base`):
    // the first free-format header of its stream (version, layer, CRC bit and
    // sampling frequency) in [at + shortest_frame, at + shortest_frame +
    // longest_frame), 0 when there is none, UINT64_MAX when more bytes are
    // needed to tell. `at` never decreases from call to call.
    uint64_t next_of(const view &v, uint64_t base, uint64_t at)
    {
        const uint64_t last = at + shortest_frame + longest_frame;
        drop_before(at);
        if (indexed_to_ <= at)
            index(v, base, at);
        const size_t slot = size_t(head_ % capacity); // the header at `at`
        if (distance_[slot] == pending && indexed_to_ < last)
            index(v, base, at);
        const uint16_t d = distance_[slot];
        if (d != pending)
            return d == 0 ? 0 : at + d;
        return indexed_to_ < last && !v.eof ? UINT64_MAX : 0;
    }

private:
    // Headers stand 3 bytes apart at least, and the ring holds those from
    // `at` to where indexing stops, the longest frame further.
    static constexpr uint32_t capacity = 1024;
    static_assert(capacity * 3 > shortest_frame + longest_frame + 3);
    static constexpr uint32_t none = capacity;
    static constexpr uint16_t pending = UINT16_MAX; // no distance known yet

    static size_t key_of(const uint8_t *p) { return free_format_key(p); }
    // Indexes the headers from where it stopped (or `at`) to the end of the longest frame after `at`.
    void index(const view &v, uint64_t base, uint64_t at);
    void drop_before(uint64_t at)
    {
        while (offset_[head_ % capacity] < at && head_ != tail_) {
            const uint32_t slot = uint32_t(head_++ % capacity);
            if (waiting_[key_[slot]] == slot)
                waiting_[key_[slot]] = next_[slot];
        }
    }

    std::array<uint64_t, capacity> offset_{};
    std::array<uint16_t, capacity> distance_{}; // to the next header of its stream, 0 if too far, or pending
    std::array<uint8_t, capacity> key_{};
    std::array<uint32_t, capacity> next_{}; // slot of the next header of its stream, among the pending ones
    // Per stream: the first of its headers still pending (the others follow
    // it, up to the last one indexed), or none.
    std::array<uint32_t, 128> waiting_ = filled<uint32_t>(none);
    std::array<uint32_t, 128> last_{};
    uint64_t head_ = 0, tail_ = 0; // the headers held: [head_, tail_), mod capacity
    uint64_t indexed_to_ = 0;      // stream offset up to which headers are indexed
};

// The search after garbage: the starts it does not refute by their first
// successor (one confirms a fixed-rate frame, two a free-format one) or by a
// tag's header, in order, as the bytes arrive. Starts are told one at a time
// until a free-format header, which needs the next header of its stream:
// from there a block of positions is told at once. Each free-format header
// of the block takes the first of its stream at least the shortest frame
// away (from a bitmap of them while one stream's stand alone, else by links
// from each to the next of its stream) and looks for the third header where
// that one's frame ends.
class start_search {
public:
    // The first such start at or after `from` (v starts at stream offset
    // `base`), or a start that needs more bytes to tell, or max(from, v.size -
    // 2) when there is neither. `from` never decreases from call to call.
    size_t next(const view &v, size_t from, uint64_t base)
    {
        // An ID3v2 header at `from` past the block, as after a byte of
        // garbage between tags, is the start without a call.
        const uint8_t *p = v.data + from;
        const uint64_t at = base + from;
        if ((at >= end_ || at < origin_) && from < v.size && v.size - from >= 10 && p[0] == 'I' && p[1] == 'D' &&
            p[2] == '3' && p[3] != 0xFF && p[4] != 0xFF && ((p[6] | p[7] | p[8] | p[9]) & 0x80) == 0)
            return from;
        return next_in_blocks(v, from, base);
    }

    // free_format_index::next_of for the free-format header at `at`, from
    // the block when it holds the answer.
    uint64_t next_free_format(const view &v, uint64_t base, uint64_t at, free_format_index &index) const;

private:
    static constexpr size_t block = 16384; // positions told at once
    static constexpr size_t reach = free_format_index::shortest_frame + free_format_index::longest_frame;
    // Positions a block looks at: its own and the longest frame's beyond.
    static constexpr size_t span = block + reach + 64;
    // How far beyond a start its verdict may look: a third header two
    // longest frames on, and eight bytes of it.
    static constexpr size_t lookahead = 2 * reach + 16;
    // A block starts where at least this many bytes follow a free-format header.
    static constexpr size_t fewest_bytes = 64 + 3;
    // A block near the end of the bytes is built again once this many more arrived.
    static constexpr size_t regrow = 4096;
    static constexpr uint16_t unknown = UINT16_MAX; // no next header yet, and more bytes may bring one

    size_t next_in_blocks(const view &v, size_t from, uint64_t base);
    void build(const view &v, size_t q, uint64_t base);

    uint64_t origin_ = 0, end_ = 0; // the block: starts told in [origin_, end_)
    uint64_t sure_to_ = 0;          // the verdicts below are final
    uint64_t built_with_ = 0;       // the stream offset where the bytes ended when it was built
    bool built_at_eof_ = false;
    // Held apart from the decoder's other state, allocated with the first block.
    struct tables {
        std::array<uint64_t, block / 64> kept; // the starts not refuted
        // While building, per free-format header the distance to the next of
        // its stream (0: none); then, for those of the block, to the first at
        // least the shortest frame on and below the longest frame (0: none, or
        // unknown).
        std::array<uint16_t, span + 1> next;
    };
    std::unique_ptr<tables> tables_;
};

} // namespace quaverly::host

#endif
