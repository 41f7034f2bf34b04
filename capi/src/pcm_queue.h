// Decoded PCM waiting to be taken, kept in the format of the first audio
// frame: a later change of channel count is mapped (map_channels), a change
// of rate is passed through.
#ifndef QUAVERLY_CAPI_PCM_QUEUE_H
#define QUAVERLY_CAPI_PCM_QUEUE_H

#include "quaverly/reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quaverly::capi {

class pcm_queue {
public:
    // `channels`: the output's, from the first audio frame.
    void add(const pcm_block &block, int channels);
    // Sample frames held.
    size_t available() const { return channels_ ? (values() - head_) / size_t(channels_) : 0; }
    // Moves up to `frames` sample frames into `out` (in the blocks' format); returns the count.
    size_t take(void *out, size_t frames);
    int channels() const { return channels_; }

private:
    size_t values() const { return floats_ ? float_samples_.size() : samples_.size(); }

    std::vector<int16_t> samples_;
    std::vector<float> float_samples_;
    bool floats_ = false;
    size_t head_ = 0; // first value not yet taken
    int channels_ = 0;
};

bool known_format(int format);
// The C++ side's name for a known quaverly_format.
sample_format sample_format_of(int format);

} // namespace quaverly::capi

#endif
