// Float output of whole streams: every compliance stream with a reference
// decoded into floats and into 16-bit samples on one context each, through
// decode_frame, decode_frame_of_length (free format) and the Layer I/II
// driver. The floats must reach the references closely, come from the
// same sums as the 16-bit samples, be the same bits on every processor
// path, and leave the context as 16-bit decoding does.
#include "../../decoder/dispatch.h"
#include "../../decoder/entry_points.h"
#include "../../decoder/context_slices.h"
#include "../../layer12/layer12_header.h"
#include "../../synthesis/pcm_conversion.h"
#include "../layer12/layer12_host.h"
#include "sha256.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quaverly {
namespace {

using test::read_file;

enum class cutting { layer3, free_layer3, layer12 };

struct frame_span {
    size_t offset;
    uint32_t length;
};

// Free-format frames: each runs to the next header that repeats the first
// one's fixed fields (all but the padding bit), the last to the end.
std::vector<frame_span> free_format_frames(const std::vector<uint8_t> &bytes)
{
    std::vector<size_t> starts;
    const uint8_t *first = nullptr;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        const uint8_t *p = &bytes[i];
        if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
            continue;
        if (!first) {
            if ((p[2] >> 4) != 0)
                continue;
            first = p;
        } else if (p[1] != first[1] || (p[2] & 0xFD) != (first[2] & 0xFD) || p[3] != first[3]) {
            continue;
        }
        starts.push_back(i);
        i += 3;
    }
    std::vector<frame_span> frames;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
        frames.push_back({starts[k], uint32_t(end - starts[k])});
    }
    return frames;
}

std::vector<frame_span> layer12_frames(const std::vector<uint8_t> &bytes)
{
    std::vector<frame_span> frames;
    testing::internal::CaptureStdout(); // the shared header decoding's refusals
    size_t i = 0;
    while (i + 4 <= bytes.size()) {
        frame_header header{};
        if (bytes[i] == 0xFF && (bytes[i + 1] & 0xE0) == 0xE0 && read_layer12_header(header, &bytes[i]) &&
            i + 4 + size_t(header.frame_size) <= bytes.size()) {
            frames.push_back({i, uint32_t(header.frame_size) + 4});
            i += size_t(header.frame_size) + 4;
        } else {
            ++i;
        }
    }
    testing::internal::GetCapturedStdout();
    return frames;
}

std::vector<frame_span> frames_of(const std::vector<uint8_t> &bytes, cutting how)
{
    if (how == cutting::free_layer3)
        return free_format_frames(bytes);
    if (how == cutting::layer12)
        return layer12_frames(bytes);
    std::vector<frame_span> frames;
    for (size_t offset : test::frame_offsets(bytes))
        frames.push_back({offset, 0});
    return frames;
}

void ignore_message(void *, message, int32_t) {}
constexpr diagnostic_sink quiet{ignore_message, nullptr};

// Room for the largest frame in either format, then a guard that no decode
// may touch.
constexpr size_t guard_bytes = 64;
constexpr uint8_t guard_value = 0xA5;

int32_t decode_one(mp3_decoder &decoder, const std::vector<uint8_t> &bytes, const frame_span &f, cutting how,
                   pcm_format format, uint8_t *pcm)
{
    const uint8_t *frame = &bytes[f.offset];
    if (how == cutting::layer3)
        return decode_frame(decoder, frame, pcm, format, quiet);
    if (how == cutting::free_layer3)
        return decode_frame_of_length(decoder, frame, f.length, pcm, format, quiet);
    frame_header header{};
    testing::internal::CaptureStdout();
    read_layer12_header(header, frame);
    testing::internal::GetCapturedStdout();
    crc_check crc;
    return decode_layer12_frame(decoder, header, frame, f.length, pcm, crc, format);
}

struct decoded {
    std::vector<int16_t> whole;
    std::vector<float> scaled;
    std::vector<int32_t> frame_bytes; // per frame, of the format decoded
};

// Frame k in format formats(k), all on one context.
template <class Choice>
decoded decode_stream_as(const std::vector<uint8_t> &bytes, cutting how, Choice formats)
{
    decoded out;
    mp3_decoder decoder;
    mp3_decode_init(&decoder);
    std::vector<uint8_t> pcm(size_t(max_float_pcm_bytes) + guard_bytes);
    size_t k = 0;
    for (const frame_span &f : frames_of(bytes, how)) {
        const pcm_format format = formats(k++);
        std::fill(pcm.begin(), pcm.end(), guard_value);
        const int32_t n = decode_one(decoder, bytes, f, how, format, pcm.data());
        const int32_t room = format == pcm_format::f32 ? max_float_pcm_bytes : MP3_DECODER_MAX_PCM_BYTES;
        EXPECT_LE(n, room);
        EXPECT_TRUE(std::all_of(pcm.begin() + room, pcm.end(), [](uint8_t b) { return b == guard_value; }))
            << "frame " << k - 1 << " wrote past its room";
        out.frame_bytes.push_back(n);
        if (format == pcm_format::f32 && n > 0) {
            const size_t at = out.scaled.size();
            out.scaled.resize(at + size_t(n) / 4);
            std::memcpy(out.scaled.data() + at, pcm.data(), size_t(n));
        } else if (format == pcm_format::s16) {
            for (int32_t i = 0; i + 1 < n; i += 2)
                out.whole.push_back(int16_t(pcm[size_t(i)] | pcm[size_t(i) + 1] << 8));
        }
    }
    return out;
}

decoded decode_stream_as(const std::vector<uint8_t> &bytes, cutting how, pcm_format format)
{
    return decode_stream_as(bytes, how, [format](size_t) { return format; });
}

struct stream_case {
    const char *name;
    cutting how;
};

const stream_case streams[] = {
    {"l3-si", cutting::layer3},         {"l3-si_block", cutting::layer3},
    {"l3-si_huff", cutting::layer3},    {"l3-sin1k0db", cutting::layer3},
    {"l3-he_mode", cutting::layer3},    {"M2L3_noise", cutting::layer3},
    {"M2L3_bitrate_22_all", cutting::layer3},
    {"l1-fl1", cutting::layer12},       {"l1-fl2", cutting::layer12},
    {"l1-fl3", cutting::layer12},       {"l1-fl4", cutting::layer12},
    {"l2-fl10", cutting::layer12},      {"l2-fl11", cutting::layer12},
    {"l2-fl12", cutting::layer12},      {"l2-fl13", cutting::layer12},
    {"l2-test32", cutting::layer12},    {"l3-he_free", cutting::free_layer3},
};

// The folder of a stream: the Layer III vectors (QUAVERLY_VECTORS) or the
// Layer I/II and free-format ones. Empty when missing.
std::string folder_of(const stream_case &s)
{
    return s.how == cutting::layer3 ? test::vectors_dir() : test::layer12_vectors_dir();
}

class FloatStreams : public testing::Test {
protected:
    void SetUp() override
    {
        for (const stream_case &s : streams)
            if (folder_of(s).empty()) {
                if (test::running_in_ci())
                    FAIL() << "compliance vectors missing for " << s.name;
                GTEST_SKIP() << "compliance vectors missing for " << s.name;
            }
    }
    void TearDown() override { force_portable_paths(false); }

    static std::vector<uint8_t> stream_bytes(const stream_case &s)
    {
        return read_file(folder_of(s) + "/" + s.name + ".bit");
    }
};

// Rounded to nearest from full scale 32768 and saturated, as a host
// writing 16-bit files from floats would.
int16_t rounded(float v)
{
    const double x = std::nearbyint(double(v) * 32768.0);
    return int16_t(std::clamp(x, -32768.0, 32767.0));
}

TEST_F(FloatStreams, EveryReferenceReached100DbWithinOneStep)
{
    std::printf("%-22s %9s %8s %10s\n", "stream", "PSNR dB", "max diff", "identical");
    for (const stream_case &s : streams) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> bytes = stream_bytes(s);
        const std::vector<int16_t> reference = test::read_pcm_file(folder_of(s) + "/" + s.name + ".pcm");
        ASSERT_FALSE(bytes.empty());
        ASSERT_FALSE(reference.empty());
        const decoded d = decode_stream_as(bytes, s.how, pcm_format::f32);
        const size_t n = std::min(d.scaled.size(), reference.size());
        ASSERT_GT(n, size_t(0));
        double squared = 0;
        int max_diff = 0;
        size_t identical = 0;
        for (size_t i = 0; i < n; ++i) {
            const int diff = rounded(d.scaled[i]) - reference[i];
            squared += double(diff) * diff;
            max_diff = std::max(max_diff, std::abs(diff));
            identical += diff == 0;
        }
        const double mse = squared / double(n);
        const double psnr = mse > 0 ? 10 * std::log10(32767.0 * 32767.0 / mse) : INFINITY;
        std::printf("%-22s %9.2f %8d %9.2f%%\n", s.name, psnr, max_diff, 100.0 * double(identical) / double(n));
        EXPECT_GE(psnr, 100.0);
        EXPECT_LE(max_diff, 1);
    }
}

TEST_F(FloatStreams, FloatAndIntegerSamplesComeFromTheSameSums)
{
    for (const stream_case &s : streams) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> bytes = stream_bytes(s);
        const decoded whole = decode_stream_as(bytes, s.how, pcm_format::s16);
        const decoded scaled = decode_stream_as(bytes, s.how, pcm_format::f32);
        ASSERT_EQ(whole.frame_bytes.size(), scaled.frame_bytes.size());
        for (size_t k = 0; k < whole.frame_bytes.size(); ++k)
            ASSERT_EQ(scaled.frame_bytes[k], 2 * whole.frame_bytes[k]) << "frame " << k;
        ASSERT_EQ(whole.whole.size(), scaled.scaled.size());
        ASSERT_FALSE(whole.whole.empty());
        size_t beyond_full_scale = 0;
        for (size_t i = 0; i < whole.whole.size(); ++i) {
            // The float is the sum / 32767 rounded once: scaled back, the sum
            // is known to within its relative rounding, and the rule gives
            // the 16-bit sample from it unless the sum lies that close to a
            // step of the rule.
            const double sum = double(scaled.scaled[i]) * output_scale;
            const double slack = std::fabs(sum) * 0x1p-23;
            ASSERT_TRUE(whole.whole[i] == pcm_sample(sum - slack) || whole.whole[i] == pcm_sample(sum + slack))
                << "sample " << i << ": " << whole.whole[i] << " from " << scaled.scaled[i];
            beyond_full_scale += std::fabs(scaled.scaled[i]) > 1.0f;
        }
        if (beyond_full_scale)
            std::printf("%s: %zu float samples beyond full scale, unclipped\n", s.name, beyond_full_scale);
    }
}

// The first 16-bit fingerprint the free-format cutting above must give, as
// the stream layer records it: the cutting is then the stream layer's.
TEST_F(FloatStreams, FreeFormatFramesAreCutAsTheStreamLayerCutsThem)
{
    std::ifstream in(test::source_dir() + "/tests/layer12/free_format_golden_pcm.txt");
    std::string line, name, sha;
    size_t size = 0;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') {
            std::istringstream(line) >> name >> sha >> size;
            break;
        }
    ASSERT_EQ(name, "l3-he_free.bit");
    const stream_case free_case{"l3-he_free", cutting::free_layer3};
    const decoded d = decode_stream_as(stream_bytes(free_case), cutting::free_layer3, pcm_format::s16);
    EXPECT_EQ(d.whole.size() * 2, size);
    EXPECT_EQ(test::sha256_hex(d.whole.data(), d.whole.size() * 2), sha);
}

TEST_F(FloatStreams, EveryPathGivesTheSameFloatBits)
{
    for (const stream_case &s : streams) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> bytes = stream_bytes(s);
        force_portable_paths(true);
        const decoded portable = decode_stream_as(bytes, s.how, pcm_format::f32);
        force_portable_paths(false);
        const decoded wide = decode_stream_as(bytes, s.how, pcm_format::f32);
        ASSERT_EQ(portable.scaled.size(), wide.scaled.size());
        EXPECT_EQ(std::memcmp(portable.scaled.data(), wide.scaled.data(), wide.scaled.size() * sizeof(float)), 0);
    }
}

// Frames alternating between the formats on one context give, frame by
// frame, what a stream decoded in one format gives.
TEST_F(FloatStreams, FormatsMayAlternateFromFrameToFrame)
{
    for (const stream_case &s : streams) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> bytes = stream_bytes(s);
        const decoded whole = decode_stream_as(bytes, s.how, pcm_format::s16);
        const decoded scaled = decode_stream_as(bytes, s.how, pcm_format::f32);
        const decoded mixed = decode_stream_as(
            bytes, s.how, [](size_t k) { return k % 3 == 1 ? pcm_format::f32 : pcm_format::s16; });
        std::vector<int16_t> expected_whole;
        std::vector<float> expected_scaled;
        size_t at_whole = 0, at_scaled = 0;
        for (size_t k = 0; k < whole.frame_bytes.size(); ++k) {
            const size_t count = size_t(whole.frame_bytes[k]) / 2;
            if (k % 3 == 1)
                expected_scaled.insert(expected_scaled.end(), scaled.scaled.begin() + long(at_scaled),
                                       scaled.scaled.begin() + long(at_scaled + count));
            else
                expected_whole.insert(expected_whole.end(), whole.whole.begin() + long(at_whole),
                                      whole.whole.begin() + long(at_whole + count));
            at_whole += count;
            at_scaled += count;
        }
        ASSERT_FALSE(expected_scaled.empty());
        EXPECT_EQ(mixed.whole, expected_whole);
        ASSERT_EQ(mixed.scaled.size(), expected_scaled.size());
        EXPECT_EQ(std::memcmp(mixed.scaled.data(), expected_scaled.data(), expected_scaled.size() * sizeof(float)),
                  0);
    }
}

} // namespace
} // namespace quaverly
