/*
 * Adapts the decoder's stages to the plain function pointers that build_entries returns, so that a
 * caller can hold the entries of two namespaces in one type. The adapters take ints and void
 * pointers, build the decoder's own types from them and call the stage. Callers run set_up first,
 * for what mp3_decode_init prepares outside the decoder passed to it.
 */
#include "kernel_entries.h"

#include "../../decoder/dispatch.h"
#include "../../layer3/alias_reduction.h"
#include "../../layer3/huffman_decoder.h"
#include "../../layer3/imdct.h"
#include "../../layer3/layer3_tables.h"
#include "../../synthesis/synthesis_tables.h"

#include <cstring>

namespace quaverly {
namespace {

void set_up()
{
    static mp3_decoder decoder;
    mp3_decode_init(&decoder);
}

const char *const lane_names[] = {"scalar", "SSE2", "AVX2", "NEON"};

bool set_of(int lanes, differential::kernel_set *set)
{
    // Callers may probe any number; this bound also keeps lane_names[lanes] inside its four
    // entries.
    if (lanes < 0 || lanes > int(lane_set::neon))
        return false;
    const kernel_table *table = kernels_for(lane_set(lanes));
    if (!table)
        return false;
    *set = {lane_names[lanes],       table->alias_butterflies, table->imdct36_subbands,
            table->imdct12_subbands, table->silent_subbands,   table->dct32,
            table->window_sums,      table->window_sums_f32,   table->synthesise_slots,
            table->synthesise_slots_f32};
    return true;
}

const float *window(int block_type, int odd) { return odd ? imdct_window_odd[block_type] : imdct_window[block_type]; }

int boundaries(int block_type, int mixed_block_flag, int subband_end)
{
    granule_info gi{};
    gi.block_type = block_kind(block_type);
    gi.mixed_block_flag = mixed_block_flag != 0;
    gi.subband_end = subband_end;
    return alias_boundaries(gi);
}

// Rows are 32 taps apart: row 1, position 15 reads element 47.
float window_tap(int row, int position) { return synthesis_window[32 * row + position]; }

int spectrum(uint8_t *buffer, uint32_t limit, uint32_t *position, float values[576], const int *scale_factors,
             void *granule, int sample_rate_index, int part2_bits)
{
    bit_cursor cursor{buffer, *position, limit};
    granule_info gi;
    std::memcpy(&gi, granule, sizeof gi);
    const int result = decode_spectrum(cursor, values, scale_factors, gi, sample_rate_index, part2_bits);
    // Copied back whatever the result, so the caller sees the fields decode_spectrum changed even
    // when it fails.
    std::memcpy(granule, &gi, sizeof gi);
    *position = cursor.position;
    return result;
}

} // namespace

differential::kernel_entries build_entries()
{
    // Filled by position: imdct36 and imdct12 share a type, so swapping them would still compile.
    return {set_up,   force_portable_paths, set_of,          window,          boundaries,     window_tap,
            imdct36,  imdct12,              spectrum,        mp3_decode_init, mp3_decode_head, mp3_decode_data};
}

} // namespace quaverly
