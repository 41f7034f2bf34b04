/*
 * Copies, doubles or averages interleaved 16-bit samples to fit the output's channel count.
 */
#include "quaverly/stream_decoder.h"

#include <algorithm>

namespace quaverly {

void map_channels(const int16_t *in, std::size_t frames, int in_channels, int out_channels, int16_t *out)
{
    if (in_channels == out_channels) {
        std::copy(in, in + frames * std::size_t(in_channels), out);
    } else if (out_channels == 2) {
        for (std::size_t i = 0; i < frames; ++i)
            out[2 * i] = out[2 * i + 1] = in[i];
    } else {
        // The sum is taken in int, so it cannot overflow; halves go toward zero, -3 and 0 giving
        // -1.
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = int16_t((int(in[2 * i]) + int(in[2 * i + 1])) / 2);
    }
}

} // namespace quaverly
