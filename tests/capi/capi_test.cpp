// The C interface through the shared library: the reader and the push
// decoder give the C++ stream API's samples, seeking lands where a linear
// decode is, errors come back as statuses.
#include "quaverly/quaverly.h"
#include "quaverly/stream_decoder.h"
#include "stream_builder.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace quaverly::test {
namespace {

const std::string streams = QUAVERLY_STREAMS_DIR;

// Closes the reader when the scope ends, including the early return of a failed ASSERT. The
// destructor runs quaverly_close on r even when an open failed and left it null. Copying a handle
// would close the same reader twice.
struct reader_handle {
    quaverly_reader *r = nullptr;
    ~reader_handle() { quaverly_close(r); }
};

// Same ownership for the push decoder: quaverly_decoder_new writes into d and the destructor frees
// it.
struct decoder_handle {
    quaverly_decoder *d = nullptr;
    ~decoder_handle() { quaverly_decoder_free(d); }
};

quaverly_options options(bool gapless = true)
{
    quaverly_options o;
    // Defaults first, then the one override; in the other order the init call could undo the
    // setting.
    quaverly_options_init(&o);
    o.gapless = gapless;
    return o;
}

// Everything the reader gives from where it stands, in reads of `step` frames.
std::vector<int16_t> read_rest(quaverly_reader *r, int channels, size_t step = 1000)
{
    std::vector<int16_t> out;
    // quaverly_read counts frames while the buffer counts interleaved values: 1000 stereo frames
    // need 2000 values.
    std::vector<int16_t> buffer(step * size_t(channels));
    for (;;) {
        // Zeroed on each turn, so a read that fails without touching got ends the loop instead of
        // repeating it forever.
        size_t got = 0;
        EXPECT_EQ(quaverly_read(r, buffer.data(), step, QUAVERLY_S16, &got), QUAVERLY_OK);
        if (got == 0)
            return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + long(got) * channels);
    }
}

// Feeds the stream in pieces of `chunk` bytes and empties the decoder after each push, so the
// output is gathered in order. The last piece is shorter when chunk does not divide the size: 1000
// bytes in pieces of 417 go in as 417, 417 and 166.
std::vector<int16_t> push_all(const bytes &stream, size_t chunk, const quaverly_options &o, quaverly_info *info)
{
    decoder_handle d;
    EXPECT_EQ(quaverly_decoder_new(&o, QUAVERLY_S16, &d.d), QUAVERLY_OK);
    std::vector<int16_t> out;
    auto take = [&] {
        // Asked again on each take, because the decoder is created before it has seen a byte of
        // the stream that sets the format.
        const int channels = quaverly_decoder_channels(d.d);
        std::vector<int16_t> buffer(quaverly_decoder_available(d.d) * size_t(channels));
        size_t taken = 0;
        EXPECT_EQ(quaverly_decoder_take(d.d, buffer.data(), quaverly_decoder_available(d.d), &taken), QUAVERLY_OK);
        out.insert(out.end(), buffer.begin(), buffer.begin() + long(taken) * channels);
    };
    for (size_t at = 0; at < stream.size(); at += chunk) {
        EXPECT_EQ(quaverly_decoder_push(d.d, stream.data() + at, std::min(chunk, stream.size() - at)), QUAVERLY_OK);
        take();
    }
    // Output held back for lack of further input can come out once the stream is finished, so a
    // second take follows. The info is read last, when the totals are complete.
    EXPECT_EQ(quaverly_decoder_finish(d.d), QUAVERLY_OK);
    take();
    EXPECT_EQ(quaverly_decoder_get_info(d.d, info), QUAVERLY_OK);
    return out;
}

class capi_stream : public ::testing::TestWithParam<const char *> {};

TEST_P(capi_stream, push_decoder_gives_the_stream_apis_samples_in_any_pieces)
{
    const bytes stream = read_bytes(streams + "/" + GetParam());
    for (bool gapless : {true, false}) {
        SCOPED_TRACE(gapless);
        decoder_options reference;
        reference.gapless = gapless;
        const decoded_audio want = decode_all(stream.data(), stream.size(), reference);
        // Without this, an empty reference would match an empty result and the comparisons below
        // would prove nothing.
        ASSERT_FALSE(want.samples.empty());
        // One byte per push puts a boundary inside every header and field; the whole stream in one
        // push has no boundary at all.
        for (size_t chunk : {size_t(1), size_t(417), stream.size()}) {
            SCOPED_TRACE(chunk);
            quaverly_info info;
            EXPECT_EQ(push_all(stream, chunk, options(gapless), &info), want.samples);
            EXPECT_EQ(info.sample_rate, want.sample_rate);
            EXPECT_EQ(info.channels, want.channels);
            // The length counts one sample for each channel as one, so the interleaved count is
            // divided: 2000 stereo values are a length of 1000.
            EXPECT_EQ(info.length, want.samples.size() / size_t(want.channels));
            EXPECT_EQ(info.length_exact, 1);
            EXPECT_EQ(info.frames, want.summary.frames);
        }
    }
}

TEST_P(capi_stream, reader_gives_the_samples_of_a_linear_decode_and_seeks_to_any_of_them)
{
    const std::string path = streams + "/" + GetParam();
    const bytes stream = read_bytes(path);
    const decoded_audio want = decode_all(stream.data(), stream.size());
    const size_t channels = size_t(want.channels);
    const uint64_t length = want.samples.size() / channels;

    reader_handle r;
    // Null options are held against decode_all without options, so the defaults of both interfaces
    // have to agree.
    ASSERT_EQ(quaverly_open_file(path.c_str(), nullptr, &r.r), QUAVERLY_OK);
    quaverly_info info;
    ASSERT_EQ(quaverly_get_info(r.r, &info), QUAVERLY_OK);
    EXPECT_EQ(info.sample_rate, want.sample_rate);
    EXPECT_EQ(info.channels, want.channels);
    // The length is asked before anything is read, and the read that follows still has to begin at
    // the first sample: finding the length must not move the reader.
    uint64_t exact = 0;
    ASSERT_EQ(quaverly_length(r.r, &exact), QUAVERLY_OK);
    EXPECT_EQ(exact, length);
    EXPECT_EQ(read_rest(r.r, want.channels, 777), want.samples);
    EXPECT_EQ(quaverly_tell(r.r), length);

    // 1151 is one less than the 1152 samples of an MPEG-1 Layer III frame, length - 1 leaves one
    // sample per channel to read, and length is a valid position with nothing after it. One
    // further is a range error. The reader stands at the end by now, so the first seek goes
    // backwards.
    for (uint64_t to : {uint64_t(0), uint64_t(1), uint64_t(1151), length / 2, length - 1, length}) {
        SCOPED_TRACE(to);
        ASSERT_EQ(quaverly_seek(r.r, to), QUAVERLY_OK);
        EXPECT_EQ(quaverly_tell(r.r), to);
        // Positions count samples per channel, the vector counts values: position 1151 of a stereo
        // stream is value 2302.
        const std::vector<int16_t> rest(want.samples.begin() + long(to * channels), want.samples.end());
        EXPECT_EQ(read_rest(r.r, want.channels), rest);
    }
    EXPECT_EQ(quaverly_seek(r.r, length + 1), QUAVERLY_ERROR_RANGE);
}

INSTANTIATE_TEST_SUITE_P(streams, capi_stream,
                         ::testing::Values("sine_stereo_44k.mp3", "sine_mono_22k.mp3", "sine_stereo_48k.mp3"));

TEST(capi, sources_from_memory_and_callbacks_read_alike)
{
    const bytes stream = read_bytes(streams + "/sine_stereo_44k.mp3");
    const decoded_audio want = decode_all(stream.data(), stream.size());

    reader_handle from_memory;
    ASSERT_EQ(quaverly_open_memory(stream.data(), stream.size(), nullptr, &from_memory.r), QUAVERLY_OK);
    EXPECT_EQ(read_rest(from_memory.r, 2), want.samples);

    // A source without seek reads front to back, and refuses to seek.
    struct cursor {
        // The callbacks reach this cursor through io.user, so it is declared before the handles
        // that use it and outlives them.
        const bytes *data;
        size_t at;
    } c{&stream, 0};
    quaverly_io io{};
    io.user = &c;
    io.read = [](void *user, void *buffer, size_t size) -> int64_t {
        auto *k = static_cast<cursor *>(user);
        // Hands out at most 100 bytes however many are asked for, so the reader has to cope with
        // short reads. Once the data is used up n is 0, which marks the end of the source.
        const size_t n = std::min<size_t>({size, k->data->size() - k->at, 100});
        std::memcpy(buffer, k->data->data() + k->at, n);
        k->at += n;
        return int64_t(n);
    };
    reader_handle from_io;
    ASSERT_EQ(quaverly_open_io(&io, nullptr, &from_io.r), QUAVERLY_OK);
    // Neither refusal may use up input: the read below still has to give the stream from its first
    // sample.
    EXPECT_EQ(quaverly_seek(from_io.r, 10), QUAVERLY_ERROR_NOT_SEEKABLE);
    uint64_t length = 0;
    EXPECT_EQ(quaverly_length(from_io.r, &length), QUAVERLY_ERROR_NOT_SEEKABLE);
    EXPECT_EQ(read_rest(from_io.r, 2), want.samples);

    // The first reader left the shared cursor at the end of the data, and the next one has to
    // start at byte 0. From here on from_io must not be read again.
    c.at = 0;
    io.seek = [](void *user, uint64_t offset) -> int {
        auto *k = static_cast<cursor *>(user);
        // An offset equal to the size is accepted; the next read then returns 0.
        if (offset > k->data->size())
            return -1;
        k->at = size_t(offset);
        return 0;
    };
    reader_handle seekable;
    ASSERT_EQ(quaverly_open_io(&io, nullptr, &seekable.r), QUAVERLY_OK);
    ASSERT_EQ(quaverly_seek(seekable.r, 5000), QUAVERLY_OK);
    // Position 5000 of a stereo stream is value 10000.
    EXPECT_EQ(read_rest(seekable.r, 2), std::vector<int16_t>(want.samples.begin() + 10000, want.samples.end()));
}

TEST(capi, failures_come_back_as_statuses)
{
    const bytes stream = read_bytes(streams + "/sine_stereo_44k.mp3");
    quaverly_reader *r = nullptr;
    EXPECT_EQ(quaverly_open_file((streams + "/no such file.mp3").c_str(), nullptr, &r), QUAVERLY_ERROR_IO);
    EXPECT_EQ(quaverly_open_file(nullptr, nullptr, &r), QUAVERLY_ERROR_ARGUMENT);
    EXPECT_EQ(quaverly_open_memory(stream.data(), stream.size(), nullptr, nullptr), QUAVERLY_ERROR_ARGUMENT);
    const bytes noise = garbage(5000);
    EXPECT_EQ(quaverly_open_memory(noise.data(), noise.size(), nullptr, &r), QUAVERLY_ERROR_NO_AUDIO);
    // No bytes at all is a stream without audio, not a bad argument, even with a null pointer.
    EXPECT_EQ(quaverly_open_memory(nullptr, 0, nullptr, &r), QUAVERLY_ERROR_NO_AUDIO);
    // Frames that are recognised but not decoded have a status of their own, distinct from that of
    // the noise above.
    const bytes mpeg25_layer2 = frames(4, frame_shape{0, 2, 8, 0, 0, false, false});
    EXPECT_EQ(quaverly_open_memory(mpeg25_layer2.data(), mpeg25_layer2.size(), nullptr, &r),
              QUAVERLY_ERROR_UNSUPPORTED);
    // None of the failed opens stored a handle, so there is nothing to close.
    EXPECT_EQ(r, nullptr);

    // A callback failing while the stream is read.
    quaverly_io failing{};
    failing.read = [](void *, void *, size_t) -> int64_t { return -1; };
    // Opening already reads from the source, so the callback's -1 shows here and not at a first
    // quaverly_read.
    EXPECT_EQ(quaverly_open_io(&failing, nullptr, &r), QUAVERLY_ERROR_IO);
    quaverly_io no_read{};
    EXPECT_EQ(quaverly_open_io(&no_read, nullptr, &r), QUAVERLY_ERROR_ARGUMENT);

    reader_handle good;
    ASSERT_EQ(quaverly_open_memory(stream.data(), stream.size(), nullptr, &good.r), QUAVERLY_OK);
    int16_t pcm[8];
    size_t got = 0;
    // 7 is refused as a sample format, here and in quaverly_decoder_new below.
    EXPECT_EQ(quaverly_read(good.r, pcm, 4, 7, &got), QUAVERLY_ERROR_ARGUMENT);
    EXPECT_EQ(quaverly_read(good.r, nullptr, 4, QUAVERLY_S16, &got), QUAVERLY_ERROR_ARGUMENT);
    EXPECT_EQ(quaverly_read(nullptr, pcm, 4, QUAVERLY_S16, &got), QUAVERLY_ERROR_ARGUMENT);
    quaverly_tag tag;
    EXPECT_EQ(quaverly_tag_at(good.r, 0, &tag), QUAVERLY_ERROR_RANGE);

    quaverly_decoder *d = nullptr;
    EXPECT_EQ(quaverly_decoder_new(nullptr, 7, &d), QUAVERLY_ERROR_ARGUMENT);
    decoder_handle pushed;
    ASSERT_EQ(quaverly_decoder_new(nullptr, QUAVERLY_S16, &pushed.d), QUAVERLY_OK);
    // The rate is 0 as long as no stream has been pushed.
    EXPECT_EQ(quaverly_decoder_sample_rate(pushed.d), 0);
    EXPECT_EQ(quaverly_decoder_push(pushed.d, nullptr, 10), QUAVERLY_ERROR_ARGUMENT);
    // Finishing without any input is allowed. Afterwards the decoder takes neither more data nor a
    // second finish.
    EXPECT_EQ(quaverly_decoder_finish(pushed.d), QUAVERLY_OK);
    EXPECT_EQ(quaverly_decoder_push(pushed.d, stream.data(), stream.size()), QUAVERLY_ERROR_STATE);
    EXPECT_EQ(quaverly_decoder_finish(pushed.d), QUAVERLY_ERROR_STATE);

    std::set<std::string> texts;
    // Statuses run downwards from QUAVERLY_OK. The set drops duplicates, so two statuses sharing a
    // text would make it too small: with an internal error of -8, nine different texts would be
    // needed.
    for (int status = QUAVERLY_OK; status >= QUAVERLY_ERROR_INTERNAL; --status)
        texts.insert(quaverly_error_message(status));
    EXPECT_EQ(texts.size(), size_t(1 - QUAVERLY_ERROR_INTERNAL));
    EXPECT_STREQ(quaverly_error_message(QUAVERLY_ERROR_NO_AUDIO), "no MPEG audio frames in the stream");
    EXPECT_STREQ(quaverly_error_message(42), "unknown status");
}

TEST(capi, diagnostic_kinds_are_named_and_counted)
{
    std::set<std::string> names;
    for (int32_t k = 0; k < quaverly_diagnostic_kinds(); ++k) {
        // ASSERT rather than EXPECT, because a null name must not reach the std::string built
        // below.
        ASSERT_NE(quaverly_diagnostic_name(k), nullptr);
        ASSERT_NE(quaverly_diagnostic_description(k), nullptr);
        // The cast ties the C numbering to diagnostic_kind value for value; a kind inserted on one
        // side only would shift the texts.
        EXPECT_STREQ(quaverly_diagnostic_description(k), describe(diagnostic_kind(k)));
        names.insert(quaverly_diagnostic_name(k));
    }
    EXPECT_EQ(names.size(), size_t(quaverly_diagnostic_kinds()));
    EXPECT_EQ(quaverly_diagnostic_name(-1), nullptr);
    EXPECT_EQ(quaverly_diagnostic_name(quaverly_diagnostic_kinds()), nullptr);
    EXPECT_STREQ(quaverly_diagnostic_name(int32_t(diagnostic_kind::garbage_skipped)), "garbage_skipped");

    // The 100 bytes between the frames count as one event, not one per byte.
    const bytes stream = concat({frames(3), garbage(100), frames(3)});
    reader_handle r;
    ASSERT_EQ(quaverly_open_memory(stream.data(), stream.size(), nullptr, &r.r), QUAVERLY_OK);
    // Read to the end for the effect on the counters; the samples are dropped.
    read_rest(r.r, 2);
    EXPECT_EQ(quaverly_diagnostic_count(r.r, int32_t(diagnostic_kind::garbage_skipped)), 1u);
    EXPECT_EQ(quaverly_diagnostic_count(r.r, int32_t(diagnostic_kind::frame_cut_short)), 0u);
}

// Output keeps the first frame's channel count: a stereo stream followed by a
// mono one comes out as stereo with each mono sample doubled; the other way
// round, stereo is mixed down to (l + r) / 2.
TEST(capi, a_change_of_channels_is_converted_to_the_first_frames)
{
    const bytes stereo = read_bytes(streams + "/sine_stereo_44k.mp3");
    const bytes mono = read_bytes(streams + "/sine_mono_22k.mp3");
    for (const bool stereo_first : {true, false}) {
        SCOPED_TRACE(stereo_first);
        const bytes joined = stereo_first ? concat({stereo, mono}) : concat({mono, stereo});
        // These blocks keep the channel count they were coded with, so the expected output can be
        // converted by hand.
        const collected blocks = decode_whole(joined);
        ASSERT_TRUE(blocks.summary.format_changed);
        const int channels = stereo_first ? 2 : 1;
        std::vector<int16_t> want;
        // Start of the current block in interleaved values. It advances by the block's own channel
        // count, not by that of the output.
        size_t at = 0;
        for (size_t b = 0; b < blocks.block_frames.size(); ++b) {
            for (size_t i = 0; i < blocks.block_frames[b]; ++i) {
                const int16_t *s = blocks.samples.data() + at + i * size_t(blocks.channels[b]);
                // The mixing sum is taken in int, so two samples of 30000 give 30000 without
                // overflow. The division drops the fraction towards zero: -3 and 0 give -1.
                if (blocks.channels[b] == channels)
                    want.insert(want.end(), s, s + channels);
                else if (channels == 2)
                    want.insert(want.end(), {s[0], s[0]});
                else
                    want.push_back(int16_t((s[0] + s[1]) / 2));
            }
            at += blocks.block_frames[b] * size_t(blocks.channels[b]);
        }
        quaverly_info info;
        EXPECT_EQ(push_all(joined, 1000, options(), &info), want);
        EXPECT_EQ(info.channels, channels);
        EXPECT_EQ(info.segments, 2u);
        reader_handle r;
        ASSERT_EQ(quaverly_open_memory(joined.data(), joined.size(), nullptr, &r.r), QUAVERLY_OK);
        EXPECT_EQ(read_rest(r.r, channels), want);
        EXPECT_GE(quaverly_diagnostic_count(r.r, int32_t(diagnostic_kind::format_change)), 1u);
    }
}

// What the stream layer learns of gapless data, ReplayGain, tags and
// segments reaches quaverly_info and its lists.
TEST(capi, info_reports_gapless_source_replaygain_tags_and_segments)
{
    xing_fields x;
    // With the delay of 576 and the padding of 1000 expected below, eight frames leave 8 * 1152 -
    // 576 - 1000 = 7640 samples per channel.
    x.frames = 8;
    bytes lame = xing_frame(x);
    size_t q = 0;
    // The ReplayGain bytes are placed relative to the LAME tag, so its position is looked up
    // first.
    while (std::memcmp(lame.data() + q, "LAME", 4) != 0)
        ++q;
    // The peak is fixed point with 23 fraction bits: 3 << 21 over 1 << 23 is 0.75.
    put_be32(lame, q + 11, 3u << 21); // peak 0.75
    // In bits 0x2C is 001 011 0 0: name, originator, a clear sign and the top bit of a nine-bit
    // gain in tenths of a decibel. The next byte supplies the 18.
    lame[q + 15] = 0x2C;              // track gain: name 1, originator 3, +1.8 dB
    lame[q + 16] = 18;
    const bytes stream = concat({id3v2(100), lame, frames(8), id3v1()});
    reader_handle r;
    ASSERT_EQ(quaverly_open_memory(stream.data(), stream.size(), nullptr, &r.r), QUAVERLY_OK);
    quaverly_info info;
    ASSERT_EQ(quaverly_get_info(r.r, &info), QUAVERLY_OK);
    // Before the index is built the length rests on the header fields and is not exact; afterwards
    // the same number is reported as exact.
    EXPECT_EQ(info.length_exact, 0);
    EXPECT_EQ(info.length, 8 * 1152u - 576 - 1000);
    EXPECT_EQ(info.gapless_source, QUAVERLY_GAPLESS_LAME);
    EXPECT_EQ(info.encoder_delay, 576);
    EXPECT_EQ(info.encoder_padding, 1000);
    EXPECT_EQ(info.has_replaygain, 1);
    EXPECT_FLOAT_EQ(info.replaygain_track_db, 1.8f);
    EXPECT_FLOAT_EQ(info.replaygain_album_db, 0.0f);
    EXPECT_FLOAT_EQ(info.replaygain_peak, 0.75f);
    EXPECT_EQ(info.version, 1);
    EXPECT_EQ(info.layer, 3);
    EXPECT_EQ(info.mode, 1);

    ASSERT_EQ(quaverly_build_index(r.r), QUAVERLY_OK);
    ASSERT_EQ(quaverly_get_info(r.r, &info), QUAVERLY_OK);
    EXPECT_EQ(info.length_exact, 1);
    EXPECT_EQ(info.length, 8 * 1152u - 576 - 1000);
    // The frame that carries the Xing and LAME fields is not counted.
    EXPECT_EQ(info.frames, 8u);
    ASSERT_EQ(info.tags, 2u);
    quaverly_tag tag;
    // Tags are listed in stream order, so index 1 is the ID3v1 tag in the last 128 bytes.
    ASSERT_EQ(quaverly_tag_at(r.r, 1, &tag), QUAVERLY_OK);
    EXPECT_EQ(tag.kind, QUAVERLY_TAG_ID3V1);
    EXPECT_EQ(tag.offset, stream.size() - 128);
    EXPECT_EQ(tag.size, 128u);
    ASSERT_EQ(info.segments, 1u);
    quaverly_segment segment;
    ASSERT_EQ(quaverly_segment_at(r.r, 0, &segment), QUAVERLY_OK);
    // 110 is the ten-byte ID3v2 header plus its 100 bytes. The segment begins at the information
    // frame, although its frame count leaves that one out.
    EXPECT_EQ(segment.offset, 110u);
    EXPECT_EQ(segment.frames, 8u);
    EXPECT_EQ(segment.length, info.length);
    EXPECT_EQ(segment.sample_rate, 44100);
    EXPECT_EQ(segment.channels, 2);
    EXPECT_EQ(segment.encoder_delay, 576);
    EXPECT_EQ(quaverly_segment_at(r.r, 1, &segment), QUAVERLY_ERROR_RANGE);
}

} // namespace
} // namespace quaverly::test
