// The one place where kernels are chosen: a table per lane set, and the
// table of this process, picked from the processor's features the first
// time it is asked for (loading the library does no work).
#ifndef QUAVERLY_DISPATCH_H
#define QUAVERLY_DISPATCH_H

#include "../base/kernel_table.h"

#include <atomic>

namespace quaverly {

// Null until the first question. Every thread picks the same table, so a
// race only repeats the choice.
extern std::atomic<const kernel_table *> chosen_kernels;

const kernel_table &choose_kernels();

// The table of detect_lanes(): the widest lanes, or the portable ones with
// QUAVERLY_PORTABLE=1.
inline const kernel_table &kernels()
{
    const kernel_table *chosen = chosen_kernels.load(std::memory_order_relaxed);
    return chosen ? *chosen : choose_kernels();
}

// The table of `lanes`, or nullptr when this build or this processor lacks
// them. For tests and benchmarks.
const kernel_table *kernels_for(lane_set lanes);

// For tests and benchmarks: true makes kernels() give the portable table
// until reset; false forgets the choice, so that the next question picks
// again. Not for use while another thread decodes.
void force_portable_paths(bool force);

} // namespace quaverly

#endif
