// Conversion of one windowing sum to a 16-bit sample.
#ifndef QUAVERLY_PCM_CONVERSION_H
#define QUAVERLY_PCM_CONVERSION_H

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

} // namespace quaverly

#endif
