// Whole-stream decoding through the shared library, as a host sees it: every
// compliance stream is held in memory and decoded from mp3_decode_init to its
// last frame in each iteration.
//
// Per stream: x_realtime (seconds of audio per second of CPU), frame_time
// and value_time (CPU time per frame and per 16-bit value written, all
// channels), and the memory one decode needs besides the stream and the PCM
// buffer: the context, the deepest stack the decode reaches, the heap
// allocations it makes and the library's static data.
#include "bench_support.h"

#include "mp3_decoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <link.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

extern "C" {
extern volatile int quaverly_bench_counting;
extern volatile long quaverly_bench_allocations;
extern const int quaverly_bench_counts_allocations;
}

namespace {

using quaverly::bench::stream;

int32_t decode_whole(mp3_decoder &decoder, const stream &s, uint8_t *pcm)
{
    int32_t bytes = 0;
    mp3_decode_init(&decoder);
    for (const size_t offset : s.frames) {
        const uint8_t *frame = s.bytes.data() + offset;
        mp3_decode_head(&decoder, frame);
        bytes += mp3_decode_data(&decoder, frame, pcm);
    }
    return bytes;
}

struct memory_use {
    size_t stack_bytes = 0;
    long allocations = -1; // -1: not counted on this C library
};

// The decode runs on a thread whose stack was painted first; the lowest
// byte changed, less what the same thread uses without decoding, is the
// decode's stack depth.
struct painted_run {
    const stream *s;
    bool decode;
};

void *painted_body(void *arg)
{
    const auto *run = static_cast<const painted_run *>(arg);
    if (run->decode) {
        static mp3_decoder decoder;
        static uint8_t pcm[MP3_DECODER_MAX_PCM_BYTES];
        quaverly_bench_counting = 1;
        benchmark::DoNotOptimize(decode_whole(decoder, *run->s, pcm));
        quaverly_bench_counting = 0;
    }
    return nullptr;
}

size_t painted_stack_use(const stream &s, bool decode)
{
    constexpr size_t size = 1 << 20;
    constexpr unsigned char paint = 0xA5;
    std::vector<unsigned char> area(size + 4096, paint);
    auto *base = reinterpret_cast<unsigned char *>(
        (reinterpret_cast<uintptr_t>(area.data()) + 4095) & ~uintptr_t(4095));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, base, size);
    painted_run run{&s, decode};
    pthread_t thread;
    if (pthread_create(&thread, &attr, painted_body, &run) != 0) {
        pthread_attr_destroy(&attr);
        return 0;
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    size_t lowest = 0;
    while (lowest < size && base[lowest] == paint)
        ++lowest;
    return size - lowest;
}

memory_use measure_memory(const stream &s)
{
    memory_use m;
    const size_t idle = painted_stack_use(s, false);
    quaverly_bench_allocations = 0;
    const size_t busy = painted_stack_use(s, true);
    m.stack_bytes = busy > idle ? busy - idle : 0;
    if (quaverly_bench_counts_allocations)
        m.allocations = quaverly_bench_allocations;
    return m;
}

// Writable data of the loaded library: its tables and other statics.
size_t library_static_bytes()
{
    size_t bytes = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libquaverly"))
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &p = info->dlpi_phdr[i];
                if (p.p_type == PT_LOAD && (p.p_flags & PF_W))
                    *static_cast<size_t *>(out) += p.p_memsz;
            }
            return 0;
        },
        &bytes);
    return bytes;
}

long peak_rss_kib()
{
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : -1;
}

struct stream_case {
    stream s;
    long values = 0; // 16-bit values one decode writes
    memory_use memory;
};

void decode_stream(benchmark::State &state, const stream_case *c)
{
    mp3_decoder decoder;
    std::vector<uint8_t> pcm(MP3_DECODER_MAX_PCM_BYTES);
    quaverly::bench::stdout_capture quiet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_whole(decoder, c->s, pcm.data()));
        benchmark::ClobberMemory();
    }
    const int diagnostics = quiet.finish();
    using benchmark::Counter;
    const double frames = double(c->s.frames.size());
    state.counters["x_realtime"] = Counter(c->s.seconds, Counter::kIsIterationInvariantRate);
    state.counters["frame_time"] =
        Counter(frames, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["value_time"] =
        Counter(double(c->values), Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["context_B"] = double(sizeof(mp3_decoder));
    state.counters["stack_B"] = double(c->memory.stack_bytes);
    state.counters["heap_allocs"] = double(c->memory.allocations);
    state.counters["diag_lines"] = double(diagnostics) / double(state.iterations());
    const std::string channels = c->s.mixed_channels ? "1-2" : std::to_string(c->s.channels);
    state.SetLabel(std::to_string(c->s.frames.size()) + " frames, " + channels + " ch, " +
                   std::to_string(c->s.sample_rate) + " Hz");
}

// Also prints the figures once more as one plain table at the end.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    summary_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    // With repetitions the table shows the medians.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians_.push_back(r);
            else if (r.run_type == Run::RT_Iteration)
                runs_.push_back(r);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::FILE *out = stdout;
        std::fprintf(out, "\n%-30s %10s %10s %10s %9s %8s %6s\n", "stream", "x realtime", "ns/frame",
                     "ns/value", "context B", "stack B", "allocs");
        for (const Run &r : medians_.empty() ? runs_ : medians_) {
            auto value = [&](const char *name) {
                const auto it = r.counters.find(name);
                return it == r.counters.end() ? 0.0 : it->second.value;
            };
            std::fprintf(out, "%-30s %10.1f %10.0f %10.2f %9.0f %8.0f %6.0f\n",
                         r.run_name.str().c_str(), value("x_realtime"), value("frame_time") * 1e9,
                         value("value_time") * 1e9, value("context_B"), value("stack_B"),
                         value("heap_allocs"));
        }
        std::fprintf(out, "library static data %zu B; peak resident set of this process %ld KiB\n",
                     library_static_bytes(), peak_rss_kib());
    }

private:
    std::vector<Run> runs_;
    std::vector<Run> medians_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    namespace fs = std::filesystem;
    const std::string dir = quaverly::bench::vectors_dir();
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(dir, error))
        if (entry.path().extension() == ".bit")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        std::fprintf(stderr, "no streams in %s: set QUAVERLY_VECTORS\n", dir.c_str());
        return 1;
    }

    // Cases live until the end of main; the benchmarks hold pointers.
    std::vector<stream_case> cases;
    cases.reserve(names.size());
    for (const std::string &name : names) {
        stream_case c;
        c.s = quaverly::bench::load_stream(name);
        mp3_decoder decoder;
        std::vector<uint8_t> pcm(MP3_DECODER_MAX_PCM_BYTES);
        {
            quaverly::bench::stdout_capture quiet;
            c.values = decode_whole(decoder, c.s, pcm.data()) / 2;
            if (c.values == 0)
                continue; // nothing decodable, e.g. free-format frames only
            c.memory = measure_memory(c.s);
        }
        cases.push_back(std::move(c));
    }
    for (const stream_case &c : cases)
        benchmark::RegisterBenchmark(("decode/" + c.s.name).c_str(), decode_stream, &c)
            ->Unit(benchmark::kMillisecond);

    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
