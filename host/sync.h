// Finding frames: the four header bytes that can start one, its length by
// the decoder's own header rules, and chains of frames that confirm it.
#ifndef QUAVERLY_HOST_SYNC_H
#define QUAVERLY_HOST_SYNC_H

#include "bytes.h"
#include "decoder/frame_header.h"

#include <array>
#include <cstdint>
#include <vector>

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

constexpr std::array<uint16_t, 2048> tabulate_frame_lengths()
{
    std::array<uint16_t, 2048> lengths{};
    for (uint32_t k = 0; k < lengths.size(); ++k) {
        const uint32_t word = 0xFFE00000u | (k >> 7) << 17 | (k & 0x7F) << 9;
        lengths[k] = uint16_t(quaverly::frame_length(word));
    }
    return lengths;
}

// Frame lengths by the decoder's header rules (quaverly::frame_length),
// indexed by the version, layer, bit-rate, sampling-frequency and padding
// bits: 11 bits of header bytes 1 and 2. Computed at compile time.
inline constexpr std::array<uint16_t, 2048> frame_lengths = tabulate_frame_lengths();

inline size_t length_of(const uint8_t *p) { return frame_lengths[size_t(p[1] >> 1 & 0xF) << 7 | size_t(p[2] >> 1)]; }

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

// Whether a frame, a tag or garbage may begin with this byte.
inline bool may_start(uint8_t c) { return c == 0xFF || c == 'I' || c == 'T' || c == 'A'; }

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

// As next_start with tags, passing over fixed-rate headers that their
// successor already refutes: what follows them can start neither a frame
// nor a tag. For the search after garbage, where one successor confirms.
size_t next_plausible_start(const view &v, size_t from);

// Whether a tag's first bytes stand at i (a partial magic counts at the end).
probe tag_magic_at(const view &v, size_t i);

// What stands where a frame says the next one starts.
enum class successor { more, frame, tag, end, past_end, other };
successor successor_at(const view &v, size_t i, const frame_start &h, frame_start *next = nullptr);

// Whether the fixed-rate frame `h` at i starts a chain: `headers` frames of
// its stream one after the other at their lengths (or fewer, when `open_end`
// and the chain runs into a tag or the end of the stream).
probe confirm_chain(const view &v, size_t i, const frame_start &h, int headers, bool open_end);

// Free-format frames have no length in their header: it is the distance to
// the next header of the same stream. The candidates ahead are indexed once,
// by stream offset, so a run of them is searched in linear time.
class free_format_index {
public:
    static constexpr size_t longest_frame = 2881;
    static constexpr size_t shortest_frame = 24;

    // The first free-format header of h's stream in [first, first + longest_frame)
    // (stream offsets; v starts at `base`): 0 when there is none, UINT64_MAX when
    // more bytes are needed to tell. `first` never decreases from call to call.
    uint64_t next_of(const view &v, uint64_t base, uint64_t first, const uint8_t *header);

private:
    static size_t key_of(const uint8_t *p) { return size_t(p[1] & 0x1F) << 2 | size_t(p[2] >> 2 & 3); }
    // Offsets in increasing order from `head` on.
    struct queue {
        std::vector<uint64_t> offsets;
        size_t head = 0;
        void drop_before(uint64_t first);
    };
    std::array<queue, 128> ahead_;
    uint64_t indexed_to_ = 0; // stream offset up to which candidates are indexed
};

} // namespace quaverly::host

#endif
