// The Layer I and Layer II readers on crafted audio data, and the frame
// driver's edges: refused frames, frames cut short, the CRC's reach.
#include "../../decoder/context_slices.h"
#include "../../layer12/layer12_header.h"
#include "../../layer12/layer1_decoder.h"
#include "../../layer12/layer2_decoder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quaverly {
namespace {

using test::bit_writer;

// The value of code v of a class with `levels` steps under `scale`, from the
// exact fraction.
float expected_sample(int v, int levels, double scale)
{
    return float((2.0L * v - (levels - 1)) / levels * scale);
}

void expect_zero_except(const subband_samples &s, int slots, const std::vector<std::pair<int, int>> &used)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 32; ++sb) {
            bool is_used = false;
            for (const auto &u : used)
                is_used = is_used || (u.first == ch && u.second == sb);
            if (is_used)
                continue;
            for (int slot = 0; slot < slots; ++slot)
                ASSERT_EQ(s.samples[ch][slot][sb], 0.0f) << "channel " << ch << " subband " << sb;
        }
}

bit_cursor cursor_over(const bit_writer &w, std::vector<uint8_t> &bytes)
{
    bytes = w.bytes();
    return bit_cursor{bytes.data(), 0, uint32_t(bytes.size())};
}

TEST(Layer1Decoder, JointStereoSharesSamplesAboveTheBound)
{
    bit_writer w;
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < 4) {
            w.put(sb == 0 ? 1 : 0, 4); // channel 0: 2-bit samples in subband 0
            w.put(0, 4);
        } else {
            w.put(sb == 4 ? 3 : 0, 4); // shared: 4-bit samples in subband 4
        }
    }
    const uint32_t allocation_bits = uint32_t(w.bit_count());
    w.put(6, 6); // subband 0, channel 0: 0.5
    w.put(0, 6); // subband 4, channel 0: 2
    w.put(3, 6); // subband 4, channel 1: 1
    for (int slot = 0; slot < 12; ++slot) {
        w.put(uint32_t(slot % 3), 2);
        w.put(uint32_t(slot + 2), 4);
    }
    std::vector<uint8_t> bytes;
    bit_cursor c = cursor_over(w, bytes);
    layer1_allocation a;
    ASSERT_TRUE(read_layer1_allocation(c, 2, 4, a));
    EXPECT_EQ(c.position, allocation_bits);
    subband_samples s;
    std::memset(&s, 0x7f, sizeof s);
    read_layer1_samples(c, a, s);
    EXPECT_EQ(c.position, w.bit_count());
    for (int slot = 0; slot < 12; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_FLOAT_EQ(s.samples[0][slot][0], expected_sample(slot % 3, 3, 0.5));
        EXPECT_FLOAT_EQ(s.samples[0][slot][4], expected_sample(slot + 2, 15, 2.0));
        EXPECT_FLOAT_EQ(s.samples[1][slot][4], expected_sample(slot + 2, 15, 1.0));
    }
    expect_zero_except(s, 12, {{0, 0}, {0, 4}, {1, 4}});
}

TEST(Layer1Decoder, ForbiddenAllocationCodeIsReported)
{
    bit_writer w;
    for (int sb = 0; sb < 32; ++sb)
        w.put(sb == 17 ? 15 : 2, 4);
    std::vector<uint8_t> bytes;
    bit_cursor c = cursor_over(w, bytes);
    layer1_allocation a;
    EXPECT_FALSE(read_layer1_allocation(c, 1, 32, a));
    EXPECT_EQ(c.position, 128u);
}

// Table 2 (8 subbands), joint stereo with the bound at 4: grouped and plain
// classes, every kind of scale-factor selection, shared samples.
TEST(Layer2Decoder, GroupingSelectionInformationAndSharedSubbands)
{
    const allocation_table &table = allocation_tables[2];
    ASSERT_EQ(table.subbands, 8);
    bit_writer w;
    w.put(1, 4); // sb 0, ch 0: 3 levels
    w.put(3, 4); // sb 0, ch 1: 9 levels
    w.put(4, 4); // sb 1, ch 0: 15 levels
    w.put(0, 4); // sb 1, ch 1
    w.put(0, 3), w.put(0, 3), w.put(0, 3), w.put(0, 3); // sb 2, 3
    w.put(2, 3);                                       // sb 4, shared: 5 levels
    w.put(0, 3), w.put(0, 3), w.put(0, 3);             // sb 5-7
    // Selection information: sb0 ch0 0, sb0 ch1 1, sb1 ch0 2, sb4 ch0 3, sb4 ch1 2.
    for (uint32_t scfsi : {0u, 1u, 2u, 3u, 2u})
        w.put(scfsi, 2);
    const uint32_t allocation_bits = uint32_t(w.bit_count());
    const int factors[] = {0, 1, 2, /**/ 3, 4, /**/ 5, /**/ 6, 7, /**/ 8};
    for (int f : factors)
        w.put(uint32_t(f), 6);
    const double sf[9] = {layer12_scale_factors.value[0], layer12_scale_factors.value[1], layer12_scale_factors.value[2],
                          layer12_scale_factors.value[3], layer12_scale_factors.value[4], layer12_scale_factors.value[5],
                          layer12_scale_factors.value[6], layer12_scale_factors.value[7], layer12_scale_factors.value[8]};
    // Scale factor per part: [channel/subband][part].
    const double part_scale[5][3] = {{sf[0], sf[1], sf[2]}, // sb0 ch0, selection 0
                                     {sf[3], sf[3], sf[4]}, // sb0 ch1, selection 1
                                     {sf[5], sf[5], sf[5]}, // sb1 ch0, selection 2
                                     {sf[6], sf[7], sf[7]}, // sb4 ch0, selection 3
                                     {sf[8], sf[8], sf[8]}}; // sb4 ch1, selection 2
    auto digit = [](int triple, int i, int base) { return (triple * 7 + i * 5 + 1) % base; };
    for (int t = 0; t < 12; ++t) {
        w.put(uint32_t(digit(t, 0, 3) + 3 * digit(t, 1, 3) + 9 * digit(t, 2, 3)), 5);
        w.put(uint32_t(digit(t, 0, 9) + 9 * digit(t, 1, 9) + 81 * digit(t, 2, 9)), 10);
        for (int i = 0; i < 3; ++i)
            w.put(uint32_t(digit(t, i, 15)), 4);
        w.put(uint32_t(digit(t, 0, 5) + 5 * digit(t, 1, 5) + 25 * digit(t, 2, 5)), 7);
    }

    std::vector<uint8_t> bytes;
    bit_cursor c = cursor_over(w, bytes);
    layer2_allocation a;
    read_layer2_allocation(c, table, 2, 4, a);
    EXPECT_EQ(c.position, allocation_bits);
    subband_samples s;
    std::memset(&s, 0x7f, sizeof s);
    read_layer2_samples(c, a, s);
    EXPECT_EQ(c.position, w.bit_count());

    for (int slot = 0; slot < 36; ++slot) {
        SCOPED_TRACE(slot);
        const int t = slot / 3, i = slot % 3, part = slot / 12;
        EXPECT_FLOAT_EQ(s.samples[0][slot][0], expected_sample(digit(t, i, 3), 3, part_scale[0][part]));
        EXPECT_FLOAT_EQ(s.samples[1][slot][0], expected_sample(digit(t, i, 9), 9, part_scale[1][part]));
        EXPECT_FLOAT_EQ(s.samples[0][slot][1], expected_sample(digit(t, i, 15), 15, part_scale[2][part]));
        EXPECT_FLOAT_EQ(s.samples[0][slot][4], expected_sample(digit(t, i, 5), 5, part_scale[3][part]));
        EXPECT_FLOAT_EQ(s.samples[1][slot][4], expected_sample(digit(t, i, 5), 5, part_scale[4][part]));
    }
    expect_zero_except(s, 36, {{0, 0}, {1, 0}, {0, 1}, {0, 4}, {1, 4}});
}

TEST(Layer12Header, LengthsAndRefusals)
{
    const struct {
        uint8_t bytes[4];
        bool supported;
        int32_t length;
    } cases[] = {
        {{0xFF, 0xFE, 0xC8, 0x04}, true, 576},   // Layer I, 384 kbit/s, 32 kHz, CRC
        {{0xFF, 0xFF, 0x1A, 0xC4}, true, 52},    // Layer I, 32 kbit/s, 32 kHz, padded
        {{0xFF, 0xFC, 0xA0, 0x00}, true, 626},   // Layer II, 192 kbit/s, 44.1 kHz: rounded down
        {{0xFF, 0xFC, 0xA2, 0x00}, true, 627},   // the same, padded
        {{0xFF, 0xF5, 0xC4, 0x00}, true, 768},   // MPEG-2 Layer II, 128 kbit/s, 24 kHz
        {{0xFF, 0xF7, 0x80, 0x00}, true, 276},   // MPEG-2 Layer I, 128 kbit/s, 22.05 kHz: 69 slots
        {{0xFF, 0xFB, 0x90, 0x00}, false, 0},    // Layer III
        {{0xFF, 0xFD, 0x08, 0x00}, false, 0},    // free format
        {{0xFF, 0xFD, 0xF0, 0x00}, false, 0},    // bit-rate index 15
        {{0xFF, 0xFD, 0x9C, 0x00}, false, 0},    // reserved sampling frequency
        {{0xFF, 0xE5, 0x90, 0x00}, false, 0},    // MPEG-2.5
        {{0xFF, 0xF9, 0x90, 0x00}, false, 0},    // reserved layer
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[1]) << " " << int(c.bytes[2]));
        frame_header h{};
        h.frame_size = -7;
        bool supported = false;
        test::captured_stdout([&] { supported = read_layer12_header(h, c.bytes); });
        EXPECT_EQ(supported, c.supported);
        EXPECT_EQ(layer12_frame_length(h), c.length);
        if (c.supported) {
            EXPECT_EQ(h.frame_size, c.length - 4);
        }
    }
}

std::vector<uint8_t> first_frame(const char *stream)
{
    const std::vector<uint8_t> bytes = test::read_file(test::source_dir() + "/tests/vectors/layer12/" + stream);
    frame_header h{};
    if (bytes.size() < 4)
        return {};
    test::captured_stdout([&] { read_layer12_header(h, bytes.data()); });
    const size_t length = size_t(layer12_frame_length(h));
    if (length == 0 || length > bytes.size())
        return {};
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(length));
}

struct decoded {
    std::vector<uint8_t> pcm;
    int32_t bytes;
    crc_check crc;
    mp3_decoder after;
};

decoded decode_on_fresh_context(const std::vector<uint8_t> &frame, uint32_t length)
{
    decoded d{std::vector<uint8_t>(MP3_DECODER_MAX_PCM_BYTES, 0xA7), 0, crc_check::absent, {}};
    mp3_decode_init(&d.after);
    frame_header h{};
    test::captured_stdout([&] { read_layer12_header(h, frame.data()); });
    // A block of exactly `length` bytes, so that the sanitizers see any read past it.
    std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
    std::memcpy(block.get(), frame.data(), length);
    d.bytes = decode_layer12_frame(d.after, h, block.get(), length, d.pcm.data(), d.crc);
    return d;
}

#define REQUIRE_FRAME(var, name)                                               \
    const std::vector<uint8_t> var = first_frame(name);                        \
    if (var.empty()) {                                                         \
        if (test::running_in_ci())                                             \
            FAIL() << name << " missing";                                      \
        GTEST_SKIP() << name << " missing";                                    \
    }

TEST(Layer12Driver, FrameCutShortDecodesAsIfZeroFilled)
{
    for (const char *name : {"l1-fl1.bit", "l2-fl10.bit", "l2-test32.bit"}) {
        SCOPED_TRACE(name);
        REQUIRE_FRAME(frame, name);
        for (size_t keep : {size_t(4), size_t(9), frame.size() / 3, frame.size() - 1}) {
            SCOPED_TRACE(keep);
            std::vector<uint8_t> zero_filled = frame;
            std::fill(zero_filled.begin() + long(keep), zero_filled.end(), 0);
            const decoded cut = decode_on_fresh_context(frame, uint32_t(keep));
            const decoded padded = decode_on_fresh_context(zero_filled, uint32_t(frame.size()));
            EXPECT_GT(cut.bytes, 0);
            EXPECT_EQ(cut.bytes, padded.bytes);
            EXPECT_EQ(cut.pcm, padded.pcm);
        }
    }
}

TEST(Layer12Driver, RefusedFramesLeaveContextAndOutputAlone)
{
    REQUIRE_FRAME(layer1, "l1-fl4.bit");
    mp3_decoder fresh;
    mp3_decode_init(&fresh);
    // Mono Layer I: allocation codes in the first 16 bytes of the body.
    std::vector<uint8_t> forbidden = layer1;
    forbidden[4 + 5] |= 0x0F;
    const decoded d = decode_on_fresh_context(forbidden, uint32_t(forbidden.size()));
    EXPECT_EQ(d.bytes, 0);
    EXPECT_EQ(std::memcmp(&d.after, &fresh, sizeof fresh), 0);
    EXPECT_EQ(d.pcm, std::vector<uint8_t>(MP3_DECODER_MAX_PCM_BYTES, 0xA7));

    // A header struct that is not Layer I/II (here Layer III) is refused too.
    frame_header h{};
    test::captured_stdout([&] { read_layer12_header(h, layer1.data()); });
    h.layer = 3;
    mp3_decoder decoder = fresh;
    std::vector<uint8_t> pcm(MP3_DECODER_MAX_PCM_BYTES, 0xA7);
    crc_check crc = crc_check::match;
    EXPECT_EQ(decode_layer12_frame(decoder, h, layer1.data(), uint32_t(layer1.size()), pcm.data(), crc), 0);
    EXPECT_EQ(crc, crc_check::absent);
    EXPECT_EQ(std::memcmp(&decoder, &fresh, sizeof fresh), 0);
}

TEST(Layer12Driver, OnlySynthesisStateChanges)
{
    REQUIRE_FRAME(frame, "l2-fl12.bit");
    mp3_decoder fresh;
    mp3_decode_init(&fresh);
    const decoded d = decode_on_fresh_context(frame, uint32_t(frame.size()));
    EXPECT_EQ(d.bytes, 4608);
    const size_t history = offsetof(mp3_decoder, synthesis_history);
    EXPECT_EQ(std::memcmp(&d.after, &fresh, history), 0);
    EXPECT_NE(std::memcmp(&d.after, &fresh, sizeof fresh), 0);
}

// Layer I stereo at bound 32: the check covers header bytes 2-3 and the 256
// allocation bits after the check word; Layer II also the selection bits.
TEST(Layer12Driver, CrcCoversHeaderTailAndAllocationOnly)
{
    const struct {
        const char *stream;
        size_t bit; // from the frame's start
        crc_check expected;
    } cases[] = {
        {"l1-fl1.bit", 0, crc_check::match},           // sync: outside
        {"l1-fl1.bit", 23, crc_check::mismatch},       // private bit
        {"l1-fl1.bit", 28, crc_check::mismatch},       // copyright bit
        {"l1-fl1.bit", 32, crc_check::mismatch},       // the stored check word
        {"l1-fl1.bit", 48, crc_check::mismatch},       // first allocation bit
        {"l1-fl1.bit", 48 + 255, crc_check::mismatch}, // last allocation bit
        {"l1-fl1.bit", 48 + 256, crc_check::match},    // first scale-factor bit
        {"l2-fl10.bit", 52, crc_check::mismatch},
        {"l2-fl10.bit", 8 * 400, crc_check::match},    // samples
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stream << " bit " << c.bit);
        REQUIRE_FRAME(frame, c.stream);
        std::vector<uint8_t> bent = frame;
        bent[c.bit / 8] ^= uint8_t(0x80 >> (c.bit % 8));
        EXPECT_EQ(decode_on_fresh_context(frame, uint32_t(frame.size())).crc, crc_check::match);
        EXPECT_EQ(decode_on_fresh_context(bent, uint32_t(bent.size())).crc, c.expected);
    }
}

} // namespace
} // namespace quaverly
