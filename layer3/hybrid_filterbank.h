// Hybrid filterbank: per subband an IMDCT, windowing and overlap with the
// previous granule, giving 18 time slots of 32 subband samples.
#ifndef QUAVERLY_HYBRID_FILTERBANK_H
#define QUAVERLY_HYBRID_FILTERBANK_H

#include "../decoder/mp3_decoder.h"
#include "side_info.h"

namespace quaverly {

// Writes all of out[18][32] for channel `channel` and moves that channel's
// overlap in the context on by one granule. The row is changed.
void hybrid_filterbank(mp3_decoder &decoder, float row[576], float out[18][32], int channel,
                       const granule_info &gi);

} // namespace quaverly

#endif
