// The decoder's vector kernels behind function pointers. decoder/dispatch.cpp
// fills one table per lane set and picks one, once, from the processor's
// features; the stages that run kernels are handed the table. Every entry of
// every table gives the bits of the scalar entry, which is always compiled.
// The types are plain so that this ground layer names no stage.
#ifndef QUAVERLY_KERNEL_TABLE_H
#define QUAVERLY_KERNEL_TABLE_H

#include "cpu_features.h"

#include <cstdint>

namespace quaverly {

struct kernel_table {
    lane_set lanes;

    // The alias-reduction butterflies across the first `boundaries` subband
    // boundaries of a spectrum (layer3/alias_reduction.h).
    void (*alias_butterflies)(float *spectrum, int boundaries);

    // imdct36 on subbands first .. end - 1 (both even), even subbands with
    // `window`, odd ones with `window_odd` (layer3/imdct.h).
    void (*imdct36_subbands)(float *lines, const float *prev, float *next, const float *window,
                             const float *window_odd, float *out, int first, int end);

    // imdct12 on subbands first .. end - 1 in the same way.
    void (*imdct12_subbands)(float *lines, const float *prev, float *next, const float *window,
                             const float *window_odd, float *out, int first, int end);

    // Subbands first .. 31 whose lines are all zero (layer3/imdct.h).
    void (*silent_subbands)(const float *prev, float *next, float *out, int first);

    // The 32-point DCT of one time slot into the synthesis history
    // (synthesis/dct32.h).
    void (*dct32)(float *lower, float *upper, const float *samples);

    // The 32 windowing sums of one time slot as 16-bit samples, and as
    // floats (synthesis/window_sums.h).
    void (*window_sums)(const float *ring, int32_t first_column, int16_t *samples);
    void (*window_sums_f32)(const float *ring, int32_t first_column, float *samples);

    // Runs of time slots through the DCT and the windowing sums into
    // interleaved 16-bit and float PCM (synthesis/window_sums.h).
    void (*synthesise_slots)(float *history, int32_t *offset, const float (*left)[32], const float (*right)[32],
                             int count, int channels, uint8_t *pcm);
    void (*synthesise_slots_f32)(float *history, int32_t *offset, const float (*left)[32], const float (*right)[32],
                                 int count, int channels, uint8_t *pcm);
};

} // namespace quaverly

#endif
