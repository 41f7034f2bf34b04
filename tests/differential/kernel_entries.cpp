#include "kernel_entries.h"

#include "../../base/cpu_features.h"
#include "../../layer3/alias_reduction.h"
#include "../../layer3/huffman_decoder.h"
#include "../../layer3/imdct.h"
#include "../../layer3/layer3_tables.h"
#include "../../synthesis/dct32.h"
#include "../../synthesis/window_sums.h"

#include <cstring>

namespace quaverly {
namespace {

void set_up()
{
    static mp3_decoder decoder;
    mp3_decode_init(&decoder);
}

granule_info granule(int block_type, int mixed_block_flag, int subband_end)
{
    granule_info gi{};
    gi.block_type = block_type;
    gi.mixed_block_flag = mixed_block_flag;
    gi.subband_end = subband_end;
    return gi;
}

void alias(float row[576], int block_type, int mixed_block_flag, int subband_end)
{
    reduce_aliasing(row, granule(block_type, mixed_block_flag, subband_end));
}

void alias_scalar(float row[576], int block_type, int mixed_block_flag, int subband_end)
{
    reduce_aliasing_scalar(row, granule(block_type, mixed_block_flag, subband_end));
}

void long_transform(float in[18], const float prev[18], float next[18], int block_type, int odd, float *out)
{
    imdct36(in, prev, next, odd ? imdct_window_odd[block_type] : imdct_window[block_type], out);
}

void short_transform(const float in[18], const float prev[18], float next[18], int odd, float *out)
{
    imdct12(in, prev, next, odd ? imdct_window_odd[2] : imdct_window[2], out);
}

void subbands(float *row, const float *prev, float *next, int block_type, float *out, int first, int end)
{
    imdct36_subbands(row, prev, next, imdct_window[block_type], imdct_window_odd[block_type], out, first, end);
}

void subbands_scalar(float *row, const float *prev, float *next, int block_type, float *out, int first, int end)
{
    imdct36_subbands_scalar(row, prev, next, imdct_window[block_type], imdct_window_odd[block_type], out, first,
                            end);
}

int spectrum(uint8_t *buffer, uint32_t limit, uint32_t *position, float row[576], const int *scale_factors,
             void *granule, int sample_rate_index, int part2_bits)
{
    bit_cursor cursor{buffer, *position, limit};
    granule_info gi;
    std::memcpy(&gi, granule, sizeof gi);
    const int result = decode_spectrum(cursor, row, scale_factors, gi, sample_rate_index, part2_bits);
    std::memcpy(granule, &gi, sizeof gi);
    *position = cursor.position;
    return result;
}

bool wide_paths() { return use_avx2_fma(); }

} // namespace

differential::kernel_entries kernels()
{
    return {set_up,
            force_portable_paths,
            wide_paths,
            alias,
            alias_scalar,
            long_transform,
            short_transform,
            subbands,
            subbands_scalar,
            imdct_silent_subbands,
            imdct_silent_subbands_scalar,
            dct32,
            dct32_scalar,
            window_sums,
            window_sums_scalar,
            spectrum,
            mp3_decode_init,
            mp3_decode_head,
            mp3_decode_data};
}

} // namespace quaverly
