// The multi-subband transform must give, on every processor path, the very
// bits of the one-subband transform: outputs, overlaps and nothing else.
#include "../../base/cpu_features.h"
#include "../../layer3/imdct.h"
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

// Float comparison treats 0.0 and -0.0 as equal and NaN as unequal to itself; comparing the bit
// patterns makes a lost sign of zero show up.
uint32_t bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Values that tell apart roundings, orders of summation and signs of zero.
enum class content { ordinary, wide_range, signed_zeros, tiny, sparse };

// Fills count values of one kind. The generator is shared and advances with each call, so adding a
// kind or a range changes the data of the cases after it.
void fill(float *values, int count, content kind, std::mt19937 &generator)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-40, 40);
    std::uniform_int_distribution<int> pick(0, 5);
    for (int i = 0; i < count; ++i) {
        float v = unit(generator);
        switch (kind) {
        case content::ordinary:
            v *= 3000.0f;
            break;
        case content::wide_range:
            // Scales by 2^-40 to 2^40, so small terms are partly or wholly lost beside large ones,
            // and a different order of summation gives different bits.
            v = std::ldexp(v, exponent(generator));
            break;
        case content::signed_zeros:
            // About half the values become zero, with either sign equally likely; the others keep
            // their random value.
            v = pick(generator) < 3 ? (pick(generator) < 3 ? 0.0f : -0.0f) : v;
            break;
        case content::tiny:
            // Results lie below 16 times the smallest normal float. When the random factor is
            // under 1/16 in size the value is subnormal, which shows up a path that flushes such
            // numbers to zero.
            v *= std::numeric_limits<float>::min() * 16.0f;
            break;
        case content::sparse:
            // About one value in six is nonzero.
            v = pick(generator) == 0 ? v * 100.0f : 0.0f;
            break;
        }
        values[i] = v;
    }
}

// Subbands from first up to but not including end.
struct range_case {
    int first, end;
};

// Both bounds are even throughout, so a range always begins with an even subband and its plain
// window. The widths run from 2 to 32, and some are not multiples of 4 or 8, so leftover pairs are
// covered as well as full groups.
const range_case ranges[] = {{0, 2}, {0, 4}, {2, 4}, {0, 32}, {2, 32}, {2, 8}, {4, 10}, {0, 6}, {30, 32}, {2, 30}};

class ImdctLanes : public testing::Test {
protected:
    // The switch outlives a test, and a failed ASSERT leaves the test body early, so it is reset
    // here instead of at the end of each test.
    void TearDown() override { force_portable_paths(false); }
};

TEST_F(ImdctLanes, EverySubbandGetsTheBitsOfTheOneSubbandTransform)
{
    std::mt19937 generator(21);
    const content kinds[] = {content::ordinary, content::wide_range, content::signed_zeros, content::tiny,
                             content::sparse};
    for (bool portable : {false, true}) {
        force_portable_paths(portable);
        // The long block types only: type 2 uses the 12-point transform.
        for (int block_type : {0, 1, 3})
            for (content kind : kinds)
                for (const range_case &r : ranges) {
                    float row[576], prev[576];
                    fill(row, 576, kind, generator);
                    fill(prev, 576, kind, generator);

                    // Markers show any write outside the range.
                    float expected_out[18 * 32], expected_next[576], out[18 * 32], next[576];
                    // The expected arrays get the same marker as the results. Outside the range
                    // both must still hold 777, so one comparison over all 576 values checks the
                    // results and the untouched places together.
                    for (float *p : {expected_out, out})
                        std::fill(p, p + 18 * 32, 777.0f);
                    for (float *p : {expected_next, next})
                        std::fill(p, p + 576, 777.0f);
                    float lines[576];
                    // The reference runs on a copy, leaving row as generated for the call under
                    // test.
                    std::copy(row, row + 576, lines);
                    for (int s = r.first; s < r.end; ++s)
                        imdct36(lines + 18 * s, prev + 18 * s, expected_next + 18 * s,
                                s % 2 ? imdct_window_odd[block_type] : imdct_window[block_type],
                                expected_out + s);

                    imdct36_subbands(row, prev, next, imdct_window[block_type], imdct_window_odd[block_type],
                                     out, r.first, r.end);
                    const std::string where = std::string(portable ? "portable" : "dispatched") +
                                              ", block type " + std::to_string(block_type) + ", content " +
                                              std::to_string(int(kind)) + ", subbands " +
                                              std::to_string(r.first) + ".." + std::to_string(r.end);
                    for (int i = 0; i < 18 * 32; ++i)
                        ASSERT_EQ(bits(out[i]), bits(expected_out[i]))
                            << where << ": out of subband " << i % 32 << ", slot " << i / 32;
                    for (int i = 0; i < 576; ++i)
                        ASSERT_EQ(bits(next[i]), bits(expected_next[i]))
                            << where << ": overlap of subband " << i / 18 << ", slot " << i % 18;
                }
    }
}

TEST_F(ImdctLanes, EachSubbandReadsOnlyItsOwnLinesAndOverlap)
{
    // One subband with content among silent ones: a lane mixed up with its
    // neighbour, or a transposition off by one, moves the result.
    for (bool portable : {false, true}) {
        force_portable_paths(portable);
        // The live subband visits each place in a group of eight, and so both halves of that group
        // and both window parities.
        for (int live = 0; live < 8; ++live) {
            float row[576] = {}, prev[576] = {}, out[18 * 32], next[576];
            for (int t = 0; t < 18; ++t) {
                // Lines run from 1 to 18 and overlaps from 100 down to 83, all different, so an
                // exchanged position changes the result.
                row[18 * live + t] = 1.0f + t;
                prev[18 * live + t] = 100.0f - t;
            }
            float lines[18], expected_out[18 * 32], expected_next[18];
            std::copy(row + 18 * live, row + 18 * live + 18, lines);
            // The reference writes to column 0 whichever subband is live, so its slot t is read
            // back at expected_out[32 * t].
            imdct36(lines, prev + 18 * live, expected_next, live % 2 ? imdct_window_odd[0] : imdct_window[0],
                    expected_out);
            imdct36_subbands(row, prev, next, imdct_window[0], imdct_window_odd[0], out, 0, 8);
            for (int s = 0; s < 8; ++s)
                for (int t = 0; t < 18; ++t) {
                    // Compared as floats, not bits: a silent subband may come out as -0.0, because
                    // zero times a negative window value has that sign.
                    const float want_out = s == live ? expected_out[32 * t] : 0.0f;
                    const float want_next = s == live ? expected_next[t] : 0.0f;
                    ASSERT_EQ(out[32 * t + s], want_out)
                        << (portable ? "portable" : "dispatched") << ", live " << live << ", subband " << s
                        << ", slot " << t;
                    ASSERT_EQ(next[18 * s + t], want_next)
                        << (portable ? "portable" : "dispatched") << ", live " << live << ", subband " << s
                        << ", overlap " << t;
                }
        }
    }
}

} // namespace
} // namespace quaverly
