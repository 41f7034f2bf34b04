// The reader's frame index: the walk's saved state every `interval` frames
// (taken from a header scan, which decodes nothing), the exact length, the
// segments, and what ties it to its stream.
#ifndef QUAVERLY_HOST_FRAME_INDEX_H
#define QUAVERLY_HOST_FRAME_INDEX_H

#include "quaverly/reader.h"

#include <cstdint>
#include <vector>

namespace quaverly::host {

struct frame_index {
    // Frames between two saved states: a seek scans at most this many
    // (and the priming frames) before it decodes.
    static constexpr std::uint32_t default_interval = 32;

    // The state right after a frame.
    struct point {
        std::uint64_t ordinal = 0;      // of the frame
        std::uint64_t frame_offset = 0; // where the frame starts
        std::uint64_t output = 0;       // output samples once it is processed
        std::uint32_t held = 0;         // of its segment, held back so far (under 4096)
        std::uint32_t header = 0;       // the frame's header bytes
        std::uint32_t state_at = 0;     // its saved state in `states`
        std::uint32_t state_size = 0;
    };

    std::uint32_t interval = default_interval;
    std::vector<point> points;
    std::vector<std::uint8_t> states;

    std::uint64_t stream_size = 0;
    std::uint64_t frames_taken = 0; // frames of any kind
    std::uint64_t length = 0;       // output samples
    std::uint64_t digest = 0;       // of every frame's offset and header
    std::uint64_t first_offset = 0, last_offset = 0;
    std::uint32_t first_header = 0, last_header = 0;
    // Of the audio frames.
    std::uint64_t audio_frames = 0, frame_bytes = 0, decoded_samples = 0;
    bool variable_bitrate = false;
    bool any_stereo = false; // an audio frame has two channels
    std::uint64_t crc_checked = 0, crc_mismatches = 0;
    std::vector<segment_info> segments;

    std::size_t memory() const
    {
        return sizeof *this + points.capacity() * sizeof(point) + states.capacity() +
               segments.capacity() * sizeof(segment_info);
    }

    std::vector<std::uint8_t> save() const;
    // Throws error(index) for bytes that are not a whole, undamaged index.
    static frame_index load(const std::uint8_t *data, std::size_t size);
};

// Folds a frame into a digest (FNV-1a over its offset and header).
std::uint64_t digest_frame(std::uint64_t digest, std::uint64_t offset, std::uint32_t header);
constexpr std::uint64_t digest_start = 14695981039346656037ull;

} // namespace quaverly::host

#endif
