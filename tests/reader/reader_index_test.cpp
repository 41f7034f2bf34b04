// The frame index: exact length and memory, saved and loaded, refused when
// stale, foreign or damaged; reads from sources that cannot seek.
#include "quaverly/reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quaverly {
namespace {

using bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector instead of an error, so a missing stream
// shows up as a failure in the test that uses it.
bytes file_bytes(const std::string &name)
{
    std::ifstream in(std::string(QUAVERLY_STREAMS_DIR) + "/" + name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts in frames, while the vector counts single samples: 2000 stereo frames need room for 4000
// values. The vector is cut to what read returned, so a short read gives a short result and the
// end gives an empty one.
std::vector<int16_t> read_from(reader &r, size_t frames)
{
    std::vector<int16_t> out(frames * size_t(r.channels()));
    out.resize(r.read(out.data(), frames) * size_t(r.channels()));
    return out;
}

TEST(ReaderIndex, LengthIsExactAndTheEstimateIsMarked)
{
    const bytes s = file_bytes("sine_stereo_44k.mp3");
    const decoded_audio whole = decode_all(s.data(), s.size());
    reader r = reader::open_memory(s.data(), s.size());
    // These two checks must come before the call to length(), which replaces the estimate with the
    // exact figure and changes what info() reports.
    EXPECT_FALSE(r.info().length_exact);
    EXPECT_FALSE(r.has_index());
    // The decoded samples are interleaved stereo, so half their number is the length in frames.
    EXPECT_EQ(r.length(), whole.samples.size() / 2);
    EXPECT_TRUE(r.info().length_exact);
    EXPECT_EQ(r.info().length, whole.samples.size() / 2);
    EXPECT_GT(r.index_memory(), 0u);
    // The index may cost at most 8 bytes for each MP3 frame plus a fixed 1024: for 1000 frames
    // that is 9024 bytes.
    EXPECT_LE(r.index_memory(), 8 * r.info().frames + 1024); // the object itself aside
}

TEST(ReaderIndex, SavedIndexLoadsAndSeeks)
{
    const bytes s = file_bytes("sine_stereo_44k.mp3");
    reader a = reader::open_memory(s.data(), s.size());
    // Saving works on a freshly opened reader, with no earlier call to length() or seek().
    const bytes saved = a.save_index();
    a.seek(30000);
    const std::vector<int16_t> expected = read_from(a, 2000);

    reader b = reader::open_memory(s.data(), s.size());
    b.load_index(saved.data(), saved.size());
    // Checked before length() and seek(), either of which might build an index by itself; at this
    // point it can only have come from the saved bytes.
    EXPECT_TRUE(b.has_index());
    EXPECT_EQ(b.length(), a.length());
    b.seek(30000);
    EXPECT_EQ(read_from(b, 2000), expected);
}

TEST(ReaderIndex, StaleForeignOrDamagedIndexIsRefused)
{
    const bytes s = file_bytes("sine_stereo_44k.mp3");
    const bytes saved = reader::open_memory(s.data(), s.size()).save_index();
    bytes other = file_bytes("sine_stereo_48k.mp3");
    // Same size, the last frame's bit rate changed: loading checks the
    // first and last frames and a sample of the saved states' frames, not
    // every frame.
    bytes edited = s;
    uint64_t last_frame = 0;
    decoder_options scan;
    scan.decode_pcm = false;
    // Each frame overwrites the offset, so the last one remains after the scan. Turning PCM off is
    // enough here, since only positions are needed.
    scan.on_frame = [&last_frame](const frame_event &e) { last_frame = e.offset; };
    decode_memory(s.data(), s.size(), nullptr, scan);
    // The third header byte holds the bit-rate index in its upper half, and 0x10 flips the lowest
    // bit of that index: 0x90 becomes 0x80, index 9 becomes 8. The size of the stream stays the
    // same, so the size alone cannot give the change away.
    edited[size_t(last_frame) + 2] ^= 0x10;
    bytes longer = s;
    // The original frames keep their offsets and a second copy follows them, so what differs is
    // the size and the end of the stream.
    longer.insert(longer.end(), s.begin(), s.end());
    bytes damaged = saved;
    damaged[damaged.size() / 2] ^= 1;
    const bytes cut(saved.begin(), saved.begin() + long(saved.size() / 2));

    // Holds references only, so the vectors named in the list below must outlive the loop.
    struct trial {
        const char *what;
        const bytes &stream;
        const bytes &index;
    };
    for (const trial &t : {trial{"another stream", other, saved}, trial{"the stream grown", longer, saved},
                           trial{"the last frame changed", edited, saved}, trial{"damaged bytes", s, damaged},
                           trial{"cut short", s, cut}}) {
        reader r = reader::open_memory(t.stream.data(), t.stream.size());
        try {
            r.load_index(t.index.data(), t.index.size());
            // ADD_FAILURE does not leave the test, so the check after the catch and the remaining
            // trials still run.
            ADD_FAILURE() << t.what << ": loaded";
        } catch (const error &e) {
            EXPECT_EQ(e.code(), error_code::index) << t.what;
        }
        // A refused load must leave the reader without an index, not with a partly filled one.
        EXPECT_FALSE(r.has_index()) << t.what;
    }
}

// Front to back only: reads work, seeking and the index do not.
class forward_only final : public byte_source {
public:
    // Keeps a reference to the bytes, so they must outlive the source and any reader that owns it.
    explicit forward_only(const bytes &b) : b_(b) {}
    size_t read(void *out, size_t size) override
    {
        // at_ never passes the size, so the subtraction cannot wrap. Near the end the read comes
        // back short, and after it with 0.
        const size_t n = std::min(size, b_.size() - at_);
        std::copy(b_.begin() + long(at_), b_.begin() + long(at_ + n), static_cast<uint8_t *>(out));
        at_ += n;
        return n;
    }

private:
    const bytes &b_;
    size_t at_ = 0;
};

TEST(ReaderIndex, SourceWithoutSeekReadsButDoesNotSeek)
{
    const bytes s = file_bytes("sine_mono_22k.mp3");
    const decoded_audio whole = decode_all(s.data(), s.size());
    reader r = reader::open_source(std::make_unique<forward_only>(s));
    // Asks for ten frames more than the file holds, which shows that reading stops at the end and
    // returns only what is there. The file is mono, so samples and frames are the same number here
    // and in the tell() check.
    EXPECT_EQ(read_from(r, whole.samples.size() + 10), whole.samples);
    EXPECT_EQ(r.tell(), whole.samples.size());
    // The two lambdas have different types, and std::function gives them a common one so that a
    // single loop can try both. length() has to fail as well, because the exact figure needs a
    // pass over the whole stream.
    for (const auto &call : {std::function<void()>([&] { r.seek(0); }), std::function<void()>([&] { r.length(); })}) {
        try {
            call();
            ADD_FAILURE() << "a seek without seek()";
        } catch (const error &e) {
            EXPECT_EQ(e.code(), error_code::not_seekable);
        }
    }
}

TEST(ReaderIndex, OpeningFailsWithoutAudioAndSeeksPastTheEnd)
{
    // Every MP3 frame begins with a 0xFF byte, and this data has none, so no frame can be found in
    // it.
    const bytes noise(5000, 0x41);
    try {
        reader::open_memory(noise.data(), noise.size());
        ADD_FAILURE() << "opened";
    } catch (const error &e) {
        EXPECT_EQ(e.code(), error_code::no_audio);
    }
    const bytes s = file_bytes("sine_mono_22k.mp3");
    reader r = reader::open_memory(s.data(), s.size());
    const uint64_t end = r.length();
    // The end itself is a valid position from which reading gives 0 frames; one frame further is a
    // range error.
    r.seek(end);
    int16_t one[2];
    EXPECT_EQ(r.read(one, 1), 0u);
    try {
        r.seek(end + 1);
        ADD_FAILURE() << "sought past the end";
    } catch (const error &e) {
        EXPECT_EQ(e.code(), error_code::range);
    }
}

TEST(ReaderIndex, ApproximateSeekLandsNearAndReadsOn)
{
    const bytes s = file_bytes("sine_stereo_44k.mp3");
    reader r = reader::open_memory(s.data(), s.size());
    // No index exists yet, so this is the estimated length and serves only to aim somewhere near
    // the middle.
    const uint64_t estimate = r.info().length;
    const uint64_t landed = r.seek_approximate(estimate / 2);
    // The approximate seek must not build the index, which would cost the full scan it is there to
    // avoid. The position it returns need not be the one asked for, but tell() has to agree with
    // it.
    EXPECT_FALSE(r.has_index());
    EXPECT_EQ(r.tell(), landed);
    EXPECT_FALSE(read_from(r, 1000).empty());
}

} // namespace
} // namespace quaverly

namespace quaverly {
namespace {

// The float twin of read_from, with the same rule: frames are asked for and values are returned.
std::vector<float> read_floats(reader &r, size_t frames)
{
    std::vector<float> out(frames * size_t(r.channels()));
    out.resize(r.read(out.data(), frames, sample_format::f32) * size_t(r.channels()));
    return out;
}

// Reads may change format: the first read decides on a source without seek
// (what opening read is decoded again), a seekable one goes on exactly from
// where the reads are in the other format.
TEST(ReaderFormats, FloatReadsMatchTheFloatDecodeWhereverTheFormatChanges)
{
    const bytes s = file_bytes("sine_stereo_44k.mp3");
    decoder_options as_float;
    as_float.format = sample_format::f32;
    const decoded_audio floats = decode_all(s.data(), s.size(), as_float);
    const decoded_audio ints = decode_all(s.data(), s.size());
    // Two empty vectors would compare equal, so the comparisons below mean something only if the
    // decode gave samples.
    ASSERT_FALSE(floats.float_samples.empty());

    reader forward = reader::open_source(std::make_unique<forward_only>(s));
    // The count passed is in values but is taken as frames, twice what this stereo file holds, so
    // the read runs to the end of the stream.
    EXPECT_EQ(read_floats(forward, floats.float_samples.size()), floats.float_samples);
    reader memory = reader::open_memory(s.data(), s.size());
    EXPECT_EQ(read_floats(memory, floats.float_samples.size()), floats.float_samples);

    // One reader changes format twice without losing its place. 10000 stereo frames are values 0
    // to 20000, the next 5000 frames are values 20000 to 30000 in float, and the last 3 frames are
    // values 30000 to 30006 as integers again.
    reader mixed = reader::open_memory(s.data(), s.size());
    EXPECT_EQ(read_from(mixed, 10000), std::vector<int16_t>(ints.samples.begin(), ints.samples.begin() + 20000));
    EXPECT_EQ(read_floats(mixed, 5000),
              std::vector<float>(floats.float_samples.begin() + 20000, floats.float_samples.begin() + 30000));
    EXPECT_EQ(read_from(mixed, 3), std::vector<int16_t>(ints.samples.begin() + 30000, ints.samples.begin() + 30006));

    reader once = reader::open_source(std::make_unique<forward_only>(s));
    // This read settles the format as 16-bit. Float from here on would mean decoding earlier data
    // again, which this source cannot supply.
    read_from(once, 10);
    try {
        read_floats(once, 10);
        ADD_FAILURE() << "another format without seek()";
    } catch (const error &e) {
        EXPECT_EQ(e.code(), error_code::not_seekable);
    }
}

// Mono frames after stereo ones are duplicated, in float too; stereo after
// mono is mixed down as (l + r) / 2 in float.
TEST(ReaderFormats, ChannelChangesMapInFloat)
{
    const bytes stereo = file_bytes("sine_stereo_44k.mp3");
    const bytes mono = file_bytes("sine_mono_22k.mp3");
    decoder_options as_float;
    as_float.format = sample_format::f32;
    for (const bool stereo_first : {true, false}) {
        SCOPED_TRACE(stereo_first);
        // The output keeps the channel count of the first file, so swapping the order tests both
        // duplication and mixing down.
        const bytes first = stereo_first ? stereo : mono, second = stereo_first ? mono : stereo;
        bytes joined = first;
        joined.insert(joined.end(), second.begin(), second.end());
        // The second file's samples as a decode of the whole gives them (its own segment).
        std::vector<float> want;
        size_t block_channels = 0;
        decode_memory(
            joined.data(), joined.size(),
            [&](const pcm_block &b) {
                // Overwritten by each block, so it ends as the channel count of the last one. The
                // check after the decode uses it to make sure the second file was reached and the
                // channel count really changed.
                block_channels = size_t(b.channels);
                const size_t out_channels = stereo_first ? 2 : 1;
                std::vector<float> mapped(b.frames * out_channels);
                map_channels(b.float_samples, b.frames, b.channels, int(out_channels), mapped.data());
                want.insert(want.end(), mapped.begin(), mapped.end());
            },
            as_float);
        ASSERT_EQ(block_channels, stereo_first ? 1u : 2u);
        reader r = reader::open_memory(joined.data(), joined.size());
        const std::vector<float> got = read_floats(r, want.size());
        // Stops the test on a mismatch, so got.back() below is not called on an empty vector.
        ASSERT_EQ(got, want);
        if (!stereo_first) {
            // The last sample: mixed from a stereo frame of the second file.
            const decoded_audio tail = decode_all(second.data(), second.size(), as_float);
            const size_t n = tail.float_samples.size();
            // want was built with map_channels, so it could not show an error in that function.
            // Here the mix is worked out by hand from the last left and right values: 0.5 and 0.25
            // must give 0.375.
            EXPECT_EQ(got.back(), (tail.float_samples[n - 2] + tail.float_samples[n - 1]) / 2);
        }
    }
}

// The whole decode in the output's channels (the first block's), as bytes of `format`.
bytes decoded_bytes(const bytes &s, sample_format format)
{
    decoder_options o;
    o.format = format;
    bytes want;
    int channels = 0;
    decode_memory(
        s.data(), s.size(),
        [&](const pcm_block &b) {
            // The first block sets the channel count and later blocks are mapped to it; 0 means
            // that no block has arrived yet.
            channels = channels ? channels : b.channels;
            const size_t values = b.frames * size_t(channels);
            // Remembers the old end before the vector grows, as the new samples are copied in from
            // there.
            const size_t at = want.size();
            if (format == sample_format::f32) {
                std::vector<float> mapped(values);
                map_channels(b.float_samples, b.frames, b.channels, channels, mapped.data());
                want.resize(at + values * sizeof(float));
                std::memcpy(want.data() + at, mapped.data(), values * sizeof(float));
            } else {
                std::vector<int16_t> mapped(values);
                map_channels(b.samples, b.frames, b.channels, channels, mapped.data());
                want.resize(at + values * sizeof(int16_t));
                std::memcpy(want.data() + at, mapped.data(), values * sizeof(int16_t));
            }
        },
        o);
    return want;
}

// Reads of any size give the whole decode, into buffers aligned for their
// samples (the PCM goes there as it is decoded, the rest queued) and into
// buffers that are not (all of it through the queue), across a change of
// channel count inside a read.
TEST(ReaderFormats, ReadsOfAnySizeIntoAnyBufferGiveTheWholeDecode)
{
    const bytes stereo = file_bytes("sine_stereo_44k.mp3");
    bytes joined = stereo;
    const bytes mono = file_bytes("sine_mono_22k.mp3");
    joined.insert(joined.end(), mono.begin(), mono.end());
    // The sizes are used in turn, so reads fall at changing places within decoded frames. The
    // largest sets the size of the buffer below and has to be raised together with it.
    const size_t sizes[] = {1, 7, 1152, 4096, 333, 20000};
    const bytes *const streams[] = {&stereo, &joined};
    for (const bytes *s : streams) {
        for (const sample_format format : {sample_format::s16, sample_format::f32}) {
            const bytes want = decoded_bytes(*s, format);
            ASSERT_FALSE(want.empty());
            const size_t sample = format == sample_format::f32 ? sizeof(float) : sizeof(int16_t);
            // An offset of 1 gives an odd address, which is aligned for neither 16-bit integers
            // nor floats.
            for (const size_t offset : {size_t(0), size_t(1)}) {
                SCOPED_TRACE(testing::Message() << "joined " << (s == &joined) << " f32 "
                                                << (format == sample_format::f32) << " offset " << offset);
                reader r = reader::open_memory(s->data(), s->size());
                // The size of one output frame stays fixed through the channel change: 4 bytes for
                // stereo 16-bit, 8 for stereo float.
                const size_t frame_bytes = sample * size_t(r.channels());
                bytes buffer(20000 * frame_bytes + offset);
                bytes got;
                for (size_t k = 0;; ++k) {
                    const size_t frames = sizes[k % std::size(sizes)];
                    const size_t n = r.read(buffer.data() + offset, frames, format);
                    // Must hold before the copy below, which would otherwise run past the part of
                    // the buffer that was filled.
                    ASSERT_LE(n, frames);
                    // Only a read of 0 frames ends the loop; a short read is accepted and followed
                    // by another.
                    if (n == 0)
                        break;
                    got.insert(got.end(), buffer.begin() + std::ptrdiff_t(offset),
                               buffer.begin() + std::ptrdiff_t(offset + n * frame_bytes));
                }
                EXPECT_EQ(got, want);
                // tell() counts frames, so the byte total is divided by the frame size. It must
                // add up over all reads, including those across the change from stereo to mono.
                EXPECT_EQ(r.tell(), want.size() / frame_bytes);
            }
        }
    }
}

} // namespace
} // namespace quaverly
