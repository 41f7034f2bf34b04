#include "pcm_queue.h"

#include "quaverly/quaverly.h"

#include <algorithm>
#include <cstring>

namespace quaverly::capi {

bool known_format(int format) { return format == QUAVERLY_S16 || format == QUAVERLY_F32; }

sample_format sample_format_of(int format) { return format == QUAVERLY_F32 ? sample_format::f32 : sample_format::s16; }

namespace {

template <class Sample>
void append(std::vector<Sample> &to, const Sample *from, const pcm_block &block, int channels)
{
    if (block.channels == channels) {
        // Copied once, without filling the new room first.
        to.insert(to.end(), from, from + block.frames * size_t(channels));
        return;
    }
    const size_t at = to.size();
    to.resize(at + block.frames * size_t(channels));
    map_channels(from, block.frames, block.channels, channels, to.data() + at);
}

// Moves `count` values from `head` on into `out`; taken values are let go
// once they are most of the buffer.
template <class Sample>
void move_out(std::vector<Sample> &from, size_t &head, size_t count, void *out)
{
    std::memcpy(out, from.data() + head, count * sizeof(Sample));
    head += count;
    if (head == from.size()) {
        from.clear();
        head = 0;
    } else if (head > (1u << 16) && head > from.size() / 2) {
        from.erase(from.begin(), from.begin() + std::ptrdiff_t(head));
        head = 0;
    }
}

} // namespace

void pcm_queue::add(const pcm_block &block, int channels)
{
    if (channels_ == 0)
        channels_ = channels;
    floats_ = block.format == sample_format::f32;
    if (floats_)
        append(float_samples_, block.float_samples, block, channels_);
    else
        append(samples_, block.samples, block, channels_);
}

size_t pcm_queue::take(void *out, size_t frames)
{
    const size_t n = std::min(frames, available());
    if (n == 0)
        return 0; // out may be null then, and the buffer empty
    if (floats_)
        move_out(float_samples_, head_, n * size_t(channels_), out);
    else
        move_out(samples_, head_, n * size_t(channels_), out);
    return n;
}

} // namespace quaverly::capi
