// Whole-stream decoding into 16-bit and into float samples, through the
// internal entry points that take the output format (decode_frame, and
// decode_layer12_frame for the Layer I/II streams), on the same objects, so
// that the two rows of a stream differ by the format alone. Each iteration
// decodes the stream from mp3_decode_init to its last frame into one buffer.
//
// Per row: x_realtime and value_time (CPU time per value written, all
// channels). The table at the end sets the float time beside the 16-bit
// time for every stream.
#include "bench_support.h"

#include "entry_points.h"
#include "decoder/context_slices.h"
#include "layer12/layer12_header.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using quaverly::pcm_format;

struct frame_span {
    size_t offset;
    uint32_t length;
    frame_header header; // Layer I/II only
};

struct stream_case {
    std::string name;
    bool layer12 = false;
    std::vector<uint8_t> bytes;
    std::vector<frame_span> frames;
    double seconds = 0;
    long values = 0; // values one decode writes
};

void ignore_message(void *, quaverly::message, int32_t) {}
constexpr quaverly::diagnostic_sink quiet{ignore_message, nullptr};

long decode_whole(mp3_decoder &decoder, const stream_case &c, pcm_format format, uint8_t *pcm)
{
    long bytes = 0;
    mp3_decode_init(&decoder);
    for (const frame_span &f : c.frames) {
        const uint8_t *frame = c.bytes.data() + f.offset;
        if (c.layer12) {
            quaverly::crc_check crc;
            bytes += quaverly::decode_layer12_frame(decoder, f.header, frame, f.length, pcm, crc, format);
        } else {
            bytes += quaverly::decode_frame(decoder, frame, pcm, format, quiet);
        }
    }
    return bytes;
}

void decode_stream(benchmark::State &state, const stream_case *c, pcm_format format)
{
    mp3_decoder decoder;
    std::vector<uint8_t> pcm(quaverly::max_float_pcm_bytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_whole(decoder, *c, format, pcm.data()));
        benchmark::ClobberMemory();
    }
    using benchmark::Counter;
    state.counters["x_realtime"] = Counter(c->seconds, Counter::kIsIterationInvariantRate);
    state.counters["value_time"] =
        Counter(double(c->values), Counter::kIsIterationInvariantRate | Counter::kInvert);
}

// Layer I/II frames cut by their own headers, as the tests' host does.
stream_case load_layer12(const std::string &dir, const std::string &name)
{
    stream_case c;
    c.name = name;
    c.layer12 = true;
    std::ifstream in(dir + "/" + name + ".bit", std::ios::binary);
    c.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    quaverly::bench::stdout_capture refusals; // the shared header rules print them
    size_t i = 0;
    while (i + 4 <= c.bytes.size()) {
        frame_header h{};
        if (c.bytes[i] == 0xFF && (c.bytes[i + 1] & 0xE0) == 0xE0 &&
            quaverly::read_layer12_header(h, &c.bytes[i]) && i + 4 + size_t(h.frame_size) <= c.bytes.size()) {
            c.frames.push_back({i, uint32_t(h.frame_size) + 4, h});
            c.seconds += (h.layer == 1 ? 384.0 : 1152.0) / h.sample_rate;
            i += size_t(h.frame_size) + 4;
        } else {
            ++i;
        }
    }
    return c;
}

stream_case load_layer3(const std::string &name)
{
    quaverly::bench::stream s = quaverly::bench::load_stream(name);
    stream_case c;
    c.name = s.name;
    c.bytes = std::move(s.bytes);
    for (size_t offset : s.frames)
        c.frames.push_back({offset, 0, {}});
    c.seconds = s.seconds;
    return c;
}

// The plain table: per stream, ns per value in each format and their ratio.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    summary_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.error_occurred || !(median || r.run_type == Run::RT_Iteration))
                continue;
            const auto it = r.counters.find("value_time");
            if (it == r.counters.end())
                continue;
            const std::string name = r.run_name.function_name;
            const size_t slash = name.find('/');
            auto &entry = times_[name.substr(slash + 1)];
            (name.compare(0, slash, "s16") == 0 ? entry.first : entry.second) = it->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %12s %12s %8s\n", "stream", "s16 ns/value", "f32 ns/value", "f32/s16");
        for (const auto &[name, t] : times_)
            if (t.first > 0 && t.second > 0)
                std::printf("%-22s %12.2f %12.2f %8.3f\n", name.c_str(), t.first * 1e9, t.second * 1e9,
                            t.second / t.first);
    }

private:
    std::map<std::string, std::pair<double, double>> times_; // s16, f32 (last of a name: the median)
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    namespace fs = std::filesystem;
    std::vector<stream_case> cases;
    std::error_code error;
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(quaverly::bench::vectors_dir(), error))
        if (entry.path().extension() == ".bit")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        cases.push_back(load_layer3(name));
    names.clear();
    const std::string layer12_dir = QUAVERLY_LAYER12_VECTORS_DIR;
    for (const auto &entry : fs::directory_iterator(layer12_dir, error)) {
        const std::string stem = entry.path().stem().string();
        if (entry.path().extension() == ".bit" && (stem.rfind("l1-", 0) == 0 || stem.rfind("l2-", 0) == 0))
            names.push_back(stem);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        cases.push_back(load_layer12(layer12_dir, name));

    // Streams that yield no PCM (free-format Layer III) are left out.
    std::vector<uint8_t> pcm(quaverly::max_float_pcm_bytes);
    cases.erase(std::remove_if(cases.begin(), cases.end(),
                               [&](stream_case &c) {
                                   mp3_decoder decoder;
                                   c.values = decode_whole(decoder, c, pcm_format::s16, pcm.data()) / 2;
                                   return c.values == 0;
                               }),
                cases.end());
    if (cases.empty()) {
        std::fprintf(stderr, "no streams: set QUAVERLY_VECTORS\n");
        return 1;
    }
    for (const stream_case &c : cases)
        for (const pcm_format format : {pcm_format::s16, pcm_format::f32})
            benchmark::RegisterBenchmark(((format == pcm_format::s16 ? "s16/" : "f32/") + c.name).c_str(),
                                         decode_stream, &c, format)
                ->Unit(benchmark::kMillisecond);

    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
