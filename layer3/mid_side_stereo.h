// Mid/side stereo: the channels' sum and difference. The 1/sqrt(2) of the
// reconstruction is already in both channels' gains.
#ifndef QUAVERLY_MID_SIDE_STEREO_H
#define QUAVERLY_MID_SIDE_STEREO_H

namespace quaverly {

inline void apply_mid_side(float spectrum[2][576])
{
    for (int i = 0; i < 576; ++i) {
        const float a = spectrum[0][i];
        const float b = spectrum[1][i];
        spectrum[0][i] = a + b;
        spectrum[1][i] = a - b;
    }
}

} // namespace quaverly

#endif
