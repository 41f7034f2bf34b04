/*
 * Narrows the choice of lanes from build macros to processor features to an environment override.
 */
#include "cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace quaverly {

lane_set portable_lanes()
{
    if (QUAVERLY_NEON_PATHS)
        return lane_set::neon;
    return QUAVERLY_SSE2_PATHS ? lane_set::sse2 : lane_set::scalar;
}

lane_set widest_lanes()
{
#if QUAVERLY_AVX2_PATHS
    __builtin_cpu_init();
    // The AVX2 lanes also use FMA instructions, so both features must be present.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return lane_set::avx2;
#endif
    return portable_lanes();
}

lane_set detect_lanes()
{
    const char *portable = std::getenv("QUAVERLY_PORTABLE");
    // Only exactly "1" counts; unset, empty or "01" gives the widest lanes.
    return portable && std::strcmp(portable, "1") == 0 ? portable_lanes() : widest_lanes();
}

} // namespace quaverly
