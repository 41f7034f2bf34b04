// The decoder's kernels behind plain function pointers whose types do not
// depend on the decoder's namespace. kernel_entries.cpp is compiled into the
// library's build and again into a build renamed on the command line (see
// quaverly_reference_objects), so one test holds both and calls each on the
// same input.
#ifndef DIFFERENTIAL_KERNEL_ENTRIES_H
#define DIFFERENTIAL_KERNEL_ENTRIES_H

#include "mp3_decoder.h"

#include <cstdint>

namespace differential {

// One kernel table (base/kernel_table.h) with plain types.
struct kernel_set {
    const char *name;
    void (*alias_butterflies)(float *spectrum, int boundaries);
    void (*imdct36_subbands)(float *lines, const float *prev, float *next, const float *window,
                             const float *window_odd, float *out, int first, int end);
    void (*imdct12_subbands)(float *lines, const float *prev, float *next, const float *window,
                             const float *window_odd, float *out, int first, int end);
    void (*silent_subbands)(const float *prev, float *next, float *out, int first);
    void (*dct32)(float *lower, float *upper, const float *samples);
    void (*window_sums)(const float *ring, int32_t first_column, int16_t *samples);
    void (*window_sums_f32)(const float *ring, int32_t first_column, float *samples);
    void (*synthesise_slots)(float *history, int32_t *offset, const float (*left)[32], const float (*right)[32],
                             int count, int channels, uint8_t *pcm);
    void (*synthesise_slots_f32)(float *history, int32_t *offset, const float (*left)[32], const float (*right)[32],
                                 int count, int channels, uint8_t *pcm);
};

struct kernel_entries {
    // What mp3_decode_init sets up for the stages.
    void (*set_up)();
    void (*force_portable_paths)(bool force);
    // The table of lane set `lanes` (0 scalar, 1 SSE2, 2 AVX2, ...) into
    // *set; false when this build or this processor lacks it.
    bool (*kernels_for)(int lanes, kernel_set *set);

    // The windows of block_type: the odd subbands' window when odd is set.
    const float *(*imdct_window)(int block_type, int odd);
    // The boundaries that reduce_aliasing crosses for a granule of these fields.
    int (*alias_boundaries)(int block_type, int mixed_block_flag, int subband_end);
    // Position `position` (0..31) of window row `row`. With first column 1,
    // column 0 of the ring's row r meets position 15 in sum r and position 16
    // in sum 32 - r, column k position 16 - k.
    float (*window_tap)(int row, int position);

    void (*imdct36)(const float in[18], const float prev[18], float next[18], const float *window, float *out);
    void (*imdct12)(const float in[18], const float prev[18], float next[18], const float *window, float *out);

    // decode_spectrum on a cursor over buffer[0, limit) at *position, which
    // it advances; granule holds a granule_info, read and written.
    int (*decode_spectrum)(uint8_t *buffer, uint32_t limit, uint32_t *position, float spectrum[576],
                           const int *scale_factors, void *granule, int sample_rate_index, int part2_bits);

    int32_t (*decode_init)(mp3_decoder *decoder);
    int32_t (*decode_head)(mp3_decoder *decoder, const uint8_t *header);
    int32_t (*decode_data)(mp3_decoder *decoder, const uint8_t *frame, void *pcm);
};

} // namespace differential

#endif
