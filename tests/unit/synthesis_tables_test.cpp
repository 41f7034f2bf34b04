/*
 * Pins the window and cosine tables to listed numbers and to the rules that link them. The integer
 * prototype is checked first; synthesis_window is then tied to it by sign and mirror, each of its
 * rows is shown to repeat itself, and window_columns is compared with it as a transposed copy in
 * double. Throughout, entry 32 * r + c of synthesis_window is row r, position c.
 */
#include "../../synthesis/synthesis_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace quaverly {
namespace {

TEST(WindowPrototype, CheckValuesSumAndShape)
{
    const struct {
        int index;
        int32_t value;
    } checks[] = {{0, 0},      {1, -1},     {6, -1},      {7, -2},     {32, -29},   {64, -213},
                  {69, -228},  {70, -228},  {85, -29},    {86, 2},     {96, 459},   {125, 2087},
                  {128, 2037}, {143, 185},  {144, -45},   {160, -5153}, {180, -9966}, {192, -6574},
                  {200, -70},  {201, 998},  {224, 37489}, {255, 74992}, {256, 75038}};
    for (const auto &c : checks)
        EXPECT_EQ(window_prototype[c.index], c.value) << "P[" << c.index << "]";
    // The sum covers all 257 entries, so a single wrong value that the list above leaves out still
    // fails. The int64_t start value makes the running total 64-bit.
    EXPECT_EQ(std::accumulate(window_prototype, window_prototype + 257, int64_t(0)), 2134605);

    // The curve crosses zero only three times: a sign typo shows up here.
    std::vector<int> crossings;
    // Starts at 1 because P[0] is 0 and P[1] is -1, which would count as a crossing at 0. The
    // index kept is the last one before the change: P[85] is -29 and P[86] is 2.
    for (int i = 1; i < 256; ++i)
        if ((window_prototype[i] < 0) != (window_prototype[i + 1] < 0))
            crossings.push_back(i);
    EXPECT_EQ(crossings, (std::vector<int>{85, 143, 200}));
}

TEST(SynthesisTables, CosineTablesHoldListedValues)
{
    // Nine significant digits identify a float, so the comparison is exact.
    const std::vector<float> expected[5] = {
        {0.50060302f, 0.505470932f, 0.515447319f, 0.531042576f, 0.553103924f, 0.582934976f,
         0.622504115f, 0.674808323f, 0.744536281f, 0.839349627f, 0.972568214f, 1.16943991f,
         1.4841646f, 2.05778098f, 3.40760851f, 10.1900082f},
        {0.502419293f, 0.522498608f, 0.566944063f, 0.646821797f, 0.788154602f, 1.06067765f,
         1.72244716f, 5.10114861f},
        {0.509795606f, 0.601344883f, 0.899976194f, 2.56291556f},
        {0.541196108f, 1.30656302f},
        {0.707106769f},
    };
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(expected[k].size(), size_t(16 >> k));
        EXPECT_EQ(std::vector<float>(cosine_tables[k], cosine_tables[k] + (16 >> k)), expected[k])
            << "cosine_tables[" << k << "]";
    }
}

TEST(SynthesisTables, WindowHoldsListedTaps)
{
    const float row_0[16] = {0.0f,        14.4995575f,  -106.49675f,  229.492996f,
                             -1018.46893f, 2576.42139f,  -3286.89966f, 18743.9277f,
                             -37517.8555f, -18743.9277f, -3286.89966f, -2576.42139f,
                             -1018.46893f, -229.492996f, -106.49675f,  -14.4995575f};
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(synthesis_window[c], row_0[c]) << "row 0 position " << c;

    const struct {
        int index;
        float value;
    } taps[] = {{32, 0.499984741f}, {33, 15.499527f}, {512, 2.49992371f}, {519, 32008.5234f}};
    for (const auto &t : taps)
        EXPECT_EQ(synthesis_window[t.index], t.value) << "entry " << t.index;

    float largest = 0.0f;
    for (float tap : synthesis_window)
        largest = std::max(largest, std::fabs(tap));
    // The peak is row 0, position 8, taken from P[256]: 75038 * 32767 / 65536 is about 37517.86.
    EXPECT_EQ(largest, 37517.8555f);
}

TEST(SynthesisTables, EveryRowIsStoredTwice)
{
    // With the copy in place, 16 entries read from any position 0 to 16 hold each tap of the row
    // once, in rotated order.
    for (int r = 0; r < 17; ++r)
        EXPECT_EQ(std::memcmp(synthesis_window + 32 * r, synthesis_window + 32 * r + 16, 16 * sizeof(float)), 0)
            << "row " << r;
}

TEST(SynthesisTables, TapsComeFromThePrototypeBySignAndMirror)
{
    // Tap t is sign 32767 P[a] / 65536, the sign negative in even blocks of
    // 64 taps, a = t up to 255 and 512 - t from 256 on.
    const struct {
        // index is 32 * row + position, while tap is 32 * position + row. Entry 32 * 5 + 11 is tap
        // 32 * 11 + 5 = 357, mirrored to 512 - 357 = 155, and positive because 357 / 64 gives
        // block 5, which is odd.
        int index;
        int tap;
        int prototype;
        int sign;
    } taps[] = {
        {8, 256, 256, -1},  {7, 224, 224, 1},  {34, 65, 65, 1},        {519, 240, 240, 1},
        {527, 496, 16, 1},  {32 * 5 + 11, 357, 155, 1}, {32 * 16 + 12, 400, 112, -1}, {32 * 3 + 2, 67, 67, 1},
    };
    for (const auto &t : taps) {
        // The integer product and the division by a power of two are exact in double, so the cast
        // rounds once and strict equality holds.
        const double product = t.sign * output_scale * double(window_prototype[t.prototype]);
        const float expected = static_cast<float>(product / 65536);
        EXPECT_EQ(synthesis_window[t.index], expected) << "entry " << t.index << " (tap " << t.tap << ")";
    }
}

TEST(SynthesisTables, WindowColumnsAreTheWindowTransposed)
{
    // Only rows 0 to 15 are compared; row 16 of synthesis_window is not part of this check.
    for (int c = 0; c < 32; ++c)
        for (int r = 0; r < 16; ++r)
            ASSERT_EQ(window_columns[16 * c + r], double(synthesis_window[32 * r + c]))
                << "row " << r << " position " << c;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(window_columns) % 32, 0u);
}

} // namespace
} // namespace quaverly
