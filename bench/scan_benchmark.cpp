// The stream layer's frame scan on inputs that hold no audio (or little):
// zeros, random bytes, and crafted inputs that would make a naive scan slow
// or its memory grow. Each input is a 1 MiB pattern pushed over and over in
// 64 KiB chunks, as decode_file reads, so the input itself takes no memory;
// the decoder runs in scan mode (no PCM), as `quaverly info` does.
//
// Per input: bytes/s, and peak_rss_MiB, the peak resident set of the whole
// process after it (it only grows; flat figures mean flat memory).
// `--benchmark_filter=decode/` runs the same inputs with PCM decoding.
#include "decoder/frame_header.h"
#include "quaverly/stream_decoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t pattern_bytes = 1 << 20;
constexpr size_t chunk_bytes = 1 << 16;
constexpr size_t stream_bytes = size_t(256) << 20;

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo: 417 bytes.
const uint8_t frame_header[4] = {0xFF, 0xFB, 0x90, 0x64};
constexpr size_t frame_bytes = 417;

void put_frame(bytes &b, size_t at)
{
    std::memcpy(b.data() + at, frame_header, 4);
}

// Repeats `unit` to fill the pattern with whole units.
bytes repeat(const bytes &unit)
{
    bytes b(pattern_bytes / unit.size() * unit.size());
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = unit[i % unit.size()];
    return b;
}

bytes zeros() { return bytes(pattern_bytes, 0); }

bytes random_bytes()
{
    std::mt19937_64 rng(1);
    bytes b(pattern_bytes);
    for (size_t i = 0; i < b.size(); i += 8) {
        const uint64_t r = rng();
        std::memcpy(b.data() + i, &r, 8);
    }
    return b;
}

// Free-format headers of one stream at irregular distances: each has a
// successor of its stream, none a third at the same distance.
bytes free_format_run()
{
    bytes b(pattern_bytes, 0);
    std::mt19937 rng(2);
    for (size_t at = 0; at + 4 <= b.size(); at += 30 + rng() % 40) {
        const uint8_t h[4] = {0xFF, 0xFB, 0x00, 0x64};
        std::memcpy(b.data() + at, h, 4);
    }
    return b;
}

// Free-format headers of all 54 streams (version, layer, CRC and sampling
// frequency) `gap` to `gap + spread - 1` bytes apart, the stream drawn at
// random: each has successors of its stream, none a third at the same distance.
bytes free_format_streams(unsigned seed, size_t gap, unsigned spread)
{
    bytes b(pattern_bytes, 0);
    std::vector<std::pair<uint8_t, uint8_t>> keys;
    for (int version : {0, 2, 3})
        for (int layer_code = 1; layer_code <= 3; ++layer_code)
            for (int crc = 0; crc <= 1; ++crc)
                for (int rate = 0; rate <= 2; ++rate)
                    keys.push_back({uint8_t(0xE0 | version << 3 | layer_code << 1 | crc), uint8_t(rate << 2)});
    std::mt19937 rng(seed);
    for (size_t at = 0; at + 4 <= b.size(); at += gap + rng() % spread) {
        const auto [b1, b2] = keys[rng() % keys.size()];
        const uint8_t h[4] = {0xFF, b1, b2, 0x64};
        std::memcpy(b.data() + at, h, 4);
    }
    return b;
}

bytes free_format_many_streams() { return free_format_streams(3, 6, 5); }

// Free-format headers of one stream 3 to 8 bytes apart (as close as two
// can stand), none where a third would confirm the distance to the next.
bytes free_format_dense_run()
{
    bytes b(pattern_bytes, 0);
    std::vector<bool> refuted(pattern_bytes + 2 * 2881);
    std::vector<size_t> heads;
    std::mt19937 rng(4);
    for (size_t at = 0;; at += 3 + rng() % 6) {
        while (refuted[at])
            ++at;
        if (at + 4 > b.size())
            break;
        // Earlier headers whose next header of the stream this is: their third would stand here.
        const size_t previous = heads.empty() ? 0 : heads.back();
        for (auto q = heads.rbegin(); q != heads.rend(); ++q) {
            if (*q + 24 > at)
                continue;
            if (*q + 24 <= previous)
                break;
            refuted[2 * at - *q] = true;
        }
        const uint8_t h[4] = {0xFF, 0xFB, 0x00, 0x64};
        std::memcpy(b.data() + at, h, 4);
        heads.push_back(at);
    }
    return b;
}

// As free_format_many_streams, 3 to 5 bytes apart.
bytes free_format_dense_streams() { return free_format_streams(5, 3, 3); }

// A valid header every 4 bytes, MPEG-1 Layer III at 32 or 48 kHz, bit rates
// drawn at random: each one's length lands on a header of the other
// sampling frequency, which refutes it only when read.
bytes dense_sync_other_streams()
{
    bytes b(pattern_bytes, 0);
    const size_t slots = b.size() / 4;
    std::vector<int> rate_at(slots, -1);
    std::mt19937 rng(6);
    for (size_t k = slots; k-- > 0;) {
        for (;;) {
            const int rate = 1 + int(rng() % 2); // 48 or 32 kHz: lengths are multiples of 4
            const int index = 1 + int(rng() % 14);
            const uint8_t h[4] = {0xFF, 0xFB, uint8_t(index << 4 | rate << 2), 0x64};
            const uint32_t word = uint32_t(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3];
            const size_t next = k + size_t(quaverly::frame_length(word)) / 4;
            if (next < slots && rate_at[next] == rate)
                continue;
            std::memcpy(b.data() + 4 * k, h, 4);
            rate_at[k] = rate;
            break;
        }
    }
    return b;
}

// A valid header every 4 bytes: no successor at its length.
bytes dense_sync_words() { return repeat({0xFF, 0xFB, 0x90, 0x64}); }

// 0xFF everywhere: a sync word at every byte, every header invalid.
bytes all_ff() { return bytes(pattern_bytes, 0xFF); }

// Valid headers whose successor is a frame but whose frame is followed by
// garbage: every candidate is confirmed once, then cut-searched.
bytes frame_pairs()
{
    bytes b(pattern_bytes, 0x20);
    for (size_t at = 0; at + 2 * frame_bytes + 100 <= b.size(); at += 2 * frame_bytes + 100) {
        put_frame(b, at);
        put_frame(b, at + frame_bytes);
    }
    return b;
}

// ID3v2 tags stating 256 MiB over three frames each: every tag is damaged
// and the scan resynchronises inside it.
bytes huge_tags_over_frames()
{
    bytes b(pattern_bytes, 0);
    const size_t unit = 10 + 3 * frame_bytes + 200;
    for (size_t at = 0; at + unit <= b.size(); at += unit) {
        const uint8_t tag[10] = {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
        std::memcpy(b.data() + at, tag, 10);
        for (int f = 0; f < 3; ++f)
            put_frame(b, at + 10 + size_t(f) * frame_bytes);
    }
    return b;
}

// An ID3v2 tag stating 256 MiB over dense_sync_other_streams: the tag is
// searched for frames all through.
bytes huge_tag_over_sync_words()
{
    bytes b = dense_sync_other_streams();
    const uint8_t tag[10] = {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    std::memcpy(b.data(), tag, 10);
    return b;
}

// APEv2 footers stating 4 GiB of items, back to back with random bytes.
bytes huge_ape_footers()
{
    bytes b = random_bytes();
    for (size_t at = 0; at + 32 <= b.size(); at += 4096) {
        uint8_t footer[32] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07};
        std::memset(footer + 12, 0xFF, 4);
        std::memcpy(b.data() + at, footer, 32);
    }
    return b;
}

// The smallest ID3v2 tags, one after the other: the tag list must stay capped.
bytes tiny_tags() { return repeat({'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}); }

// The smallest ID3v2 tags that can hold a frame, each holding one empty
// text frame: no comment frame, so none is read for gapless data.
bytes tiny_tags_with_frames()
{
    return repeat({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 11, 'T', 'I', 'T', '2', 0, 0, 0, 0, 0, 0, 0});
}

// The smallest ID3v2.3 tags holding a comment frame (empty, not iTunSMPB):
// every tag is read for gapless data.
bytes tiny_tags_with_comments()
{
    return repeat({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 15, 'C', 'O', 'M', 'M', 0, 0, 0, 5, 0, 0, 0, 'e', 'n', 'g',
                   0});
}

// The smallest ID3v2 tags, each followed by a byte of garbage.
bytes tiny_tags_in_garbage() { return repeat({'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0}); }

// "TAG" every 3 bytes: ID3v1 magics as close as they can stand.
bytes dense_id3v1_magics() { return repeat({'T', 'A', 'G'}); }

// Tag magics everywhere, none a valid tag (17 bytes apart, so no ID3v1 tag
// has another after it).
bytes dense_magics()
{
    return repeat({'T', 'A', 'G', 'I', 'D', '3', 0xFF, 'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0, 0});
}

double peak_rss_mib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void scan(benchmark::State &state, bytes (*make)(), bool decode_pcm)
{
    const bytes pattern = make();
    quaverly::decoder_options options;
    options.decode_pcm = decode_pcm;
    uint64_t frames = 0;
    for (auto _ : state) {
        quaverly::stream_decoder decoder(options);
        for (size_t done = 0; done < stream_bytes;) {
            const size_t at = done % pattern.size();
            const size_t n = std::min(chunk_bytes, pattern.size() - at);
            decoder.push(pattern.data() + at, n, nullptr);
            done += n;
        }
        decoder.finish(nullptr);
        frames = decoder.summary().frames;
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream_bytes));
    state.counters["frames"] = double(frames);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

struct input {
    const char *name;
    bytes (*make)();
};

const input inputs[] = {
    {"zeros", zeros},
    {"random", random_bytes},
    {"free_format_run", free_format_run},
    {"free_format_many_streams", free_format_many_streams},
    {"free_format_dense_run", free_format_dense_run},
    {"free_format_dense_streams", free_format_dense_streams},
    {"dense_sync_words", dense_sync_words},
    {"dense_sync_other_streams", dense_sync_other_streams},
    {"all_ff", all_ff},
    {"frame_pairs", frame_pairs},
    {"huge_tags_over_frames", huge_tags_over_frames},
    {"huge_tag_over_sync_words", huge_tag_over_sync_words},
    {"huge_ape_footers", huge_ape_footers},
    {"tiny_tags", tiny_tags},
    {"tiny_tags_in_garbage", tiny_tags_in_garbage},
    {"tiny_tags_with_frames", tiny_tags_with_frames},
    {"tiny_tags_with_comments", tiny_tags_with_comments},
    {"dense_magics", dense_magics},
    {"dense_id3v1_magics", dense_id3v1_magics},
};

const bool registered = [] {
    for (const bool decode_pcm : {false, true})
        for (const input &in : inputs)
            benchmark::RegisterBenchmark((std::string(decode_pcm ? "decode/" : "scan/") + in.name).c_str(), scan,
                                         in.make, decode_pcm)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    return true;
}();

} // namespace

BENCHMARK_MAIN();
