// Hybrid filterbank: per subband an IMDCT, windowing and overlap with the
// previous granule, giving 18 time slots of 32 subband samples.
#ifndef QUAVERLY_HYBRID_FILTERBANK_H
#define QUAVERLY_HYBRID_FILTERBANK_H

#include "../base/kernel_table.h"
#include "side_info.h"

#include <cstdint>

namespace quaverly {

// The overlap of both channels between granules, as the context keeps it:
// blocks[2 * v + c] is channel c's block of parity v, and index[c] the
// parity of the block that holds channel c's current overlap.
struct overlap_state {
    float (&blocks)[4][576];
    int32_t (&index)[2];
};

// Writes all of out[18][32] for channel `channel` and moves that channel's
// overlap on by one granule. The spectrum is changed.
void hybrid_filterbank(const kernel_table &kernels, const overlap_state &overlap, float spectrum[576],
                       float out[18][32], int channel, const granule_info &gi);

} // namespace quaverly

#endif
