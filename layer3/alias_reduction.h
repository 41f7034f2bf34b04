// Alias-reduction butterflies across the subband boundaries of a granule.
#ifndef QUAVERLY_ALIAS_REDUCTION_H
#define QUAVERLY_ALIAS_REDUCTION_H

#include "side_info.h"

namespace quaverly {

void reduce_aliasing(float row[576], const granule_info &gi);

// The same butterflies in scalar code: the reference of the vector paths.
void reduce_aliasing_scalar(float row[576], const granule_info &gi);

} // namespace quaverly

#endif
