#include "cpu_features.h"

#include <atomic>

namespace quaverly {
namespace {

bool detect_avx2_fma()
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// Detected on first use, not at load: loading the library does no work.
// Every thread computes the same answer, so a race only repeats the test.
std::atomic<int> avx2_fma_state{-1};
std::atomic<bool> portable_forced{false};

} // namespace

bool use_avx2_fma()
{
    int state = avx2_fma_state.load(std::memory_order_relaxed);
    if (state < 0) {
        state = detect_avx2_fma();
        avx2_fma_state.store(state, std::memory_order_relaxed);
    }
    return state && !portable_forced.load(std::memory_order_relaxed);
}

void force_portable_paths(bool force) { portable_forced.store(force, std::memory_order_relaxed); }

} // namespace quaverly
