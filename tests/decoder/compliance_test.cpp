// Decodes every compliance stream through the public interface and compares
// it with the reference PCM beside it.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

using namespace quaverly::test;

// The stream field is a base name: .bit is appended for the input and .pcm for the reference.
struct floor_case {
    const char *stream;
    double min_psnr;
};

// Truncation toward zero against a rounding reference costs about 92-94 dB;
// the full-scale sine clips.
const floor_case floors[] = {
    {"l3-si", 92.0},         {"l3-si_block", 92.0}, {"l3-si_huff", 92.0}, {"l3-sin1k0db", 88.0},
    {"l3-he_mode", 92.0},    {"M2L3_noise", 92.0},  {"M2L3_bitrate_22_all", 92.0},
};

// Samples are little-endian whatever the host: bytes 0x34 0x12 give 0x1234. An odd last byte is
// dropped by the division.
std::vector<int16_t> read_pcm(const std::string &path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return pcm;
}

TEST(Compliance, EveryStreamWithinItsFloor)
{
    QUAVERLY_REQUIRE_VECTORS(dir);
    std::printf("%-22s %9s %8s %10s\n", "stream", "PSNR dB", "max diff", "identical");
    for (const auto &f : floors) {
        SCOPED_TRACE(f.stream);
        const std::vector<uint8_t> stream = read_file(dir + "/" + f.stream + ".bit");
        const std::vector<int16_t> reference = read_pcm(dir + "/" + f.stream + ".pcm");
        ASSERT_FALSE(stream.empty());
        ASSERT_FALSE(reference.empty());
        const decoded_stream decoded = decode_stream(stream);

        // Average samples per decoded frame over all channels, the unit for the slack below: the
        // output may run up to two frames past the reference but may not be shorter.
        const size_t frame_samples = decoded.frames ? decoded.pcm.size() / size_t(decoded.frames) : 0;
        EXPECT_GE(decoded.pcm.size(), reference.size());
        EXPECT_LE(decoded.pcm.size(), reference.size() + 2 * frame_samples);

        const size_t n = std::min(decoded.pcm.size(), reference.size());
        double squared = 0;
        int max_diff = 0;
        size_t identical = 0;
        for (size_t i = 0; i < n; ++i) {
            const int d = decoded.pcm[i] - reference[i];
            squared += double(d) * d;
            max_diff = std::max(max_diff, std::abs(d));
            identical += d == 0;
        }
        const double mse = n ? squared / double(n) : 0;
        // Identical output has no error to divide by and counts as infinite. An error of 1 in
        // every sample gives about 90.3 dB, so a floor of 92 needs a mean square error below about
        // 0.68.
        const double psnr = mse > 0 ? 10 * std::log10(32767.0 * 32767.0 / mse) : INFINITY;
        std::printf("%-22s %9.2f %8d %9.2f%%\n", f.stream, psnr, max_diff, n ? 100.0 * double(identical) / double(n) : 0);
        EXPECT_GE(psnr, f.min_psnr);
        // Bounds single outliers, which the mean over a long stream would hide.
        EXPECT_LE(max_diff, 2);
    }
}

// Checks the refusal twice: over the whole stream, then with one direct call on a fresh decoder,
// which must return 0 bytes and print exactly one message.
TEST(Compliance, FreeFormatStreamYieldsNoPcm)
{
    QUAVERLY_REQUIRE_VECTORS(dir);
    const std::vector<uint8_t> stream = read_file(dir + "/l3-he_free.bit");
    ASSERT_FALSE(stream.empty());
    const decoded_stream decoded = decode_stream(stream);
    EXPECT_TRUE(decoded.pcm.empty());
    int16_t pcm[2304];
    mp3_decoder decoder;
    mp3_decode_init(&decoder);
    const std::string out = captured_stdout([&] { EXPECT_EQ(mp3_decode_data(&decoder, stream.data(), pcm), 0); });
    EXPECT_EQ(out, "Free format not supported.\n");
}

} // namespace
