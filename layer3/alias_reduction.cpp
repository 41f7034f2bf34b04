#include "alias_reduction.h"

#include "layer3_tables.h"

namespace quaverly {

void reduce_aliasing(float row[576], const granule_info &gi)
{
    // Short blocks carry no aliasing between subbands; a mixed block only
    // across the boundary of its two long subbands.
    int boundaries;
    if (gi.block_type == 2)
        boundaries = gi.mixed_block_flag ? 1 : 0;
    else
        boundaries = gi.subband_end - 1;

    for (int k = 1; k <= boundaries; ++k) {
        float *boundary = row + 18 * k;
        for (int i = 0; i < 8; ++i) {
            const double a = boundary[-1 - i];
            const double b = boundary[i];
            const double cs = alias_cs[i];
            const double ca = alias_ca[i];
            boundary[-1 - i] = float(a * cs - b * ca);
            boundary[i] = float(b * cs + a * ca);
        }
    }
}

} // namespace quaverly
