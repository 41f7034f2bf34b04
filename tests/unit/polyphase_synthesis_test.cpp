/*
 * Checks the conversion of sums to 16-bit samples and the polyphase synthesis that turns 32
 * subband values per slot into 32 samples. Seeded random slots go through a decoder context, and
 * the output is compared with a double-precision model, with the mono path, or with fixed values.
 * The context and the model both carry history from slot to slot, so they must start cleared and
 * receive the same slots in the same order.
 */
#include "../../synthesis/pcm_conversion.h"
#include "../../decoder/context_slices.h"
#include "../../synthesis/synthesis_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace quaverly {
namespace {

constexpr double pi = 3.141592653589793;

// A context as mp3_decode_init leaves it for the synthesis: cleared history,
// ring position 1.
std::unique_ptr<mp3_decoder> fresh_decoder()
{
    auto decoder = std::make_unique<mp3_decoder>();
    std::memset(decoder.get(), 0, sizeof(mp3_decoder));
    decoder->synthesis_offset = 1;
    return decoder;
}

int16_t sample_at(const std::vector<uint8_t> &pcm, size_t slot)
{
    // The bytes are widened to int and joined low byte first; the cast then folds the upper half
    // to negatives, so 0x00 0x80 is 32768 and reads as -32768.
    return static_cast<int16_t>(pcm[2 * slot] | pcm[2 * slot + 1] << 8);
}

std::vector<std::vector<float>> random_slots(unsigned seed, int count, float amplitude)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<std::vector<float>> slots(count, std::vector<float>(32));
    for (auto &slot : slots)
        for (float &v : slot)
            v = value(generator);
    return slots;
}

// The textbook synthesis subband filter in double precision: matrixing into a
// 1024-value shift register, then 16-term windowed sums.
class reference_filter {
public:
    reference_filter()
    {
        for (int t = 0; t < 512; ++t) {
            // Only entries 0 to 256 of the prototype are read; the upper half mirrors the lower,
            // so t = 257 takes entry 255 and t = 511 entry 1.
            const int coefficient = t < 256 ? window_prototype[t] : window_prototype[512 - t];
            window_[t] = ((t / 64) % 2 == 0 ? 1.0 : -1.0) * coefficient / 65536.0;
        }
    }

    std::vector<double> run(const std::vector<float> &samples)
    {
        // Runs from the top down so that each value is moved before its place is overwritten.
        for (int i = 1023; i >= 64; --i)
            v_[i] = v_[i - 64];
        for (int i = 0; i < 64; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 32; ++k)
                sum += std::cos((16 + i) * (2 * k + 1) * pi / 64.0) * samples[k];
            v_[i] = sum;
        }
        std::vector<double> out(32, 0.0);
        // Each sample takes two terms from each of eight 128-value blocks. At i = 7, j = 31 the
        // second term reads v_[1023] and window_[511], the last entries of both arrays.
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 8; ++i)
                out[j] += v_[128 * i + j] * window_[64 * i + j] + v_[128 * i + 96 + j] * window_[64 * i + 32 + j];
        return out;
    }

private:
    double window_[512];
    double v_[1024] = {};
};

TEST(PcmSample, SaturatesAndTruncates)
{
    // Truncation goes toward zero, so -1234.9 gives -1234. In the last row 0.99999999999 lies
    // closer to 1.0f than to the float below it, so it is already 1 before the cut.
    const struct {
        double sum;
        int16_t sample;
    } cases[] = {
        {32767.5, 32767},         {32767.0, 32767},   {1e12, 32767},
        {-32768.5, -32768},       {-32768.0, -32768}, {-1e12, -32768},
        {-0.7, 0},                {0.99, 0},          {-0.99, 0},
        {1234.9, 1234},           {-1234.9, -1234},   {0.0, 0},
        // Rounded to float before truncation.
        {0.99999999999, 1},       {-2.99999999999, -3}, {32766.9999999, 32767},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pcm_sample(c.sum), c.sample) << "sum " << c.sum;
}

TEST(PolyphaseSynthesis, RingPositionSteppedByChannelZeroOnly)
{
    auto decoder = fresh_decoder();
    std::vector<uint8_t> pcm(128);
    const float samples[32] = {};
    std::vector<int32_t> visited;
    for (int slot = 0; slot < 16; ++slot) {
        int32_t position = 0;
        // Each call advances the position it is given by a full stereo slot, so channel 0 gets a
        // copy and both channels start at the same byte.
        int32_t channel_0_position = position;
        synthesise_channel(*decoder, samples, 0, pcm.data(), channel_0_position);
        visited.push_back(decoder->synthesis_offset);
        synthesise_channel(*decoder, samples, 1, pcm.data(), position);
        EXPECT_EQ(decoder->synthesis_offset, visited.back()) << "channel 1 moved the ring";
        EXPECT_EQ(position, 128);
    }
    // Channel 0 steps the ring down by one modulo 16: from 1 to 0, then 15, and back to 1 after
    // sixteen slots.
    EXPECT_EQ(visited, (std::vector<int32_t>{0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));

    for (int slot = 0; slot < 16; ++slot) {
        int32_t position = 0;
        synthesise_mono(*decoder, samples, pcm.data(), position);
        EXPECT_EQ(position, 64);
    }
    EXPECT_EQ(decoder->synthesis_offset, 1);
}

TEST(PolyphaseSynthesis, FirstSlotAfterInitHasZeroSamplesZeroAndSixteen)
{
    // With no older history the reference reduces to v_[j] * window_[j]. At j = 16 each cosine is
    // taken at an odd multiple of pi / 2, so the sum vanishes whatever the input; sample 0 rests
    // on window tap 0.
    for (float amplitude : {1.0f, 1000.0f}) {
        auto decoder = fresh_decoder();
        const auto slot = random_slots(7, 1, amplitude)[0];
        std::vector<uint8_t> pcm(64);
        int32_t position = 0;
        synthesise_mono(*decoder, slot.data(), pcm.data(), position);
        EXPECT_EQ(sample_at(pcm, 0), 0);
        EXPECT_EQ(sample_at(pcm, 16), 0);
        // Guards against an output that is zero throughout, which would pass the two checks above.
        int nonzero = 0;
        for (int j = 0; j < 32; ++j)
            nonzero += sample_at(pcm, j) != 0;
        EXPECT_GT(nonzero, 20) << "amplitude " << amplitude;
    }
}

TEST(PolyphaseSynthesis, MatchesTextbookFilter)
{
    // Quiet, loud and clipping slots, over more than one turn of the ring.
    std::vector<std::vector<float>> slots;
    // Three runs of 24 make 72 slots, four and a half turns of the 16-step ring. The seeds differ,
    // so the runs are not scaled copies.
    for (float amplitude : {0.02f, 0.3f, 3.0f})
        for (auto &slot : random_slots(11 + unsigned(amplitude * 100), 24, amplitude))
            slots.push_back(slot);

    auto decoder = fresh_decoder();
    reference_filter reference;
    int clipped = 0, mismatched = 0;
    for (size_t s = 0; s < slots.size(); ++s) {
        std::vector<uint8_t> pcm(64);
        int32_t position = 0;
        synthesise_mono(*decoder, slots[s].data(), pcm.data(), position);
        const std::vector<double> expected = reference.run(slots[s]);
        for (int j = 0; j < 32; ++j) {
            // The reference has 1.0 at 32767 and goes through pcm_sample() so that clipped samples
            // can be compared too.
            const int16_t want = pcm_sample(32767.0 * expected[j]);
            const int16_t got = sample_at(pcm, j);
            clipped += want == 32767 || want == -32768;
            // Float rounding may move a sum across an integer boundary.
            if (std::abs(got - want) > 1) {
                ++mismatched;
                ADD_FAILURE() << "slot " << s << " sample " << j << ": " << got << " vs " << want;
            }
        }
    }
    EXPECT_EQ(mismatched, 0);
    EXPECT_GT(clipped, 0) << "the loud slots should reach saturation";
}

TEST(PolyphaseSynthesis, StereoInterleavesTwoIndependentChannels)
{
    const int count = 20;
    const auto left = random_slots(3, count, 0.5f);
    const auto right = random_slots(4, count, 0.5f);

    auto stereo = fresh_decoder();
    std::vector<uint8_t> interleaved(128 * count + 8, 0xA5);
    int32_t position = 0;
    for (int s = 0; s < count; ++s) {
        int32_t channel_0_position = position;
        synthesise_channel(*stereo, left[s].data(), 0, interleaved.data(), channel_0_position);
        synthesise_channel(*stereo, right[s].data(), 1, interleaved.data(), position);
        ASSERT_EQ(channel_0_position, position);
        ASSERT_EQ(position, 128 * (s + 1));
    }

    // Each channel alone, through the mono path on its own context.
    std::vector<uint8_t> mono[2];
    for (int c = 0; c < 2; ++c) {
        auto decoder = fresh_decoder();
        mono[c].assign(64 * count + 8, 0xA5);
        int32_t mono_position = 0;
        for (int s = 0; s < count; ++s) {
            synthesise_mono(*decoder, (c == 0 ? left : right)[s].data(), mono[c].data(), mono_position);
            ASSERT_EQ(mono_position, 64 * (s + 1));
        }
        for (size_t i = 64 * count; i < mono[c].size(); ++i)
            EXPECT_EQ(mono[c][i], 0xA5) << "mono wrote past its samples";
    }

    // Even 16-bit slots belong to the left channel and odd ones to the right: slot 5 is sample 2
    // of mono[1].
    for (size_t slot = 0; slot < size_t(64 * count); ++slot)
        ASSERT_EQ(sample_at(interleaved, slot), sample_at(mono[slot % 2], slot / 2)) << "16-bit slot " << slot;
    for (size_t i = 128 * count; i < interleaved.size(); ++i)
        EXPECT_EQ(interleaved[i], 0xA5) << "stereo wrote past its samples";
}

TEST(PolyphaseSynthesis, SilenceStaysSilent)
{
    auto decoder = fresh_decoder();
    const float samples[32] = {};
    // Filled with 0xFF so that the zeros must have been written by the call.
    std::vector<uint8_t> pcm(64, 0xFF);
    int32_t position = 0;
    synthesise_mono(*decoder, samples, pcm.data(), position);
    EXPECT_EQ(pcm, std::vector<uint8_t>(64, 0));
    EXPECT_EQ(decoder->synthesis_offset, 0);
}

} // namespace
} // namespace quaverly
