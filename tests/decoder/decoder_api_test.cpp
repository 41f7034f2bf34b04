// The entry points as a host sees them: context life cycle, output sizes,
// CRC words, invalid side information, overruns and independent contexts.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace quaverly::test;

// Each instance owns a freshly initialised decoder, so no reservoir or filter state passes from
// one case to the next.
struct context {
    std::unique_ptr<mp3_decoder> d = std::make_unique<mp3_decoder>();
    context() { mp3_decode_init(d.get()); }
};

// The defaults describe an empty granule: no main data, no big values, long blocks.
struct granule_spec {
    int part2_3_length = 0;
    int big_values = 0;
    bool window_switching = false;
    int block_type = 0;
};

// A Layer III frame: header, CRC word when the header says so, side
// information with the given granules (table 1 everywhere, global gain 210),
// then `main` as main data.
std::vector<uint8_t> make_frame(const uint8_t header[4], int main_data_begin, const granule_spec &g,
                                const std::vector<uint8_t> &main = {}, const granule_spec *second = nullptr,
                                uint16_t crc = 0)
{
    // Serves only to parse the header, so the field widths and the frame size below follow the
    // decoder's own reading of it.
    mp3_decoder probe;
    mp3_decode_head(&probe, header);
    const frame_header &h = probe.header;
    bit_writer w;
    const int granules = h.lsf ? 1 : 2;
    if (h.crc_present)
        w.put(crc, 16);
    w.put(main_data_begin, h.lsf ? 8 : 9);
    // Private bits: MPEG-1 has 5 for mono and 3 for stereo, MPEG-2 has 1 and 2, which equals the
    // channel count.
    w.put(0, h.lsf ? h.channels : (h.channels == 1 ? 5 : 3));
    if (!h.lsf)
        w.put(0, 4 * h.channels);
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < h.channels; ++ch) {
            // The second spec replaces g in granule 1 for all channels; MPEG-2 frames have no
            // granule 1 and ignore it.
            const granule_spec &s = (gr == 1 && second) ? *second : g;
            w.put(s.part2_3_length, 12);
            w.put(s.big_values, 9);
            w.put(210, 8);
            w.put(0, h.lsf ? 9 : 4);
            w.put(s.window_switching, 1);
            // Both branches fill 22 bits. Here these are 2 for the block type, 1 for mixed, two
            // 5-bit tables and three 3-bit gains; in the other branch, three 5-bit tables and
            // region counts of 4 and 3 bits.
            if (s.window_switching)
                w.put(uint32_t(s.block_type) << 20 | 1 << 14 | 1 << 9, 22); // tables 1, 1; no gains
            else
                w.put(1 << 17 | 1 << 12 | 1 << 7, 22); // tables 1, 1, 1; region counts 0
            w.put(0, h.lsf ? 2 : 3);
        }
    std::vector<uint8_t> frame = w.bytes();
    frame.insert(frame.begin(), {header[0], header[1], header[2], header[3]});
    frame.insert(frame.end(), main.begin(), main.end());
    // Here frame_size leaves out the 4 header bytes. The rest of the frame is filled with zeros,
    // and main data that is too long would be cut off.
    frame.resize(4 + size_t(h.frame_size), 0);
    return frame;
}

// 128 kbit/s at 44100 Hz without padding: 144 * 128000 / 44100 gives 417 bytes, so frame_size is
// 413, the number the tests below expect.
const uint8_t mpeg1_stereo[4] = {0xFF, 0xFB, 0x90, 0x00};
const uint8_t mpeg1_mono[4] = {0xFF, 0xFB, 0x90, 0xC0};
const uint8_t mpeg2_stereo[4] = {0xFF, 0xF3, 0x90, 0x00};
const uint8_t mpeg2_mono[4] = {0xFF, 0xF3, 0x90, 0xC0};

TEST(DecoderApi, InitClearsAGarbageContext)
{
    std::vector<uint8_t> bytes(sizeof(mp3_decoder), 0xA7);
    auto *d = reinterpret_cast<mp3_decoder *>(bytes.data());
    EXPECT_EQ(mp3_decode_init(d), 1);
    EXPECT_EQ(d->synthesis_offset, 1);
    // The offset is the one field that starts nonzero; once it is cleared, every byte of the
    // context must be 0, padding between fields included.
    d->synthesis_offset = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(DecoderApi, WholeFramesHaveTheirSize)
{
    struct size_case {
        const uint8_t *header;
        int bytes;
    };
    // Bytes are granules * 576 * channels * 2: MPEG-1 stereo gives 2 * 576 * 2 * 2 = 4608, MPEG-2
    // mono 576 * 2 = 1152.
    for (const size_case c : {size_case{mpeg1_stereo, 4608}, size_case{mpeg1_mono, 2304},
                              size_case{mpeg2_stereo, 2304}, size_case{mpeg2_mono, 1152}}) {
        context ctx;
        const std::vector<uint8_t> frame = make_frame(c.header, 0, granule_spec{});
        // The fill value differs from silence, so samples written as 0 can be told from samples
        // never touched.
        std::vector<int16_t> pcm(2304, 0x5555);
        EXPECT_EQ(mp3_decode_data(ctx.d.get(), frame.data(), pcm.data()), c.bytes);
        for (int i = 0; i < c.bytes / 2; ++i)
            ASSERT_EQ(pcm[size_t(i)], 0) << i; // an empty spectrum is silence
        for (size_t i = size_t(c.bytes / 2); i < pcm.size(); ++i)
            ASSERT_EQ(pcm[i], 0x5555) << "wrote past the frame's PCM at " << i;
        EXPECT_EQ(ctx.d->buffer_index, 1);
        EXPECT_EQ(ctx.d->previous_frame_size, ctx.d->header.frame_size);
    }
}

TEST(DecoderApi, OverrunShortensTheFrame)
{
    // Zero main data decodes as table-1 code 000 (1, 1) with two sign bits:
    // one pair costs 5 bits that a zero budget does not have.
    const granule_spec overrun{0, 1};
    struct overrun_case {
        const granule_spec first, second;
        int bytes;
    };
    // An overrun in granule 0 leaves no output, one in granule 1 leaves the first granule: 576 * 2
    // * 2 = 2304 bytes. The message is expected once although both channels carry the bad spec, so
    // decoding has to stop at the first.
    for (const overrun_case c : {overrun_case{overrun, {}, 0}, overrun_case{{}, overrun, 2304}}) {
        context ctx;
        const std::vector<uint8_t> frame = make_frame(mpeg1_stereo, 0, c.first, {}, &c.second);
        std::vector<int16_t> pcm(2304);
        int bytes = -1;
        const std::string out = captured_stdout([&] { bytes = mp3_decode_data(ctx.d.get(), frame.data(), pcm.data()); });
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(out, "audrix: Can't rewind stream by 5 bits!\n");
        // The size is recorded even for a shortened frame, and the context stays usable: the next
        // frame, which needs no earlier data, decodes in full.
        EXPECT_EQ(ctx.d->previous_frame_size, 413);
        const std::vector<uint8_t> next = make_frame(mpeg1_stereo, 0, granule_spec{});
        EXPECT_EQ(mp3_decode_data(ctx.d.get(), next.data(), pcm.data()), 4608);
    }
}

TEST(DecoderApi, InvalidBlockTypeEndsOnlyTheFrame)
{
    context ctx;
    const std::vector<uint8_t> main_a = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> a = make_frame(mpeg1_mono, 0, granule_spec{}, main_a);
    std::vector<int16_t> pcm(2304);
    ASSERT_EQ(mp3_decode_data(ctx.d.get(), a.data(), pcm.data()), 2304);

    // Frame b reaches back into a's last bytes, then fails its side information.
    granule_spec invalid;
    // With block_type left at 0 this is the combination the decoder refuses.
    invalid.window_switching = true;
    const int reach = 30;
    const std::vector<uint8_t> b = make_frame(mpeg1_mono, reach, invalid);
    int bytes = -1;
    const std::string out = captured_stdout([&] { bytes = mp3_decode_data(ctx.d.get(), b.data(), pcm.data()); });
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(out, "Blocktype == 0 and window-switching == 1 not allowed.\n");
    // The buffers change over although the frame failed: a left the index at 1, b went into buffer
    // 1 and set it back to 0.
    EXPECT_EQ(ctx.d->buffer_index, 0);
    EXPECT_EQ(ctx.d->previous_frame_size, 413);
    // b's buffer holds a's last 30 body bytes right before b's main data,
    // where a later frame reaching back through b finds them.
    const uint8_t *b_buffer = ctx.d->frame_buffers[1];
    // The body of b starts at offset 512 and its main data 17 bytes of side information later, so
    // the carried bytes sit at 499 to 528. In a they are bytes 387 to 416, the end of the 417-byte
    // frame.
    EXPECT_EQ(std::memcmp(b_buffer + 512 + 17 - reach, a.data() + 4 + 413 - reach, reach), 0);

    const std::vector<uint8_t> c = make_frame(mpeg1_mono, 0, granule_spec{});
    EXPECT_EQ(mp3_decode_data(ctx.d.get(), c.data(), pcm.data()), 2304);
}

TEST(DecoderApi, CrcWordIsSkippedNotChecked)
{
    // Clearing the lowest bit of the second byte announces a CRC word, so make_frame inserts 16
    // bits and everything after them moves by two bytes.
    const uint8_t protected_mono[4] = {0xFF, 0xFA, 0x90, 0xC0};
    std::vector<uint8_t> main(40);
    for (size_t i = 0; i < main.size(); ++i)
        main[i] = uint8_t(0x9D * i + 0x31);
    // Both granules claim 320 bits, so the first takes the 40 pattern bytes and the second reads
    // the zero filling. The 24 pairs need at most 24 * 5 = 120 bits in table 1, so neither
    // overruns.
    const granule_spec g{8 * 40, 24};
    auto decode = [&](const uint8_t *header, uint16_t crc) {
        context ctx;
        const std::vector<uint8_t> frame = make_frame(header, 0, g, main, nullptr, crc);
        std::vector<int16_t> pcm(1152);
        EXPECT_EQ(mp3_decode_data(ctx.d.get(), frame.data(), pcm.data()), 2304);
        return pcm;
    };
    const std::vector<int16_t> plain = decode(mpeg1_mono, 0);
    // Guards the comparisons below: if the frame were silent, they could hold without the main
    // data having been read from the right place.
    EXPECT_NE(std::count(plain.begin(), plain.end(), 0), std::ptrdiff_t(plain.size())) << "frame decodes to silence";
    EXPECT_EQ(decode(protected_mono, 0x1234), plain);
    EXPECT_EQ(decode(protected_mono, 0xBEEF), plain);
}

// Decodes each stream alone for reference, then both frame by frame in turn. State shared between
// contexts would make the interleaved output differ.
TEST(DecoderApi, ContextsDecodedInAlternationAreIndependent)
{
    QUAVERLY_REQUIRE_VECTORS(dir);
    const std::vector<uint8_t> streams[2] = {read_file(dir + "/l3-he_mode.bit"), read_file(dir + "/M2L3_noise.bit")};
    const decoded_stream alone[2] = {decode_stream(streams[0]), decode_stream(streams[1])};
    const std::vector<size_t> offsets[2] = {frame_offsets(streams[0]), frame_offsets(streams[1])};
    context ctx[2];
    std::vector<int16_t> pcm[2];
    int16_t buffer[2304];
    // Keeps the decoder's messages out of the test log; the returned text is not used.
    captured_stdout([&] {
        for (size_t f = 0; f < std::max(offsets[0].size(), offsets[1].size()); ++f)
            for (int s = 0; s < 2; ++s)
                if (f < offsets[s].size()) {
                    // The return value counts bytes, hence n / 2 samples. When the shorter stream
                    // ends, the other goes on alone.
                    const int n = mp3_decode_data(ctx[s].d.get(), &streams[s][offsets[s][f]], buffer);
                    pcm[s].insert(pcm[s].end(), buffer, buffer + n / 2);
                }
    });
    for (int s = 0; s < 2; ++s) {
        // Two empty outputs would compare equal, so the reference must hold samples first.
        ASSERT_FALSE(alone[s].pcm.empty());
        EXPECT_EQ(pcm[s], alone[s].pcm) << "stream " << s;
    }
}

} // namespace
