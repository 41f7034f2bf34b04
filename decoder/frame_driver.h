// Decodes one Layer III frame whose body is in the context's frame buffer.
#ifndef QUAVERLY_FRAME_DRIVER_H
#define QUAVERLY_FRAME_DRIVER_H

#include "../base/bit_reader.h"
#include "../base/diagnostics.h"
#include "../layer3/side_info.h"
#include "../synthesis/pcm_format.h"
#include "mp3_decoder.h"

#include <cstdint>

namespace quaverly {

// What the frame driver shows an observer just before each stage runs: the
// stage's inputs, as they are. The stage benchmark captures them so. Every
// entry is called; `user` is passed back.
struct stage_hook {
    void *user;
    // Before decode_spectrum of one granule's channel.
    void (*spectrum)(void *user, const bit_cursor &cursor, const granule_info &gi,
                     const int *scale_factors, int part2_bits, int sample_rate_index);
    // Before the stereo processing of a granule that has any (both channels).
    void (*stereo)(void *user, const float (*spectrum)[576], const int *intensity_positions,
                   const granule_info &right, int sample_rate_index, bool mid_side, bool intensity,
                   bool lsf);
    // Before reduce_aliasing, then before hybrid_filterbank, of one channel.
    void (*alias_reduction)(void *user, const float *spectrum, const granule_info &gi, int channel);
    void (*filterbank)(void *user, const float *spectrum, const granule_info &gi, int channel);
    // Before the synthesis of one time slot: 32 subband samples a channel.
    void (*synthesis)(void *user, const float *const *samples, int channels);
};

// Sets output_position to 0 and advances it by the bytes of PCM written in
// `format`. Faults in the side information and granules that overrun their
// bits go to `sink`, in the order they are met.
void decode_layer3_frame(mp3_decoder &decoder, bit_cursor &cursor, uint8_t *pcm, pcm_format format,
                         int32_t &output_position, const diagnostic_sink &sink, const stage_hook *hook = nullptr);

} // namespace quaverly

#endif
