#include "mid_side_stereo.h"

#include "../base/cpu_features.h"

#if QUAVERLY_SSE2_PATHS
#include <emmintrin.h>
#endif

namespace quaverly {

void apply_mid_side(float spectrum[2][576])
{
    float *mid = spectrum[0];
    float *side = spectrum[1];
    int i = 0;
#if QUAVERLY_SSE2_PATHS
    // Eight lines a step, each channel's loaded once: the compiler's own
    // vectors of four load the side twice.
    for (; i < 576; i += 8) {
        const __m128 a0 = _mm_loadu_ps(mid + i), a1 = _mm_loadu_ps(mid + i + 4);
        const __m128 b0 = _mm_loadu_ps(side + i), b1 = _mm_loadu_ps(side + i + 4);
        _mm_storeu_ps(mid + i, _mm_add_ps(a0, b0));
        _mm_storeu_ps(mid + i + 4, _mm_add_ps(a1, b1));
        _mm_storeu_ps(side + i, _mm_sub_ps(a0, b0));
        _mm_storeu_ps(side + i + 4, _mm_sub_ps(a1, b1));
    }
#endif
    for (; i < 576; ++i) {
        const float a = mid[i];
        const float b = side[i];
        mid[i] = a + b;
        side[i] = a - b;
    }
}

} // namespace quaverly
