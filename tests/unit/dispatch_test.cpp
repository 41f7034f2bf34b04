// The kernel table is chosen once, from the processor and QUAVERLY_PORTABLE;
// QUAVERLY_PORTABLE=1 keeps an optimised build on its portable lanes, any
// other value, or none, leaves the choice to the processor.
#include "../../decoder/dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quaverly {
namespace {

// The decoder's own answers: this file may be compiled with other flags.
lane_set processor_lanes() { return widest_lanes(); }

TEST(Dispatch, PortableSwitchInTheEnvironment)
{
    struct setting {
        const char *value; // nullptr: unset
        bool portable;
    };
    const setting settings[] = {{"1", true}, {nullptr, false}, {"0", false}, {"", false}, {"1", true}};
    for (const setting &s : settings) {
        if (s.value)
            setenv("QUAVERLY_PORTABLE", s.value, 1);
        else
            unsetenv("QUAVERLY_PORTABLE");
        force_portable_paths(false); // forgets the choice: the next question picks again
        const lane_set expected = s.portable ? portable_lanes() : processor_lanes();
        EXPECT_EQ(kernels().lanes, expected) << "QUAVERLY_PORTABLE=" << (s.value ? s.value : "(unset)");
        EXPECT_EQ(&kernels(), kernels_for(expected));
    }
    unsetenv("QUAVERLY_PORTABLE");
    force_portable_paths(false);
}

TEST(Dispatch, ChosenOnceUntilForgotten)
{
    force_portable_paths(false);
    const kernel_table *first = &kernels();
    setenv("QUAVERLY_PORTABLE", "1", 1);
    EXPECT_EQ(&kernels(), first); // the environment is read when the table is chosen, not after
    unsetenv("QUAVERLY_PORTABLE");
    force_portable_paths(true);
    EXPECT_EQ(kernels().lanes, portable_lanes());
    force_portable_paths(false);
    EXPECT_EQ(kernels().lanes, processor_lanes());
}

TEST(Dispatch, EveryLaneSetUpToTheProcessorsHasItsTable)
{
    for (lane_set lanes : {lane_set::scalar, lane_set::sse2, lane_set::avx2}) {
        const kernel_table *table = kernels_for(lanes);
        const bool present = lanes <= processor_lanes();
        ASSERT_EQ(table != nullptr, present) << int(lanes);
        if (table) {
            EXPECT_EQ(table->lanes, lanes);
        }
    }
}

} // namespace
} // namespace quaverly
