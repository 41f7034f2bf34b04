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

struct kernel_entries {
    // What mp3_decode_init sets up for the stages.
    void (*set_up)();
    void (*force_portable_paths)(bool force);
    bool (*wide_paths)(); // the AVX2 and FMA forms run

    // With a granule of these fields.
    void (*reduce_aliasing)(float row[576], int block_type, int mixed_block_flag, int subband_end);
    void (*reduce_aliasing_scalar)(float row[576], int block_type, int mixed_block_flag, int subband_end);

    // With the windows of block_type: the odd subbands' window when odd is set.
    void (*imdct36)(float in[18], const float prev[18], float next[18], int block_type, int odd, float *out);
    void (*imdct12)(const float in[18], const float prev[18], float next[18], int odd, float *out);
    void (*imdct36_subbands)(float *row, const float *prev, float *next, int block_type, float *out, int first,
                             int end);
    void (*imdct36_subbands_scalar)(float *row, const float *prev, float *next, int block_type, float *out,
                                    int first, int end);
    void (*imdct_silent_subbands)(const float *prev, float *next, float *out, int first);
    void (*imdct_silent_subbands_scalar)(const float *prev, float *next, float *out, int first);

    void (*dct32)(float *lower, float *upper, const float samples[32]);
    void (*dct32_scalar)(float *lower, float *upper, const float samples[32]);
    void (*window_sums)(const float *ring, int32_t first_column, int16_t samples[33]);
    void (*window_sums_scalar)(const float *ring, int32_t first_column, int16_t samples[33]);

    // decode_spectrum on a cursor over buffer[0, limit) at *position, which
    // it advances; granule holds a granule_info, read and written.
    int (*decode_spectrum)(uint8_t *buffer, uint32_t limit, uint32_t *position, float row[576],
                           const int *scale_factors, void *granule, int sample_rate_index, int part2_bits);

    int32_t (*decode_init)(mp3_decoder *decoder);
    int32_t (*decode_head)(mp3_decoder *decoder, const uint8_t *header);
    int32_t (*decode_data)(mp3_decoder *decoder, const uint8_t *frame, void *pcm);
};

} // namespace differential

#endif
