#include "pcm_queue.h"

#include "quaverly/quaverly.h"

#include <algorithm>
#include <cstring>

namespace quaverly::capi {

bool known_format(int format) { return format == QUAVERLY_S16; }

void pcm_queue::add(const pcm_block &block, int channels)
{
    if (channels_ == 0)
        channels_ = channels;
    const size_t n = block.frames;
    if (block.channels == channels_) {
        samples_.insert(samples_.end(), block.samples, block.samples + n * size_t(channels_));
        return;
    }
    const size_t at = samples_.size();
    samples_.resize(at + n * size_t(channels_));
    int16_t *to = samples_.data() + at;
    if (channels_ == 2) {
        for (size_t i = 0; i < n; ++i)
            to[2 * i] = to[2 * i + 1] = block.samples[i];
    } else {
        for (size_t i = 0; i < n; ++i)
            to[i] = int16_t((int32_t(block.samples[2 * i]) + block.samples[2 * i + 1]) / 2);
    }
}

size_t pcm_queue::take(void *out, size_t frames, int format)
{
    const size_t n = std::min(frames, available());
    if (n == 0)
        return 0; // out may be null then, and samples_ empty
    const size_t count = n * size_t(channels_);
    if (format == QUAVERLY_S16)
        std::memcpy(out, samples_.data() + head_, count * sizeof(int16_t));
    return drop(n);
}

size_t pcm_queue::drop(size_t frames)
{
    const size_t n = std::min(frames, available());
    head_ += n * size_t(channels_);
    // Taken samples are let go once they are most of the buffer.
    if (head_ == samples_.size()) {
        samples_.clear();
        head_ = 0;
    } else if (head_ > (1u << 16) && head_ > samples_.size() / 2) {
        samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(head_));
        head_ = 0;
    }
    return n;
}

void pcm_queue::clear()
{
    samples_.clear();
    head_ = 0;
}

} // namespace quaverly::capi
