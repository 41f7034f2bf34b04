#include "../../layer3/imdct.h"
#include "../../layer3/layer3_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace quaverly {
namespace {

constexpr double pi = 3.141592653589793;

// The windows of ISO/IEC 11172-3 for block types 0..3 (type 2: the short
// window, entries 0..11).
double standard_window(int block_type, int i)
{
    const auto long_half = [](int n) { return std::sin(pi / 36 * (n + 0.5)); };
    const auto short_half = [](int n) { return std::sin(pi / 12 * (n + 0.5)); };
    switch (block_type) {
    case 1:
        return i < 18 ? long_half(i) : i < 24 ? 1.0 : i < 30 ? short_half(i - 18) : 0.0;
    case 2:
        return short_half(i);
    case 3:
        return i < 6 ? 0.0 : i < 12 ? short_half(i - 6) : i < 18 ? 1.0 : long_half(i);
    default:
        return long_half(i);
    }
}

// The 36 windowed time samples of one granule's subband, before overlap.
struct time_block {
    double x[36] = {};
};

time_block long_reference(const float lines[18], int block_type)
{
    time_block r;
    for (int i = 0; i < 36; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 18; ++k)
            sum += lines[k] * std::cos(pi / 72 * (2 * i + 19) * (2 * k + 1));
        r.x[i] = sum * standard_window(block_type, i);
    }
    return r;
}

// Three 12-point transforms of the interleaved windows, overlapped at 6, 12, 18.
time_block short_reference(const float lines[18])
{
    time_block r;
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 12; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 6; ++k)
                sum += lines[w + 3 * k] * std::cos(pi / 24 * (2 * i + 7) * (2 * k + 1));
            r.x[6 + 6 * w + i] += sum * standard_window(2, i);
        }
    return r;
}

struct transform_run {
    float out[18 * 32];
    float next[18];
};

// Runs a transform on copies; `out` is filled with a marker first so that
// only the 18 samples of column 0 may change.
transform_run run(bool short_block, const float lines[18], const float prev[18], const float *win)
{
    transform_run r;
    std::fill(r.out, r.out + 18 * 32, 12345.0f);
    std::fill(r.next, r.next + 18, 12345.0f);
    float in[18];
    std::copy(lines, lines + 18, in);
    if (short_block)
        imdct12(in, prev, r.next, win, r.out);
    else
        imdct36(in, prev, r.next, win, r.out);
    for (int i = 0; i < 18 * 32; ++i) {
        if (i % 32 != 0) {
            EXPECT_EQ(r.out[i], 12345.0f) << "output written outside its column at " << i;
        }
    }
    return r;
}

struct transform_case {
    const char *name;
    bool short_block;
    int block_type;
};

const transform_case transform_cases[] = {
    {"long, normal window", false, 0},
    {"long, start window", false, 1},
    {"long, stop window", false, 3},
    {"short", true, 2},
};

TEST(Imdct, MatchesWindowedInverseMdctOfTheStandard)
{
    std::mt19937 generator(7);
    const float scales[] = {1e-3f, 1.0f, 3e4f};
    for (const transform_case &c : transform_cases)
        for (float scale : scales) {
            std::uniform_real_distribution<float> value(-scale, scale);
            for (int trial = 0; trial < 300; ++trial) {
                float lines[18], prev[18];
                double magnitude = 0.0;
                for (float &v : lines) {
                    v = value(generator);
                    magnitude += std::fabs(v);
                }
                for (float &v : prev)
                    v = value(generator);
                const transform_run r = run(c.short_block, lines, prev, imdct_window[c.block_type]);
                const time_block ref =
                    c.short_block ? short_reference(lines) : long_reference(lines, c.block_type);
                // Float storage of the running sums and outputs, amplified by
                // the folded output factors, stays well inside this.
                const double tolerance = 1e-6 * (magnitude + scale);
                for (int t = 0; t < 18; ++t) {
                    ASSERT_NEAR(r.out[32 * t], ref.x[t] + prev[t], tolerance)
                        << c.name << ", scale " << scale << ", trial " << trial << ", out " << t;
                    ASSERT_NEAR(r.next[t], ref.x[18 + t], tolerance)
                        << c.name << ", scale " << scale << ", trial " << trial << ", next " << t;
                }
            }
        }
}

TEST(Imdct, SingleLinesGiveCosineShapes)
{
    // One line at a time isolates a wrong coefficient or a swapped output
    // place that random sums could blur.
    for (const transform_case &c : transform_cases)
        for (int k = 0; k < 18; ++k) {
            float lines[18] = {}, prev[18] = {};
            lines[k] = 1.0f;
            const transform_run r = run(c.short_block, lines, prev, imdct_window[c.block_type]);
            const time_block ref =
                c.short_block ? short_reference(lines) : long_reference(lines, c.block_type);
            for (int t = 0; t < 18; ++t) {
                EXPECT_NEAR(r.out[32 * t], ref.x[t], 2e-6) << c.name << ", line " << k << ", out " << t;
                EXPECT_NEAR(r.next[t], ref.x[18 + t], 2e-6) << c.name << ", line " << k << ", next " << t;
            }
        }
}

TEST(Imdct, ShortBlocksLeaveTheOuterSixPositionsEmpty)
{
    // No short window reaches time positions 0..5 or 30..35: the output
    // there is the previous overlap unchanged and the new overlap is zero.
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    float lines[18], prev[18];
    for (float &v : lines)
        v = value(generator);
    for (float &v : prev)
        v = value(generator);
    const transform_run r = run(true, lines, prev, imdct_window[2]);
    for (int t = 0; t < 6; ++t) {
        EXPECT_EQ(r.out[32 * t], prev[t]) << "out " << t;
        EXPECT_EQ(r.next[12 + t], 0.0f) << "next " << 12 + t;
    }
}

TEST(Imdct, ZeroLinesPassThePreviousOverlap)
{
    // The filterbank relies on this to skip subbands above subband_end.
    float prev[18];
    for (int t = 0; t < 18; ++t)
        prev[t] = 0.75f * t - 5.5f;
    const float lines[18] = {};
    for (const transform_case &c : transform_cases)
        for (const float *win : {imdct_window[c.block_type], imdct_window_odd[c.block_type]}) {
            const transform_run r = run(c.short_block, lines, prev, win);
            for (int t = 0; t < 18; ++t) {
                EXPECT_EQ(r.out[32 * t], prev[t]) << c.name << ", out " << t;
                EXPECT_EQ(r.next[t], 0.0f) << c.name << ", next " << t;
            }
        }
}

} // namespace
} // namespace quaverly
