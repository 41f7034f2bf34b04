// Seeking is checked against the linear decode: after seek(p) the reads give
// exactly the samples a read from the start gives from p, on every kind of
// stream the stream layer takes.
#include "quaverly/reader.h"

#include "../host/stream_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace quaverly::test {
namespace {

bytes file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class Sample>
constexpr sample_format format_of = std::is_same_v<Sample, float> ? sample_format::f32 : sample_format::s16;

template <class Sample = int16_t>
std::vector<Sample> read_all(reader &r)
{
    std::vector<Sample> out;
    std::vector<Sample> piece(1000 * size_t(r.channels()));
    while (const size_t n = r.read(piece.data(), 1000, format_of<Sample>))
        out.insert(out.end(), piece.begin(), piece.begin() + long(n * size_t(r.channels())));
    return out;
}

// Output positions where frames end, from a scan.
std::vector<uint64_t> frame_ends(const bytes &stream, bool gapless)
{
    std::vector<uint64_t> ends;
    decoder_options o;
    o.gapless = gapless;
    o.decode_pcm = false;
    o.on_frame = [&ends](const frame_event &e) { ends.push_back(e.output_samples); };
    decode_memory(stream.data(), stream.size(), nullptr, o);
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    return ends;
}

struct named_stream {
    std::string name;
    bytes data;
    bool conceal = false; // opened with conceal_crc_errors
};

// Frames with main data that is noise, reaching back as far as MPEG-2.5
// allows: MPEG-2.5 8 kHz 8 kbit/s mono (72-byte frames, 59 bytes of main
// data each), main_data_begin up to 255. Each granule codes big_values
// pairs with Huffman table 1 (complete, so any bits decode; at most 5 bits
// a pair) and gets 5 bits a pair, so that no granule overruns its bits.
bytes far_reaching_stream(int frames, uint32_t seed)
{
    std::mt19937 random(seed);
    frame_shape shape;
    shape.version = 0;
    shape.rate_code = 2; // 8000 Hz
    shape.bitrate_index = 1;
    shape.mode = 3;
    const size_t length = frame_length(shape);
    const size_t side_end = 4 + 9;
    const size_t main_bytes = length - side_end;
    // Main data as one run of bytes: byte k lies in frame k / main_bytes.
    const auto place = [&](bytes &out, size_t k) -> uint8_t & {
        return out[k / main_bytes * length + side_end + k % main_bytes];
    };
    bytes out;
    size_t free_from = 0; // where the next granule's main data may begin
    for (size_t f = 0; f < size_t(frames); ++f) {
        const size_t area = f * main_bytes;
        const size_t begin = std::min<size_t>(area - free_from, 255);
        free_from = area - begin;
        const size_t available = (area + main_bytes - free_from) * 8;
        // A small part of what fits, so that the reservoir fills up to 255 bytes.
        const int pairs = int(std::min<size_t>(288, available / 5 * (5 + random() % 21) / 100));
        bytes data(size_t(5 * pairs + 7) / 8);
        for (uint8_t &b : data)
            b = uint8_t(random());
        // Side information (MPEG-2, mono): main_data_begin 8, private 1; the
        // granule: part2_3_length 12, big_values 9, global_gain 8,
        // scalefac_compress 9, window switching 1, table_select 3x5,
        // region0_count 4, region1_count 3, scalefac_scale 1, count1 table 1.
        const std::vector<std::pair<uint32_t, int>> fields = {
            {uint32_t(begin), 8}, {0, 1}, {uint32_t(5 * pairs), 12}, {uint32_t(pairs), 9}, {170, 8}, {0, 9},
            {0, 1},               {1, 5}, {1, 5},                    {1, 5},               {15, 4}, {7, 3},
            {0, 1},               {0, 1}};
        bytes frame_bytes = header_bytes(shape);
        frame_bytes.resize(length, 0);
        size_t bit = 4 * 8;
        for (const auto &[value, width] : fields)
            for (int k = width - 1; k >= 0; --k, ++bit)
                frame_bytes[bit / 8] |= uint8_t((value >> k & 1) << (7 - bit % 8));
        append(out, frame_bytes);
        for (size_t k = 0; k < data.size(); ++k)
            place(out, free_from + k) = data[k];
        free_from += data.size();
    }
    return out;
}

// Where a Layer III frame of the stream starts, with its header.
struct frame_place {
    size_t offset, length;
    uint32_t header;
};

std::vector<frame_place> audio_frames(const bytes &stream)
{
    std::vector<frame_place> out;
    decoder_options o;
    o.decode_pcm = false;
    o.on_frame = [&out](const frame_event &e) {
        if (e.audio)
            out.push_back({size_t(e.offset), e.length, e.header});
    };
    decode_memory(stream.data(), stream.size(), nullptr, o);
    return out;
}

// Sets `width` bits of a frame's side information, from bit `at` on.
void put_side_bits(uint8_t *frame, size_t at, int width, uint32_t value)
{
    const size_t start = (frame[1] & 1) ? 4 : 6;
    for (int k = 0; k < width; ++k) {
        const size_t bit = start * 8 + at + size_t(k);
        const uint8_t mask = uint8_t(0x80 >> (bit % 8));
        frame[bit / 8] = uint8_t((value >> (width - 1 - k) & 1) ? frame[bit / 8] | mask : frame[bit / 8] & ~mask);
    }
}

// A copy of a Layer III stream with damaged frames, every `step` frames
// from `first` on, each kind in turn: window switching with block type 0
// (no PCM); a granule whose part2_3_length is 0 with 100 big-value pairs, so
// that it overruns (MPEG-1: granule 1, after granule 0 was synthesised);
// garbage before a frame whose main data begins before it (its reservoir
// lies across the gap).
bytes damaged_stream(const bytes &stream, size_t first, size_t step)
{
    bytes out;
    size_t copied = 0;
    const std::vector<frame_place> frames = audio_frames(stream);
    for (size_t k = 0; k < frames.size(); ++k) {
        const frame_place &f = frames[k];
        append(out, bytes(stream.begin() + long(copied), stream.begin() + long(f.offset)));
        bytes frame_bytes(stream.begin() + long(f.offset), stream.begin() + long(f.offset + f.length));
        copied = f.offset + f.length;
        if (k < first || (k - first) % step != 0) {
            append(out, frame_bytes);
            continue;
        }
        const bool lsf = (f.header >> 19 & 1) == 0;
        const int channels = (f.header >> 6 & 3) == 3 ? 1 : 2;
        const size_t granules_at = lsf ? 8 + size_t(channels) : 9 + (channels == 1 ? 5 : 3) + 4 * size_t(channels);
        uint8_t *b = frame_bytes.data();
        switch ((k - first) / step % 3) {
        case 0: // the window-switching flag, then block type 0
            put_side_bits(b, granules_at + (lsf ? 38 : 33), 3, 4);
            break;
        case 1: {
            const size_t at = granules_at + (lsf ? 0 : 59 * size_t(channels));
            put_side_bits(b, at, 12, 0);
            put_side_bits(b, at + 12, 9, 100);
            break;
        }
        case 2: {
            append(out, garbage(300));
            // Main data from before the gap: at least a byte of it.
            const size_t si = (b[1] & 1) ? 4 : 6;
            if (b[si] == 0 && (lsf || b[si + 1] >> 7 == 0))
                put_side_bits(b, 0, lsf ? 8 : 9, 1);
            break;
        }
        }
        append(out, frame_bytes);
    }
    append(out, bytes(stream.begin() + long(copied), stream.end()));
    return out;
}

// Damaged copies of MPEG-1 and MPEG-2 streams, mono and stereo.
std::vector<named_stream> damaged_streams()
{
    const auto load = [](const std::string &path) { return file_bytes(path); };
    const std::string l3 = QUAVERLY_LAYER3_DIR, streams_dir = QUAVERLY_STREAMS_DIR;
    return {
        {"damaged MPEG-1 mono", damaged_stream(load(l3 + "/l3-si.bit"), 5, 7)},
        {"damaged MPEG-1 stereo", damaged_stream(load(streams_dir + "/sine_stereo_44k.mp3"), 3, 3)},
        {"damaged MPEG-2 mono", damaged_stream(load(streams_dir + "/sine_mono_22k.mp3"), 3, 3)},
        {"damaged MPEG-2 stereo", damaged_stream(load(l3 + "/M2L3_noise.bit"), 4, 9)},
    };
}

std::vector<named_stream> streams()
{
    std::vector<named_stream> all;
    namespace fs = std::filesystem;
    for (const char *dir :
         {QUAVERLY_LAYER3_DIR, QUAVERLY_LAYER12_DIR, QUAVERLY_STREAMS_DIR, QUAVERLY_READER_STREAMS_DIR}) {
        std::vector<fs::path> paths;
        for (const auto &entry : fs::directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".bit" || ext == ".mp3")
                paths.push_back(entry.path());
        }
        std::sort(paths.begin(), paths.end());
        for (const fs::path &p : paths)
            all.push_back({p.filename().string(), file_bytes(p.string())});
    }
    const bytes stereo = file_bytes(std::string(QUAVERLY_STREAMS_DIR) + "/sine_stereo_44k.mp3");
    const bytes mono = file_bytes(std::string(QUAVERLY_STREAMS_DIR) + "/sine_mono_22k.mp3");
    const bytes si = file_bytes(std::string(QUAVERLY_LAYER3_DIR) + "/l3-si.bit");
    const bytes layer1 = file_bytes(std::string(QUAVERLY_LAYER12_DIR) + "/l1-fl1.bit");
    // Files joined end to end: each segment trims its own delay and padding.
    all.push_back({"joined", concat({stereo, stereo, file_bytes(std::string(QUAVERLY_STREAMS_DIR) +
                                                                "/sine_stereo_48k.mp3")})});
    // Channel count and rate change mid-stream, mapped to the first format.
    all.push_back({"format change", concat({stereo, mono, stereo})});
    // Tags and garbage: the frames after a gap reach across it and are silenced.
    all.push_back({"garbage and tags", concat({id3v2(300), prefix(si, si.size() / 3), garbage(777),
                                               bytes(si.begin() + long(si.size() / 3), si.end()), apev2(40, true),
                                               id3v1()})});
    // Layers mixed: Layer III after Layer I overlaps nothing from before.
    all.push_back({"layers mixed", concat({prefix(si, 20000), layer1, bytes(si.begin() + 20000, si.end())})});
    all.push_back({"far reaching", far_reaching_stream(400, 7)});
    // iTunSMPB's delay and stated length trim the stream (it has no LAME tag).
    const decoded_audio untrimmed = decode_all(stereo.data(), stereo.size(), [] {
        decoder_options o;
        o.gapless = false;
        return o;
    }());
    char smpb[80];
    std::snprintf(smpb, sizeof smpb, " 00000000 %08X %08X %016zX", 1000u, 777u,
                  untrimmed.samples.size() / 2 - 3000);
    all.push_back({"iTunSMPB", concat({id3_tag(3, id3_frame(3, "COMM", comment("iTunSMPB", smpb))), stereo})});
    // Protected frames, some failing their check, concealed as silence.
    bytes protected_frames = stereo;
    for (const size_t k : {2, 3, 9, 10, 11, 25, 33}) // of its 38 frames
        protected_frames = protect_frame(protected_frames, k, k % 3 != 0);
    all.push_back({"concealed CRC", protected_frames, true});
    bytes layer2 = file_bytes(std::string(QUAVERLY_LAYER12_DIR) + "/l2-fl10.bit");
    for (const size_t k : {3, 20})
        layer2[k * 864 + 5] ^= 0x10; // the check word of frame k (864-byte frames)
    all.push_back({"concealed Layer II CRC", layer2, true});
    for (named_stream &d : damaged_streams())
        all.push_back(std::move(d));
    return all;
}

template <class Sample>
void expect_seeks_match(reader &r, const std::vector<Sample> &linear, const std::vector<uint64_t> &positions,
                        const std::string &name)
{
    const size_t ch = size_t(r.channels());
    const uint64_t length = linear.size() / ch;
    std::vector<Sample> got(1500 * ch);
    int failures = 0;
    for (const uint64_t p : positions) {
        r.seek(p);
        ASSERT_EQ(r.tell(), p);
        const size_t want = size_t(std::min<uint64_t>(1500, length - p));
        size_t have = 0;
        while (have < want) {
            const size_t n = r.read(got.data() + have * ch, want - have, format_of<Sample>);
            if (n == 0)
                break;
            have += n;
        }
        ASSERT_EQ(have, want) << name << " at " << p;
        const bool same = std::equal(got.begin(), got.begin() + long(want * ch), linear.begin() + long(p * ch));
        if (!same && ++failures <= 3)
            ADD_FAILURE() << name << ": seek to " << p << " of " << length << " differs from the linear decode";
    }
    EXPECT_EQ(failures, 0) << name;
}

// The fixture is what it claims: frames that decode whole, to sound, with
// main data reaching back 255 bytes over several frames.
TEST(ReaderSeek, FarReachingStreamReachesBackWhole)
{
    const bytes stream = far_reaching_stream(400, 7);
    const decoded_audio d = decode_all(stream.data(), stream.size());
    EXPECT_EQ(d.summary.frames, 400u);
    EXPECT_EQ(d.summary.frames_damaged, 0u);
    EXPECT_EQ(d.summary.frames_silenced, 0u);
    EXPECT_GT(std::count_if(d.samples.begin(), d.samples.end(), [](int16_t v) { return v != 0; }),
              long(d.samples.size() / 2));
    int longest = 0;
    for (size_t f = 0; f < 400; ++f)
        longest = std::max<int>(longest, stream[f * 72 + 4]);
    EXPECT_EQ(longest, 255);
}

// The damaged fixtures hold every fault: side information refused, granules
// overrunning (frames the decoder stops), reservoirs across a gap.
TEST(ReaderSeek, DamagedFixturesHoldTheirFaults)
{
    for (const named_stream &s : damaged_streams()) {
        const stream_summary m = decode_memory(s.data.data(), s.data.size(), nullptr);
        EXPECT_GT(m.tally(diagnostic_kind::invalid_block_type).count, 0u) << s.name;
        EXPECT_GT(m.tally(diagnostic_kind::main_data_underflow).count, 0u) << s.name;
        EXPECT_GT(m.tally(diagnostic_kind::reservoir_across_gap).count, 0u) << s.name;
        EXPECT_GE(m.frames_damaged, 2u) << s.name;
    }
}

// The fixtures for iTunSMPB and concealment are what they claim.
TEST(ReaderSeek, GaplessAndConcealedFixturesTrimAndConceal)
{
    for (const named_stream &s : streams()) {
        decoder_options o;
        o.conceal_crc_errors = s.conceal;
        const stream_summary m = decode_memory(s.data.data(), s.data.size(), nullptr, o);
        if (s.name == "iTunSMPB") {
            EXPECT_EQ(m.gapless, gapless_source::itunes);
            EXPECT_EQ(m.trimmed_samples, m.decoded_samples - 3000);
        }
        if (s.conceal) {
            EXPECT_EQ(m.tally(diagnostic_kind::crc_concealed).count, s.name == "concealed CRC" ? 3u : 2u) << s.name;
            EXPECT_GT(m.crc_checked, 2u) << s.name;
        }
    }
}

TEST(ReaderSeek, RandomPositionsGiveTheLinearDecode)
{
    std::mt19937_64 random(20240611);
    const std::vector<named_stream> all = streams();
    size_t total = 0;
    for (const named_stream &s : all) {
        for (const bool gapless : {true, false}) {
            reader_options o;
            o.gapless = gapless;
            o.conceal_crc_errors = s.conceal;
            reader linear_reader = reader::open_memory(s.data.data(), s.data.size(), o);
            const std::vector<int16_t> linear = read_all(linear_reader);
            const uint64_t length = linear.size() / size_t(linear_reader.channels());
            reader r = reader::open_memory(s.data.data(), s.data.size(), o);
            ASSERT_EQ(r.length(), length) << s.name;
            std::vector<uint64_t> positions = {0, length};
            for (int k = 0; k < (gapless ? 80 : 20); ++k)
                positions.push_back(random() % (length + 1));
            total += positions.size();
            expect_seeks_match(r, linear, positions, s.name + (gapless ? "" : " (untrimmed)"));
        }
    }
    EXPECT_GE(total, 2000u);
}

// Float reads seek as exactly as 16-bit ones: against the float linear read.
TEST(ReaderSeek, FloatSeeksGiveTheFloatLinearDecode)
{
    std::mt19937_64 random(20261222);
    for (const named_stream &s : streams()) {
        reader_options o;
        o.conceal_crc_errors = s.conceal;
        reader linear_reader = reader::open_memory(s.data.data(), s.data.size(), o);
        const std::vector<float> linear = read_all<float>(linear_reader);
        const uint64_t length = linear.size() / size_t(linear_reader.channels());
        reader r = reader::open_memory(s.data.data(), s.data.size(), o);
        ASSERT_EQ(r.length(), length) << s.name;
        std::vector<uint64_t> positions = {0, length};
        for (int k = 0; k < 30; ++k)
            positions.push_back(random() % (length + 1));
        expect_seeks_match(r, linear, positions, s.name + " (float)");
    }
}

TEST(ReaderSeek, FrameBoundariesGiveTheLinearDecode)
{
    for (const named_stream &s : streams()) {
        if (s.name != "l3-si.bit" && s.name != "M2L3_bitrate_22_all.bit" && s.name != "joined" &&
            s.name != "l1-fl1.bit" && s.name != "far reaching" && s.name != "garbage and tags")
            continue;
        reader linear_reader = reader::open_memory(s.data.data(), s.data.size());
        const std::vector<int16_t> linear = read_all(linear_reader);
        const uint64_t length = linear.size() / size_t(linear_reader.channels());
        std::vector<uint64_t> positions;
        for (const uint64_t end : frame_ends(s.data, true))
            for (const uint64_t p : {end - 1, end, end + 1})
                if (end > 0 && p <= length)
                    positions.push_back(p);
        reader r = reader::open_memory(s.data.data(), s.data.size());
        expect_seeks_match(r, linear, positions, s.name);
    }
}

} // namespace
} // namespace quaverly::test
