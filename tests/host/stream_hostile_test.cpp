// Untrusted input: tag sizes that run past the end or over audio, the tag
// cap, random bytes, the decoder's messages as diagnostics (never on standard
// output), and misuse of the API.
#include "quaverly/stream_decoder.h"
#include "stream_builder.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace quaverly::test {
namespace {

const size_t full = frame_length(frame_shape{});

// An ID3v2 header stating `body` bytes, without the body.
bytes id3v2_header(uint64_t body)
{
    bytes t = id3v2(0);
    t[6] = uint8_t(body >> 21 & 0x7F);
    t[7] = uint8_t(body >> 14 & 0x7F);
    t[8] = uint8_t(body >> 7 & 0x7F);
    t[9] = uint8_t(body & 0x7F);
    return t;
}

// An APEv2 header (with the header flag) stating `size` bytes of items and footer.
bytes apev2_header(uint32_t size)
{
    bytes t = prefix(apev2(0, true), 32);
    put_le32(t, 12, size);
    return t;
}

TEST(UntrustedSizes, TagsNeverHideConfirmedFrames)
{
    const bytes audio = whole_frames_of("sine_stereo_44k.mp3");
    const collected plain = decode_whole(audio);
    const uint64_t n = plain.summary.frames;
    const size_t half = size_t(plain.summary.frame_bytes / 2);
    // Cut `audio` at a frame boundary near its middle.
    size_t cut = 0;
    while (cut < half)
        cut += (audio[cut + 2] >> 1 & 1) ? 418 : 417;
    const bytes head = prefix(audio, cut);
    const bytes tail(audio.begin() + long(cut), audio.end());

    struct size_case {
        const char *name;
        bytes stream;
        size_t tag_offset;
        bool truncated;
    };
    const std::vector<size_case> cases = {
        {"id3v2_past_the_end_at_the_start", concat({id3v2_header(0x0FFFFFFF), audio}), 0, true},
        {"id3v2_past_the_end_midstream", concat({head, id3v2_header(0x0FFFFFFF), tail}), cut, true},
        {"apev2_past_the_end_midstream", concat({head, apev2_header(0xFFFFFFF0u), tail}), cut, true},
        {"id3v2_over_the_rest_but_within_the_stream",
         concat({head, id3v2_header(tail.size() - 10), tail, garbage(20)}), cut, false},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t chunk : {c.stream.size(), size_t(333)}) {
            SCOPED_TRACE(chunk);
            const collected got = decode_in_chunks(c.stream, chunk);
            EXPECT_EQ(got.summary.frames, n);
            EXPECT_EQ(status_of(got.summary), stream_status::ok);
            EXPECT_TRUE(got.samples == plain.samples) << "every frame decoded as without the tag";
            ASSERT_EQ(got.summary.tags.size(), 1u);
            const tag_location &t = got.summary.tags[0];
            EXPECT_EQ(t.offset, c.tag_offset);
            EXPECT_TRUE(t.damaged);
            EXPECT_EQ(t.truncated, c.truncated);
            EXPECT_EQ(t.size, c.stream[c.tag_offset] == 'I' ? 10u : 32u) << "up to the first frame inside";
            EXPECT_EQ(count_of(got.summary, diagnostic_kind::damaged_tag), 1u);
            EXPECT_EQ(got.summary.tally(diagnostic_kind::damaged_tag).first_offset, c.tag_offset);
        }
    }
}

TEST(UntrustedSizes, TagsOverGarbageOrTooFewFramesStayTags)
{
    // Two frames inside a tag that ends within the stream do not confirm as
    // audio; neither does a frame header in a tag's text.
    const bytes two_frames_inside = id3v2(2 * full + 30, false, frames(2));
    bytes text = id3v2(200);
    const bytes header = header_bytes(frame_shape{});
    std::copy(header.begin(), header.end(), text.begin() + 50);
    for (const bytes &tag : {two_frames_inside, text}) {
        const collected got = decode_whole(concat({frames(2), tag, frames(3)}));
        EXPECT_EQ(got.summary.frames, 5u);
        ASSERT_EQ(got.summary.tags.size(), 1u);
        EXPECT_FALSE(got.summary.tags[0].damaged);
        EXPECT_EQ(got.summary.tags[0].size, tag.size());
        EXPECT_EQ(got.summary.skipped_bytes, 0u);
    }
}

TEST(TagCap, TheListStopsAtTheCapAndCountsTheRestExactly)
{
    for (const size_t tags : {summary_list_cap - 1, summary_list_cap, summary_list_cap + 1, size_t(3000)}) {
        SCOPED_TRACE(tags);
        bytes stream = frames(2);
        for (size_t i = 0; i < tags; ++i)
            append(stream, i % 3 == 2 ? apev2(8, true) : id3v2(i % 7));
        append(stream, frames(2));
        for (const bool decode_pcm : {true, false}) {
            decoder_options o;
            o.decode_pcm = decode_pcm;
            const stream_summary s = decode_in_chunks(stream, 4096, o).summary;
            EXPECT_EQ(s.tags.size(), std::min(tags, summary_list_cap));
            EXPECT_EQ(s.tags_beyond_cap, tags - s.tags.size());
            EXPECT_EQ(count_of(s, diagnostic_kind::tags_beyond_cap), s.tags_beyond_cap);
            EXPECT_EQ(s.frames, 4u);
            EXPECT_EQ(s.skipped_bytes, 0u);
        }
    }
}

TEST(RandomBytes, AreNotAudioOfAnyKind)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 4; ++trial) {
        bytes noise(1 << 20);
        for (uint8_t &b : noise)
            b = uint8_t(rng());
        const stream_summary s = decode_in_chunks(noise, 65536).summary;
        EXPECT_EQ(status_of(s), stream_status::no_audio);
        EXPECT_EQ(s.frames_free_format, 0u);
        EXPECT_EQ(s.frames, 0u);
    }
}

// Free-format candidates whose next header or third stand at or past the
// end of the bytes: told from what is there, with nothing read past the end
// (the address sanitizer build checks this), all of it garbage.
TEST(FreeFormatCandidates, AtTheEndAreToldFromTheBytesThere)
{
    const bytes header = {0xFF, 0xFB, 0x00, 0x64};
    const bytes cut_header = {0xFF, 0xFB, 0x00};
    const struct {
        const char *name;
        bytes stream;
    } cases[] = {
        {"last_header_without_its_fourth_byte", concat({header, bytes(96, 0), cut_header})},
        {"next_header_cut", concat({header, bytes(40, 0), cut_header})},
        {"third_past_the_end", concat({header, bytes(36, 0), header, bytes(30, 0)})},
        {"headers_close_together_to_the_end", concat({header, header, bytes(60, 0), header, header, cut_header})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const size_t chunk : {c.stream.size(), size_t(1), size_t(7)}) {
            const stream_summary s = decode_in_chunks(c.stream, chunk).summary;
            EXPECT_EQ(s.frames, 0u);
            EXPECT_EQ(s.skipped_bytes, c.stream.size());
        }
    }
}

// Frames of the longest fixed-rate lengths of a common stream after garbage
// and inside a tag whose size runs past the end, in chunks that end between
// a header and where its frame ends: each header waits for its successor.
TEST(LongFrames, AreFoundAfterGarbageAndInsideDamagedTagsInAnyChunks)
{
    frame_shape longest; // MPEG-1 Layer III, 320 kbit/s at 32 kHz: 1440 bytes
    longest.bitrate_index = 14;
    longest.rate_code = 2;
    const bytes audio = frames(6, longest);
    const struct {
        const char *name;
        bytes stream;
        uint64_t skipped;
    } cases[] = {
        {"after_garbage", concat({garbage(3000), audio}), 3000},
        {"after_garbage_longer_than_a_chunk", concat({garbage(70000), audio}), 70000},
        {"inside_a_tag_past_the_end", concat({id3v2_header(0x0FFFFFFF), audio}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const size_t chunk : {c.stream.size(), size_t(1000), size_t(1441), size_t(2891), size_t(4097)}) {
            SCOPED_TRACE(chunk);
            const stream_summary s = decode_in_chunks(c.stream, chunk, scan_only()).summary;
            EXPECT_EQ(s.frames, 6u);
            EXPECT_EQ(s.skipped_bytes, c.skipped);
        }
    }
}

// Everything the process writes on standard output while f runs.
template <class F>
std::string stdout_of(F f)
{
    std::fflush(stdout);
    char name[] = "/tmp/quaverly_stdout_XXXXXX";
    const int file = mkstemp(name);
    const int saved = dup(1);
    dup2(file, 1);
    f();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    char buffer[4096];
    lseek(file, 0, SEEK_SET);
    for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(got));
    close(file);
    unlink(name);
    return out;
}

TEST(Diagnostics, DecoderMessagesAreCountedWithTheirFrameAndNeverPrinted)
{
    // Offsets: 2 frames, the big_values frame, 1 frame, 13 bytes of garbage,
    // the block-type frame, 2 frames, a frame cut short by an ID3v1 tag.
    const bytes stream = concat({frames(2), oversized_big_values_frame(), frame(), garbage(13),
                                 forbidden_block_type_frame(), frames(2), prefix(frame(), 90), id3v1()});
    collected got;
    const std::string printed = stdout_of([&] { got = decode_whole(stream); });
    EXPECT_EQ(printed, "");
    const stream_summary &s = got.summary;
    struct expected_tally {
        diagnostic_kind kind;
        uint64_t count, frame, offset;
        int64_t value;
    };
    const expected_tally expected[] = {
        {diagnostic_kind::big_values_too_large, 1, 2, 2 * full, 0},
        {diagnostic_kind::garbage_skipped, 1, 4, 4 * full, 13},
        {diagnostic_kind::invalid_block_type, 1, 4, 4 * full + 13, 0},
        {diagnostic_kind::frame_cut_short, 1, 7, 7 * full + 13, 90},
    };
    for (const expected_tally &e : expected) {
        SCOPED_TRACE(describe(e.kind));
        EXPECT_EQ(s.tally(e.kind).count, e.count);
        EXPECT_EQ(s.tally(e.kind).first_frame, e.frame);
        EXPECT_EQ(s.tally(e.kind).first_offset, e.offset);
        const auto it = std::find_if(got.diagnostics.begin(), got.diagnostics.end(),
                                     [&](const diagnostic &d) { return d.kind == e.kind; });
        ASSERT_NE(it, got.diagnostics.end());
        EXPECT_EQ(it->frame, e.frame);
        EXPECT_EQ(it->offset, e.offset);
        EXPECT_EQ(it->value, e.value);
    }
    uint64_t total = 0;
    for (const diagnostic_tally &t : s.diagnostics)
        total += t.count;
    EXPECT_EQ(total, got.diagnostics.size()) << "every diagnostic passed to the callback";
    EXPECT_EQ(s.frames, 7u);
    EXPECT_EQ(s.frames_damaged, 1u);

    // A granule of no bits whose one big-value pair (table 1) needs some: the
    // overrun comes with its bit count.
    bytes overrun = frame();
    overrun[4 + 5] |= 0x80; // big_values = 1
    overrun[4 + 7] |= 0x20; // table_select[0] = 1
    collected o;
    EXPECT_EQ(stdout_of([&] { o = decode_whole(concat({frames(1), overrun, frames(1)})); }), "");
    EXPECT_EQ(count_of(o.summary, diagnostic_kind::main_data_underflow), 1u);
    EXPECT_EQ(o.summary.tally(diagnostic_kind::main_data_underflow).first_frame, 1u);
    EXPECT_EQ(o.summary.tally(diagnostic_kind::main_data_underflow).first_offset, full);
    ASSERT_EQ(o.diagnostics.size(), 1u);
    EXPECT_GT(o.diagnostics[0].value, 0);
    EXPECT_EQ(o.summary.frames_damaged, 1u);
}

TEST(Diagnostics, EveryKindHasAPhrase)
{
    std::vector<std::string> seen;
    for (size_t k = 0; k < diagnostic_kind_count; ++k) {
        const std::string phrase = describe(diagnostic_kind(k));
        EXPECT_FALSE(phrase.empty());
        EXPECT_EQ(std::find(seen.begin(), seen.end(), phrase), seen.end()) << phrase;
        seen.push_back(phrase);
    }
}

TEST(Misuse, MovedFromDecoderAndZeroChannelsThrow)
{
    stream_decoder first;
    stream_decoder second(std::move(first));
    const bytes one = frames(1);
    EXPECT_THROW(first.push(one.data(), one.size(), nullptr), std::logic_error);
    EXPECT_THROW(first.finish(nullptr), std::logic_error);
    second.push(one.data(), one.size(), nullptr);
    second.finish(nullptr);
    EXPECT_EQ(second.summary().frames, 1u);

    EXPECT_THROW(wav_header(44100, 0, std::nullopt), std::invalid_argument);
    EXPECT_THROW(wav_header(0, 2, 0), std::invalid_argument);
    EXPECT_NO_THROW(wav_header(8000, 1, 0));
}

} // namespace
} // namespace quaverly::test
