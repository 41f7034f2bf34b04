/*
 * Feeds four-byte MPEG audio headers to `mp3_decode_head` and checks the return value, the fields
 * left in `decoder.header` and the text printed on standard output. Accepted headers return 4 and
 * print nothing; refused ones return 0 and print one message. Two tables hold chosen headers of
 * both kinds, one test covers the remaining bit fields, and a sweep over the header bits bounds
 * the frame size. The tests share a fixture that zeroes the context before each test but not
 * between the headers inside one.
 */
#include "mp3_decoder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using quaverly::test::captured_stdout;

// `frame_size` leaves out the four header bytes and counts the CRC. For 128 kbit/s at 44100 Hz,
// 144 * 128000 / 44100 rounds down to 417, less 4 gives 413, and padding makes it 414. With `lsf`
// set the factor is 72: 72 * 8000 / 24000 = 24, less 4 gives 20.
struct accepted_case {
    uint8_t bytes[4];
    int lsf, mpeg2_5, sample_rate_index, sample_rate, bitrate, channels, crc_present, frame_size;
};

// Header parsing is tested on a zeroed context, without a call to `mp3_decode_init`.
class FrameHeader : public testing::Test {
protected:
    void SetUp() override { std::memset(&decoder, 0, sizeof decoder); }
    int head(const uint8_t *bytes) { return mp3_decode_head(&decoder, bytes); }
    mp3_decoder decoder;
};

TEST_F(FrameHeader, AcceptsLayer3Headers)
{
    const accepted_case cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 0, 0, 0, 44100, 128, 2, 0, 413},
        {{0x00, 0xFB, 0x90, 0x00}, 0, 0, 0, 44100, 128, 2, 0, 413}, // sync bits are not examined
        {{0xFF, 0xFB, 0x92, 0x00}, 0, 0, 0, 44100, 128, 2, 0, 414}, // padding
        {{0xFF, 0xFA, 0x90, 0x00}, 0, 0, 0, 44100, 128, 2, 1, 413}, // protected
        {{0xFF, 0xF3, 0x80, 0xC4}, 1, 0, 3, 22050, 64, 1, 0, 204},
        {{0xFF, 0xE3, 0x80, 0xC4}, 1, 1, 6, 11025, 64, 1, 0, 413},
        {{0xFF, 0xFB, 0xE8, 0x00}, 0, 0, 2, 32000, 320, 2, 0, 1436},
        {{0xFF, 0xFB, 0xEA, 0x00}, 0, 0, 2, 32000, 320, 2, 0, 1437}, // largest frame
        {{0xFF, 0xE3, 0xEA, 0x00}, 1, 1, 8, 8000, 160, 2, 0, 1437},
        {{0xFF, 0xF3, 0x14, 0x00}, 1, 0, 4, 24000, 8, 2, 0, 20},     // smallest frame
    };
    for (const auto &c : cases) {
        // The casts to `int` matter: a `uint8_t` would be streamed as a character, not as a hex
        // number.
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[0]) << ' ' << int(c.bytes[1]) << ' '
                                        << int(c.bytes[2]) << ' ' << int(c.bytes[3]));
        const std::string out = captured_stdout([&] { EXPECT_EQ(head(c.bytes), 4); });
        EXPECT_EQ(out, "");
        const frame_header &h = decoder.header;
        EXPECT_EQ(h.layer, 3);
        EXPECT_EQ(h.lsf, c.lsf);
        EXPECT_EQ(h.mpeg2_5, c.mpeg2_5);
        EXPECT_EQ(h.sample_rate_index, c.sample_rate_index);
        EXPECT_EQ(h.sample_rate, c.sample_rate);
        EXPECT_EQ(h.bitrate, c.bitrate);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.crc_present, c.crc_present);
        EXPECT_EQ(h.frame_size, c.frame_size);
    }
}

TEST_F(FrameHeader, DecodesEveryField)
{
    const uint8_t bytes[4] = {0xFF, 0xFB, 0x93, 0x6F}; // private, mode 1, ext 2, copyright, original, emphasis 3
    ASSERT_EQ(head(bytes), 4);
    const frame_header &h = decoder.header;
    EXPECT_EQ(h.bitrate_index, 9);
    EXPECT_EQ(h.padding_bit, 1);
    EXPECT_EQ(h.private_bit, 1);
    EXPECT_EQ(h.mode, 1);
    EXPECT_EQ(h.mode_extension, 2);
    EXPECT_EQ(h.copyright, 1);
    EXPECT_EQ(h.original, 1);
    EXPECT_EQ(h.emphasis, 3);
}

// `layer` and `bitrate` are what the header holds after the refusal. The layer is 4 minus its two
// header bits, so the reserved code 00 shows up as 4.
struct refused_case {
    uint8_t bytes[4];
    const char *message;
    int layer;
    int bitrate;
};

TEST_F(FrameHeader, RefusesWithMessageAndKeepsFrameSize)
{
    const refused_case cases[] = {
        {{0xFF, 0xFD, 0x90, 0x00}, "Not supported layer 1 & 2!\n", 2, 160},
        {{0xFF, 0xFF, 0x90, 0x00}, "Not supported layer 1 & 2!\n", 1, 288},
        {{0xFF, 0xFF, 0x00, 0x00}, "Free format not supported.\n", 1, 0}, // free format comes first
        {{0xFF, 0xFB, 0x00, 0x00}, "Free format not supported.\n", 3, 0},
        {{0xFF, 0xF9, 0x90, 0x00}, "Unknown layer type.\n", 4, 0},
        {{0xFF, 0xFB, 0xF0, 0x00}, "Invalid bitrate index.\n", 3, 0},
        {{0xFF, 0xFB, 0xFC, 0x00}, "Invalid bitrate index.\n", 3, 0}, // bit rate tested before rate code
        {{0xFF, 0xFB, 0x9C, 0x00}, "Invalid sampling frequency.\n", 3, 128},
        {{0xFF, 0xE3, 0xEC, 0x00}, "Invalid sampling frequency.\n", 3, 160}, // MPEG-2.5 reserved rate
    };
    const uint8_t good[4] = {0xFF, 0xFB, 0x92, 0x00};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // An accepted header comes before each refused one, so 414 is known to be in `frame_size`
        // and must survive the refusal, while layer and bit rate are overwritten.
        ASSERT_EQ(head(good), 4);
        const std::string out = captured_stdout([&] { EXPECT_EQ(head(c.bytes), 0); });
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(decoder.header.frame_size, 414);
        EXPECT_EQ(decoder.header.layer, c.layer);
        EXPECT_EQ(decoder.header.bitrate, c.bitrate);
    }
}

TEST_F(FrameHeader, EveryAcceptedHeaderFitsTheFrameBuffer)
{
    int accepted = 0, out_of_range = 0;
    captured_stdout([&] {
        // The 21 bits after the sync bits are counted through completely; `word >> 16` supplies
        // the low five bits of the second byte. Capturing the output keeps the refusal messages
        // off the terminal.
        for (uint32_t word = 0; word < (1u << 21); ++word) {
            const uint8_t bytes[4] = {0xFF, uint8_t(0xE0 | word >> 16), uint8_t(word >> 8), uint8_t(word)};
            if (head(bytes) != 4)
                continue;
            ++accepted;
            const frame_header &h = decoder.header;
            out_of_range += h.sample_rate_index < 0 || h.sample_rate_index > 8 || h.frame_size < 20 ||
                            h.frame_size > 1437;
        }
    });
    // Without an accepted header the range check below would pass without having tested anything.
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(out_of_range, 0);
}

} // namespace
