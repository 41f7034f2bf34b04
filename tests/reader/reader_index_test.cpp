// The frame index: exact length and memory, saved and loaded, refused when
// stale, foreign or damaged; reads from sources that cannot seek.
#include "quaverly/reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quaverly {
namespace {

using bytes = std::vector<uint8_t>;

bytes file_bytes(const std::string &name)
{
    std::ifstream in(std::string(QUAVERLY_STREAMS_DIR) + "/" + name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    EXPECT_FALSE(r.info().length_exact);
    EXPECT_FALSE(r.has_index());
    EXPECT_EQ(r.length(), whole.samples.size() / 2);
    EXPECT_TRUE(r.info().length_exact);
    EXPECT_EQ(r.info().length, whole.samples.size() / 2);
    EXPECT_GT(r.index_memory(), 0u);
    EXPECT_LE(r.index_memory(), 8 * r.info().frames + 1024); // the object itself aside
}

TEST(ReaderIndex, SavedIndexLoadsAndSeeks)
{
    const bytes s = file_bytes("sine_stereo_44k.mp3");
    reader a = reader::open_memory(s.data(), s.size());
    const bytes saved = a.save_index();
    a.seek(30000);
    const std::vector<int16_t> expected = read_from(a, 2000);

    reader b = reader::open_memory(s.data(), s.size());
    b.load_index(saved.data(), saved.size());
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
    scan.on_frame = [&last_frame](const frame_event &e) { last_frame = e.offset; };
    decode_memory(s.data(), s.size(), nullptr, scan);
    edited[size_t(last_frame) + 2] ^= 0x10;
    bytes longer = s;
    longer.insert(longer.end(), s.begin(), s.end());
    bytes damaged = saved;
    damaged[damaged.size() / 2] ^= 1;
    const bytes cut(saved.begin(), saved.begin() + long(saved.size() / 2));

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
            ADD_FAILURE() << t.what << ": loaded";
        } catch (const error &e) {
            EXPECT_EQ(e.code(), error_code::index) << t.what;
        }
        EXPECT_FALSE(r.has_index()) << t.what;
    }
}

// Front to back only: reads work, seeking and the index do not.
class forward_only final : public byte_source {
public:
    explicit forward_only(const bytes &b) : b_(b) {}
    size_t read(void *out, size_t size) override
    {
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
    EXPECT_EQ(read_from(r, whole.samples.size() + 10), whole.samples);
    EXPECT_EQ(r.tell(), whole.samples.size());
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
    const uint64_t estimate = r.info().length;
    const uint64_t landed = r.seek_approximate(estimate / 2);
    EXPECT_FALSE(r.has_index());
    EXPECT_EQ(r.tell(), landed);
    EXPECT_FALSE(read_from(r, 1000).empty());
}

} // namespace
} // namespace quaverly
