// What the stream layer costs a file beyond decoding its frames: a short
// clip through decode_memory (sync, tags, the VBR and gapless checks, the
// decoder objects, PCM blocks), beside the same frames through the core's
// three entry points alone. Their difference is the per-file overhead.
#include "bench_support.h"

#include "mp3_decoder.h"
#include "quaverly/stream_decoder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using quaverly::bench::stream;

// The first `frames` frames of l3-sin1k0db (44.1 kHz: 39 frames are 1.02 s).
stream clip(size_t frames)
{
    stream s = quaverly::bench::load_stream("l3-sin1k0db");
    if (s.frames.size() < frames)
        return {};
    const size_t end = frames < s.frames.size() ? s.frames[frames] : s.bytes.size();
    s.bytes.resize(end);
    s.frames.resize(frames);
    return s;
}

const size_t clip_frames[] = {0, 3, 39};

void stream_layer(benchmark::State &state)
{
    const size_t frames = clip_frames[state.range(0)];
    const stream s = clip(frames);
    if (frames && s.bytes.empty()) {
        state.SkipWithError("stream missing");
        return;
    }
    uint64_t values = 0;
    const quaverly::pcm_callback count = [&](const quaverly::pcm_block &b) {
        values += uint64_t(b.frames) * uint64_t(b.channels);
    };
    for (auto _ : state) {
        const quaverly::stream_summary summary = quaverly::decode_memory(s.bytes.data(), s.bytes.size(), count);
        benchmark::DoNotOptimize(summary.frames);
    }
    state.SetLabel(std::to_string(frames) + " frames");
    state.counters["values"] = benchmark::Counter(double(values), benchmark::Counter::kAvgIterations);
}

void core_only(benchmark::State &state)
{
    const size_t frames = clip_frames[state.range(0)];
    const stream s = clip(frames);
    if (frames && s.bytes.empty()) {
        state.SkipWithError("stream missing");
        return;
    }
    mp3_decoder decoder;
    std::vector<uint8_t> pcm(MP3_DECODER_MAX_PCM_BYTES);
    for (auto _ : state) {
        mp3_decode_init(&decoder);
        for (size_t offset : s.frames) {
            mp3_decode_head(&decoder, s.bytes.data() + offset);
            benchmark::DoNotOptimize(mp3_decode_data(&decoder, s.bytes.data() + offset, pcm.data()));
        }
    }
    state.SetLabel(std::to_string(frames) + " frames");
}

BENCHMARK(stream_layer)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(core_only)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
