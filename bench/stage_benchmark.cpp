// The decoder's stages one at a time, on data captured from real decoding.
//
// Each stream is decoded from its first frame by the decoder itself, with the
// frame driver's stage hook copying out the inputs of every stage at 32
// frames spread over the stream. Every frame's PCM is compared with
// mp3_decode_data's on a second context, so the hook changes nothing. One benchmark iteration is one call of the
// stage on the next captured input, cycling:
//
//   spectrum/S           decode_spectrum: one granule of one channel
//   stereo/S             mid/side and intensity stereo: one granule, both channels
//   alias_reduction/S    reduce_aliasing: one granule of one channel
//   hybrid_filterbank/S  hybrid_filterbank: one granule of one channel
//   dct32/S              dct32: one time slot of one channel
//   polyphase/S          synthesis of one granule's 18 time slots, all
//                        channels (DCTs included); channel_time is per slot
//                        and channel
//   copy_floats/N        copying N floats
//
// Stages that change their input in place get a fresh copy of it in every
// iteration; copy_floats shows what that copy costs. The stages run the
// kernel table the decoder would choose; with --portable, the portable one.
#include "bench_support.h"

#include "base/bit_reader.h"
#include "base/diagnostics.h"
#include "decoder/context_slices.h"
#include "decoder/entry_points.h"
#include "decoder/frame_driver.h"
#include "decoder/mp3_decoder.h"
#include "layer3/alias_reduction.h"
#include "layer3/huffman_decoder.h"
#include "layer3/hybrid_filterbank.h"
#include "layer3/intensity_stereo.h"
#include "layer3/mid_side_stereo.h"
#include "layer3/scale_factors.h"
#include "layer3/side_info.h"
#include "synthesis/polyphase_synthesis.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace quaverly;

// Times each decoder stage on inputs recorded once per stream, so the timed loops do no parsing of
// a whole stream. capture_stream decodes a stream while the capture functions append copies of the
// stage inputs to one captured object, reached through the hook's user pointer. main collects one
// captured per stream and registers a benchmark for each stage and stream that holds a pointer to
// it. The benchmarks read the captures without changing them and wrap to the first when they run
// out. The order is fixed: capture everything, then take pointers, then choose the kernels, then
// run.
constexpr int captured_frames = 32;

// Everything needed to rebuild the bit_cursor later: the bytes it read from, plus its position and
// limit, which keep their meaning because the copy starts at the same byte as the original buffer.
struct spectrum_case {
    std::array<uint8_t, MP3_DECODER_FRAME_BUFFER_SIZE> buffer;
    uint32_t position;
    uint32_t limit;
    granule_info gi;
    int scale_factors[scale_factor_count];
    int part2_bits;
    int sample_rate_index;
};

struct stereo_case {
    float spectrum[2][576];
    int scale_factors[scale_factor_count]; // channel 1's: the intensity positions
    granule_info right;
    int sample_rate_index;
    bool mid_side;
    bool intensity;
    bool lsf;
};

struct spectrum_channel_case {
    float spectrum[576];
    granule_info gi;
    int channel;
};

struct slot_case {
    float samples[2][32];
    int channels;
};

struct captured {
    std::vector<spectrum_case> spectra;
    std::vector<stereo_case> stereo;
    std::vector<spectrum_channel_case> alias_inputs;
    std::vector<spectrum_channel_case> filterbank_inputs;
    std::vector<slot_case> slots;
    // The divisor behind channel_time: 18 stereo slots add 36, 18 mono slots add 18.
    size_t slot_channels = 0; // summed over the slots
    int intensity_granules = 0;
    int mid_side_granules = 0;
    // Empty means success; main prints anything else and exits with 1, so a partly filled capture
    // is never benchmarked.
    std::string error;
};

// The frame driver's stage hook: copies of each stage's inputs.
void capture_spectrum(void *user, const bit_cursor &cursor, const granule_info &gi, const int *scale_factors,
                      int part2_bits, int sample_rate_index)
{
    spectrum_case c;
    // Copies the full array size whatever the cursor's position, so cursor.buffer must point at
    // the start of at least MP3_DECODER_FRAME_BUFFER_SIZE readable bytes.
    std::memcpy(c.buffer.data(), cursor.buffer, c.buffer.size());
    c.position = cursor.position;
    c.limit = cursor.limit;
    c.gi = gi;
    std::memcpy(c.scale_factors, scale_factors, sizeof c.scale_factors);
    c.part2_bits = part2_bits;
    c.sample_rate_index = sample_rate_index;
    static_cast<captured *>(user)->spectra.push_back(c);
}

void capture_stereo(void *user, const float (*spectrum)[576], const int *intensity_positions,
                    const granule_info &right, int sample_rate_index, bool mid_side, bool intensity, bool lsf)
{
    captured &cap = *static_cast<captured *>(user);
    stereo_case c;
    // The source is a pointer to rows, so the size has to come from the destination: both rows, 2
    // * 576 floats.
    std::memcpy(c.spectrum, spectrum, sizeof c.spectrum);
    std::memcpy(c.scale_factors, intensity_positions, sizeof c.scale_factors);
    c.right = right;
    c.sample_rate_index = sample_rate_index;
    c.mid_side = mid_side;
    c.intensity = intensity;
    c.lsf = lsf;
    cap.stereo.push_back(c);
    // A bool adds 0 or 1. A granule using both methods counts in both sums, so together they can
    // exceed stereo.size().
    cap.mid_side_granules += mid_side;
    cap.intensity_granules += intensity;
}

spectrum_channel_case channel_case(const float *spectrum, const granule_info &gi, int channel)
{
    spectrum_channel_case c;
    std::memcpy(c.spectrum, spectrum, sizeof c.spectrum);
    c.gi = gi;
    c.channel = channel;
    return c;
}

void capture_alias(void *user, const float *spectrum, const granule_info &gi, int channel)
{
    static_cast<captured *>(user)->alias_inputs.push_back(channel_case(spectrum, gi, channel));
}

void capture_filterbank(void *user, const float *spectrum, const granule_info &gi, int channel)
{
    static_cast<captured *>(user)->filterbank_inputs.push_back(channel_case(spectrum, gi, channel));
}

void capture_slot(void *user, const float *const *samples, int channels)
{
    captured &cap = *static_cast<captured *>(user);
    // Zeroed because a mono slot fills only row 0, while polyphase_bench copies both rows whatever
    // the channel count.
    slot_case c{};
    c.channels = channels;
    for (int ch = 0; ch < channels; ++ch)
        std::memcpy(c.samples[ch], samples[ch], sizeof c.samples[ch]);
    cap.slots.push_back(c);
    cap.slot_channels += size_t(channels);
}

void ignore_message(void *, message, int32_t) {}

// Runs two contexts over the same frames, one with the hook and one through mp3_decode_data, and
// stops with an error at the first frame where they disagree. The result is returned by value,
// captures and error text together.
captured capture_stream(const std::string &name)
{
    captured cap;
    const bench::stream s = bench::load_stream(name);
    if (s.frames.empty()) {
        cap.error = "no frames in " + bench::vectors_dir() + "/" + name + ".bit";
        return cap;
    }
    // Integer division, at least 1: 1023 frames give 1023 / 32 = 31, and 20 frames give 1, so that
    // the modulo below never divides by zero.
    const size_t stride = s.frames.size() > captured_frames ? s.frames.size() / captured_frames : 1;

    mp3_decoder replica, reference;
    mp3_decode_init(&replica);
    mp3_decode_init(&reference);
    uint8_t pcm[MP3_DECODER_MAX_PCM_BYTES];
    uint8_t expected[MP3_DECODER_MAX_PCM_BYTES];
    bench::stdout_capture quiet;
    for (size_t f = 0; f < s.frames.size(); ++f) {
        const uint8_t *frame = s.bytes.data() + s.frames[f];
        // Takes the middle frame of each group of stride frames. With 1023 frames and stride 31
        // these are 15, 46 and so on up to 976; frame 1007 would be a 33rd and the second test
        // drops it. With stride 1 the first 32 frames are taken.
        const bool take = f % stride == stride / 2 && f / stride < captured_frames;
        const stage_hook hook{&cap, capture_spectrum, capture_stereo, capture_alias, capture_filterbank, capture_slot};
        // Frames that are not taken are decoded too, with a null hook: Layer III carries its bit
        // reservoir, overlap and synthesis history from frame to frame, so skipping any would
        // change the inputs captured later.
        const int32_t n = decode_frame(replica, frame, pcm, diagnostic_sink{ignore_message, nullptr},
                                       take ? &hook : nullptr);
        const int32_t m = mp3_decode_data(&reference, frame, expected);
        // Checked on every frame, not just the captured ones, so that a state change caused by the
        // hook also shows up when it only affects a later frame.
        if (n != m || std::memcmp(pcm, expected, size_t(n)) != 0) {
            cap.error = name + ": the capturing decode differs from mp3_decode_data at frame " +
                        std::to_string(f);
            return cap;
        }
    }
    return cap;
}

void spectrum_bench(benchmark::State &state, captured *cap)
{
    float row[576];
    size_t i = 0;
    for (auto _ : state) {
        spectrum_case &c = cap->spectra[i];
        // The cursor and the granule_info are fresh locals in each iteration, so whatever the call
        // does to them, the capture stays as recorded for the next time round.
        bit_cursor cursor{c.buffer.data(), c.position, c.limit};
        granule_info gi = c.gi;
        benchmark::DoNotOptimize(decode_spectrum(cursor, row, c.scale_factors, gi, c.sample_rate_index,
                                                 c.part2_bits));
        // Makes the compiler treat memory as read and written here, so that it can't drop the
        // stores into row, which nothing else reads.
        benchmark::ClobberMemory();
        if (++i == cap->spectra.size())
            i = 0;
    }
    state.SetLabel(std::to_string(cap->spectra.size()) + " granule channels");
}

void stereo_bench(benchmark::State &state, captured *cap)
{
    float spectrum[2][576];
    size_t i = 0;
    for (auto _ : state) {
        const stereo_case &c = cap->stereo[i];
        // Both calls below work in place. Without this copy the second pass over the captures
        // would process spectra that had already been processed.
        std::memcpy(spectrum, c.spectrum, sizeof spectrum);
        // When both flags are set, intensity stereo runs on the mid/side result and is told so
        // through c.mid_side; swapping the two calls would give it different input.
        if (c.mid_side)
            apply_mid_side(spectrum);
        if (c.intensity)
            apply_intensity_stereo(spectrum, c.scale_factors, c.right, c.sample_rate_index, c.mid_side,
                                   c.lsf);
        benchmark::ClobberMemory();
        if (++i == cap->stereo.size())
            i = 0;
    }
    state.SetLabel(std::to_string(cap->stereo.size()) + " granules: " +
                   std::to_string(cap->mid_side_granules) + " mid/side, " +
                   std::to_string(cap->intensity_granules) + " intensity");
}

void alias_bench(benchmark::State &state, captured *cap)
{
    // Looked up once, outside the timed loop. It has to happen after main's force_portable_paths,
    // which holds because the benchmarks only run at the end of main.
    const kernel_table &k = kernels();
    float spectrum[576];
    size_t i = 0;
    for (auto _ : state) {
        const spectrum_channel_case &c = cap->alias_inputs[i];
        std::memcpy(spectrum, c.spectrum, sizeof spectrum);
        reduce_aliasing(k, spectrum, c.gi);
        benchmark::ClobberMemory();
        if (++i == cap->alias_inputs.size())
            i = 0;
    }
    state.SetLabel(std::to_string(cap->alias_inputs.size()) + " granule channels");
}

void filterbank_bench(benchmark::State &state, captured *cap)
{
    const kernel_table &k = kernels();
    // One context serves all iterations and is not reset between them. Captures of different
    // frames therefore follow one another through the same overlap state, and the output need not
    // equal that of the real decode.
    mp3_decoder decoder;
    mp3_decode_init(&decoder);
    const overlap_state overlap = overlap_of(decoder);
    float spectrum[576];
    // The 576 values of the granule rearranged as 18 time slots of 32 subbands, the shape
    // synthesise_slots takes.
    float out[18][32];
    size_t i = 0;
    for (auto _ : state) {
        const spectrum_channel_case &c = cap->filterbank_inputs[i];
        std::memcpy(spectrum, c.spectrum, sizeof spectrum);
        hybrid_filterbank(k, overlap, spectrum, out, c.channel, c.gi);
        benchmark::ClobberMemory();
        if (++i == cap->filterbank_inputs.size())
            i = 0;
    }
    state.SetLabel(std::to_string(cap->filterbank_inputs.size()) + " granule channels");
}

void dct32_bench(benchmark::State &state, captured *cap)
{
    const kernel_table &k = kernels();
    // Flattens the slots to one input per channel: two stereo slots become left 0, right 0, left
    // 1, right 1. The pointers lead into cap->slots, which must not grow while they are in use.
    std::vector<const float *> inputs;
    for (const slot_case &c : cap->slots)
        for (int ch = 0; ch < c.channels; ++ch)
            inputs.push_back(c.samples[ch]);
    // The two halves of one channel's synthesis history.
    float history[2][272] = {};
    size_t i = 0;
    for (auto _ : state) {
        // The destinations are the same in every iteration, each call overwriting the last, so
        // only the input varies.
        k.dct32(history[0], history[1] + 1, inputs[i]);
        benchmark::ClobberMemory();
        if (++i == inputs.size())
            i = 0;
    }
    state.SetLabel(std::to_string(inputs.size()) + " slot channels");
}

void polyphase_bench(benchmark::State &state, captured *cap)
{
    const kernel_table &k = kernels();
    mp3_decoder decoder;
    mp3_decode_init(&decoder);
    const synthesis_state synthesis = synthesis_of(decoder);
    // The hook sees a granule's 18 slots in order: the decoder synthesises
    // them in one call, and so does one iteration here.
    struct granule {
        float left[18][32];
        float right[18][32];
        int channels;
    };
    // Relies on the hook having added exactly 18 slots per granule; one slot too many or too few
    // would shift every later group. For example, 1152 slots make 64 granules.
    std::vector<granule> granules(cap->slots.size() / 18);
    for (size_t g = 0; g < granules.size(); ++g) {
        // The first slot's channel count stands for the whole granule.
        granules[g].channels = cap->slots[18 * g].channels;
        for (int t = 0; t < 18; ++t) {
            std::memcpy(granules[g].left[t], cap->slots[18 * g + t].samples[0], sizeof granules[g].left[t]);
            std::memcpy(granules[g].right[t], cap->slots[18 * g + t].samples[1], sizeof granules[g].right[t]);
        }
    }
    uint8_t pcm[MP3_DECODER_MAX_PCM_BYTES];
    size_t i = 0;
    for (auto _ : state) {
        const granule &g = granules[i];
        // Starts at zero in every iteration, so that each granule's PCM is written from the start
        // of pcm instead of running on towards its end.
        int32_t position = 0;
        synthesise_slots(k, synthesis, g.left, g.right, 18, g.channels, pcm_format::s16, pcm, position);
        benchmark::DoNotOptimize(pcm);
        benchmark::ClobberMemory();
        if (++i == granules.size())
            i = 0;
    }
    // The value is the average number of slot channels per iteration. The flags multiply it by the
    // iterations, divide by the time and invert the result, which leaves time per slot and
    // channel: 3.6 us per stereo granule is 3.6 / 36 = 0.1 us.
    state.counters["channel_time"] =
        benchmark::Counter(double(cap->slot_channels) / double(granules.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(granules.size()) + " granules, " + std::to_string(cap->slot_channels) +
                   " slot channels");
}

void copy_bench(benchmark::State &state)
{
    // 576 floats match the copy in alias_bench and filterbank_bench, 1152 the two-channel copy in
    // stereo_bench.
    const size_t n = size_t(state.range(0));
    std::vector<float> from(n, 1.0f), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n * sizeof(float));
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char **argv)
{
    // --portable has to leave argv before the benchmark library sees it, or
    // ReportUnrecognizedArguments would reject it and end the run.
    bool portable = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--portable") == 0) {
            portable = true;
            // Moves the later arguments down by one. Copying forwards is right for this overlap
            // because the destination starts before the source.
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // Captures live until the end of main; the benchmarks hold pointers.
    std::vector<std::string> names;
    std::vector<captured> captures;
    for (const std::string &name : bench::stage_streams()) {
        captured cap = capture_stream(name);
        if (!cap.error.empty()) {
            std::fprintf(stderr, "%s\n", cap.error.c_str());
            return 1;
        }
        names.push_back(name);
        captures.push_back(std::move(cap));
    }

    const struct {
        const char *stage;
        void (*run)(benchmark::State &, captured *);
    } stages[] = {
        {"spectrum", spectrum_bench},   {"stereo", stereo_bench},
        {"alias_reduction", alias_bench}, {"hybrid_filterbank", filterbank_bench},
        {"dct32", dct32_bench},         {"polyphase", polyphase_bench},
    };
    for (const auto &stage : stages) {
        for (size_t k = 0; k < captures.size(); ++k) {
            // Taking addresses is allowed only now that captures has stopped growing: a push_back
            // could move the elements and leave the registered pointers dangling.
            captured *cap = &captures[k];
            // stereo_bench reads stereo[0] in its first iteration, so it must not be registered
            // for an empty vector.
            if (stage.run == stereo_bench && cap->stereo.empty())
                continue; // a stream without joint-stereo granules
            benchmark::RegisterBenchmark((std::string(stage.stage) + "/" + names[k]).c_str(), stage.run, cap);
        }
    }
    benchmark::RegisterBenchmark("copy_floats", copy_bench)->Arg(576)->Arg(1152);

    // The captures are already made, so this affects only the timed stages and the paths line
    // below.
    force_portable_paths(portable);
    const char *const lane_names[] = {"scalar", "SSE2", "AVX2 and FMA"};
    // The lanes value is used as an index, so the names must stay in the order of its enumerators.
    benchmark::AddCustomContext("paths", lane_names[int(kernels().lanes)]);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
