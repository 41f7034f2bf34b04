#include "intensity_stereo.h"

#include "layer3_tables.h"

namespace quaverly {
namespace {

// A band position that leaves the band as it is.
constexpr int unchanged = -1;

struct intensity_bands {
    float *left;
    float *right;
    const float *left_factor;
    const float *right_factor;
    // Per scale-factor index: the value that marks the band as not
    // intensity-coded, or `unchanged` where no value can.
    int illegal[scale_factor_count];
};

int position(const intensity_bands &ib, const int scale_factors[scale_factor_count], int index)
{
    const int p = scale_factors[index];
    return p == ib.illegal[index] ? unchanged : p;
}

void apply_band(const intensity_bands &ib, int p, int first, int count, int stride)
{
    if (p == unchanged)
        return;
    const float l = ib.left_factor[p];
    const float r = ib.right_factor[p];
    float *left = ib.left + first;
    float *right = ib.right + first;
    for (int m = 0; m < count * stride; m += stride) {
        const float v = left[m];
        left[m] = v * l;
        right[m] = v * r;
    }
}

// MPEG-2/2.5 marks a band by the largest value its factor's length can
// hold, so the illegal value follows the length groups in stream order.
void set_lsf_illegal(int illegal[scale_factor_count], const granule_info &gi)
{
    const int32_t packed = lsf_slen_intensity[gi.scalefac_compress >> 1];
    const int kind = gi.block_type != block_kind::short_blocks ? 0 : gi.mixed_block_flag ? 2 : 1;
    const uint8_t *counts = lsf_band_counts[kind][(packed >> 12) & 7];
    int index = 0;
    for (int g = 0; g < 4; ++g) {
        const int largest = (1 << ((packed >> (3 * g)) & 7)) - 1;
        for (int n = 0; n < counts[g]; ++n)
            illegal[index++] = largest;
    }
    while (index < scale_factor_count)
        illegal[index++] = unchanged;
}

// The band with no factor of its own takes the position of the band below.
// MPEG-2/2.5 codes it with position 0 when the band below holds channel 1's
// last line, and not at all when it holds that line itself.
int top_band_position(const intensity_bands &ib, const int scale_factors[scale_factor_count],
                      int below_index, int top_band, int band_end, int lsf)
{
    if (lsf && band_end == top_band)
        return 0;
    if (lsf && band_end > top_band)
        return unchanged;
    return position(ib, scale_factors, below_index);
}

} // namespace

void apply_intensity_stereo(float spectrum[2][576], const int scale_factors[scale_factor_count],
                            const granule_info &gi, int sample_rate_index, int mid_side, int lsf)
{
    const scale_band_row &bands = scale_band_table[sample_rate_index];

    intensity_bands ib;
    ib.left = spectrum[0];
    ib.right = spectrum[1];
    if (lsf) {
        const int s = gi.scalefac_compress & 1;
        ib.left_factor = mid_side ? is_left_lsf_ms[s] : is_left_lsf[s];
        ib.right_factor = mid_side ? is_right_lsf_ms[s] : is_right_lsf[s];
        set_lsf_illegal(ib.illegal, gi);
    } else {
        ib.left_factor = mid_side ? is_left_ms : is_left;
        ib.right_factor = mid_side ? is_right_ms : is_right;
        for (int &value : ib.illegal)
            value = 7;
    }

    if (gi.block_type == block_kind::short_blocks) {
        const int mixed = gi.mixed_block_flag ? 1 : 0;
        for (int w = 0; w < 3; ++w) {
            const int e = gi.short_band_end[w];
            for (int b = e; b < 12; ++b)
                apply_band(ib, position(ib, scale_factors, 3 * b + w - mixed),
                           bands.short_start[b] + w, bands.short_width[b], 3);
            apply_band(ib, top_band_position(ib, scale_factors, 33 + w - mixed, 12, e, lsf),
                       bands.short_start[12] + w, bands.short_width[12], 3);
        }
        // The long part of a mixed granule only when its short part is empty.
        if (mixed && gi.short_band_end[0] <= 3 && gi.short_band_end[1] <= 3 &&
            gi.short_band_end[2] <= 3)
            for (int b = gi.long_band_end; b < 8; ++b)
                apply_band(ib, position(ib, scale_factors, b), bands.long_start[b],
                           bands.long_width[b], 1);
        return;
    }

    const int e = gi.long_band_end;
    for (int b = e; b < 21; ++b)
        apply_band(ib, position(ib, scale_factors, b), bands.long_start[b], bands.long_width[b], 1);
    if (e <= 21)
        apply_band(ib, top_band_position(ib, scale_factors, 20, 21, e, lsf), bands.long_start[21],
                   bands.long_width[21], 1);
}

} // namespace quaverly
