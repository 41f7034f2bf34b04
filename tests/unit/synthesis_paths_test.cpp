// The vector paths of the DCT and the windowing sums against the scalar
// code, bit for bit, and whole streams decoded on each processor path.
#include "../../interface/cpu_features.h"
#include "../../synthesis/dct32.h"
#include "../../synthesis/pcm_conversion.h"
#include "../../synthesis/synthesis_tables.h"
#include "../../synthesis/window_sums.h"
#include "../support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quaverly {
namespace {

uint32_t bits_of(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Equal bits, zeros' signs included; any NaN matches any NaN.
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b); }

struct named_input {
    std::string name;
    std::vector<float> values;
};

std::vector<float> random_values(unsigned seed, size_t count, float amplitude)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> v(count);
    for (float &x : v)
        x = value(generator);
    return v;
}

// Inputs where operand order or a stray +0 would show: signed zeros, equal
// neighbours (differences of exact zero), tiny and huge magnitudes.
std::vector<named_input> dct_inputs()
{
    std::vector<named_input> inputs;
    for (int k = 0; k < 32; ++k) {
        std::vector<float> v(32, 0.0f);
        v[k] = 1.0f;
        inputs.push_back({"impulse " + std::to_string(k), v});
    }
    inputs.push_back({"negative zeros", std::vector<float>(32, -0.0f)});
    {
        std::vector<float> v(32);
        for (int k = 0; k < 32; ++k)
            v[k] = (k * 7) % 3 == 0 ? -0.0f : 0.0f;
        inputs.push_back({"mixed zeros", v});
    }
    {
        std::vector<float> v(32);
        for (int k = 0; k < 32; ++k)
            v[k] = k % 2 ? -0.0f : 1.5f;
        inputs.push_back({"alternating with negative zero", v});
    }
    inputs.push_back({"constant", std::vector<float>(32, -2.25f)});
    {
        std::vector<float> v(32);
        for (int k = 0; k < 32; ++k)
            v[k] = static_cast<float>(k % 4) - 1.5f;
        inputs.push_back({"repeating ramp", v});
    }
    inputs.push_back({"subnormal", random_values(5, 32, 1e-38f)});
    inputs.push_back({"overflowing", random_values(6, 32, 3e38f)});
    {
        std::vector<float> v = random_values(7, 32, 1.0f);
        v[3] = std::numeric_limits<float>::infinity();
        inputs.push_back({"infinite line", v});
    }
    for (unsigned seed = 0; seed < 40; ++seed)
        inputs.push_back({"random " + std::to_string(seed), random_values(100 + seed, 32, seed % 2 ? 1.0f : 3e4f)});
    return inputs;
}

class SynthesisPaths : public testing::Test {
protected:
    void TearDown() override { force_portable_paths(false); }
};

// Both processor paths: the portable one, then the wider one where the
// processor has it (there the second pass checks it; elsewhere it repeats
// the first).
const bool portable_choices[] = {true, false};

TEST_F(SynthesisPaths, VectorDctGivesTheScalarBits)
{
    for (bool portable : portable_choices) {
        force_portable_paths(portable);
        for (const auto &input : dct_inputs()) {
            // Two halves prefilled with a pattern; column 5 written.
            std::vector<float> lower(272), upper(272), lower_ref, upper_ref;
            for (int i = 0; i < 272; ++i) {
                lower[i] = 0.5f * i;
                upper[i] = -0.25f * i;
            }
            lower_ref = lower;
            upper_ref = upper;
            dct32(lower.data() + 5, upper.data() + 5, input.values.data());
            dct32_scalar(lower_ref.data() + 5, upper_ref.data() + 5, input.values.data());
            for (int i = 0; i < 272; ++i) {
                EXPECT_TRUE(same_float(lower[i], lower_ref[i]))
                    << (portable ? "portable, " : "") << input.name << ": lower element " << i << " "
                    << lower[i] << " vs " << lower_ref[i];
                EXPECT_TRUE(same_float(upper[i], upper_ref[i]))
                    << (portable ? "portable, " : "") << input.name << ": upper element " << i << " "
                    << upper[i] << " vs " << upper_ref[i];
            }
        }
    }
}

// A history half (17 rows of 16) to sum over.
struct named_ring {
    std::string name;
    std::vector<float> values;
};

std::vector<named_ring> rings()
{
    std::vector<named_ring> r;
    for (float amplitude : {1e-3f, 0.1f, 1.0f, 4.0f, 1e6f})
        for (unsigned seed = 0; seed < 4; ++seed)
            r.push_back({"random " + std::to_string(amplitude) + " #" + std::to_string(seed),
                         random_values(1000 * seed + static_cast<unsigned>(amplitude), 272, amplitude)});
    r.push_back({"negative zeros", std::vector<float>(272, -0.0f)});
    {
        // One row at a time large, so that single sums saturate either way
        // while their neighbours stay small.
        std::vector<float> v = random_values(77, 272, 0.01f);
        for (int k = 0; k < 16; ++k) {
            v[16 * 3 + k] = k % 2 ? -40.0f : 40.0f;
            v[16 * 12 + k] = k % 2 ? 40.0f : -40.0f;
            v[256 + k] = 50.0f;
        }
        r.push_back({"saturating rows", v});
    }
    {
        std::vector<float> v = random_values(78, 272, 1.0f);
        v[16 * 5 + 2] = std::numeric_limits<float>::infinity();
        v[16 * 9 + 7] = -std::numeric_limits<float>::infinity();
        v[16 * 14 + 1] = std::numeric_limits<float>::infinity();
        v[16 * 14 + 4] = -std::numeric_limits<float>::infinity();
        r.push_back({"infinities", v});
    }
    return r;
}

TEST_F(SynthesisPaths, VectorWindowSumsGiveTheScalarSamples)
{
    for (bool portable : portable_choices) {
        force_portable_paths(portable);
        for (const auto &ring : rings()) {
            for (int32_t first_column = 1; first_column < 16; first_column += 2) {
                int16_t expected[33], got[33];
                window_sums_scalar(ring.values.data(), first_column, expected);
                window_sums(ring.values.data(), first_column, got);
                for (int j = 0; j < 32; ++j)
                    EXPECT_EQ(got[j], expected[j]) << (portable ? "portable, " : "") << ring.name
                                                   << ", first column " << first_column << ", sample " << j;
            }
        }
    }
}

// Float samples: the same rings, every first column, every path; the bits
// of the scalar division must come out of each.
TEST_F(SynthesisPaths, VectorWindowSumsGiveTheScalarFloatBits)
{
    for (bool portable : portable_choices) {
        force_portable_paths(portable);
        for (const auto &ring : rings()) {
            for (int32_t first_column = 1; first_column < 16; first_column += 2) {
                float expected[33], got[33];
                window_sums_scalar(ring.values.data(), first_column, expected);
                window_sums(ring.values.data(), first_column, got);
                for (int j = 0; j < 32; ++j)
                    EXPECT_TRUE(same_float(got[j], expected[j]))
                        << (portable ? "portable, " : "") << ring.name << ", first column " << first_column
                        << ", sample " << j << ": " << got[j] << " vs " << expected[j];
            }
        }
    }
}

// Both conversions read one sum: the 16-bit sample is what the rule makes of
// the float sample scaled back, up to the float's own rounding, so a float
// path that summed other terms or put samples in other places shows here.
TEST_F(SynthesisPaths, FloatAndIntegerSamplesComeFromTheSameSums)
{
    for (bool portable : portable_choices) {
        force_portable_paths(portable);
        for (const auto &ring : rings()) {
            if (ring.name == "infinities")
                continue;
            for (int32_t first_column = 1; first_column < 16; first_column += 2) {
                int16_t whole[33];
                float scaled[33];
                window_sums(ring.values.data(), first_column, whole);
                window_sums(ring.values.data(), first_column, scaled);
                for (int j = 0; j < 32; ++j) {
                    const double sum = double(scaled[j]) * output_scale;
                    const double slack = std::fabs(sum) * 0x1p-23;
                    EXPECT_TRUE(whole[j] == pcm_sample(sum - slack) || whole[j] == pcm_sample(sum + slack))
                        << (portable ? "portable, " : "") << ring.name << ", first column " << first_column
                        << ", sample " << j << ": " << whole[j] << " from " << scaled[j];
                }
            }
        }
    }
}

TEST_F(SynthesisPaths, SumsNearTheConversionLimitsMatchTheScalarRule)
{
    // A ring that is zero except for column 0 of every row, so that each sum
    // is one product: its value is set to land just around the limits.
    const double targets[] = {32767.0,  32767.4,  32767.5,  32767.6,   32768.0, -32768.0, -32768.4,
                              -32768.5, -32768.6, -32769.0, 0.999999,  -0.999999, 1e30,   -1e30};
    for (bool portable : portable_choices) {
        force_portable_paths(portable);
        for (double target : targets) {
            std::vector<float> ring(272, 0.0f);
            // With first column 1, the term k = 0 of sample j (j < 16) reads
            // row j's tap at position 15 and the history at column 0.
            for (int j = 1; j < 16; ++j)
                ring[16 * j] = static_cast<float>(target / synthesis_window[32 * j + 15]);
            int16_t expected[33], got[33];
            window_sums_scalar(ring.data(), 1, expected);
            window_sums(ring.data(), 1, got);
            for (int j = 0; j < 32; ++j)
                EXPECT_EQ(got[j], expected[j]) << (portable ? "portable, " : "") << "target " << target
                                               << ", sample " << j;
            // Floats go on past full scale unclipped, with the scalar bits.
            float expected_float[33], got_float[33];
            window_sums_scalar(ring.data(), 1, expected_float);
            window_sums(ring.data(), 1, got_float);
            for (int j = 0; j < 32; ++j)
                EXPECT_TRUE(same_float(got_float[j], expected_float[j]))
                    << (portable ? "portable, " : "") << "target " << target << ", float sample " << j;
            EXPECT_NEAR(expected_float[1], target / output_scale, std::fabs(target) * 1e-6) << "target " << target;
            // The fixture itself: sample 1 is the one product, near its target.
            const double limited = target > 32767.0 ? 32767.0 : target < -32768.0 ? -32768.0 : std::trunc(target);
            EXPECT_NEAR(expected[1], limited, 1.0) << "target " << target;
        }
    }
}

TEST(SynthesisStreams, EveryStreamDecodesAlikeOnEveryPath)
{
    QUAVERLY_REQUIRE_VECTORS(dir);
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".bit")
            paths.push_back(entry.path().string());
    ASSERT_FALSE(paths.empty()) << "no streams in " << dir;
    for (const std::string &path : paths) {
        const std::vector<uint8_t> bytes = test::read_file(path);
        force_portable_paths(true);
        const test::decoded_stream portable = test::decode_stream(bytes);
        force_portable_paths(false);
        const test::decoded_stream wide = test::decode_stream(bytes);
        EXPECT_TRUE(portable.pcm == wide.pcm) << path << ": the paths give different samples";
        EXPECT_EQ(portable.diagnostics, wide.diagnostics) << path;
    }
}

} // namespace
} // namespace quaverly
