// Whole streams read through the pull reader into 16-bit and into float
// samples, from memory: the stream layer, the channel mapping and the
// reader's queue included; then the same through the C interface, by
// quaverly_read and by the push decoder and its queue. Samples per second
// of output (one per channel).
#include "quaverly/quaverly.h"
#include "quaverly/reader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char *const streams[] = {"l3-si.bit", "l3-sin1k0db.bit", "M2L3_bitrate_22_all.bit"};

std::vector<uint8_t> read_stream(const char *name)
{
    std::ifstream in(std::string(QUAVERLY_BENCH_STREAMS) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whole reads of the stream of state.range(0): `decode` reads all of it into
// `pcm` (room for 4096 frames of two channels) and gives the samples it
// produced, or skips the benchmark with an error.
template <class Sample, class Decode>
void whole_stream(benchmark::State &state, Decode decode)
{
    const std::vector<uint8_t> s = read_stream(streams[state.range(0)]);
    if (s.empty()) {
        state.SkipWithError("stream missing");
        return;
    }
    state.SetLabel(streams[state.range(0)]);
    std::vector<Sample> pcm(2 * 4096);
    uint64_t samples = 0;
    for (auto _ : state) {
        samples += decode(s, pcm.data());
        benchmark::DoNotOptimize(pcm.data());
    }
    state.counters["samples_per_second"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

template <class Sample>
void read_whole(benchmark::State &state, quaverly::sample_format format)
{
    whole_stream<Sample>(state, [&](const std::vector<uint8_t> &s, Sample *pcm) {
        uint64_t samples = 0;
        quaverly::reader r = quaverly::reader::open_memory(s.data(), s.size());
        while (const size_t n = r.read(pcm, 4096, format))
            samples += n * size_t(r.channels());
        return samples;
    });
}

void read_s16(benchmark::State &state) { read_whole<int16_t>(state, quaverly::sample_format::s16); }
void read_f32(benchmark::State &state) { read_whole<float>(state, quaverly::sample_format::f32); }
BENCHMARK(read_s16)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(read_f32)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

template <class Sample>
void c_read_whole(benchmark::State &state, int format)
{
    whole_stream<Sample>(state, [&](const std::vector<uint8_t> &s, Sample *pcm) {
        uint64_t samples = 0;
        quaverly_reader *r = nullptr;
        if (quaverly_open_memory(s.data(), s.size(), nullptr, &r) != QUAVERLY_OK) {
            state.SkipWithError("open failed");
            return samples;
        }
        quaverly_info info;
        quaverly_get_info(r, &info);
        size_t n = 0;
        while (quaverly_read(r, pcm, 4096, format, &n) == QUAVERLY_OK && n > 0)
            samples += n * size_t(info.channels);
        quaverly_close(r);
        return samples;
    });
}

void c_read_s16(benchmark::State &state) { c_read_whole<int16_t>(state, QUAVERLY_S16); }
void c_read_f32(benchmark::State &state) { c_read_whole<float>(state, QUAVERLY_F32); }
BENCHMARK(c_read_s16)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(c_read_f32)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Pushes of 4096 bytes, each followed by takes of 4096 sample frames until none are left.
template <class Sample>
void c_push_whole(benchmark::State &state, int format)
{
    whole_stream<Sample>(state, [&](const std::vector<uint8_t> &s, Sample *pcm) {
        uint64_t samples = 0;
        quaverly_decoder *d = nullptr;
        if (quaverly_decoder_new(nullptr, format, &d) != QUAVERLY_OK) {
            state.SkipWithError("new failed");
            return samples;
        }
        const auto take_all = [&] {
            size_t n = 0;
            while (quaverly_decoder_take(d, pcm, 4096, &n) == QUAVERLY_OK && n > 0)
                samples += n * size_t(quaverly_decoder_channels(d));
        };
        for (size_t at = 0; at < s.size(); at += 4096) {
            quaverly_decoder_push(d, s.data() + at, std::min<size_t>(4096, s.size() - at));
            take_all();
        }
        quaverly_decoder_finish(d);
        take_all();
        quaverly_decoder_free(d);
        return samples;
    });
}

void c_push_s16(benchmark::State &state) { c_push_whole<int16_t>(state, QUAVERLY_S16); }
void c_push_f32(benchmark::State &state) { c_push_whole<float>(state, QUAVERLY_F32); }
BENCHMARK(c_push_s16)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(c_push_f32)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
