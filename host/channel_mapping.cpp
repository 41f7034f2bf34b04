#include "quaverly/stream_decoder.h"

#include <algorithm>

namespace quaverly {

namespace {

template <class Sample, class Mix>
void map(const Sample *in, std::size_t frames, int in_channels, int out_channels, Sample *out, Mix mix)
{
    if (in_channels == out_channels) {
        std::copy(in, in + frames * std::size_t(in_channels), out);
    } else if (out_channels == 2) {
        for (std::size_t i = 0; i < frames; ++i)
            out[2 * i] = out[2 * i + 1] = in[i];
    } else {
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = mix(in[2 * i], in[2 * i + 1]);
    }
}

} // namespace

void map_channels(const int16_t *in, std::size_t frames, int in_channels, int out_channels, int16_t *out)
{
    map(in, frames, in_channels, out_channels, out,
        [](int16_t l, int16_t r) { return int16_t((int(l) + int(r)) / 2); });
}

void map_channels(const float *in, std::size_t frames, int in_channels, int out_channels, float *out)
{
    map(in, frames, in_channels, out_channels, out, [](float l, float r) { return (l + r) / 2; });
}

} // namespace quaverly
