/*
 * Checks dct32_scalar against the cosine sum that defines it: X[m] is the sum of input[k] cos(m
 * (2k + 1) pi / 64). Impulses test each matrix entry, constant input tests exact cancellation, and
 * random input tests accuracy at several scales. run_dct gathers the 32 results from the two
 * strided output columns, and the last test checks that nothing outside those columns is written.
 */
#include "../../synthesis/dct32.h"
#include "../../synthesis/synthesis_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace quaverly {
namespace {

// A synthesis-history half: 17 rows of 16, the DCT writing one column.
struct half {
    float values[272];
};

struct dct_result {
    float x[32];
};

dct_result run_dct(const float input[32])
{
    // The lower half holds X[0] to X[16] upside down: X[0] in row 16, X[16] in row 0. The upper
    // half holds X[16] in row 0 and X[17] to X[31] in rows 1 to 15. Column 5 is arbitrary, and its
    // last index, 5 + 16 * 16 = 261, stays below 272.
    half lower{}, upper{};
    dct32_scalar(lower.values + 5, upper.values + 5, input);
    dct_result r;
    for (int m = 0; m <= 16; ++m)
        r.x[m] = lower.values[5 + 16 * (16 - m)];
    for (int m = 17; m < 32; ++m)
        r.x[m] = upper.values[5 + 16 * (m - 16)];
    EXPECT_EQ(upper.values[5], r.x[16]) << "X[16] goes to both outputs";
    return r;
}

// The sum has no scaling, not even for m = 0, which is why 32 ones give X[0] = 32.
double cosine_sum(const float input[32], int m)
{
    double sum = 0.0;
    for (int k = 0; k < 32; ++k)
        sum += input[k] * std::cos(m * (2 * k + 1) * 3.141592653589793 / 64.0);
    return sum;
}

TEST(Dct32, ImpulsesGiveCosineColumns)
{
    for (int k = 0; k < 32; ++k) {
        float input[32] = {};
        input[k] = 1.0f;
        const dct_result r = run_dct(input);
        for (int m = 0; m < 32; ++m)
            EXPECT_NEAR(r.x[m], std::cos(m * (2 * k + 1) * 3.141592653589793 / 64.0), 2e-6)
                << "impulse at " << k << ", X[" << m << "]";
    }
}

TEST(Dct32, ExactCases)
{
    float zero[32] = {};
    float ones[32];
    std::fill(ones, ones + 32, 1.0f);
    const dct_result z = run_dct(zero);
    const dct_result c = run_dct(ones);
    for (int m = 0; m < 32; ++m) {
        EXPECT_EQ(z.x[m], 0.0f) << "zero input, X[" << m << "]";
        // Equal inputs cancel in every difference and the sums are small integers, so no rounding
        // occurs and equality can be demanded.
        EXPECT_EQ(c.x[m], m == 0 ? 32.0f : 0.0f) << "constant input, X[" << m << "]";
    }
}

TEST(Dct32, AgreesWithCosineSumForRandomInput)
{
    std::mt19937 generator(20240611);
    const float scales[] = {1e-3f, 1.0f, 3e4f};
    for (float scale : scales) {
        std::uniform_real_distribution<float> value(-scale, scale);
        for (int trial = 0; trial < 200; ++trial) {
            float input[32];
            // The sum of the absolute inputs bounds every |X[m]|, so a tolerance proportional to
            // it suits all three scales.
            double magnitude = 0.0;
            for (float &v : input) {
                v = value(generator);
                magnitude += std::fabs(v);
            }
            const dct_result r = run_dct(input);
            // Single-precision rounding over five stages stays well below this.
            const double tolerance = 4e-6 * magnitude;
            for (int m = 0; m < 32; ++m)
                ASSERT_NEAR(r.x[m], cosine_sum(input, m), tolerance)
                    << "scale " << scale << ", trial " << trial << ", X[" << m << "]";
        }
    }
}

TEST(Dct32, WritesOnlyItsColumn)
{
    half lower, upper;
    // The fill values have magnitudes from 1000 to 1271. The input's absolute values add up to 67,
    // which bounds each output, so a written element cannot equal its old value and escape the
    // comparison.
    for (int i = 0; i < 272; ++i) {
        lower.values[i] = 1000.0f + i;
        upper.values[i] = -1000.0f - i;
    }
    const half lower_before = lower, upper_before = upper;
    float input[32];
    for (int k = 0; k < 32; ++k)
        input[k] = 0.25f * k - 3.0f;
    const int column = 9;
    dct32_scalar(lower.values + column, upper.values + column, input);
    for (int i = 0; i < 272; ++i) {
        const bool lower_entry = i % 16 == column;
        // The upper half receives 16 rows, so its row 16 must stay untouched, while the lower half
        // receives 17.
        const bool upper_entry = i % 16 == column && i / 16 < 16;
        EXPECT_EQ(lower.values[i] != lower_before.values[i], lower_entry) << "lower element " << i;
        EXPECT_EQ(upper.values[i] != upper_before.values[i], upper_entry) << "upper element " << i;
    }
}

} // namespace
} // namespace quaverly
