// The reader's frame index and seeks, on a long stream made by joining a
// vector to itself many times (about 100 MB), from memory: the index build
// (bytes per second), the first seek (which builds the index) and later
// seeks to random positions.
#include "quaverly/reader.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// The joined stream is built on the first call and shared by reference from then on. Each
// benchmark calls this before its timing loop, so reading and joining stay out of the measured
// time.
const std::vector<uint8_t> &long_stream()
{
    static const std::vector<uint8_t> stream = [] {
        std::ifstream in(std::string(QUAVERLY_SEEK_STREAM), std::ios::binary);
        const std::vector<uint8_t> one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<uint8_t> out;
        // An empty or missing file must leave here: appending nothing would never end the loop
        // below. index_build tests for the empty result.
        if (one.empty())
            return out;
        // Whole copies are appended until 100 MiB is reached, so the overshoot is less than one
        // copy and the reserve covers it. A 30 MiB file gives four copies, 120 MiB, within the 130
        // reserved.
        out.reserve((100u << 20) + one.size());
        while (out.size() < (100u << 20))
            out.insert(out.end(), one.begin(), one.end());
        return out;
    }();
    return stream;
}

void index_build(benchmark::State &state)
{
    const std::vector<uint8_t> &s = long_stream();
    if (s.empty()) {
        state.SkipWithError("no stream");
        return;
    }
    size_t memory = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        // A new reader each pass, so that every pass builds the index from nothing.
        quaverly::reader r = quaverly::reader::open_memory(s.data(), s.size());
        r.build_index();
        memory = r.index_memory();
        frames = r.info().frames;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * s.size()));
    state.counters["index_bytes_per_frame"] = double(memory) / double(frames);
    state.counters["frames"] = double(frames);
}
BENCHMARK(index_build)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void first_seek(benchmark::State &state)
{
    const std::vector<uint8_t> &s = long_stream();
    for (auto _ : state) {
        // Opening is timed too; reusing the reader would turn later passes into seeks with the
        // index already built.
        quaverly::reader r = quaverly::reader::open_memory(s.data(), s.size());
        r.seek(r.info().length / 2);
        int16_t pcm[2 * 1152];
        benchmark::DoNotOptimize(r.read(pcm, 1152));
    }
}
BENCHMARK(first_seek)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void later_seek(benchmark::State &state)
{
    const std::vector<uint8_t> &s = long_stream();
    quaverly::reader r = quaverly::reader::open_memory(s.data(), s.size());
    const uint64_t length = r.length();
    // The fixed seed repeats the same sequence of positions in every run.
    std::mt19937_64 random(1);
    int16_t pcm[2 * 1152];
    for (auto _ : state) {
        r.seek(random() % length);
        benchmark::DoNotOptimize(r.read(pcm, 1152));
    }
}
BENCHMARK(later_seek)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
