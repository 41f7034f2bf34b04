// The compliance streams of Layer I, Layer II and free-format Layer III,
// decoded through the stream layer: the same samples as the frame driver
// gives, within the accuracy floors of the references, and free-format
// copies of the fixed-rate streams that decode to the same samples.
#include "decoder/frame_header.h"
#include "quaverly/stream_decoder.h"
#include "sha256.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace quaverly;
using quaverly::test::read_file;

// An empty result means the folder is missing, and a plain file of that name counts as missing
// too. Callers must test for it before building paths.
std::string vectors_dir()
{
    const std::string dir = test::source_dir() + "/tests/vectors/layer12";
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

std::vector<int16_t> read_pcm(const std::string &path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    // Low byte first: 0xFE, 0xFF becomes 0xFFFE, which is -2 as a 16-bit sample. An odd last byte
    // is dropped by the halved size.
    for (size_t k = 0; k < pcm.size(); ++k)
        pcm[k] = int16_t(bytes[2 * k] | bytes[2 * k + 1] << 8);
    return pcm;
}

struct fingerprint {
    std::string sha;
    size_t bytes = 0;
};

// The frame driver's fingerprints of the Layer I/II streams, and the
// free-format Layer III stream's.
std::map<std::string, fingerprint> recorded_fingerprints()
{
    std::map<std::string, fingerprint> golden;
    std::ifstream layer12(test::source_dir() + "/tests/layer12/golden_pcm.txt");
    std::ifstream layer3(test::source_dir() + "/tests/layer12/free_format_golden_pcm.txt");
    // Both files are joined and parsed as one, so the first has to end in a newline or its last
    // entry would run into the second file. Inserting a buffer that yields no characters sets the
    // fail bit, so if either file is absent or empty the map comes back empty and the lookup in
    // the test fails.
    std::stringstream in;
    in << layer12.rdbuf() << layer3.rdbuf();
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        fingerprint f;
        fields >> name >> f.sha >> f.bytes;
        // Keys keep the ".bit" suffix, and a repeated name takes its later line.
        golden[name] = f;
    }
    return golden;
}

struct accuracy {
    double psnr = 0;
    int max_diff = 0;
    size_t compared = 0;
};

// Over the shorter of the two lengths.
accuracy compare(const std::vector<int16_t> &decoded, const std::vector<int16_t> &reference)
{
    // With nothing to compare, psnr is infinite and max_diff is 0, which looks like a perfect
    // match. Callers must therefore check compared as well.
    accuracy a;
    a.compared = std::min(decoded.size(), reference.size());
    double squared = 0;
    for (size_t i = 0; i < a.compared; ++i) {
        const int d = decoded[i] - reference[i];
        squared += double(d) * d;
        a.max_diff = std::max(a.max_diff, std::abs(d));
    }
    const double mse = a.compared ? squared / double(a.compared) : 0;
    a.psnr = mse > 0 ? 10 * std::log10(32767.0 * 32767.0 / mse) : INFINITY;
    return a;
}

// The same frames with bit-rate index 0 in every header: free format, each
// frame keeping its length.
std::vector<uint8_t> reheaded_free_format(std::vector<uint8_t> stream)
{
    // Works on its own copy of the stream, taken by value, and returns it edited in place with its
    // size unchanged.
    size_t frames = 0;
    for (size_t i = 0; i + 4 <= stream.size();) {
        const uint32_t word = uint32_t(stream[i]) << 24 | uint32_t(stream[i + 1]) << 16 |
                              uint32_t(stream[i + 2]) << 8 | stream[i + 3];
        // frame_length is asked only about words whose top 11 bits, the frame sync, are all set;
        // other words get 0 and are stepped over.
        const int32_t length = (word & 0xFFE00000u) == 0xFFE00000u ? frame_length(word) : 0;
        // A length that covers no more than the header, or that runs past the end, is not taken as
        // a frame, and the search goes on one byte later.
        if (length <= 4 || i + size_t(length) > stream.size()) {
            ++i;
            continue;
        }
        // The bit-rate index is the upper half of the third header byte; the lower half, with
        // sample rate and padding, must survive. 0x94 becomes 0x04.
        stream[i + 2] &= 0x0F;
        ++frames;
        // The length was read before the index was cleared, since the new header no longer tells
        // it. Jumping the whole frame also keeps sync-like payload bytes from being edited.
        i += size_t(length);
    }
    // A free-format header does not state its length, which has to be found from the distance
    // between headers, so a stream of one or two frames would prove little.
    EXPECT_GT(frames, 2u);
    return stream;
}

struct stream_case {
    const char *name;
    int layer;
    int channels;
    int sample_rate;
    double min_psnr;
};

// The Layer III row is free format already, so only the fingerprint test uses it.
const stream_case streams[] = {
    {"l1-fl1", 1, 2, 0, 92.0},  {"l1-fl2", 1, 2, 0, 92.0},  {"l1-fl3", 1, 2, 0, 92.0},
    {"l1-fl4", 1, 1, 0, 92.0},  {"l2-fl10", 2, 2, 0, 92.0}, {"l2-fl11", 2, 2, 0, 92.0},
    {"l2-fl12", 2, 2, 0, 92.0}, {"l2-fl13", 2, 1, 0, 92.0}, {"l2-test32", 2, 2, 0, 92.0},
    {"l3-he_free", 3, 2, 0, 92.0},
};

TEST(StreamLayer12, ComplianceStreamsDecodeToTheirFingerprintsAndFloors)
{
    const std::string dir = vectors_dir();
    if (dir.empty()) {
        if (test::running_in_ci())
            FAIL() << "Layer I/II vectors missing";
        GTEST_SKIP() << "Layer I/II vectors missing";
    }
    const std::map<std::string, fingerprint> golden = recorded_fingerprints();
    std::printf("%-12s %7s %9s %8s\n", "stream", "frames", "PSNR dB", "max diff");
    for (const stream_case &c : streams) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> stream = read_file(dir + "/" + c.name + ".bit");
        ASSERT_FALSE(stream.empty());
        const decoded_audio d = decode_all(stream.data(), stream.size());
        EXPECT_EQ(d.status, stream_status::ok);
        EXPECT_EQ(d.summary.layer, c.layer);
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_FALSE(d.summary.format_changed);
        EXPECT_EQ(d.summary.frames_damaged, 0u);
        EXPECT_EQ(d.summary.refused_frames(), 0u);
        EXPECT_EQ(d.summary.frames_layer1 + d.summary.frames_layer2, c.layer == 3 ? 0 : d.summary.frames);
        // No frame may be trimmed or lost: a Layer II stereo stream gives 1152 * 2 = 2304 values
        // for each frame.
        EXPECT_EQ(d.samples.size(), d.summary.frames * size_t(d.summary.samples_per_frame() * c.channels));
        if (c.layer == 3) {
            EXPECT_EQ(d.summary.frames_free_format, d.summary.frames);
        }

        // The accuracy check and the fingerprint below answer different questions: this one
        // compares with the reference PCM, the other demands the very samples recorded earlier.
        const accuracy a = compare(d.samples, read_pcm(dir + "/" + c.name + ".pcm"));
        std::printf("%-12s %7llu %9.2f %8d\n", c.name, (unsigned long long)d.summary.frames, a.psnr, a.max_diff);
        EXPECT_GT(a.compared, 0u);
        EXPECT_GE(a.psnr, c.min_psnr);
        EXPECT_LE(a.max_diff, 2);

        const std::string sha = test::sha256_hex(d.samples.data(), d.samples.size() * 2);
        const auto recorded = golden.find(std::string(c.name) + ".bit");
        // The message gives the current hash and size in the order the golden file uses.
        ASSERT_NE(recorded, golden.end()) << "no recorded fingerprint; now " << sha << ' ' << d.samples.size() * 2;
        EXPECT_EQ(d.samples.size() * 2, recorded->second.bytes);
        EXPECT_EQ(sha, recorded->second.sha);

    }
}

TEST(StreamLayer12, FreeFormatCopiesDecodeToTheSameSamples)
{
    const std::string dir = vectors_dir();
    if (dir.empty()) {
        if (test::running_in_ci())
            FAIL() << "Layer I/II vectors missing";
        GTEST_SKIP() << "Layer I/II vectors missing";
    }
    for (const stream_case &c : streams) {
        if (c.layer == 3)
            continue;
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> stream = read_file(dir + "/" + c.name + ".bit");
        // The untouched stream decoded through the same layer is the yardstick here, so this test
        // needs neither the reference PCM nor the fingerprints.
        const decoded_audio fixed = decode_all(stream.data(), stream.size());
        const std::vector<uint8_t> free = reheaded_free_format(stream);
        const decoded_audio reheaded = decode_all(free.data(), free.size());
        EXPECT_EQ(reheaded.status, stream_status::ok);
        EXPECT_EQ(reheaded.summary.frames, fixed.summary.frames);
        // Shows that every header really was changed; without it a copy left at its fixed rate
        // would pass the sample comparison.
        EXPECT_EQ(reheaded.summary.frames_free_format, fixed.summary.frames);
        // Layer II's allocation table depends on the bit rate the length stands for.
        if (c.layer == 2) {
            EXPECT_EQ(reheaded.summary.first_bitrate, fixed.summary.first_bitrate);
        }
        // Equal skipped bytes mean the free-format search left no more data outside frames than
        // the fixed-rate decode did.
        EXPECT_EQ(reheaded.summary.skipped_bytes, fixed.summary.skipped_bytes);
        // Comparing inside EXPECT_TRUE keeps the sample values out of the failure message.
        EXPECT_TRUE(reheaded.samples == fixed.samples) << "the free-format copy gives other samples";
    }
}

} // namespace
