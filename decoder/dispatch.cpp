/*
 * Binds each lane set to a constant table of kernels and settles which table the process uses. The
 * first call of kernels() finds chosen_kernels null and comes to choose_kernels(), which looks up
 * the table for detect_lanes() and stores its address for later calls. kernels_for() looks up one
 * given lane set without touching that stored choice, while force_portable_paths() overwrites it.
 */
#include "dispatch.h"

#include "../layer3/alias_reduction.h"
#include "../layer3/imdct.h"
#include "../synthesis/dct32.h"
#include "../synthesis/window_sums.h"

namespace quaverly {
namespace {

// The initialisers are positional: in every table their order must follow the members of
// kernel_table.
constexpr kernel_table scalar_kernels{lane_set::scalar,
                                      alias_butterflies_scalar,
                                      imdct36_subbands_scalar,
                                      imdct12_subbands_scalar,
                                      imdct_silent_subbands_scalar,
                                      dct32_scalar,
                                      window_sums_scalar,
                                      window_sums_scalar,
                                      synthesise_slots_scalar,
                                      synthesise_slots_f32_scalar};

#if QUAVERLY_SSE2_PATHS
constexpr kernel_table sse2_kernels{lane_set::sse2,
                                    alias_butterflies_sse2,
                                    imdct36_subbands_sse2,
                                    imdct12_subbands_sse2,
                                    imdct_silent_subbands_sse2,
                                    dct32_sse2,
                                    window_sums_sse2,
                                    window_sums_sse2,
                                    synthesise_slots_sse2,
                                    synthesise_slots_f32_sse2};
#endif

#if QUAVERLY_AVX2_PATHS
// The silent subbands gain nothing from the wider lanes.
constexpr kernel_table avx2_kernels{lane_set::avx2,
                                    alias_butterflies_avx2,
                                    imdct36_subbands_avx2,
                                    imdct12_subbands_avx2,
                                    imdct_silent_subbands_sse2,
                                    dct32_avx2,
                                    window_sums_avx2,
                                    window_sums_avx2,
                                    synthesise_slots_avx2,
                                    synthesise_slots_f32_avx2};
#endif

#if QUAVERLY_NEON_PATHS
constexpr kernel_table neon_kernels{lane_set::neon,
                                    alias_butterflies_neon,
                                    imdct36_subbands_neon,
                                    imdct12_subbands_neon,
                                    imdct_silent_subbands_neon,
                                    dct32_neon,
                                    window_sums_neon,
                                    window_sums_neon,
                                    synthesise_slots_neon,
                                    synthesise_slots_f32_neon};
#endif

// The table of a lane set this build has.
const kernel_table &table_of(lane_set lanes)
{
    switch (lanes) {
#if QUAVERLY_NEON_PATHS
    case lane_set::neon:
        return neon_kernels;
#endif
#if QUAVERLY_AVX2_PATHS
    case lane_set::avx2:
        return avx2_kernels;
#endif
#if QUAVERLY_SSE2_PATHS
    case lane_set::sse2:
        return sse2_kernels;
#endif
    // Lane sets compiled out of this build land here too, so a caller that needs an exact match
    // has to compare the table's lanes member.
    default:
        return scalar_kernels;
    }
}

} // namespace

std::atomic<const kernel_table *> chosen_kernels{nullptr};

const kernel_table &choose_kernels()
{
    const kernel_table &table = table_of(detect_lanes());
    // Relaxed order is enough because the tables are compile-time constants: a thread that sees
    // the pointer depends on no other write.
    chosen_kernels.store(&table, std::memory_order_relaxed);
    return table;
}

const kernel_table *kernels_for(lane_set lanes)
{
    // Relies on the numeric order of lane_set; without this check a table could be returned that
    // the build has but the processor cannot run.
    if (lanes > widest_lanes())
        return nullptr;
    const kernel_table &table = table_of(lanes);
    // In a build without the AVX2 paths, lane_set::avx2 gets the scalar table, whose lanes differ,
    // so the answer is nullptr.
    return table.lanes == lanes ? &table : nullptr;
}

void force_portable_paths(bool force)
{
    // References taken earlier stay valid, as the tables have static storage, but still name the
    // old table.
    chosen_kernels.store(force ? &table_of(portable_lanes()) : nullptr, std::memory_order_relaxed);
}

} // namespace quaverly
