// Which optional instruction sets the stages may use. Detected once; tests
// can force the portable paths to check that every path gives the same
// samples.
#ifndef QUAVERLY_CPU_FEATURES_H
#define QUAVERLY_CPU_FEATURES_H

namespace quaverly {

// AVX2 with FMA on an x86 processor that has both (and the compiler can
// target them), unless the portable paths are forced.
bool use_avx2_fma();

// For tests: true makes use_avx2_fma() answer false until reset. Not for
// use while another thread decodes.
void force_portable_paths(bool force);

} // namespace quaverly

#endif
