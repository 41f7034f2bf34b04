// Decoded PCM waiting to be taken, kept in the format of the first audio
// frame: a later change of channel count is converted here (mono duplicated,
// stereo mixed down), a change of rate is passed through.
#ifndef QUAVERLY_CAPI_PCM_QUEUE_H
#define QUAVERLY_CAPI_PCM_QUEUE_H

#include "quaverly/stream_decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quaverly::capi {

class pcm_queue {
public:
    // `channels`: the output's, from the first audio frame.
    void add(const pcm_block &block, int channels);
    // Sample frames held.
    size_t available() const { return channels_ ? (samples_.size() - head_) / size_t(channels_) : 0; }
    // Moves up to `frames` sample frames into `out` as `format`; returns the count.
    size_t take(void *out, size_t frames, int format);
    // Drops up to `frames` sample frames; returns the count.
    size_t drop(size_t frames);
    void clear();
    int channels() const { return channels_; }

private:
    std::vector<int16_t> samples_;
    size_t head_ = 0; // first sample not yet taken
    int channels_ = 0;
};

bool known_format(int format);

} // namespace quaverly::capi

#endif
