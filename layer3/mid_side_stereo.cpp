#include "mid_side_stereo.h"

namespace quaverly {

void apply_mid_side(float spectrum[2][576])
{
    for (int i = 0; i < 576; ++i) {
        const float a = spectrum[0][i];
        const float b = spectrum[1][i];
        spectrum[0][i] = a + b;
        spectrum[1][i] = a - b;
    }
}

} // namespace quaverly
