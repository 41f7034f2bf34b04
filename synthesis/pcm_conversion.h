// Conversion of one windowing sum to an output sample.
#ifndef QUAVERLY_PCM_CONVERSION_H
#define QUAVERLY_PCM_CONVERSION_H

#include "synthesis_tables.h"

#include <cstdint>

namespace quaverly {

// Saturates above 32767 on the double sum; otherwise rounds to float first,
// saturates below -32768 and truncates toward zero.
inline int16_t pcm_sample(double sum)
{
    if (sum > 32767.0)
        return 32767;
    const float value = static_cast<float>(sum);
    if (value < -32768.0f)
        return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(value));
}

// The sum without the output scale the window carries, so that full scale
// is 1.0: one correctly rounded division in double, one rounding to float,
// which every vector path repeats exactly.
inline float float_sample(double sum) { return static_cast<float>(sum / static_cast<double>(output_scale)); }

} // namespace quaverly

#endif
