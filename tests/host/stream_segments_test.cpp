// Files joined end to end: segments with their own gapless trimming, frames
// beyond a VBR header's count, format changes with their output offsets, and
// scan-mode lengths equal to the decoded lengths.
#include "quaverly/stream_decoder.h"
#include "stream_builder.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

namespace quaverly::test {
namespace {

const frame_shape mpeg1{};
const frame_shape mpeg2_mono{2, 3, 8, 0, 3, false, false};

bytes lame_file(int frame_count, int delay, int padding, const frame_shape &s = {})
{
    xing_fields x{"Info", true, uint32_t(frame_count)};
    x.delay = delay;
    x.padding = padding;
    return concat({xing_frame(x, s), frames(frame_count, s)});
}

// The samples a trimmed segment of `n` frames keeps: the decoder's delay
// shifts the end past the decoded samples when the padding is shorter.
uint64_t kept(uint64_t n, int delay, int padding, uint64_t per_frame = 1152)
{
    const uint64_t end = std::min(n * per_frame, n * per_frame + decoder_delay_samples - uint64_t(padding));
    return end - uint64_t(delay) - decoder_delay_samples;
}

TEST(Segments, EachLameFileOfAConcatenationIsTrimmedByItsOwnHeader)
{
    const bytes first = lame_file(10, 576, 1000);
    const bytes second = lame_file(8, 1105, 300);
    const collected got = decode_whole(concat({first, second}));
    const stream_summary &s = got.summary;
    EXPECT_EQ(s.frames, 18u);
    ASSERT_EQ(s.segments.size(), 2u);
    EXPECT_EQ(s.segments[0].offset, 0u);
    EXPECT_EQ(s.segments[1].offset, first.size());
    EXPECT_EQ(s.segments[0].frames, 10u);
    EXPECT_EQ(s.segments[1].frames, 8u);
    ASSERT_TRUE(s.segments[1].vbr);
    EXPECT_EQ(s.segments[1].vbr->encoder_delay, 1105);
    EXPECT_EQ(s.segments[0].trimmed_samples, kept(10, 576, 1000));
    EXPECT_EQ(s.segments[1].trimmed_samples, kept(8, 1105, 300));
    EXPECT_EQ(s.segments[1].decoded_samples, 8u * 1152);
    EXPECT_EQ(s.output_samples, kept(10, 576, 1000) + kept(8, 1105, 300));
    EXPECT_EQ(got.samples.size(), 2 * s.output_samples);
    EXPECT_EQ(s.decoded_samples, 18u * 1152);
    EXPECT_EQ(count_of(s, diagnostic_kind::new_segment), 1u);
    EXPECT_EQ(s.tally(diagnostic_kind::new_segment).first_offset, first.size());
    EXPECT_EQ(s.tally(diagnostic_kind::new_segment).first_frame, 10u);

    // Without trimming every sample of both files plays.
    EXPECT_EQ(decode_whole(concat({first, second}), untrimmed()).summary.output_samples, 18u * 1152);
}

TEST(Segments, ConcatenatedRealAudioKeepsTheMiddleOfEachFile)
{
    // The same shineenc stream twice, each behind its own Info frame. The
    // trimmed front exceeds the samples that carry over from the previous file.
    const bytes audio = whole_frames_of("sine_mono_22k.mp3");
    const collected plain = decode_whole(audio);
    const uint64_t n = plain.summary.frames;
    ASSERT_GT(n, 20u);
    struct file {
        int delay, padding;
    };
    const file files[2] = {{1200, 700}, {1300, 400}};
    bytes stream;
    for (const file &f : files) {
        xing_fields x{"Info", true, uint32_t(n)};
        x.delay = f.delay;
        x.padding = f.padding;
        append(stream, concat({xing_frame(x, mpeg2_mono), audio}));
    }
    const collected got = decode_whole(stream);
    std::vector<int16_t> expected;
    for (const file &f : files) {
        const auto first = plain.samples.begin() + long(f.delay + decoder_delay_samples);
        const auto last = plain.samples.begin() + long(kept(n, f.delay, f.padding, 576)) + long(f.delay) +
                          decoder_delay_samples;
        expected.insert(expected.end(), first, last);
    }
    ASSERT_EQ(got.samples.size(), expected.size());
    EXPECT_TRUE(got.samples == expected);
    EXPECT_EQ(got.summary.segments.size(), 2u);
}

TEST(Segments, FramesBeyondTheVbrCountAreAllPlayedInOrder)
{
    // Real audio behind an Info frame that counts fewer frames than follow:
    // what looked like padding is audio after all, and nothing is lost.
    const bytes audio = whole_frames_of("sine_stereo_44k.mp3");
    const collected plain = decode_whole(audio);
    const uint64_t n = plain.summary.frames;
    const int delay = 576;
    const int padding = 1700;
    struct count_case {
        uint64_t counted;
        uint64_t output;
        uint64_t beyond_notes;
    };
    const count_case cases[] = {
        {n, kept(n, delay, padding), 0},
        {n - 5, n * 1152 - delay - decoder_delay_samples, 1},
        {1, n * 1152 - delay - decoder_delay_samples, 1},
    };
    for (const count_case &c : cases) {
        SCOPED_TRACE(c.counted);
        xing_fields x{"Info", true, uint32_t(c.counted)};
        x.delay = delay;
        x.padding = padding;
        const collected got = decode_whole(concat({xing_frame(x), audio}));
        EXPECT_EQ(got.summary.frames, n);
        EXPECT_EQ(got.summary.output_samples, c.output);
        EXPECT_EQ(count_of(got.summary, diagnostic_kind::frames_beyond_vbr_count), c.beyond_notes);
        ASSERT_EQ(got.samples.size(), 2 * c.output);
        const auto first = plain.samples.begin() + 2 * long(delay + decoder_delay_samples);
        EXPECT_TRUE(std::equal(got.samples.begin(), got.samples.end(), first));
        if (c.beyond_notes) {
            EXPECT_EQ(got.summary.tally(diagnostic_kind::frames_beyond_vbr_count).first_frame, c.counted);
        }
    }
}

TEST(FormatChanges, AreListedWithTheirOffsetInTheOutput)
{
    // A 44.1 kHz file with a LAME header, then a 48 kHz one: the second part
    // plays at its rate and the change is at the first file's trimmed length.
    const bytes low = whole_frames_of("sine_stereo_44k.mp3");
    const bytes high = whole_frames_of("sine_stereo_48k.mp3");
    const uint64_t low_frames = decode_whole(low).summary.frames;
    const uint64_t high_frames = decode_whole(high).summary.frames;
    xing_fields x{"Info", true, uint32_t(low_frames)};
    x.delay = 576;
    x.padding = 800;
    const collected got = decode_whole(concat({xing_frame(x), low, high}));
    const stream_summary &s = got.summary;
    EXPECT_EQ(s.frames, low_frames + high_frames);
    ASSERT_EQ(s.format_changes.size(), 1u);
    const format_change &c = s.format_changes[0];
    EXPECT_EQ(c.sample_offset, kept(low_frames, 576, 800));
    EXPECT_EQ(c.frame, low_frames);
    EXPECT_EQ(c.old_rate, 44100);
    EXPECT_EQ(c.new_rate, 48000);
    EXPECT_EQ(c.old_channels, 2);
    EXPECT_EQ(c.new_channels, 2);
    EXPECT_EQ(count_of(s, diagnostic_kind::format_change), 1u);
    EXPECT_EQ(s.output_samples, kept(low_frames, 576, 800) + high_frames * 1152);
    ASSERT_FALSE(got.rates.empty());
    EXPECT_EQ(got.rates.back(), 48000);
    EXPECT_EQ(std::count(got.rates.begin(), got.rates.end(), 48000), long(high_frames));

    // Rate and channels at once, each change listed in order.
    const collected both = decode_whole(concat({frames(2), frames(3, mpeg2_mono), frames(1)}));
    ASSERT_EQ(both.summary.format_changes.size(), 2u);
    EXPECT_EQ(both.summary.format_changes[0].sample_offset, 2u * 1152);
    EXPECT_EQ(both.summary.format_changes[0].new_channels, 1);
    EXPECT_EQ(both.summary.format_changes[1].sample_offset, 2u * 1152 + 3 * 576);
    EXPECT_EQ(both.summary.format_changes[1].new_rate, 44100);
    EXPECT_EQ(both.summary.format_changes[1].frame, 5u);
}

TEST(FormatChanges, TheListsAreCappedAndTheRestCounted)
{
    // Pairs of frames, so that each frame has a successor of its stream.
    bytes stream;
    const int changes = int(summary_list_cap) + 7;
    for (int i = 0; i <= changes; ++i)
        append(stream, frames(2, i % 2 ? mpeg2_mono : mpeg1));
    const stream_summary s = decode_whole(stream, scan_only()).summary;
    EXPECT_EQ(s.format_changes.size(), summary_list_cap);
    EXPECT_EQ(s.format_changes_beyond_cap, 7u);
    EXPECT_EQ(count_of(s, diagnostic_kind::format_change), uint64_t(changes));
    // Each change starts a segment: that list is capped the same way.
    EXPECT_EQ(s.segments.size(), summary_list_cap);
    EXPECT_EQ(s.segments_beyond_cap, uint64_t(changes) + 1 - summary_list_cap);
    EXPECT_EQ(s.output_samples, s.decoded_samples);
}

TEST(ScanMode, GivesTheLengthsADecodeGives)
{
    const bytes real = whole_frames_of("sine_stereo_44k.mp3");
    bytes big_tag = id3v2(10);
    big_tag[6] = 0x7F;
    struct scan_case {
        const char *name;
        bytes stream;
    };
    const std::vector<scan_case> cases = {
        {"plain", frames(7)},
        {"lame", lame_file(9, 576, 1000)},
        {"two_lame_files", concat({lame_file(9, 576, 1000), lame_file(5, 100, 2000)})},
        {"beyond_count", concat({lame_file(3, 576, 1900), frames(4)})},
        {"trims_everything", lame_file(1, 1000, 1000)},
        {"format_change", concat({lame_file(4, 576, 100), frames(3, mpeg2_mono)})},
        {"damaged_tags", concat({big_tag, frames(3), id3v2(5 * 417), frames(6)})},
        {"garbage_and_cut", concat({garbage(99), frames(3), prefix(frame(), 150), id3v1()})},
        {"real_audio_lame", concat({lame_file(0, 576, 0), real})},
    };
    for (const scan_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool gapless : {true, false}) {
            SCOPED_TRACE(gapless);
            decoder_options decode;
            decode.gapless = gapless;
            const collected full = decode_whole(c.stream, decode);
            const collected scan = decode_whole(c.stream, scan_only(gapless));
            EXPECT_TRUE(scan.samples.empty());
            EXPECT_EQ(scan.summary.output_samples, full.summary.output_samples);
            uint64_t delivered = 0;
            for (size_t frames_in_block : full.block_frames)
                delivered += frames_in_block;
            EXPECT_EQ(scan.summary.output_samples, delivered);
            EXPECT_EQ(scan.summary.decoded_samples, full.summary.decoded_samples);
            EXPECT_EQ(scan.summary.trimmed_samples, full.summary.trimmed_samples);
            EXPECT_EQ(scan.summary.segments.size(), full.summary.segments.size());
            EXPECT_EQ(scan.summary.format_changes.size(), full.summary.format_changes.size());
        }
        // One scan gives both lengths the tool shows.
        const stream_summary s = decode_whole(c.stream, scan_only()).summary;
        EXPECT_EQ(s.trimmed_samples, decode_whole(c.stream).summary.output_samples);
        EXPECT_EQ(s.decoded_samples, decode_whole(c.stream, untrimmed()).summary.output_samples);
    }
}

TEST(Segments, ModeIsThatOfTheAudioFrames)
{
    // The Info frame says stereo, the audio is joint stereo.
    frame_shape stereo = mpeg1;
    stereo.mode = 0;
    xing_fields x{"Info", true, 4};
    const stream_summary s = decode_whole(concat({xing_frame(x, stereo), frames(4)})).summary;
    EXPECT_EQ(s.mode, 1);
    ASSERT_TRUE(s.vbr);
}

} // namespace
} // namespace quaverly::test
