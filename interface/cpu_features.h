// Which optional instruction sets the stages may use. Detected once; tests
// can force the portable paths to check that every path gives the same
// samples.
#ifndef QUAVERLY_CPU_FEATURES_H
#define QUAVERLY_CPU_FEATURES_H

#include <atomic>

namespace quaverly {

// 1 when the AVX2 and FMA paths are used, 0 when not, -1 before the first
// question. Every thread detects the same answer, so a race only repeats it.
extern std::atomic<int> avx2_fma_paths;
int detect_avx2_fma();

// AVX2 with FMA on an x86 processor that has both (and the compiler can
// target them), unless the portable paths are forced.
inline bool use_avx2_fma()
{
    const int state = avx2_fma_paths.load(std::memory_order_relaxed);
    return (state < 0 ? detect_avx2_fma() : state) != 0;
}

// For tests: true makes use_avx2_fma() answer false until reset. Not for
// use while another thread decodes.
void force_portable_paths(bool force);

} // namespace quaverly

#endif
