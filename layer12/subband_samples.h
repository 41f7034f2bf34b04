// The subband samples of one Layer I or II frame, and their requantisation.
#ifndef QUAVERLY_SUBBAND_SAMPLES_H
#define QUAVERLY_SUBBAND_SAMPLES_H

#include <cstdint>

namespace quaverly {

// samples[channel][slot][subband]: 12 slots for Layer I, 36 for Layer II.
// Subbands without samples hold 0.
struct subband_samples {
    float samples[2][36][32];
};

// Code `code` of a class with `levels` steps (odd) stands for the fraction
// (2 code - levels + 1) / levels, formed in double from exact integers (one
// rounding); times the scale factor in double (one rounding), then stored as
// float (one rounding). Codes past the class's range follow the same formula.
inline float requantise(uint32_t code, int32_t levels, double scale)
{
    const double fraction = double(2 * int32_t(code) - levels + 1) / double(levels);
    return static_cast<float>(fraction * scale);
}

} // namespace quaverly

#endif
