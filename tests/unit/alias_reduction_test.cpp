/*
 * Checks reduce_aliasing, through the table kernels() picks, on rows of 576 lines. Random rows
 * must equal a model computed here in double for each block layout, which also shows that lines
 * outside the active butterflies keep their values. Single impulses are then compared with
 * written-out coefficients, which do not depend on the tables the model reads. Both tests describe
 * the granule through granule(), whose other fields stay zero.
 */
#include "../../decoder/dispatch.h"
#include "../../layer3/alias_reduction.h"
#include "../../layer3/layer3_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace quaverly {
namespace {

granule_info granule(block_kind block_type, bool mixed_block_flag, int subband_end)
{
    granule_info gi{};
    gi.block_type = block_type;
    gi.mixed_block_flag = mixed_block_flag;
    gi.subband_end = subband_end;
    return gi;
}

// Long, start and stop blocks give subband_end - 1 boundaries, mixed or not: 20 subbands meet at
// 19. Short blocks give none, and mixed short blocks give one, even when subband_end is 1.
struct boundary_case {
    const char *name;
    block_kind block_type;
    bool mixed_block_flag;
    int subband_end;
    int boundaries; // butterflies run across boundaries 1..boundaries
};

TEST(AliasReduction, ButterfliesRunOnlyAcrossTheRightBoundaries)
{
    const boundary_case cases[] = {
        {"long, one subband", block_kind::long_blocks, false, 1, 0},
        {"long, two subbands", block_kind::long_blocks, false, 2, 1},
        {"long, all subbands", block_kind::long_blocks, false, 32, 31},
        {"start, odd subband count", block_kind::start, false, 7, 6},
        {"stop, mixed", block_kind::stop, true, 20, 19},
        {"start, mixed, one subband", block_kind::start, true, 1, 0},
        {"short", block_kind::short_blocks, false, 32, 0},
        {"short, mixed", block_kind::short_blocks, true, 32, 1},
        {"short, mixed, one subband", block_kind::short_blocks, true, 1, 1},
    };
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    for (const boundary_case &c : cases) {
        float spectrum[576], original[576];
        for (int i = 0; i < 576; ++i)
            spectrum[i] = original[i] = value(generator);
        reduce_aliasing(kernels(), spectrum, granule(c.block_type, c.mixed_block_flag, c.subband_end));

        float expected[576];
        std::copy(original, original + 576, expected);
        for (int k = 1; k <= c.boundaries; ++k)
            for (int i = 0; i < 8; ++i) {
                // Both inputs as they were; each result rounded once from double.
                const double a = original[18 * k - 1 - i];
                const double b = original[18 * k + i];
                // The product of two floats widened to double is exact (24 + 24 bits fit in 53),
                // so rounding happens in the difference and in the final conversion. The equality
                // check below needs the kernel to reach the same float.
                expected[18 * k - 1 - i] = float(a * alias_cs[i] - b * alias_ca[i]);
                expected[18 * k + i] = float(b * alias_cs[i] + a * alias_ca[i]);
            }
        for (int i = 0; i < 576; ++i)
            ASSERT_EQ(spectrum[i], expected[i]) << c.name << ", line " << i;
    }
}

TEST(AliasReduction, SingleLinesSpreadByTheCoefficients)
{
    struct spread_case {
        int line;          // set to 1, all others 0
        int lower, upper;  // the butterfly's two lines
        float at_lower, at_upper;
    };
    // cs and ca of the first and last coefficient (-0.6 and -0.0037).
    const spread_case cases[] = {
        {17, 17, 18, 0.857492924f, -0.51449573f},
        {18, 17, 18, 0.51449573f, 0.857492924f},
        {10, 10, 25, 0.999993145f, -0.00369997462f},
        {25, 10, 25, 0.00369997462f, 0.999993145f},
        {35, 35, 36, 0.857492924f, -0.51449573f},
    };
    for (const spread_case &c : cases) {
        float spectrum[576] = {};
        spectrum[c.line] = 1.0f;
        reduce_aliasing(kernels(), spectrum, granule(block_kind::long_blocks, false, 3));
        for (int i = 0; i < 576; ++i) {
            const float expected = i == c.lower ? c.at_lower : i == c.upper ? c.at_upper : 0.0f;
            EXPECT_FLOAT_EQ(spectrum[i], expected) << "impulse at " << c.line << ", line " << i;
        }
    }
    // Lines 0..9 and 26..27 of a subband lie outside every butterfly.
    for (int line : {0, 9, 26, 27}) {
        float spectrum[576] = {};
        spectrum[line] = 1.0f;
        reduce_aliasing(kernels(), spectrum, granule(block_kind::long_blocks, false, 32));
        for (int i = 0; i < 576; ++i)
            EXPECT_EQ(spectrum[i], i == line ? 1.0f : 0.0f) << "impulse at " << line << ", line " << i;
    }
}

} // namespace
} // namespace quaverly
