/*
 * Checks the bit readers and the frame buffers that feed them. The reader tests place a bit_cursor
 * at chosen bits of small byte vectors and compare both the value and the new position, including
 * reads that cross or start beyond the limit. The Reservoir tests pass a sequence of frames
 * through one decoder, so each call of frame() depends on the buffers and previous_frame_size left
 * by the calls before it.
 */
#include "../../base/bit_reader.h"
#include "../../decoder/context_slices.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quaverly {
namespace {

bit_cursor cursor_over(std::vector<uint8_t> &bytes, uint32_t bit)
{
    // The position counts bits but the limit counts bytes. The cursor points into the vector,
    // which must stay alive and unresized while it is used.
    return bit_cursor{bytes.data(), bit, uint32_t(bytes.size())};
}

struct read_case {
    uint32_t start_bit;
    int width;
    uint32_t expected;
};

TEST(BitReader, ReadsAcrossBytesAtAnyBitPosition)
{
    // The first bit of a byte is its highest. From bit 3, 0xA5 (1010 0101) gives 0 0101 and 0x3C
    // gives 0011, together 0x53 = 83.
    std::vector<uint8_t> bytes = {0xA5, 0x3C, 0xF0, 0x81, 0x7E};
    const read_case cases[] = {
        {3, 9, 83},          // 0 0101 0011
        {7, 17, 0x13CF0},    // 1 0011 1100 1111 0000
        {0, 1, 1},
        {1, 1, 0},
        {5, 4, 0xA},         // 1010
        {12, 16, 0xCF08},
        {0, 17, 0x14A79},
        {20, 9, 0x010},      // 0000 1000 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "bit " << c.start_bit << " width " << c.width);
        bit_cursor a = cursor_over(bytes, c.start_bit);
        EXPECT_EQ(read_bits(a, c.width), c.expected);
        EXPECT_EQ(a.position, c.start_bit + uint32_t(c.width));
        // Nine bits from the worst offset, 7, end exactly with the second byte (7 + 9 = 16). Wider
        // cases are read with read_bits alone.
        if (c.width <= 9) {
            bit_cursor b = cursor_over(bytes, c.start_bit);
            EXPECT_EQ(read_bits_fast(b, c.width), c.expected);
            EXPECT_EQ(b.position, a.position);
        }
        bit_cursor one = cursor_over(bytes, c.start_bit);
        // The first bit read is the top bit of the wider result, so shifting out the other width -
        // 1 bits leaves it.
        EXPECT_EQ(read_bit(one), c.expected >> (c.width - 1));
    }
    bit_cursor zero = cursor_over(bytes, 5);
    EXPECT_EQ(read_bits(zero, 0), 0u);
    EXPECT_EQ(read_bits_fast(zero, 0), 0u);
    EXPECT_EQ(zero.position, 5u);
}

TEST(BitReader, BitsPastTheLimitReadAsZero)
{
    // A buffer whose bytes past the limit are ones: none of them may show.
    std::vector<uint8_t> bytes(64, 0xFF);
    // The limit of 3 bytes allows 24 bits. After 17 of them 7 are left, so the next 10-bit read
    // gives 1111111000, which is 0x3F8: missing bits become zeros at the low end.
    bit_cursor c{bytes.data(), 0, 3};
    EXPECT_EQ(read_bits(c, 17), 0x1FFFFu);
    EXPECT_EQ(read_bits(c, 10), 0x3F8u); // 7 ones, then the limit
    EXPECT_EQ(read_bit(c), 0u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(read_bits(c, 17), 0u);
    // Bit 1 << 20 is byte 131072 of a 64-byte buffer, so a reader that fetched bytes before
    // checking the limit would read outside the allocation.
    c.position = 1u << 20; // far outside the buffer
    EXPECT_EQ(read_bits(c, 16), 0u);
    EXPECT_EQ(read_bit(c), 0u);
}

// Drives the frame buffers the way a decode does: copy the body, skip
// `side_bytes`, rewind into the reservoir, and return the main data the
// reader then sees.
class Reservoir : public testing::Test {
protected:
    void SetUp() override { std::memset(&decoder, 0, sizeof decoder); }

    std::vector<uint8_t> frame(const std::vector<uint8_t> &body, int side_bytes, int main_data_begin)
    {
        // The order follows a decode: the size is set first, the copy sets up the cursor, and the
        // rewind runs while previous_frame_size still describes the frame before. That field is
        // updated last, ready for the next call.
        decoder.header.frame_size = int(body.size());
        bit_cursor c;
        copy_frame_body(frame_buffers_of(decoder), body.data(), uint32_t(body.size()), c);
        c.position += uint32_t(side_bytes) * 8;
        rewind_to_main_data(frame_buffers_of(decoder), c, main_data_begin);
        std::vector<uint8_t> main_data;
        while (c.position / 8 < c.limit)
            main_data.push_back(uint8_t(read_bits(c, 8)));
        decoder.previous_frame_size = decoder.header.frame_size;
        return main_data;
    }

    static std::vector<uint8_t> body(int side_bytes, std::vector<uint8_t> main)
    {
        // Side bytes are 0xEE, a value no test uses as main data, so a wrong skip or rewind shows
        // up in the returned bytes.
        std::vector<uint8_t> b(size_t(side_bytes), 0xEE);
        b.insert(b.end(), main.begin(), main.end());
        return b;
    }

    mp3_decoder decoder;
};

TEST_F(Reservoir, FirstFrameAfterInitReachesIntoZeros)
{
    // The zeroed decoder has no earlier frame, so the 100 bytes reached back to are zeros,
    // followed by the frame's own 3.
    const auto main = frame(body(17, {1, 2, 3}), 17, 100);
    std::vector<uint8_t> expected(100, 0);
    for (uint8_t b : {1, 2, 3})
        expected.push_back(b);
    EXPECT_EQ(main, expected);
    EXPECT_EQ(decoder.buffer_index, 1);
}

TEST_F(Reservoir, StepsBackThroughEarlierFrames)
{
    // Frame 1 holds 4 bytes of main data, frame 2 reaches back 4 and adds
    // 2, frame 3 reaches back 6: into frame 2 and through it into frame 1.
    EXPECT_EQ(frame(body(9, {10, 11, 12, 13}), 9, 0), (std::vector<uint8_t>{10, 11, 12, 13}));
    EXPECT_EQ(frame(body(9, {20, 21}), 9, 4), (std::vector<uint8_t>{10, 11, 12, 13, 20, 21}));
    EXPECT_EQ(frame(body(9, {30}), 9, 6), (std::vector<uint8_t>{10, 11, 12, 13, 20, 21, 30}));
    // 511 is the largest value of the nine-bit main_data_begin of MPEG-1, far more than the 7 main
    // bytes sent so far. Just the count is checked: 511 + 1 = 512.
    EXPECT_EQ(frame(body(17, {40}), 17, 511).size(), 512u);
}

TEST_F(Reservoir, RefusedHeaderLeavesTheBuffersAlone)
{
    frame(body(9, {10, 11, 12, 13}), 9, 0);
    const int index = decoder.buffer_index;
    const int previous = decoder.previous_frame_size;
    std::vector<uint8_t> layer2(600, 0x55);
    // 0xFD carries the version bits 11 (MPEG-1) and the layer bits 10 (Layer II), so the header is
    // well formed but refused.
    layer2[0] = 0xFF, layer2[1] = 0xFD, layer2[2] = 0x90, layer2[3] = 0x00;
    std::vector<uint8_t> pcm(4608);
    const std::string out = test::captured_stdout(
        [&] { EXPECT_EQ(mp3_decode_data(&decoder, layer2.data(), pcm.data()), 0); });
    EXPECT_EQ(out, "Not supported layer 1 & 2!\n");
    EXPECT_EQ(decoder.buffer_index, index);
    EXPECT_EQ(decoder.previous_frame_size, previous);
    // Reaching back 4 bytes still finds the first frame's data, which shows that the refused call
    // neither switched buffers nor overwrote them.
    EXPECT_EQ(frame(body(9, {20}), 9, 4), (std::vector<uint8_t>{10, 11, 12, 13, 20}));
}

} // namespace
} // namespace quaverly
