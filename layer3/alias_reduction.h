// Alias-reduction butterflies across the subband boundaries of a granule.
#ifndef QUAVERLY_ALIAS_REDUCTION_H
#define QUAVERLY_ALIAS_REDUCTION_H

#include "../base/kernel_table.h"
#include "side_info.h"

namespace quaverly {

// The boundaries a granule's butterflies cross: short blocks carry no
// aliasing between subbands, a mixed block only across the boundary of its
// two long subbands.
int alias_boundaries(const granule_info &gi);

inline void reduce_aliasing(const kernel_table &kernels, float spectrum[576], const granule_info &gi)
{
    kernels.alias_butterflies(spectrum, alias_boundaries(gi));
}

// The butterflies per lane set (kernel_table::alias_butterflies); the scalar
// form is the reference of the others.
void alias_butterflies_scalar(float *spectrum, int boundaries);
void alias_butterflies_sse2(float *spectrum, int boundaries);
void alias_butterflies_avx2(float *spectrum, int boundaries);
void alias_butterflies_neon(float *spectrum, int boundaries);

} // namespace quaverly

#endif
