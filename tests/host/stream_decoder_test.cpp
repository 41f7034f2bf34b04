// The C++ stream API: frame finding, tags, reservoir muting, VBR headers,
// gapless trimming, push decoding and WAV headers.
#include "quaverly/stream_decoder.h"
#include "stream_builder.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quaverly::test {
namespace {

// Reduces the tag list to its kinds in stream order, so a test can compare it with a plain vector
// and a failure shows a missing, extra or misplaced tag at once.
std::vector<tag_kind> kinds(const stream_summary &s)
{
    std::vector<tag_kind> k;
    for (const tag_location &t : s.tags)
        k.push_back(t.kind);
    return k;
}

// The shapes follow the member order of frame_shape: version, layer, bitrate index, rate code,
// mode, padding, crc. Worked lengths without padding: mpeg1 gives 144 * 128000 / 44100 = 417
// bytes, mpeg2_mono 72 * 64000 / 22050 = 208, and layer1 (12 * 256000 / 44100) * 4 = 69 * 4 = 276.
const frame_shape mpeg1{};
const frame_shape mpeg1_48k{3, 3, 9, 1, 1, false, false};
const frame_shape mpeg2_mono{2, 3, 8, 0, 3, false, false};
const frame_shape layer2{3, 2, 8, 0, 0, false, false};
const frame_shape layer1{3, 1, 8, 0, 0, false, false};
const frame_shape mpeg2_5_layer2{0, 2, 8, 0, 0, false, false};
// Bitrate index 0 selects the table's 0 entry, so frame_length() cannot give this shape's size; a
// test must resize the frame to a length of its own.
const frame_shape free_format{3, 3, 0, 0, 1, false, false};

// One stream with what the decoder must report for it. A partial frame at the end counts in
// truncated_frames, not in frames or skipped, and the bytes of a tag are not skipped bytes either.
struct framing_case {
    const char *name;
    bytes stream;
    uint64_t frames;
    uint64_t skipped;
    std::vector<tag_kind> tags;
    uint64_t truncated_frames;
    stream_status status;
};

// Works out to 417 bytes. It is initialised from mpeg1, so it has to stay below that definition:
// constants of one source file are initialised in the order they are written.
const size_t full = frame_length(mpeg1);

std::vector<framing_case> framing_cases()
{
    // A valid 48 kHz header inside garbage: a stray sync that must not be
    // taken for a frame (it would change the sampling frequency).
    bytes stray = garbage(300);
    // The stray header sits at byte 100 and announces 144 * 128000 / 48000 = 384 bytes, so its
    // successor would be due at byte 484. That is 184 bytes into the first real frame, where the
    // body is zero, so no second header confirms it.
    const bytes header48 = header_bytes(mpeg1_48k);
    std::copy(header48.begin(), header48.end(), stray.begin() + 100);

    // An ID3v2 tag whose body holds three whole frames: they confirm as audio,
    // so the tag is damaged and the frames are played.
    const bytes tag_with_frames = id3v2(3 * full + 20, false, frames(3));

    // ID3v1 tags in garbage right after magics that no tag follows, the
    // three in one block of the scan: the plain tag found 128 bytes before a
    // frame, the enhanced one ("TAG+") 227 bytes before it.
    const bytes decoys = {'T', 'A', 'G', 'T', 'A', 'G'};
    // Size matters here: 227 bytes of enhanced tag directly before the frames, with no plain
    // 128-byte tag after it. A scan that took "TAG+" for a plain tag would leave 99 bytes
    // unaccounted for and miss the expected skip count.
    bytes enhanced(227, 0);
    std::memcpy(enhanced.data(), "TAG+Title", 9);

    // Empty ID3v2 tags each followed by a byte of garbage, the last of them
    // before a tag with a body and then frames.
    bytes tags_in_garbage;
    // Each round adds a 10-byte tag with no body and one byte of garbage, so the case expects 4
    // skipped bytes and, with the tag appended after the loop, five tags.
    for (int k = 0; k < 4; ++k)
        append(tags_in_garbage, concat({id3v2(0), garbage(1)}));
    append(tags_in_garbage, id3v2(30));
    const std::vector<tag_kind> five_id3v2(5, tag_kind::id3v2);

    // An ID3v2 tag claiming about 256 MB.
    bytes huge_id3v2 = id3v2(10);
    // Byte 6 holds the top seven bits of the syncsafe size, so 0x7F claims at least 127 * 2^21 =
    // 266338304 bytes, far past the end of the stream.
    huge_id3v2[6] = 0x7F;

    // The skip counts follow from the pieces. run_of_ff skips 200 + 64 = 264 bytes; the two cases
    // with decoys skip 40 bytes of garbage and the 6 decoy letters. id3v2_holding_frames skips the
    // 20 zero bytes that pad the tag body after its three frames, and plays 3 + 2 frames. In
    // id3v2_size_past_end the 10 body bytes before the first frame stay with the tag, so nothing
    // is skipped.
    return {
        {"plain", frames(5), 5, 0, {}, 0, stream_status::ok},
        {"single_frame", frames(1), 1, 0, {}, 0, stream_status::ok},
        {"single_mpeg2_frame", frames(1, mpeg2_mono), 1, 0, {}, 0, stream_status::ok},
        {"garbage_before", concat({garbage(100), frames(5)}), 5, 100, {}, 0, stream_status::ok},
        {"garbage_between", concat({frames(2), garbage(77), frames(3)}), 5, 77, {}, 0, stream_status::ok},
        {"garbage_after", concat({frames(4), garbage(50)}), 4, 50, {}, 0, stream_status::ok},
        {"run_of_ff", concat({filler(200, 0xFF), frames(5), filler(64, 0xFF)}), 5, 264, {}, 0,
         stream_status::ok},
        {"stray_sync_in_garbage", concat({stray, frames(5)}), 5, 300, {}, 0, stream_status::ok},
        {"id3v2_start", concat({id3v2(1000), frames(3)}), 3, 0, {tag_kind::id3v2}, 0, stream_status::ok},
        {"id3v2_footer", concat({id3v2(500, true), frames(3)}), 3, 0, {tag_kind::id3v2}, 0, stream_status::ok},
        {"id3v2_holding_frames", concat({tag_with_frames, frames(2)}), 5, 20, {tag_kind::id3v2}, 0,
         stream_status::ok},
        {"tags_at_end", concat({frames(3), apev2(60, true), id3v1()}), 3, 0, {tag_kind::apev2, tag_kind::id3v1},
         0, stream_status::ok},
        {"ape_without_header", concat({frames(3), apev2(90, false), id3v1()}), 3, 0,
         {tag_kind::apev2, tag_kind::id3v1}, 0, stream_status::ok},
        {"tags_between", concat({frames(2), id3v2(40), frames(2), apev2(20, true), frames(1), id3v1(), frames(1)}),
         6, 0, {tag_kind::id3v2, tag_kind::apev2, tag_kind::id3v1}, 0, stream_status::ok},
        {"truncated_tail", concat({frames(4), prefix(frame(mpeg1), 100)}), 4, 0,
         {}, 1, stream_status::ok},
        {"truncated_tail_then_id3v1",
         concat({frames(4), prefix(frame(mpeg1), 100), id3v1()}), 4, 0,
         {tag_kind::id3v1}, 1, stream_status::ok},
        {"id3v1_truncated", concat({frames(2), prefix(id3v1(), 40)}), 2, 0,
         {tag_kind::id3v1}, 0, stream_status::ok},
        {"id3v1_after_magics_in_garbage", concat({garbage(40), decoys, id3v1(), frames(3)}), 3, 46,
         {tag_kind::id3v1}, 0, stream_status::ok},
        {"enhanced_id3v1_after_magics_in_garbage", concat({garbage(40), decoys, enhanced, frames(3)}), 3, 46,
         {tag_kind::id3v1}, 0, stream_status::ok},
        {"empty_id3v2_tags_in_garbage", concat({frames(2), tags_in_garbage, frames(2)}), 4, 4, five_id3v2, 0,
         stream_status::ok},
        {"id3v2_size_past_end", concat({huge_id3v2, frames(2)}), 2, 0, {tag_kind::id3v2}, 0,
         stream_status::ok},
        {"layer2_only", frames(6, layer2), 6, 0, {}, 0, stream_status::ok},
        {"layer1_only", frames(6, layer1), 6, 0, {}, 0, stream_status::ok},
        {"mpeg2_5_layer2_only", frames(6, mpeg2_5_layer2), 0, 0, {}, 0, stream_status::unsupported_layer},
        {"garbage_only", garbage(5000), 0, 5000, {}, 0, stream_status::no_audio},
        {"empty", bytes{}, 0, 0, {}, 0, stream_status::no_audio},
    };
}

// Runs each case through one whole-stream decode and checks the summary against the delivered
// blocks, so a frame that is counted but not handed out, or the reverse, fails too.
TEST(StreamFraming, FindsFramesTagsAndGarbage)
{
    for (const framing_case &c : framing_cases()) {
        // Names the case in failure messages; without it a failed expectation in this loop would
        // not tell which stream it came from.
        SCOPED_TRACE(c.name);
        const collected got = decode_whole(c.stream);
        EXPECT_EQ(got.summary.frames, c.frames);
        EXPECT_EQ(got.summary.skipped_bytes, c.skipped);
        EXPECT_EQ(kinds(got.summary), c.tags);
        EXPECT_EQ(got.summary.truncated_frames, c.truncated_frames);
        EXPECT_EQ(status_of(got.summary), c.status);
        EXPECT_FALSE(got.summary.format_changed);
        // One block per decoded frame. The refused MPEG-2.5 frames are in neither number, so that
        // case expects 0 on both sides.
        EXPECT_EQ(got.block_frames.size(), c.frames);
        // The decoded cases use 44100 or 22050 Hz, so a 48000 here would mean the stray header was
        // played as a frame.
        for (int rate : got.rates)
            EXPECT_TRUE(rate == 44100 || rate == 22050) << rate;
    }
}

// The expected layout is 10 + 300 + 10 = 320 bytes of ID3v2 with its footer, two frames of 417
// bytes up to 1154, then 90 + 32 = 122 bytes of APE tag up to 1276, and last the 128 bytes of
// ID3v1.
TEST(StreamFraming, TagSizesAndOffsetsAreThoseInTheStream)
{
    const bytes ape = apev2(90, false);
    const bytes stream = concat({id3v2(300, true), frames(2), ape, id3v1()});
    const stream_summary s = decode_whole(stream).summary;
    // Asserted rather than expected, because the indexing below would read past the vector if a
    // tag were missing.
    ASSERT_EQ(s.tags.size(), 3u);
    EXPECT_EQ(s.tags[0].offset, 0u);
    EXPECT_EQ(s.tags[0].size, 320u);
    // This APE tag has no header, so its start is known only by going back from the footer by the
    // size stored there. The offset must be that of the first item byte, not of the "APETAGEX"
    // footer.
    EXPECT_EQ(s.tags[1].offset, 320u + 2 * full);
    EXPECT_EQ(s.tags[1].size, ape.size());
    EXPECT_EQ(s.tags[2].offset, 320u + 2 * full + ape.size());
    EXPECT_EQ(s.tags[2].size, 128u);
    for (const tag_location &t : s.tags)
        EXPECT_FALSE(t.truncated);

    bytes cut = concat({id3v2(100), frames(1)});
    // Raises the claimed size from 100 bytes to over 266 million, so the stream ends inside the
    // tag and the tag must be marked truncated.
    cut[6] = 0x7F;
    const stream_summary c = decode_whole(cut).summary;
    ASSERT_EQ(c.tags.size(), 1u);
    EXPECT_TRUE(c.tags[0].truncated);
}

// A free-format frame of `length` bytes, zero after its header.
bytes free_frame_of(frame_shape s, size_t length, bool padding = false)
{
    // Index 0 marks the header as free format, which leaves the length to the caller. The padding
    // flag sets just the header bit, so the caller must also pass the longer length: 401 beside
    // 400 for Layer III, 404 beside 400 for Layer I, whose slot is four bytes.
    s.bitrate_index = 0;
    s.padding = padding;
    bytes f = header_bytes(s);
    f.resize(length, 0);
    return f;
}

TEST(StreamLayers, LayerOneAndTwoFramesPlayBesideLayerThreeOnes)
{
    // A Layer II frame holds 1152 samples per channel, and these are stereo, so five frames give
    // 11520 values.
    const collected l2 = decode_whole(frames(5, layer2));
    EXPECT_EQ(l2.summary.frames, 5u);
    EXPECT_EQ(l2.summary.frames_layer2, 5u);
    EXPECT_EQ(l2.summary.layer, 2);
    EXPECT_EQ(l2.samples.size(), 5u * 1152 * 2);

    // A change of layer alone is no change of format.
    const collected mixed = decode_whole(concat({frames(3, layer2), frames(4), frames(2, layer1)}));
    EXPECT_EQ(mixed.summary.frames, 9u);
    EXPECT_EQ(mixed.summary.frames_layer1, 2u);
    EXPECT_EQ(mixed.summary.frames_layer2, 3u);
    EXPECT_FALSE(mixed.summary.format_changed);
    EXPECT_EQ(mixed.summary.skipped_bytes, 0u);
    EXPECT_EQ(mixed.block_frames, (std::vector<size_t>{1152, 1152, 1152, 1152, 1152, 1152, 1152, 384, 384}));
    EXPECT_EQ(status_of(mixed.summary), stream_status::ok);

    // Layer I's allocation code 15 is forbidden: that frame is silence of its length.
    bytes forbidden = frame(layer1);
    // The frame has no CRC word, so byte 4 is the first after the header and its upper four bits
    // are the first allocation code. 0xF0 sets that code to 15 and leaves the rest zero.
    forbidden[4] = 0xF0;
    const collected damaged = decode_whole(concat({frames(2, layer1), forbidden, frames(2, layer1)}));
    // The damaged frame still counts as a frame and delivers its 384 samples as silence, so
    // everything after it keeps its time position.
    EXPECT_EQ(damaged.summary.frames, 5u);
    EXPECT_EQ(damaged.summary.frames_damaged, 1u);
    EXPECT_EQ(damaged.silenced, (std::vector<bool>{false, false, true, false, false}));
    EXPECT_EQ(damaged.summary.tally(diagnostic_kind::layer12).count, 1u);
    EXPECT_EQ(damaged.samples.size(), 5u * 384 * 2);

    // MPEG-2.5 defines no Layer I or II: counted, not decoded.
    const stream_summary refused = decode_whole(frames(4, mpeg2_5_layer2)).summary;
    // A refused frame is recognised and stepped over by its length, so its bytes do not count as
    // skipped garbage, and each of the four adds one diagnostic.
    EXPECT_EQ(refused.frames_refused_layer, 4u);
    EXPECT_EQ(refused.tally(diagnostic_kind::layer12).count, 4u);
    EXPECT_EQ(refused.skipped_bytes, 0u);
}

// The frames of a fixed-rate stream whose frames follow each other from its
// first byte.
std::vector<bytes> frames_in(const bytes &stream)
{
    // Walks from header to header, working out each length from the header just read. The stream
    // must hold nothing but frames with a listed bitrate: garbage would be read as a header, and
    // index 0 without padding gives length 0, so the walk would not advance.
    std::vector<bytes> out;
    for (size_t at = 0; at + 4 <= stream.size();) {
        const uint8_t *h = stream.data() + at;
        // Reverses header_bytes(): the layer is stored as 4 minus its number, so bits 01 read back
        // as Layer III, and a cleared lowest bit in byte 1 means that a CRC word follows.
        const frame_shape s{h[1] >> 3 & 3, 4 - (h[1] >> 1 & 3), h[2] >> 4, h[2] >> 2 & 3, h[3] >> 6,
                            (h[2] & 2) != 0, (h[1] & 1) == 0};
        const size_t n = frame_length(s);
        // An incomplete last frame is dropped, so what is returned holds whole frames.
        if (at + n > stream.size())
            break;
        out.emplace_back(stream.begin() + long(at), stream.begin() + long(at + n));
        at += n;
    }
    return out;
}

bytes joined(const std::vector<bytes> &frames, size_t from, size_t to)
{
    // Takes the half-open range from `from` to `to`, without a bounds check; the tests assert the
    // number of frames before they call it.
    bytes out;
    for (size_t k = from; k < to; ++k)
        out.insert(out.end(), frames[k].begin(), frames[k].end());
    return out;
}

// Real audio of both layers at 44.1 kHz stereo: Layer II with CRC words,
// Layer III without the reservoir (every main_data_begin is 0).
std::vector<bytes> layer2_frames() { return frames_in(read_bytes(QUAVERLY_LAYER12_DIR "/l2-fl11.bit")); }
std::vector<bytes> layer3_frames() { return frames_in(whole_frames_of("sine_stereo_44k.mp3")); }

// Decodes the same nine closing frames twice, once after six Layer III frames and once from a
// fresh start, and requires equal output from the point where the older history has run out.
TEST(StreamLayers, LayerThreeAfterAnotherLayerOverlapsNothingFromBefore)
{
    const std::vector<bytes> l2 = layer2_frames();
    const std::vector<bytes> l3 = layer3_frames();
    ASSERT_GE(l2.size(), 3u);
    ASSERT_GE(l3.size(), 12u);
    // The synthesis runs on across layers; after one Layer II frame its
    // history holds Layer II only, so from the second Layer II frame on the
    // mixed stream must give what the same frames give from a fresh start:
    // the Layer III frames after them overlap nothing of the earlier ones.
    const collected mixed =
        decode_whole(concat({joined(l3, 0, 6), joined(l2, 0, 3), joined(l3, 6, 12)}), untrimmed());
    const collected fresh = decode_whole(concat({joined(l2, 0, 3), joined(l3, 6, 12)}), untrimmed());
    // 6 + 3 + 6 frames in the mixed stream and 3 + 6 in the fresh one. The sample arithmetic below
    // relies on these counts.
    ASSERT_EQ(mixed.block_frames.size(), 15u);
    ASSERT_EQ(fresh.block_frames.size(), 9u);
    // A change of layer interrupts the reservoir, but these Layer III frames reach back 0 bytes,
    // so none has to be muted. A muted frame would turn the comparison into one of silence.
    EXPECT_EQ(mixed.silenced, std::vector<bool>(15, false));
    // Eight of the nine shared frames: the first Layer II frame is left out because its output
    // still mixes with the synthesis history of the frames before it.
    const size_t compared = 8 * 1152 * 2;
    ASSERT_EQ(fresh.samples.size(), compared + 1152 * 2);
    const std::vector<int16_t> tail(mixed.samples.end() - long(compared), mixed.samples.end());
    const std::vector<int16_t> expected(fresh.samples.end() - long(compared), fresh.samples.end());
    // The last six frames, 13824 values. The loudness check on them keeps the equality from
    // passing on two silent decodes.
    const std::vector<int16_t> layer3_part(tail.end() - 6 * 1152 * 2, tail.end());
    EXPECT_GT(std::count_if(layer3_part.begin(), layer3_part.end(), [](int16_t v) { return std::abs(v) > 1000; }),
              1000)
        << "the Layer III frames should sound";
    EXPECT_EQ(tail, expected);
}

TEST(StreamLayers, LayerOneAndTwoCrcMismatchesAreReportedAndDecoded)
{
    const std::vector<bytes> l2 = layer2_frames();
    ASSERT_GE(l2.size(), 4u);
    // A cleared protection bit means that bytes 4 and 5 of each frame hold the check word. The
    // test changes byte 5, so without this it might be altering audio data instead.
    ASSERT_EQ(l2[0][1] & 1, 0) << "the frames carry CRC words";
    const bytes intact = joined(l2, 0, 4);
    bytes altered = intact;
    // Flipping one bit of the stored check word leaves the audio bits as they were, which is why
    // the two decodes can be required to match sample for sample.
    altered[l2[0].size() + l2[1].size() + 5] ^= 0x10; // the third frame's CRC word
    const collected good = decode_whole(intact);
    const collected bad = decode_whole(altered);
    EXPECT_EQ(count_of(good.summary, diagnostic_kind::crc_mismatch), 0u);
    EXPECT_EQ(count_of(bad.summary, diagnostic_kind::crc_mismatch), 1u);
    // Frames are counted from 0, so the third one is 2, and its offset is that of its header, not
    // of the altered byte.
    EXPECT_EQ(bad.summary.tally(diagnostic_kind::crc_mismatch).first_frame, 2u);
    EXPECT_EQ(bad.summary.tally(diagnostic_kind::crc_mismatch).first_offset, l2[0].size() + l2[1].size());
    EXPECT_EQ(bad.samples, good.samples) << "decoded as it is";
    EXPECT_STRNE(describe(diagnostic_kind::crc_mismatch), "unknown diagnostic");
    // A scan checks without decoding, and finds the same frame.
    const stream_summary scanned = decode_whole(altered, scan_only()).summary;
    EXPECT_EQ(count_of(scanned, diagnostic_kind::crc_mismatch), 1u);
    EXPECT_EQ(scanned.tally(diagnostic_kind::crc_mismatch).first_frame, 2u);
}

// Free-format headers give no bitrate, so a frame's length has to come from the distance to the
// next matching header. The cases vary what follows such a run and how long the frames are.
TEST(StreamLayers, FreeFormatFramesAreMeasuredByTheirRunAndDecodedWhenTheyFit)
{
    // The counts describe the whole stream. A samples_per_frame of 0 turns the sample check off,
    // for streams that decode nothing or mix frames of 1152 and 384 samples.
    struct free_case {
        const char *name;
        bytes stream;
        uint64_t decoded;
        uint64_t too_long;
        size_t samples_per_frame;
        uint64_t skipped = 0;
        uint64_t truncated = 0;
    };
    const frame_shape layer3_free{3, 3, 0, 0, 1, false, false};
    const frame_shape layer1_free{3, 1, 0, 0, 0, false, false};
    const frame_shape layer2_free{3, 2, 0, 0, 0, false, false};
    const bytes l1 = free_frame_of(layer1_free, 400);
    const bytes l1_padded = free_frame_of(layer1_free, 404, true);
    const bytes l3 = free_frame_of(layer3_free, 400);
    const bytes l3_padded = free_frame_of(layer3_free, 401, true);
    // This pair sits on either side of the Layer III limit: 1792 bytes after the header still
    // decode, 1793 do not. Layer II has no such limit at this size, as l2_long with its 2000 bytes
    // shows.
    const bytes longest = free_frame_of(layer3_free, 4 + 1792);
    const bytes too_long = free_frame_of(layer3_free, 4 + 1793);
    const bytes l2_long = free_frame_of(layer2_free, 2000);
    // Protected stereo frames shorter than their 38 bytes of header, CRC word
    // and side information: nothing to check, nothing read past them.
    const bytes l3_short_protected = free_frame_of({3, 3, 0, 0, 1, false, true}, 24);
    // Each run has at least three frames of one layer, and the padded ones mix lengths, for
    // example 400 and 401, within a run. In run_cut_at_the_end the 200 bytes left of a 400-byte
    // frame count as one truncated frame, so the length learned from the run also applies at the
    // end of the stream.
    const std::vector<free_case> cases = {
        {"layer3", concat({l3, l3_padded, l3, l3_padded, l3}), 5, 0, 1152},
        {"layer1_padding_slot_of_4", concat({l1, l1_padded, l1, l1, l1_padded}), 5, 0, 384},
        {"layer2_past_layer3_limit", concat({l2_long, l2_long, l2_long}), 3, 0, 1152},
        {"layer3_longest_body", concat({longest, longest, longest}), 3, 0, 1152},
        {"layer3_body_too_long", concat({too_long, too_long, too_long}), 0, 3, 0},
        // Once confirmed, a run's frames keep its length whatever follows them.
        {"run_then_garbage", concat({l3, l3_padded, l3, garbage(50)}), 3, 0, 1152, 50},
        {"run_then_other_layer", concat({l3, l3, l3, l1, l1, l1}), 6, 0, 0},
        {"run_cut_at_the_end", concat({l3, l3, l3, prefix(l3, 200)}), 3, 0, 1152, 0, 1},
        {"layer3_shorter_than_side_info",
         concat({l3_short_protected, l3_short_protected, l3_short_protected}), 3, 0, 1152},
    };
    for (const free_case &c : cases) {
        SCOPED_TRACE(c.name);
        const collected got = decode_whole(c.stream);
        EXPECT_EQ(got.summary.frames, c.decoded);
        // In these streams every decoded frame is free format, so both counters must agree. Frames
        // that are too long appear in frames_too_long alone.
        EXPECT_EQ(got.summary.frames_free_format, c.decoded);
        EXPECT_EQ(got.summary.frames_too_long, c.too_long);
        EXPECT_EQ(got.summary.skipped_bytes, c.skipped);
        EXPECT_EQ(got.summary.truncated_frames, c.truncated);
        EXPECT_EQ(got.summary.frames_damaged, 0u);
        if (c.samples_per_frame != 0) {
            EXPECT_EQ(got.samples.size(), c.decoded * c.samples_per_frame * 2);
        }
        EXPECT_EQ(status_of(got.summary), c.decoded ? stream_status::ok : stream_status::free_format);
        // The diagnostic stands for a free-format frame that could not be decoded; one that plays
        // raises none.
        EXPECT_EQ(got.summary.tally(diagnostic_kind::free_format).count, c.too_long);
        // Just one case has its protection bit set, and its 24-byte frames end before the 38 bytes
        // a check would need, so no check may be counted.
        EXPECT_EQ(got.summary.crc_checked, 0u);
    }
}

// Stereo frames at 44100 Hz give 2 * 1152 * 2 = 4608 values and MPEG-1's half-length counterpart,
// mono MPEG-2, gives 3 * 576 = 1728. The total of 6336 shows that nothing is resampled or mixed to
// a common format.
TEST(StreamFraming, FormatChangeIsReportedAndPassedThrough)
{
    const collected got = decode_whole(concat({frames(2), frames(3, mpeg2_mono)}));
    EXPECT_EQ(got.summary.frames, 5u);
    EXPECT_TRUE(got.summary.format_changed);
    EXPECT_EQ(got.rates, (std::vector<int>{44100, 44100, 22050, 22050, 22050}));
    EXPECT_EQ(got.samples.size(), 2u * 1152 * 2 + 3u * 576);
}

// Decodes one stream of about 13.7 kB whole and then in pieces, and requires the same samples,
// blocks, tags, segments and diagnostics, offsets included.
TEST(PushDecoding, ChunkSizeDoesNotChangeTheResult)
{
    // Also a tag whose size runs over frames, a second file with its LAME
    // header and fewer frames than it counts after it, Layer II frames, and
    // free-format Layer III and Layer I runs (the latter with padded frames).
    bytes over_frames = id3v2(0);
    // Byte 7 carries the size bits from 14 up, so the empty tag now claims 127 * 16384 = 2080768
    // bytes. The five frames that follow must win over that claim.
    over_frames[7] = 0x7F;
    bytes free_frame = header_bytes(free_format);
    free_frame.resize(300, 0);
    const frame_shape layer1_free{3, 1, 0, 0, 0, false, false};
    const bytes free_layer1 = free_frame_of(layer1_free, 500);
    const bytes free_layer1_padded = free_frame_of(layer1_free, 504, true);
    // Announces two frames while four Layer III frames and more follow, which triggers the
    // diagnostic for frames beyond the count.
    xing_fields second{"Info", true, 2};
    second.delay = 300;
    second.padding = 1500;
    const bytes stream = concat({id3v2(700, true), garbage(33), xing_frame({"Info", true, 12, true, 0}),
                                 frames(3), filler(40, 0xFF), frames(2), apev2(50, false), frames(2, mpeg2_mono),
                                 id3v2(30), frames(4), over_frames, frames(5), xing_frame(second), frames(4),
                                 frames(3, layer2), free_frame, free_frame, free_frame, free_layer1, free_layer1_padded,
                                 free_layer1, garbage(5), prefix(frame(), 200), id3v1()});
    const collected whole = decode_whole(stream);
    // These assertions prove that the stream exercises the paths it was built for. Without them, a
    // decoder that missed a feature both times would still pass the comparison below.
    ASSERT_GT(whole.summary.frames, 0u);
    ASSERT_EQ(whole.summary.segments.size(), 4u); // two Info frames, two format changes
    ASSERT_EQ(whole.summary.frames_free_format, 6u);
    ASSERT_EQ(whole.summary.frames_layer1, 3u);
    ASSERT_EQ(whole.summary.frames_layer2, 3u);
    ASSERT_EQ(whole.summary.tally(diagnostic_kind::damaged_tag).count, 1u);
    ASSERT_EQ(whole.summary.tally(diagnostic_kind::frames_beyond_vbr_count).count, 1u);
    // With chunks of 1 byte, each header, tag and frame is split at every possible place; 7 and
    // 333 cut at shifting positions, and 4096 puts several frames into one call.
    for (size_t chunk : {size_t(1), size_t(7), size_t(333), size_t(4096)}) {
        SCOPED_TRACE(chunk);
        const collected got = decode_in_chunks(stream, chunk);
        for (size_t k = 0; k < diagnostic_kind_count; ++k) {
            SCOPED_TRACE(describe(diagnostic_kind(k)));
            EXPECT_EQ(got.summary.diagnostics[k].count, whole.summary.diagnostics[k].count);
            // Offsets must be counted from the start of the stream, not of the current chunk, or
            // they would change with the chunk size.
            EXPECT_EQ(got.summary.diagnostics[k].first_offset, whole.summary.diagnostics[k].first_offset);
        }
        EXPECT_EQ(got.diagnostics.size(), whole.diagnostics.size());
        // Asserted first because the loop below indexes both lists by the same counter.
        ASSERT_EQ(got.summary.segments.size(), whole.summary.segments.size());
        for (size_t i = 0; i < got.summary.segments.size(); ++i) {
            EXPECT_EQ(got.summary.segments[i].offset, whole.summary.segments[i].offset);
            EXPECT_EQ(got.summary.segments[i].trimmed_samples, whole.summary.segments[i].trimmed_samples);
        }
        ASSERT_EQ(got.summary.tags.size(), whole.summary.tags.size());
        for (size_t i = 0; i < got.summary.tags.size(); ++i) {
            EXPECT_EQ(got.summary.tags[i].size, whole.summary.tags[i].size);
            EXPECT_EQ(got.summary.tags[i].damaged, whole.summary.tags[i].damaged);
        }
        EXPECT_EQ(got.samples, whole.samples);
        EXPECT_EQ(got.block_frames, whole.block_frames);
        EXPECT_EQ(got.silenced, whole.silenced);
        EXPECT_EQ(got.summary.frames, whole.summary.frames);
        EXPECT_EQ(got.summary.skipped_bytes, whole.summary.skipped_bytes);
        EXPECT_EQ(kinds(got.summary), kinds(whole.summary));
        EXPECT_EQ(got.summary.truncated_bytes, whole.summary.truncated_bytes);
        EXPECT_EQ(got.summary.output_samples, whole.summary.output_samples);
    }
}

TEST(Reservoir, FramesReachingBeforeADiscontinuityAreSilenced)
{
    // 417 - 4 - 32 = 381 bytes, the most a single preceding frame can leave in the reservoir.
    const size_t main_data = full - 4 - 32; // main-data bytes of one stereo MPEG-1 frame
    struct reservoir_case {
        const char *name;
        bytes stream;
        std::vector<bool> silenced;
    };
    // A frame is muted when it reaches back further than the bytes fed since the last break: after
    // one frame, 381 is accepted and 382 is not. Garbage and Layer II frames are breaks, a tag is
    // not. After a break the first frame reaching back 100 bytes is muted, yet its own 381 bytes
    // are kept, so the next one plays.
    const std::vector<reservoir_case> cases = {
        {"start_without_reservoir", concat({frame_with_reservoir(0), frame_with_reservoir(200)}), {false, false}},
        {"start_reaching_back", concat({frame_with_reservoir(1), frame(), frame()}), {true, false, false}},
        {"reaching_exactly_what_was_fed",
         concat({frame(), frame_with_reservoir(int(main_data))}), {false, false}},
        {"reaching_one_past_what_was_fed",
         concat({frame(), frame_with_reservoir(int(main_data) + 1)}), {false, true}},
        {"after_garbage", concat({frames(2), garbage(10), frame_with_reservoir(100), frame_with_reservoir(100)}),
         {false, false, true, false}},
        {"across_a_tag", concat({frames(2), id3v2(20), frame_with_reservoir(100)}), {false, false, false}},
        {"after_layer2_frames",
         concat({frames(2), frames(2, layer2), frame_with_reservoir(100), frame_with_reservoir(100)}),
         {false, false, false, false, true, false}},
    };
    for (const reservoir_case &c : cases) {
        SCOPED_TRACE(c.name);
        const collected got = decode_whole(c.stream);
        EXPECT_EQ(got.silenced, c.silenced);
        // Muted frames still deliver 1152 samples, so a break never shortens the audio.
        EXPECT_EQ(got.block_frames, std::vector<size_t>(c.silenced.size(), 1152)) << "timing kept";
    }
}

TEST(Reservoir, InvalidSideInformationKeepsTiming)
{
    // The library yields no PCM for this frame: it becomes silence of its length.
    const collected got = decode_whole(concat({frames(2), forbidden_block_type_frame(), frames(2)}));
    // The damaged frame stays among the five and its block is as long as that of an intact
    // neighbour; leaving it out would shift the later audio by 1152 samples.
    EXPECT_EQ(got.summary.frames, 5u);
    EXPECT_EQ(got.summary.frames_damaged, 1u);
    ASSERT_EQ(got.block_frames.size(), 5u);
    EXPECT_EQ(got.block_frames[2], got.block_frames[0]);
}

// Covers both header kinds. The header frame is valid Layer III and would decode as silence, so
// the frame counts check that it is read and then left out.
TEST(VbrHeader, XingLameFrameIsReadNotPlayed)
{
    const bytes stream = concat({xing_frame({"Xing", true, 20, true, 12345}), frames(20)});
    // Trimming is off, so the output is the full 20 * 1152 = 23040 samples although the header
    // states a delay and padding.
    const stream_summary s = decode_whole(stream, untrimmed()).summary;
    ASSERT_TRUE(s.vbr);
    EXPECT_EQ(s.vbr->type, vbr_header::kind::xing);
    EXPECT_EQ(s.vbr->frames, 20u);
    EXPECT_EQ(s.vbr->bytes, 12345u);
    EXPECT_TRUE(s.vbr->lame);
    // Delay and padding share three bytes, 12 bits each: 576 and 1000 are 0x240 and 0x3E8, stored
    // as 24 03 E8. The values differ, so swapped or misaligned fields would show.
    EXPECT_EQ(s.vbr->encoder_delay, 576);
    EXPECT_EQ(s.vbr->encoder_padding, 1000);
    EXPECT_EQ(s.frames, 20u);
    EXPECT_EQ(s.output_samples, 20u * 1152);
    EXPECT_DOUBLE_EQ(s.duration_seconds(), 20.0 * 1152 / 44100);

    const stream_summary v = decode_whole(concat({vbri_frame(7, 999), frames(7)})).summary;
    ASSERT_TRUE(v.vbr);
    EXPECT_EQ(v.vbr->type, vbr_header::kind::vbri);
    EXPECT_EQ(v.vbr->frames, 7u);
    EXPECT_EQ(v.vbr->bytes, 999u);
    // A VBRI header has no LAME extension, so no encoder delay or padding may be reported from it.
    EXPECT_FALSE(v.vbr->lame);
    EXPECT_EQ(v.frames, 7u);
}

TEST(VbrHeader, UntrustedFieldsGiveCleanResults)
{
    // A frame count near 2^32: the frames found count, no end trimming.
    const stream_summary big = decode_whole(concat({xing_frame({"Xing", true, 0xFFFFFFFFu}), frames(2)})).summary;
    ASSERT_TRUE(big.vbr);
    EXPECT_EQ(big.vbr->frames, 0xFFFFFFFFu);
    // The announced count is kept as read, but the total comes from the two frames that were
    // found.
    EXPECT_EQ(big.total_frames(), 2u);
    EXPECT_DOUBLE_EQ(big.duration_seconds(), 2.0 * 1152 / 44100);
    // The start is still trimmed, by the encoder delay of 576 plus the decoder's own 529 samples,
    // which leaves 2304 - 1105 = 1199. The padding is not removed, since the announced end is
    // never reached.
    EXPECT_EQ(big.output_samples, 2u * 1152 - 576 - 529);

    // Flags announcing fields beyond the end of a 24-byte frame.
    const frame_shape tiny{2, 3, 1, 1, 3, false, false};
    // The frame has 72 * 8000 / 24000 = 24 bytes. Mono MPEG-2 side information takes 9 bytes after
    // the 4-byte header, which puts the magic at 13 and the flags at 17 to 20.
    bytes small_frame = frame(tiny);
    ASSERT_EQ(small_frame.size(), 24u);
    std::memcpy(small_frame.data() + 13, "Xing", 4);
    // The lowest flag byte announces four fields, but just three bytes are left after it, too few
    // even for the 4-byte frame count. The header must be recognised with that count absent and
    // nothing read past the frame.
    small_frame[20] = 0x0F;
    const stream_summary cut = decode_whole(concat({small_frame, frames(3, tiny)})).summary;
    ASSERT_TRUE(cut.vbr);
    EXPECT_FALSE(cut.vbr->frames);
    EXPECT_EQ(cut.frames, 3u);
}

TEST(Gapless, DelayAndPaddingAreRemoved)
{
    struct gapless_case {
        int frames;
        int delay;
        int padding;
        bool gapless;
        uint64_t expected;
    };
    // Delay and padding together give the cut: 11520 - 576 - 1000 = 9944 for the first case. With
    // delay 0 and padding 529 the decoder's own delay uses up the whole padding, so the cut falls
    // entirely at the start. In the last case 2000 samples exceed the 1152 available, and the
    // result must be 0 rather than an unsigned wraparound.
    const std::vector<gapless_case> cases = {
        {10, 576, 1000, true, 10u * 1152 - 576 - 1000},
        {10, 576, 1000, false, 10u * 1152},
        {10, 0, 529, true, 10u * 1152 - 529},
        {4, 1000, 1200, true, 4u * 1152 - 2200},
        {1, 1000, 1000, true, 0},
    };
    for (const gapless_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, delay " << c.delay << ", padding " << c.padding);
        xing_fields x{"Info", true, uint32_t(c.frames)};
        x.delay = c.delay;
        x.padding = c.padding;
        const bytes stream = concat({xing_frame(x), frames(c.frames)});
        decoder_options options;
        options.gapless = c.gapless;
        const collected got = decode_whole(stream, options);
        EXPECT_EQ(got.summary.output_samples, c.expected);
        EXPECT_EQ(got.samples.size(), c.expected * 2);
        // This counter is taken before trimming, so it stays the same whether or not gapless is
        // on.
        EXPECT_EQ(got.summary.decoded_samples, uint64_t(c.frames) * 1152);
    }
}

// The sample counts of the previous test would also hold if the cut were made at the wrong end, so
// this one compares the content with the untrimmed decode.
TEST(Gapless, TrimmedAudioIsTheMiddleOfTheUntrimmedAudio)
{
    // Real audio: a shineenc stream behind an Info frame built here.
    const bytes audio = read_bytes(QUAVERLY_STREAMS_DIR "/sine_stereo_44k.mp3");
    ASSERT_FALSE(audio.empty());
    const collected plain = decode_whole(audio);
    const uint64_t n = plain.summary.frames;
    ASSERT_GT(n, 10u);
    xing_fields x{"Info", true, uint32_t(n)};
    x.delay = 1105;
    x.padding = 1300;
    const collected trimmed = decode_whole(concat({xing_frame(x), audio}));
    // The decoder's delay shifts both ends, so it cancels out of the length: n * 1152 - 1105 -
    // 1300 samples per channel remain. The factor 2 turns them into indexes of interleaved stereo
    // values. The padding must be at least the decoder delay, or `last` would lie past the end of
    // the untrimmed audio.
    const size_t first = size_t(1105 + decoder_delay_samples) * 2;
    const size_t last = size_t(n * 1152 + decoder_delay_samples - 1300) * 2;
    ASSERT_EQ(trimmed.samples.size(), last - first);
    EXPECT_TRUE(std::equal(trimmed.samples.begin(), trimmed.samples.end(), plain.samples.begin() + long(first)));
    // Two silent decodes would compare equal at any offset, so at least one value must differ from
    // 0.
    EXPECT_NE(std::count(trimmed.samples.begin(), trimmed.samples.end(), 0), long(trimmed.samples.size()))
        << "the stream should decode to sound";
}

// Zero frames cannot show a sample that is lost or repeated at a chunk border; real audio, here
// mono at a low rate, can.
TEST(PushDecoding, RealAudioIsIndependentOfChunkSize)
{
    const bytes audio = read_bytes(QUAVERLY_STREAMS_DIR "/sine_mono_22k.mp3");
    ASSERT_FALSE(audio.empty());
    const bytes stream = concat({id3v2(64), audio, id3v1()});
    const collected whole = decode_whole(stream);
    EXPECT_GT(whole.summary.frames, 10u);
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096)})
        EXPECT_EQ(decode_in_chunks(stream, chunk).samples, whole.samples) << chunk;
}

TEST(Files, DecodeFileMatchesMemoryAndReportsMissingFiles)
{
    const std::string path = testing::TempDir() + "/quaverly_api_stream.mp3";
    const bytes stream = concat({id3v2(64), frames(6), id3v1()});
    write_bytes(path, stream);
    uint64_t from_file = 0;
    // The block's frames field counts samples per channel, so stereo gives 6 * 1152 here, while
    // the interleaved vector of decode_all() below has twice as many values.
    const stream_summary s = decode_file(path, [&](const pcm_block &b) { from_file += b.frames; });
    EXPECT_EQ(s.frames, 6u);
    EXPECT_EQ(from_file, 6u * 1152);
    // A file that cannot be opened is an exception, unlike a stream without audio, which is
    // reported through its status.
    EXPECT_THROW(decode_file(path + ".missing", nullptr), std::system_error);

    const decoded_audio all = decode_all(stream.data(), stream.size());
    EXPECT_EQ(all.status, stream_status::ok);
    EXPECT_EQ(all.sample_rate, 44100);
    EXPECT_EQ(all.channels, 2);
    EXPECT_EQ(all.samples.size(), 6u * 1152 * 2);
}

uint32_t le32_at(const std::array<uint8_t, 44> &h, size_t at)
{
    // Each byte is widened to unsigned before the shift: a plain uint8_t would become a signed
    // int, and a top byte of 0x80 or more shifted by 24 would reach its sign bit. Building the
    // value byte by byte also makes the result independent of the host's byte order.
    return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24;
}

uint32_t le16_at(const std::array<uint8_t, 44> &h, size_t at) { return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8; }

TEST(WavHeader, FieldsDescribeSixteenBitPcm)
{
    const auto h = wav_header(22050, 1, 4410);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
    // The RIFF size covers everything after its own field: the 44 header bytes less the first 8,
    // plus the data.
    EXPECT_EQ(le32_at(h, 4), 4410u + 36);
    EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32_at(h, 16), 16u);
    EXPECT_EQ(le16_at(h, 20), 1u);
    EXPECT_EQ(le16_at(h, 22), 1u);
    EXPECT_EQ(le32_at(h, 24), 22050u);
    // Bytes per second are 22050 * 1 channel * 2 bytes = 44100, and the 2 at offset 32 is the size
    // of one sample across all channels.
    EXPECT_EQ(le32_at(h, 28), 44100u);
    EXPECT_EQ(le16_at(h, 32), 2u);
    EXPECT_EQ(le16_at(h, 34), 16u);
    EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
    EXPECT_EQ(le32_at(h, 40), 4410u);

    const auto stereo = wav_header(48000, 2, std::nullopt);
    EXPECT_EQ(le32_at(stereo, 28), 192000u);
    EXPECT_EQ(le16_at(stereo, 32), 4u);
    // With no length given, both size fields hold the largest 32-bit value; adding 36 to it for
    // the RIFF size would wrap around to 35.
    EXPECT_EQ(le32_at(stereo, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32_at(stereo, 40), 0xFFFFFFFFu);

    // Too large for 32 bits: the largest whole number of stereo samples.
    const auto huge = wav_header(44100, 2, uint64_t(1) << 33);
    // The RIFF size must fit as well, which limits the data to 4294967295 - 36 = 4294967259 bytes.
    // Rounded down to whole 4-byte stereo samples that is 4294967256, the one value that meets
    // both this check and the next.
    EXPECT_EQ(le32_at(huge, 40) % 4, 0u);
    EXPECT_GE(le32_at(huge, 40), 0xFFFFFFFFu - 36 - 3);
    EXPECT_EQ(uint64_t(le32_at(huge, 4)), uint64_t(le32_at(huge, 40)) + 36);
}

} // namespace
} // namespace quaverly::test
