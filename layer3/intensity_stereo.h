// Intensity stereo: rebuilds both channels in the bands where channel 1
// carries intensity positions instead of lines.
#ifndef QUAVERLY_INTENSITY_STEREO_H
#define QUAVERLY_INTENSITY_STEREO_H

#include "scale_factors.h"
#include "side_info.h"

namespace quaverly {

void apply_intensity_stereo(float spectrum[2][576], const int scale_factors[scale_factor_count],
                            const granule_info &gi, int sample_rate_index, int mid_side, int lsf);

} // namespace quaverly

#endif
