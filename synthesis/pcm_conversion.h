// Conversion of one windowing sum to an output sample.
#ifndef QUAVERLY_PCM_CONVERSION_H
#define QUAVERLY_PCM_CONVERSION_H

#include "../base/lanes.h"
#include "synthesis_tables.h"

#include <cstdint>

namespace quaverly {

// Saturates above 32767 on the double sum; otherwise rounds to float first,
// saturates below -32768 and truncates toward zero (int16_of).
inline int16_t pcm_sample(double sum) { return int16_of(sum); }

// The sum without the output scale the window carries, so that full scale
// is 1.0: one correctly rounded division in double, one rounding to float,
// which every vector path repeats exactly.
inline float float_sample(double sum) { return float_of(sum, static_cast<double>(output_scale)); }

} // namespace quaverly

#endif
