// Whole streams read through the pull reader into 16-bit and into float
// samples, from memory: the stream layer, the channel mapping and the
// reader's queue included. Samples per second of output (one per channel).
#include "quaverly/reader.h"

#include <benchmark/benchmark.h>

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

template <class Sample>
void read_whole(benchmark::State &state, quaverly::sample_format format)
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
        quaverly::reader r = quaverly::reader::open_memory(s.data(), s.size());
        while (const size_t n = r.read(pcm.data(), 4096, format))
            samples += n * size_t(r.channels());
        benchmark::DoNotOptimize(pcm.data());
    }
    state.counters["samples_per_second"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

void read_s16(benchmark::State &state) { read_whole<int16_t>(state, quaverly::sample_format::s16); }
void read_f32(benchmark::State &state) { read_whole<float>(state, quaverly::sample_format::f32); }
BENCHMARK(read_s16)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(read_f32)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
