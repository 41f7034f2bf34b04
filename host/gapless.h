// Gapless trimming of one segment: the LAME encoder delay and the decoder's
// own delay are cut from the front, the encoder padding from the end. Where
// the end is depends on the VBR header's frame count, which is only sure
// once the segment is over: samples past the trimmed end are held back, and
// played after all when the segment turns out to hold more frames.
#ifndef QUAVERLY_HOST_GAPLESS_H
#define QUAVERLY_HOST_GAPLESS_H

#include "quaverly/stream_decoder.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quaverly::host {

// What a segment is trimmed by: the LAME tag of its VBR header frame, else
// (for the first segment) the iTunSMPB comment. iTunSMPB's delay and padding
// are encoder samples as the LAME tag's are; its sample count, when given,
// places the end without a frame count.
struct gapless_plan {
    gapless_source source = gapless_source::none;
    int encoder_delay = 0;
    int encoder_padding = 0;
    std::optional<uint32_t> frames; // the VBR header's count of audio frames
    uint64_t samples = 0;           // iTunSMPB's original length; 0 when not given
};
gapless_plan plan_gapless(const std::optional<vbr_header> &vbr, const std::optional<itunes_gapless> &itunes);

class gapless_trim {
public:
    gapless_trim() = default;
    // A segment of frames of `samples_per_frame` trimmed by `plan`.
    gapless_trim(const gapless_plan &plan, int samples_per_frame);

    // How the next frame of `samples` splits: the first `skip` dropped, then
    // `play` played, then `hold` held back; anything after is dropped.
    struct cut {
        uint64_t skip = 0;
        uint64_t play = 0;
        uint64_t hold = 0;
    };
    cut next_frame(uint64_t samples);

    // A frame beyond the VBR header's count: the end is no longer trimmed.
    // Returns the samples (per channel) held back so far, now to be played.
    uint64_t release_end();
    bool trims_end() const { return end_ != UINT64_MAX; }
    // Samples held back so far, neither played nor dropped yet.
    uint64_t held() const { return held_; }

    // The whole state, for a decoder resumed at a frame.
    struct state {
        uint64_t timeline, front, end, expected, held;
    };
    state saved() const { return {timeline_, front_, end_, expected_, held_}; }
    explicit gapless_trim(const state &s)
        : timeline_(s.timeline), front_(s.front), end_(s.end), expected_(s.expected), held_(s.held)
    {
    }

private:
    uint64_t timeline_ = 0;
    uint64_t front_ = 0;
    uint64_t end_ = UINT64_MAX;      // first sample past the trimmed end
    uint64_t expected_ = UINT64_MAX; // samples the header's frame count gives
    uint64_t held_ = 0;
};

// PCM held back at the end of a segment, frame by frame.
struct held_pcm {
    struct part {
        std::vector<int16_t> samples;
        int sample_rate;
        int channels;
        bool silenced;
    };
    std::vector<part> parts;
};

} // namespace quaverly::host

#endif
