// QUAVERLY_PORTABLE=1 keeps an optimised build on its portable paths; any
// other value, or none, leaves the choice to the processor.
#include "../../base/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quaverly {
namespace {

bool processor_has_avx2_fma()
{
#if QUAVERLY_AVX2_PATHS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

TEST(CpuPaths, PortableSwitchInTheEnvironment)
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
        force_portable_paths(false); // forgets the answer: the next question detects again
        EXPECT_EQ(use_avx2_fma(), !s.portable && processor_has_avx2_fma())
            << "QUAVERLY_PORTABLE=" << (s.value ? s.value : "(unset)");
    }
    unsetenv("QUAVERLY_PORTABLE");
    force_portable_paths(false);
}

} // namespace
} // namespace quaverly
