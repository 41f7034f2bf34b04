// Gapless data from iTunes' iTunSMPB comment, ReplayGain and peak from the
// LAME tag, and the CRC check of protected Layer III frames with its
// concealment option.
#include "quaverly/stream_decoder.h"
#include "stream_builder.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace quaverly::test {
namespace {

// Feeds hand-built and stored MPEG audio streams to the decoder and checks its summary and PCM
// output. Builders place tags ahead of frames or alter single bytes, a decode helper runs the
// stream under chosen options, and the expectations compare the result with worked-out numbers or
// with a second decode of the same audio. Gapless cases compare trimmed with untrimmed output,
// gain cases patch a LAME tag in place, and CRC cases compare a damaged stream with its intact
// twin. Sample offsets count interleaved values, so a frame position is multiplied by 1152 and by
// the channel count.
const std::string streams = QUAVERLY_STREAMS_DIR;

// The fields used here are the delay 0x210 (528), the padding 0x3C0 (960) and the length 0x2A30
// (10800). Over 13824 decoded samples, taking off delay and padding would leave 12336, so an
// expected 10800 can come only from the stated length.
const std::string smpb = " 00000000 00000210 000003C0 0000000000002A30 00000000 00000000";

// One row of the gapless table: a tag to put before twelve frames, and what the summary must then
// report. Rows whose tag must not be used expect no source, zero delay and padding, and the full
// 13824 samples.
struct itunes_case {
    const char *name;
    bytes tag;
    gapless_source source;
    int delay;
    int padding;
    uint64_t trimmed; // of 12 frames of 1152 samples: 13824 decoded
};

// The tag with an extended header before its frames: version 3 states the
// header's size without its size field, version 4 with it.
bytes with_extended_header(bytes tag)
{
    // Byte 3 of the tag is its major version. Both headers state a size of 6, yet version 4
    // occupies six bytes in total and version 3 ten, so a reader that treats them alike lands on
    // the wrong first frame.
    const bytes header = tag[3] == 4 ? bytes{0, 0, 0, 6, 1, 0} : bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
    // Bit 0x40 of the tag's flag byte announces the extended header; without it the inserted bytes
    // would be read as a frame.
    tag[5] |= 0x40;
    tag.insert(tag.begin() + 10, header.begin(), header.end());
    // The tag's size leaves out its own ten-byte header and must be taken after the insertion. A
    // tag grown from 110 to 120 bytes now states 110; with the old value its end would fall inside
    // the last frame.
    const bytes size = syncsafe(tag.size() - 10);
    std::copy(size.begin(), size.end(), tag.begin() + 6);
    return tag;
}

// Builds the rows afresh on each call. The accepted rows vary the tag version, the text encoding
// and what precedes the comment; the refused ones vary the description, the digits, the frame
// flags and the frame size.
std::vector<itunes_case> itunes_cases()
{
    const bytes picture(70000, 0x55); // a cover ahead of the comment, longer than a push piece
    // Samples dropped from the start are the stated delay plus the decoder's own. Only the row
    // without a sample count needs the sum, while the reported delay stays the bare 0x210.
    const uint64_t delay = 0x210 + decoder_delay_samples;
    return {
        {"v2.3", id3_tag(3, id3_frame(3, "COMM", comment("iTunSMPB", smpb))), gapless_source::itunes, 0x210, 0x3C0,
         0x2A30},
        {"v2.4_utf16_after_a_picture",
         id3_tag(4, concat({id3_frame(4, "APIC", picture), id3_frame(4, "COMM", comment("iTunSMPB", smpb, true))})),
         gapless_source::itunes, 0x210, 0x3C0, 0x2A30},
        {"v2.2", id3_tag(2, id3_frame(2, "COM", comment("iTunSMPB", smpb))), gapless_source::itunes, 0x210, 0x3C0,
         0x2A30},
        // Bytes near a comment frame's name ahead of it: the tag is still read.
        {"after_a_title_of_near_names",
         id3_tag(3, concat({id3_frame(3, "TIT2", text_bytes("CO CCOC C", false)),
                            id3_frame(3, "COMM", comment("iTunSMPB", smpb))})),
         gapless_source::itunes, 0x210, 0x3C0, 0x2A30},
        {"v2.3_after_an_extended_header",
         with_extended_header(id3_tag(3, id3_frame(3, "COMM", comment("iTunSMPB", smpb)))), gapless_source::itunes,
         0x210, 0x3C0, 0x2A30},
        {"v2.4_after_an_extended_header",
         with_extended_header(id3_tag(4, id3_frame(4, "COMM", comment("iTunSMPB", smpb)))), gapless_source::itunes,
         0x210, 0x3C0, 0x2A30},
        {"without_a_sample_count", id3_tag(3, id3_frame(3, "COMM", comment("iTunSMPB", " 00000000 00000210 000003C0"))),
         gapless_source::itunes, 0x210, 0x3C0, 13824 - delay},
        {"other_comment", id3_tag(3, id3_frame(3, "COMM", comment("iTunNORM", smpb))), gapless_source::none, 0, 0,
         13824},
        {"not_hexadecimal", id3_tag(3, id3_frame(3, "COMM", comment("iTunSMPB", " 0000 zz 12"))),
         gapless_source::none, 0, 0, 13824},
        {"compressed_frame", id3_tag(4, id3_frame(4, "COMM", comment("iTunSMPB", smpb), 0x08)), gapless_source::none,
         0, 0, 13824},
        {"frame_size_past_the_tag", id3_tag(3, prefix(id3_frame(3, "COMM", comment("iTunSMPB", smpb)), 40), 0),
         gapless_source::none, 0, 0, 13824},
        // The reader's storage passes from tag to tag: nothing of the first may stand in for the second.
        {"in_the_second_of_two_tags",
         concat({id3_tag(4, concat({id3_frame(4, "APIC", picture), id3_frame(4, "COMM", comment("iTunNORM", smpb))})),
                 id3_tag(3, id3_frame(3, "COMM", comment("iTunSMPB", smpb)))}),
         gapless_source::itunes, 0x210, 0x3C0, 0x2A30},
        {"in_the_second_after_one_cut_short",
         concat({id3_tag(3, prefix(id3_frame(3, "COMM", comment("iTunSMPB", " 00000000 00000001 00000002")), 40), 0),
                 id3_tag(2, id3_frame(2, "COM", comment("iTunSMPB", smpb)))}),
         gapless_source::itunes, 0x210, 0x3C0, 0x2A30},
    };
}

TEST(itunes_gapless, the_itunsmpb_comment_trims_the_stream_in_any_pieces)
{
    for (const itunes_case &c : itunes_cases()) {
        SCOPED_TRACE(c.name);
        const bytes stream = concat({c.tag, frames(12)});
        // One-byte pieces split each multi-byte field across pushes, 4099-byte pieces spread the
        // 70000-byte picture over more than seventeen of them, and the last size passes the stream
        // at once. The results must not differ.
        for (size_t chunk : {size_t(1), size_t(4099), stream.size()}) {
            SCOPED_TRACE(chunk);
            const collected got = decode_in_chunks(stream, chunk);
            EXPECT_EQ(got.summary.gapless, c.source);
            EXPECT_EQ(got.summary.encoder_delay, c.delay);
            EXPECT_EQ(got.summary.encoder_padding, c.padding);
            EXPECT_EQ(got.summary.trimmed_samples, c.trimmed);
            // The frames are stereo, so each trimmed sample counts as two values in the output.
            EXPECT_EQ(got.samples.size(), c.trimmed * 2);
            // Stops here if the segment list is not exactly one long, since the next line indexes
            // it.
            ASSERT_EQ(got.summary.segments.size(), 1u);
            EXPECT_EQ(got.summary.segments[0].gapless, c.source);
        }
    }
}

// Compares actual sample values rather than counts, so a window of the right length at the wrong
// position fails too.
TEST(itunes_gapless, the_trimmed_audio_is_the_untrimmed_decode_from_delay_for_the_stated_length)
{
    const bytes audio = read_bytes(streams + "/sine_stereo_44k.mp3");
    const collected untrimmed_pcm = decode_whole(audio, untrimmed());
    const size_t decoded = untrimmed_pcm.samples.size() / 2;
    // The length is chosen not to agree with the delay of 1000 and the padding of 777 written
    // below: those would leave decoded - 1777 samples, not decoded - 3000. A match therefore shows
    // that the stated length sets the end.
    const size_t delay = 1000, length = decoded - 3000;
    char text[80];
    std::snprintf(text, sizeof text, " 00000000 %08zX %08zX %016zX", delay, size_t(777), length);
    // The sine stream must bring no LAME gapless data of its own, because that would be preferred
    // over this comment, as the next test shows.
    const bytes stream = concat({id3_tag(3, id3_frame(3, "COMM", comment("iTunSMPB", text))), audio});
    const collected got = decode_whole(stream);
    // The cut begins after both delays, doubled because the samples are interleaved stereo.
    const size_t from = (delay + decoder_delay_samples) * 2;
    EXPECT_EQ(got.samples, std::vector<int16_t>(untrimmed_pcm.samples.begin() + long(from),
                                                untrimmed_pcm.samples.begin() + long(from + length * 2)));
    EXPECT_EQ(got.summary.trimmed_samples, length);
    // The scan gives the same length.
    EXPECT_EQ(decode_whole(stream, scan_only()).summary.trimmed_samples, length);
}

TEST(itunes_gapless, a_lame_tag_is_preferred_and_only_the_tag_before_the_audio_counts)
{
    xing_fields x;
    x.frames = 12;
    const bytes itunes = id3_tag(3, id3_frame(3, "COMM", comment("iTunSMPB", smpb)));
    // The order is ID3 tag, Xing frame, audio. The Xing frame adds nothing to the sample count:
    // the expected 12248 is 13824 from the twelve audio frames, less 576 and 1000.
    const collected lame_too = decode_whole(concat({itunes, xing_frame(x), frames(12)}));
    EXPECT_EQ(lame_too.summary.gapless, gapless_source::lame);
    EXPECT_EQ(lame_too.summary.encoder_delay, 576);
    EXPECT_EQ(lame_too.summary.trimmed_samples, 13824 - 576 - 1000u);
    // The comment is still parsed and reported although the LAME values do the trimming.
    EXPECT_TRUE(lame_too.summary.itunes.has_value());

    // With the same tag behind the audio, the comment is neither reported nor applied.
    const collected late = decode_whole(concat({frames(12), itunes}));
    EXPECT_EQ(late.summary.gapless, gapless_source::none);
    EXPECT_FALSE(late.summary.itunes.has_value());
    EXPECT_EQ(late.summary.trimmed_samples, 13824u);
}

// The LAME tag's ReplayGain fields: name (1 track, 2 album), originator, sign, tenths of a dB.
bytes lame_frame_with(uint32_t peak, uint16_t track, uint16_t album)
{
    // Builds an ordinary Xing frame first and then overwrites only the peak and gain bytes, which
    // leaves the rest of the frame as the builder made it.
    xing_fields x;
    x.frames = 5;
    bytes f = xing_frame(x);
    size_t q = 0;
    // The search ends only at the text "LAME", so the built frame has to contain it.
    while (std::memcmp(f.data() + q, "LAME", 4) != 0)
        ++q;
    // Offsets count from the L of "LAME": the peak takes 11 to 14, the track gain 15 and 16, the
    // album gain 17 and 18, high byte first.
    put_be32(f, q + 11, peak);
    f[q + 15] = uint8_t(track >> 8);
    f[q + 16] = uint8_t(track);
    f[q + 17] = uint8_t(album >> 8);
    f[q + 18] = uint8_t(album);
    return f;
}

TEST(lame_tag, replaygain_and_peak_are_read_when_given)
{
    // A gain word holds the name from bit 13, the originator from bit 10, the sign in bit 9 and
    // tenths of a dB below. So 2 << 13 | 3 << 10 | 1 << 9 | 62 reads as album, -6.2 dB. Peaks are
    // scaled by 2^23: 1 << 22 gives 0.5 and 0x00A00000 gives 1.25, which is not clipped to 1. A
    // zero peak means none was given, and a gain whose name does not suit its slot is dropped.
    struct {
        const char *name;
        uint32_t peak;
        uint16_t track, album;
        std::optional<float> want_peak, want_track, want_album;
    } cases[] = {
        {"both_gains", 1u << 22, 1 << 13 | 3 << 10 | 35, 2 << 13 | 3 << 10 | 1 << 9 | 62, 0.5f, 3.5f, -6.2f},
        {"track_only", 0x00A00000, 1 << 13 | 1 << 10 | 1 << 9 | 1, 0, 1.25f, -0.1f, std::nullopt},
        {"nothing", 0, 0, 0, std::nullopt, std::nullopt, std::nullopt},
        {"names_swapped", 0, 2 << 13 | 10, 1 << 13 | 10, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const collected got = decode_whole(concat({lame_frame_with(c.peak, c.track, c.album), frames(5)}));
        ASSERT_TRUE(got.summary.vbr.has_value());
        const vbr_header &v = *got.summary.vbr;
        EXPECT_EQ(v.encoder_delay, 576); // the fields before them are untouched
        // Presence must agree before values are compared; the dereferences below rely on these
        // three checks.
        ASSERT_EQ(v.peak.has_value(), c.want_peak.has_value());
        ASSERT_EQ(v.replaygain_track.has_value(), c.want_track.has_value());
        ASSERT_EQ(v.replaygain_album.has_value(), c.want_album.has_value());
        if (c.want_peak) {
            EXPECT_FLOAT_EQ(*v.peak, *c.want_peak);
        }
        if (c.want_track) {
            EXPECT_FLOAT_EQ(*v.replaygain_track, *c.want_track);
        }
        if (c.want_album) {
            EXPECT_FLOAT_EQ(*v.replaygain_album, *c.want_album);
        }
    }
}

// Two copies of one stream differ in whether the CRC of frame 6 is right. Decoding them with and
// without concealment separates counting a mismatch from acting on it.
TEST(layer3_crc, protected_frames_are_checked_and_a_failing_one_concealed_when_asked)
{
    const bytes audio = read_bytes(streams + "/sine_stereo_44k.mp3");
    const size_t damaged = 6;
    const bytes good = protect_frame(audio, damaged, true);
    const bytes bad = protect_frame(audio, damaged, false);
    decoder_options conceal = untrimmed();
    conceal.conceal_crc_errors = true;

    const collected checked = decode_whole(good, untrimmed());
    // Only the altered frame carries a CRC word, hence a count of one for the whole stream.
    EXPECT_EQ(checked.summary.crc_checked, 1u);
    EXPECT_EQ(checked.summary.crc_mismatches, 0u);
    const collected failed = decode_whole(bad, untrimmed());
    EXPECT_EQ(failed.summary.crc_checked, 1u);
    EXPECT_EQ(failed.summary.crc_mismatches, 1u);
    EXPECT_EQ(failed.summary.tally(diagnostic_kind::crc_mismatch).first_frame, damaged);
    EXPECT_EQ(failed.summary.tally(diagnostic_kind::crc_concealed).count, 0u);
    EXPECT_EQ(failed.samples, checked.samples); // decoded as it is

    const collected concealed = decode_whole(bad, conceal);
    EXPECT_EQ(concealed.summary.tally(diagnostic_kind::crc_concealed).count, 1u);
    EXPECT_EQ(concealed.summary.crc_mismatches, 1u);
    // Equal sizes show that concealment replaces samples rather than dropping them, and keep the
    // indexing of both vectors below in range.
    ASSERT_EQ(concealed.samples.size(), checked.samples.size());
    ASSERT_TRUE(concealed.silenced[damaged]);
    // Frame 6 covers values 13824 up to, but not including, 16128.
    const size_t from = damaged * 1152 * 2, to = from + 1152 * 2;
    // Outside the frame each value must equal the intact decode. Layer III frames overlap their
    // neighbours, so the frame after the silent one matches only if the decoder's state carries on
    // as if nothing had been muted. The loop stops at the first difference to keep the report
    // short.
    for (size_t i = 0; i < concealed.samples.size(); ++i) {
        const bool inside = i >= from && i < to;
        if (concealed.samples[i] != (inside ? 0 : checked.samples[i])) {
            ADD_FAILURE() << "sample " << i << " is " << concealed.samples[i];
            break;
        }
    }
    // The intact frame must be audible, or the zeros found above would prove nothing.
    EXPECT_NE(std::vector<int16_t>(checked.samples.begin() + long(from), checked.samples.begin() + long(to)),
              std::vector<int16_t>(to - from, 0));
    // A passing check conceals nothing; unprotected frames are not counted.
    EXPECT_EQ(decode_whole(good, conceal).samples, checked.samples);
    EXPECT_EQ(decode_whole(audio).summary.crc_checked, 0u);
    // A scan checks Layer III frames too.
    EXPECT_EQ(decode_whole(bad, scan_only()).summary.crc_mismatches, 1u);
}

// Where each frame of an MPEG-1 Layer I/II/III stream of fixed rate starts.
std::vector<size_t> frame_offsets(const bytes &stream)
{
    std::vector<size_t> at;
    // Walks from header to header without searching for sync, so the stream has to begin on a
    // frame and hold nothing between frames. The length is worked out anew each time because the
    // padding bit may change.
    for (size_t q = 0; q + 4 <= stream.size();) {
        frame_shape s;
        // The header codes layers backwards: 3 is Layer I, 2 is Layer II and 1 is Layer III. A
        // second byte of 0xFD gives code 2 and so layer 2.
        s.layer = 4 - (stream[q + 1] >> 1 & 3);
        s.bitrate_index = stream[q + 2] >> 4;
        s.rate_code = stream[q + 2] >> 2 & 3;
        s.padding = (stream[q + 2] & 2) != 0;
        at.push_back(q);
        q += frame_length(s);
    }
    return at;
}

TEST(layer12_crc, a_failing_layer2_frame_is_counted_and_concealed_when_asked)
{
    const bytes stream = read_bytes(QUAVERLY_LAYER12_DIR "/l2-fl10.bit");
    // A cleared lowest bit in the second header byte means that a CRC word follows the header.
    ASSERT_EQ(stream[1] & 1, 0) << "the frames carry CRC words";
    const std::vector<size_t> at = frame_offsets(stream);
    ASSERT_GT(at.size(), 4u);
    bytes bad = stream;
    // Bytes 0 to 3 of a frame are its header and bytes 4 and 5 its CRC. Flipping a bit in byte 5
    // spoils the stored check alone, so the frame is still found and its audio data is unchanged.
    bad[at[3] + 5] ^= 0x10;
    decoder_options conceal = untrimmed();
    conceal.conceal_crc_errors = true;
    const collected good = decode_whole(stream, untrimmed());
    EXPECT_EQ(good.summary.crc_checked, good.summary.frames);
    EXPECT_EQ(good.summary.crc_mismatches, 0u);
    const collected concealed = decode_whole(bad, conceal);
    EXPECT_EQ(concealed.summary.crc_mismatches, 1u);
    EXPECT_EQ(concealed.summary.tally(diagnostic_kind::crc_concealed).count, 1u);
    ASSERT_EQ(concealed.samples.size(), good.samples.size());
    const int channels = good.channels[0];
    // The damaged frame has index 3, and a Layer II frame holds 1152 samples per channel.
    const size_t from = 3 * 1152 * size_t(channels), to = from + 1152 * size_t(channels);
    std::vector<int16_t> want = good.samples;
    std::fill(want.begin() + long(from), want.begin() + long(to), int16_t(0));
    // Guards against a frame that was silent already, for which concealment could not be told from
    // plain decoding.
    EXPECT_NE(want, good.samples);
    EXPECT_EQ(concealed.samples, want);
    // A scan checks them too, without decoding.
    const collected scanned = decode_whole(bad, scan_only());
    EXPECT_EQ(scanned.summary.crc_checked, good.summary.frames);
    EXPECT_EQ(scanned.summary.crc_mismatches, 1u);
}

} // namespace
} // namespace quaverly::test
