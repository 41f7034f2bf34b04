// Float output through the stream layer: the same trimming, silencing and
// concealment as the 16-bit output, sample for sample, and the Layer III
// vectors' references reached through it.
#include "quaverly/stream_decoder.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace quaverly::test {
namespace {

const std::string streams = QUAVERLY_STREAMS_DIR;
const std::string layer3 = QUAVERLY_LAYER3_DIR;

decoded_audio decode_as(const bytes &stream, sample_format format, bool gapless, bool conceal = false)
{
    decoder_options o;
    o.format = format;
    o.gapless = gapless;
    o.conceal_crc_errors = conceal;
    return decode_all(stream.data(), stream.size(), o);
}

// The 16-bit rule on the sum a float came from (sum / 32767 rounded once):
// truncation toward zero, saturation. True when `v` can be that sum's.
bool same_sum(int16_t s, float f)
{
    const double sum = double(f) * 32767.0;
    const double slack = std::fabs(sum) * 0x1p-23 + 1e-9;
    const auto rule = [](double x) {
        if (x > 32767.0)
            return 32767;
        const float value = float(x);
        return value < -32768.0f ? -32768 : int(value);
    };
    return s == rule(sum - slack) || s == rule(sum + slack);
}

struct kind_case {
    const char *name;
    bytes stream;
    bool conceal = false;
};

std::vector<kind_case> kinds()
{
    const bytes stereo = read_bytes(streams + "/sine_stereo_44k.mp3");
    const bytes mono = read_bytes(streams + "/sine_mono_22k.mp3");
    const bytes si = read_bytes(layer3 + "/l3-si.bit");
    const bytes layer2 = read_bytes(QUAVERLY_LAYER12_DIR "/l2-fl10.bit");
    bytes protected_frames = stereo;
    for (const size_t k : {3, 4, 20})
        protected_frames = protect_frame(protected_frames, k, k != 4);
    return {
        {"gapless", stereo},
        {"joined and format changes", concat({stereo, mono, stereo, read_bytes(streams + "/sine_stereo_48k.mp3")})},
        {"reservoir across garbage", concat({prefix(si, si.size() / 3), garbage(777),
                                             bytes(si.begin() + long(si.size() / 3), si.end())})},
        {"layers mixed", concat({prefix(si, 20000), layer2, bytes(si.begin() + 20000, si.end())})},
        {"concealed CRC", protected_frames, true},
    };
}

// Every kind of stream gives as many float samples as 16-bit ones, each
// from the same sum, and silence in the same places.
TEST(float_stream, floats_are_the_16_bit_samples_sums_after_the_same_trimming_and_silencing)
{
    for (const kind_case &k : kinds()) {
        for (const bool gapless : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (gapless ? "" : ", untrimmed"));
            const decoded_audio s16 = decode_as(k.stream, sample_format::s16, gapless, k.conceal);
            const decoded_audio f32 = decode_as(k.stream, sample_format::f32, gapless, k.conceal);
            EXPECT_TRUE(f32.samples.empty());
            ASSERT_EQ(f32.float_samples.size(), s16.samples.size());
            ASSERT_FALSE(s16.samples.empty());
            EXPECT_EQ(f32.summary.output_samples, s16.summary.output_samples);
            EXPECT_EQ(f32.summary.frames_silenced, s16.summary.frames_silenced);
            size_t differing = 0;
            for (size_t i = 0; i < s16.samples.size(); ++i)
                if (!same_sum(s16.samples[i], f32.float_samples[i]) && ++differing <= 3)
                    ADD_FAILURE() << "sample " << i << ": " << s16.samples[i] << " and " << f32.float_samples[i];
            EXPECT_EQ(differing, 0u);
        }
    }
}

// The Layer III vectors in float, scaled by 32768, rounded and saturated:
// at least 100 dB from their references, never more than a step off.
TEST(float_stream, layer3_vectors_reach_their_references)
{
    for (const char *name : {"l3-si", "l3-si_huff", "l3-sin1k0db", "M2L3_bitrate_22_all"}) {
        SCOPED_TRACE(name);
        const bytes stream = read_bytes(layer3 + "/" + name + ".bit");
        const bytes raw = read_bytes(layer3 + "/" + name + ".pcm");
        ASSERT_FALSE(stream.empty());
        ASSERT_FALSE(raw.empty());
        const decoded_audio f32 = decode_as(stream, sample_format::f32, false);
        // A reference lacks the first frames where they reach back before the
        // stream's start (silenced here: l3-sin1k0db's two), and may lack the last.
        const size_t per_frame = size_t(f32.summary.samples_per_frame() * f32.channels);
        const size_t from = per_frame * f32.summary.frames_silenced;
        const size_t n = std::min(f32.float_samples.size() - from, raw.size() / 2);
        ASSERT_LE(f32.float_samples.size() - from - n, per_frame);
        double squared = 0;
        int largest = 0;
        for (size_t i = 0; i < n; ++i) {
            const int want = int16_t(raw[2 * i] | raw[2 * i + 1] << 8);
            const double x =
                std::clamp(std::nearbyint(double(f32.float_samples[from + i]) * 32768.0), -32768.0, 32767.0);
            const int diff = int(x) - want;
            squared += double(diff) * diff;
            largest = std::max(largest, std::abs(diff));
        }
        const double mse = squared / double(n);
        const double psnr = mse > 0 ? 10 * std::log10(32767.0 * 32767.0 / mse) : INFINITY;
        EXPECT_GE(psnr, 100.0);
        EXPECT_LE(largest, 1);
    }
}

TEST(float_stream, channels_map_in_float)
{
    const float stereo[] = {0.5f, -0.25f, 1.5f, 1.0f, -1.0f, -0.75f};
    float mono[3];
    map_channels(stereo, 3, 2, 1, mono);
    EXPECT_EQ(std::vector<float>(mono, mono + 3), (std::vector<float>{0.125f, 1.25f, -0.875f}));
    float back[6];
    map_channels(mono, 3, 1, 2, back);
    EXPECT_EQ(std::vector<float>(back, back + 6), (std::vector<float>{0.125f, 0.125f, 1.25f, 1.25f, -0.875f, -0.875f}));
}

} // namespace
} // namespace quaverly::test
