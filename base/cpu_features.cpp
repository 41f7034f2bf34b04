#include "cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace quaverly {

// Detected on first use, not at load: loading the library does no work.
std::atomic<int> avx2_fma_paths{-1};

int detect_avx2_fma()
{
#if QUAVERLY_AVX2_PATHS
    const char *portable = std::getenv("QUAVERLY_PORTABLE");
    __builtin_cpu_init();
    const int found = !(portable && std::strcmp(portable, "1") == 0) && __builtin_cpu_supports("avx2") &&
                      __builtin_cpu_supports("fma");
#else
    const int found = 0;
#endif
    avx2_fma_paths.store(found, std::memory_order_relaxed);
    return found;
}

void force_portable_paths(bool force) { avx2_fma_paths.store(force ? 0 : -1, std::memory_order_relaxed); }

} // namespace quaverly
