// Decodes every Layer I/II compliance stream and compares it with the
// reference PCM beside it over the shorter of the two lengths.
#include "layer12_host.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using namespace quaverly::test;

struct stream_case {
    const char *name;
    int channels;
    int samples_per_frame;
    bool crc; // every frame carries a check word
};

const stream_case streams[] = {
    {"l1-fl1", 2, 384, true},   {"l1-fl2", 2, 384, true},   {"l1-fl3", 2, 384, true},
    {"l1-fl4", 1, 384, false},  {"l2-fl10", 2, 1152, true}, {"l2-fl11", 2, 1152, true},
    {"l2-fl12", 2, 1152, true}, {"l2-fl13", 1, 1152, false}, {"l2-test32", 2, 1152, false},
};

TEST(Layer12Compliance, EveryStreamReaches92DbWithinTwoSteps)
{
    const std::string dir = layer12_vectors_dir();
    // Missing vectors fail the test in CI, where a skip could pass unnoticed, and only skip it
    // elsewhere.
    if (dir.empty()) {
        if (running_in_ci())
            FAIL() << "Layer I/II vectors missing";
        GTEST_SKIP() << "Layer I/II vectors missing";
    }
    std::printf("%-12s %7s %9s %8s %10s %6s\n", "stream", "frames", "PSNR dB", "max diff", "identical", "CRC ok");
    for (const stream_case &s : streams) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> stream = read_file(dir + "/" + s.name + ".bit");
        const std::vector<int16_t> reference = read_pcm_file(dir + "/" + s.name + ".pcm");
        // An ASSERT ends the whole test, so the streams after this one are not decoded; the EXPECT
        // checks below let the loop go on.
        ASSERT_FALSE(stream.empty());
        ASSERT_FALSE(reference.empty());
        const layer12_stream decoded = decode_layer12_stream(stream);
        ASSERT_GT(decoded.frames, 0);
        EXPECT_EQ(decoded.channels, s.channels);
        EXPECT_EQ(decoded.pcm.size(), size_t(decoded.frames) * size_t(s.samples_per_frame * s.channels));
        // A stream without check words must report no matches at all, not merely no mismatches.
        EXPECT_EQ(decoded.crc_matches, s.crc ? decoded.frames : 0);
        EXPECT_EQ(decoded.crc_mismatches, 0);

        const size_t n = std::min(decoded.pcm.size(), reference.size());
        double squared = 0;
        int max_diff = 0;
        size_t identical = 0;
        for (size_t i = 0; i < n; ++i) {
            const int d = decoded.pcm[i] - reference[i];
            // The difference can reach 65535, whose square does not fit in a 32-bit int, so one
            // factor is widened first.
            squared += double(d) * d;
            max_diff = std::max(max_diff, std::abs(d));
            identical += d == 0;
        }
        const double mse = n ? squared / double(n) : 0;
        // Identical PCM has no error to divide by and counts as infinite, as does an empty
        // comparison, which is why n is checked separately below. If every sample were off by 1,
        // mse would be 1 and the result about 90.3 dB, under the floor; 92 dB allows an mse of
        // about 0.68.
        const double psnr = mse > 0 ? 10 * std::log10(32767.0 * 32767.0 / mse) : INFINITY;
        std::printf("%-12s %7d %9.2f %8d %9.2f%% %6d\n", s.name, decoded.frames, psnr, max_diff,
                    n ? 100.0 * double(identical) / double(n) : 0, decoded.crc_matches);
        EXPECT_GT(n, size_t(0));
        EXPECT_GE(psnr, 92.0);
        EXPECT_LE(max_diff, 2);
    }
}

} // namespace
