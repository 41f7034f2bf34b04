// The one harness of the kernels: every entry of every kernel table of the
// build under test (scalar, SSE2 and, where the processor has it, AVX2)
// against the scalar table of the same sources compiled at -O0 without
// vector paths (the reference build, in its own namespace), bit for bit, on
// edge inputs and 10^5 random inputs each; the kernels without vector forms
// likewise; and the whole decoder on every stream of the repository, on each
// processor path. Random inputs mix magnitudes within one call (signed
// zeros, subnormals, tiny, ordinary and huge values side by side), where a
// rounding folded away or a sum taken in another order shows.
#include "kernel_entries.h"
#include "mixed_floats.h"
#include "single_slot_run.h"

#include "../../layer3/scale_factors.h"
#include "../../layer3/side_info.h"
#include "../../synthesis/pcm_conversion.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace quaverly {
differential::kernel_entries build_entries();
}
namespace QUAVERLY_REFERENCE_NAMESPACE {
differential::kernel_entries build_entries();
}

namespace {

using differential::kernel_entries;
using differential::mixed_floats;

constexpr int trials = 100000;

kernel_entries ready(kernel_entries (*make)())
{
    const kernel_entries k = make();
    k.set_up();
    return k;
}

const kernel_entries &tested()
{
    static const kernel_entries k = ready(quaverly::build_entries);
    return k;
}

const kernel_entries &reference()
{
    static const kernel_entries k = ready(QUAVERLY_REFERENCE_NAMESPACE::build_entries);
    return k;
}

// Equal bits, zeros' signs included; NaNs match NaNs (their payloads follow
// the order of operands, which the language leaves to the compiler).
bool same(float a, float b)
{
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y || (std::isnan(a) && std::isnan(b));
}

using differential::kernel_set;

// The kernel tables of the build under test, in lane_set order (every
// value of its 8 bits: the build has x86 or ARM sets).
std::vector<kernel_set> tested_sets()
{
    std::vector<kernel_set> sets;
    kernel_set set;
    for (int lanes = 0; lanes < 256; ++lanes)
        if (tested().kernels_for(lanes, &set))
            sets.push_back(set);
    return sets;
}

// The reference build's scalar table.
const kernel_set &reference_set()
{
    static const kernel_set set = [] {
        kernel_set s{};
        EXPECT_TRUE(reference().kernels_for(0, &s));
        return s;
    }();
    return set;
}

// Counts the trials that differ and describes the first of them.
class differences {
public:
    explicit differences(std::string what, int of = trials) : what_(std::move(what)), of_(of) {}

    // Compares count floats at a stride; true when all agree.
    bool floats(const char *part, const float *got, const float *want, int count, int stride = 1)
    {
        for (int i = 0; i < count; ++i)
            if (!same(got[i * stride], want[i * stride])) {
                note(std::string(part) + "[" + std::to_string(i) + "] " + text(got[i * stride]) + " instead of " +
                     text(want[i * stride]));
                return false;
            }
        return true;
    }

    void note(const std::string &first)
    {
        if (failed_++ == 0)
            first_ = first;
    }

    void trial_done(int trial)
    {
        if (failed_ > counted_) {
            counted_ = failed_;
            if (++trials_failed_ == 1)
                first_ += " (trial " + std::to_string(trial) + ")";
        }
    }

    ~differences()
    {
        EXPECT_EQ(trials_failed_, 0) << what_ << ": " << trials_failed_ << " of " << of_
                                     << " inputs differ from the reference; first: " << first_;
    }

private:
    static std::string text(float v)
    {
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%a", double(v));
        return buffer;
    }

    std::string what_, first_;
    int of_, failed_ = 0, counted_ = 0, trials_failed_ = 0;
};

constexpr float marker = 777.0f; // in every place a kernel must not write

// The tables of the build under test, each with its differences.
struct path_checks {
    std::vector<kernel_set> sets;
    std::deque<differences> found;

    explicit path_checks(const std::string &kernel, int of = trials) : sets(tested_sets())
    {
        for (const kernel_set &set : sets)
            found.emplace_back(kernel + ", " + set.name, of);
    }
};

TEST(Kernels, EveryLaneSetHasATable)
{
    const std::vector<kernel_set> sets = tested_sets();
    ASSERT_GE(sets.size(), 1u);
    EXPECT_STREQ(sets[0].name, "scalar");
    for (const kernel_set &set : sets)
        EXPECT_TRUE(set.alias_butterflies && set.imdct36_subbands && set.imdct12_subbands && set.silent_subbands &&
                    set.dct32 && set.window_sums && set.window_sums_f32 && set.synthesise_slots &&
                    set.synthesise_slots_f32)
            << set.name;
}

TEST(Kernels, AliasButterflies)
{
    path_checks checks("alias butterflies");
    mixed_floats random(1, 14);
    for (int trial = 0; trial < trials; ++trial) {
        float spectrum[576], want[576], got[576];
        random.fill(spectrum, 576);
        std::memcpy(want, spectrum, sizeof spectrum);
        const int block_type = random.pick(0, 3), mixed = random.pick(0, 1), end = random.pick(1, 32);
        const int boundaries = tested().alias_boundaries(block_type, mixed, end);
        ASSERT_EQ(boundaries, reference().alias_boundaries(block_type, mixed, end));
        reference_set().alias_butterflies(want, boundaries);
        for (size_t i = 0; i < checks.sets.size(); ++i) {
            std::memcpy(got, spectrum, sizeof spectrum);
            checks.sets[i].alias_butterflies(got, boundaries);
            checks.found[i].floats("spectrum", got, want, 576);
            checks.found[i].trial_done(trial);
        }
    }
}

TEST(Kernels, Imdct36AndImdct12)
{
    differences long_diff("imdct36"), short_diff("imdct12");
    mixed_floats random(2, 14);
    for (int trial = 0; trial < trials; ++trial) {
        float in[18], prev[18];
        random.fill(in, 18);
        random.fill(prev, 18);
        const int block_type = random.pick(0, 2) == 2 ? 3 : random.pick(0, 1), odd = random.pick(0, 1);

        float next[2][18], out[2][18 * 32];
        for (int b = 0; b < 2; ++b) {
            std::fill(next[b], next[b] + 18, marker);
            std::fill(out[b], out[b] + 18 * 32, marker);
        }
        reference().imdct36(in, prev, next[0], reference().imdct_window(block_type, odd), out[0]);
        tested().imdct36(in, prev, next[1], tested().imdct_window(block_type, odd), out[1]);
        long_diff.floats("next", next[1], next[0], 18) && long_diff.floats("out", out[1], out[0], 18 * 32);
        long_diff.trial_done(trial);

        for (int b = 0; b < 2; ++b) {
            std::fill(next[b], next[b] + 18, marker);
            std::fill(out[b], out[b] + 18 * 32, marker);
        }
        reference().imdct12(in, prev, next[0], reference().imdct_window(2, odd), out[0]);
        tested().imdct12(in, prev, next[1], tested().imdct_window(2, odd), out[1]);
        short_diff.floats("next", next[1], next[0], 18) && short_diff.floats("out", out[1], out[0], 18 * 32);
        short_diff.trial_done(trial);
    }
}

// A transform on subbands (kernel_set::imdct36_subbands or ::imdct12_subbands)
// of every lane set against the reference's, on random runs of subbands; the
// long transform with the windows of block types 0, 1 and 3, the short one
// with those of type 2. Every other trial passes copies of the windows,
// which the kernels lay out for themselves instead of taking the tables'.
void check_on_subbands(const char *kernel, decltype(&kernel_set::imdct36_subbands) transform, bool short_blocks,
                       uint32_t seed)
{
    path_checks checks(kernel);
    mixed_floats random(seed, 14);
    static float spectrum[576], prev[576], lines[576], next[2][576], out[2][18 * 32];
    float copies[2][36];
    for (int trial = 0; trial < trials; ++trial) {
        random.fill(spectrum, 576);
        random.fill(prev, 576);
        const int first = 2 * random.pick(0, 15), end = 2 * random.pick(first / 2 + 1, 16);
        const int block_type = short_blocks ? 2 : random.pick(0, 2) == 2 ? 3 : random.pick(0, 1);
        const float *windows[2] = {tested().imdct_window(block_type, 0), tested().imdct_window(block_type, 1)};
        if (trial % 2)
            for (int odd = 0; odd < 2; ++odd) {
                std::memcpy(copies[odd], windows[odd], sizeof copies[odd]);
                windows[odd] = copies[odd];
            }
        std::fill(next[0], next[0] + 576, marker);
        std::fill(out[0], out[0] + 18 * 32, marker);
        std::memcpy(lines, spectrum, sizeof spectrum);
        (reference_set().*transform)(lines, prev, next[0], reference().imdct_window(block_type, 0),
                                     reference().imdct_window(block_type, 1), out[0], first, end);
        for (size_t i = 0; i < checks.sets.size(); ++i) {
            std::fill(next[1], next[1] + 576, marker);
            std::fill(out[1], out[1] + 18 * 32, marker);
            std::memcpy(lines, spectrum, sizeof spectrum);
            (checks.sets[i].*transform)(lines, prev, next[1], windows[0], windows[1], out[1], first, end);
            checks.found[i].floats("next", next[1], next[0], 576) &&
                checks.found[i].floats("out", out[1], out[0], 18 * 32) &&
                checks.found[i].floats("lines", lines, spectrum, 576);
            checks.found[i].trial_done(trial);
        }
    }
}

TEST(Kernels, Imdct36OnSubbands)
{
    check_on_subbands("imdct36 on subbands", &kernel_set::imdct36_subbands, false, 3);
}

TEST(Kernels, Imdct12OnSubbands)
{
    check_on_subbands("imdct12 on subbands", &kernel_set::imdct12_subbands, true, 7);
}

TEST(Kernels, SilentSubbands)
{
    path_checks checks("silent subbands");
    mixed_floats random(4, 14);
    for (int trial = 0; trial < trials; ++trial) {
        float prev[576], next[2][576], out[2][18 * 32];
        random.fill(prev, 576);
        const int first = 2 * random.pick(0, 15);
        std::fill(next[0], next[0] + 576, marker);
        std::fill(out[0], out[0] + 18 * 32, marker);
        reference_set().silent_subbands(prev, next[0], out[0], first);
        for (size_t i = 0; i < checks.sets.size(); ++i) {
            std::fill(next[1], next[1] + 576, marker);
            std::fill(out[1], out[1] + 18 * 32, marker);
            checks.sets[i].silent_subbands(prev, next[1], out[1], first);
            checks.found[i].floats("next", next[1], next[0], 576) &&
                checks.found[i].floats("out", out[1], out[0], 18 * 32);
            checks.found[i].trial_done(trial);
        }
    }
}

// Inputs where operand order or a stray +0 would show, before the random
// ones: impulses, signed zeros, equal neighbours, infinities.
std::vector<std::vector<float>> dct_edge_inputs()
{
    std::vector<std::vector<float>> inputs;
    for (int k = 0; k < 32; ++k) {
        std::vector<float> v(32, 0.0f);
        v[k] = 1.0f;
        inputs.push_back(v);
    }
    inputs.push_back(std::vector<float>(32, -0.0f));
    std::vector<float> zeros(32), alternating(32), ramp(32);
    for (int k = 0; k < 32; ++k) {
        zeros[k] = (k * 7) % 3 == 0 ? -0.0f : 0.0f;
        alternating[k] = k % 2 ? -0.0f : 1.5f;
        ramp[k] = float(k % 4) - 1.5f;
    }
    inputs.push_back(zeros);
    inputs.push_back(alternating);
    inputs.push_back(ramp);
    inputs.push_back(std::vector<float>(32, -2.25f));
    std::vector<float> infinite(32, 0.5f);
    infinite[3] = std::numeric_limits<float>::infinity();
    inputs.push_back(infinite);
    return inputs;
}

TEST(Kernels, Dct32)
{
    path_checks checks("DCT");
    mixed_floats random(5, 4);
    const std::vector<std::vector<float>> edges = dct_edge_inputs();
    const int edge_count = int(edges.size());
    for (int trial = 0; trial < edge_count + trials; ++trial) {
        float samples[32], lower[2][272], upper[2][272];
        if (trial < edge_count)
            std::copy(edges[size_t(trial)].begin(), edges[size_t(trial)].end(), samples);
        else
            random.fill(samples, 32);
        const int column = trial < edge_count ? trial % 16 : random.pick(0, 15);
        std::fill(lower[0], lower[0] + 272, marker);
        std::fill(upper[0], upper[0] + 272, marker);
        reference_set().dct32(lower[0] + column, upper[0] + (column + 1) % 16, samples);
        for (size_t i = 0; i < checks.sets.size(); ++i) {
            std::fill(lower[1], lower[1] + 272, marker);
            std::fill(upper[1], upper[1] + 272, marker);
            checks.sets[i].dct32(lower[1] + column, upper[1] + (column + 1) % 16, samples);
            checks.found[i].floats("lower", lower[1], lower[0], 272) &&
                checks.found[i].floats("upper", upper[1], upper[0], 272);
            checks.found[i].trial_done(trial);
        }
    }
}

// The sums that the first edge rings aim at.
constexpr double edge_targets[] = {32767.0,  32767.4,  32767.5,  32767.6,  32768.0,   -32768.0,  -32768.4,
                                   -32768.5, -32768.6, -32769.0, 0.999999, -0.999999, 1e30,      -1e30};

// Rings where the conversion decides: each sum of rows 1..15 is one product
// landing just around a 16-bit limit (the ring is zero but for column 0,
// which with first column 1 meets the row's tap at position 15), rows that
// saturate beside small ones, zeros (a float sample keeps the sign of its
// sum's zero), infinities.
std::vector<std::vector<float>> window_sum_edge_rings()
{
    std::vector<std::vector<float>> rings;
    for (double target : edge_targets) {
        std::vector<float> ring(272, 0.0f);
        for (int row = 1; row < 16; ++row)
            ring[size_t(16 * row)] = float(target / tested().window_tap(row, 15));
        rings.push_back(ring);
    }
    rings.push_back(std::vector<float>(272, -0.0f));
    // Zeros signed as the taps of sums 17..31 that meet them, so that every
    // product there is +0 and the sums, negated from their first term, -0.
    std::vector<float> zeros(272, 0.0f);
    for (int row = 1; row < 16; ++row)
        for (int k = 0; k < 16; ++k)
            zeros[size_t(16 * row + k)] = std::copysign(0.0f, tested().window_tap(row, 16 - k));
    rings.push_back(zeros);
    std::vector<float> saturating(272, 0.01f), infinite(272, 0.5f);
    for (int k = 0; k < 16; ++k) {
        saturating[size_t(16 * 3 + k)] = k % 2 ? -40.0f : 40.0f;
        saturating[size_t(16 * 12 + k)] = k % 2 ? 40.0f : -40.0f;
        saturating[size_t(256 + k)] = 50.0f;
    }
    rings.push_back(saturating);
    infinite[16 * 5 + 2] = std::numeric_limits<float>::infinity();
    infinite[16 * 9 + 7] = -std::numeric_limits<float>::infinity();
    infinite[16 * 14 + 1] = std::numeric_limits<float>::infinity();
    infinite[16 * 14 + 4] = -std::numeric_limits<float>::infinity();
    rings.push_back(infinite);
    return rings;
}

// Both formats of every table against the reference's. The reference's two
// formats also come from one sum each: the 16-bit sample is what the rule
// makes of the float sample scaled back, up to the float's own rounding.
TEST(Kernels, WindowSums)
{
    path_checks checks("window sums"), float_checks("float window sums");
    differences formats("reference's 16-bit and float samples");
    mixed_floats random(6, 1);
    const std::vector<std::vector<float>> edges = window_sum_edge_rings();
    const int edge_count = int(edges.size());
    for (int trial = 0; trial < edge_count + trials; ++trial) {
        float ring[272];
        if (trial < edge_count)
            std::copy(edges[size_t(trial)].begin(), edges[size_t(trial)].end(), ring);
        else
            random.fill(ring, 272);
        const int32_t first_column = trial < edge_count ? 1 : 2 * random.pick(0, 7) + 1;
        int16_t want[33], got[33];
        float want_float[33], got_float[33];
        reference_set().window_sums(ring, first_column, want);
        reference_set().window_sums_f32(ring, first_column, want_float);
        if (trial < 5) {
            // The fixture itself: sample 1 is the one product, near its target.
            EXPECT_GE(std::abs(int(want[1])), 32766) << "edge ring " << trial;
        }
        if (trial < int(std::size(edge_targets))) {
            // Floats go on past full scale unclipped.
            const double target = edge_targets[trial];
            EXPECT_NEAR(want_float[1], target / quaverly::output_scale, std::fabs(target) * 1e-6)
                << "target " << target;
        }
        for (int j = 0; j < 32; ++j) {
            const double sum = double(want_float[j]) * quaverly::output_scale;
            const double slack = std::fabs(sum) * 0x1p-23;
            if (std::isfinite(sum) && want[j] != quaverly::pcm_sample(sum - slack) &&
                want[j] != quaverly::pcm_sample(sum + slack)) {
                formats.note("sample " + std::to_string(j) + ": " + std::to_string(want[j]) + " from float " +
                             std::to_string(want_float[j]));
                break;
            }
        }
        formats.trial_done(trial);
        for (size_t i = 0; i < checks.sets.size(); ++i) {
            checks.sets[i].window_sums(ring, first_column, got);
            for (int j = 0; j < 32; ++j)
                if (got[j] != want[j]) {
                    checks.found[i].note("sample " + std::to_string(j) + ": " + std::to_string(got[j]) +
                                         " instead of " + std::to_string(want[j]) + ", first column " +
                                         std::to_string(first_column));
                    break;
                }
            checks.found[i].trial_done(trial);
            checks.sets[i].window_sums_f32(ring, first_column, got_float);
            float_checks.found[i].floats("sample", got_float, want_float, 32);
            float_checks.found[i].trial_done(trial);
        }
    }
}

// Runs of slots, in both formats, against the reference's single-slot
// kernels taken slot by slot: the PCM (and nothing past it), every float of
// the history (channel 1's untouched in mono) and the ring position. Runs
// as long as a Layer I, Layer III and Layer II frame, and around the 16
// slots after which every column has been written once.
TEST(Kernels, SynthesisRuns)
{
    constexpr int run_trials = 3000;
    path_checks checks("synthesis runs", run_trials), float_checks("float synthesis runs", run_trials);
    mixed_floats random(8, 2);
    const int counts[] = {1, 2, 12, 15, 16, 17, 18, 36};
    constexpr int most_bytes = 36 * 32 * 2 * 4;
    static float history[1088], want_history[1088], got_history[1088], slots[2][36][32];
    static uint8_t want[most_bytes + 64], got[most_bytes + 64];
    for (int trial = 0; trial < run_trials; ++trial) {
        random.fill(history, 1088);
        for (auto &channel : slots)
            for (auto &slot : channel)
                random.fill(slot, 32);
        const int count = counts[random.pick(0, int(std::size(counts)) - 1)];
        const int channels = random.pick(1, 2);
        const int32_t start = random.pick(0, 15);
        for (const bool floats : {false, true}) {
            const int bytes = count * 32 * channels * (floats ? 4 : 2);
            std::memcpy(want_history, history, sizeof history);
            std::memset(want, 0xa5, sizeof want);
            int32_t want_offset = start;
            differential::single_slot_run(reference_set(), want_history, want_offset, slots[0], slots[1], count,
                                          channels, floats, want);
            path_checks &found = floats ? float_checks : checks;
            for (size_t i = 0; i < found.sets.size(); ++i) {
                const kernel_set &set = found.sets[i];
                std::memcpy(got_history, history, sizeof history);
                std::memset(got, 0xa5, sizeof got);
                int32_t got_offset = start;
                (floats ? set.synthesise_slots_f32 : set.synthesise_slots)(got_history, &got_offset, slots[0],
                                                                           slots[1], count, channels, got);
                const std::string run = std::to_string(count) + " slots, " + std::to_string(channels) +
                                        " channels, from ring position " + std::to_string(start);
                if (got_offset != want_offset)
                    found.found[i].note(run + ": ring position " + std::to_string(got_offset) + " instead of " +
                                        std::to_string(want_offset));
                else if (floats ? !found.found[i].floats("pcm", reinterpret_cast<const float *>(got),
                                                         reinterpret_cast<const float *>(want), bytes / 4)
                                : std::memcmp(got, want, size_t(bytes)) != 0)
                    found.found[i].note(run + ": PCM differs");
                else if (std::memcmp(got + bytes, want + bytes, 64) != 0)
                    found.found[i].note(run + ": written past the PCM");
                else
                    found.found[i].floats("history", got_history, want_history, 1088);
                found.found[i].trial_done(trial);
            }
        }
    }
}

// Standard output goes nowhere while it lives: overrun messages, one per
// corrupt granule, would flood the log. Their text follows from the result
// and the cursor, which are compared.
class quiet_stdout {
public:
    quiet_stdout()
    {
        std::fflush(stdout);
        saved_ = dup(1);
        std::FILE *null = std::fopen("/dev/null", "w");
        dup2(fileno(null), 1);
        std::fclose(null);
    }
    ~quiet_stdout()
    {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

TEST(Kernels, HuffmanDecoding)
{
    differences diff("Huffman decoding and requantisation");
    std::mt19937 generator(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(generator); };
    const quiet_stdout quiet;
    for (int trial = 0; trial < trials; ++trial) {
        quaverly::granule_info gi{};
        gi.block_type = quaverly::block_kind(pick(0, 3));
        const bool short_blocks = gi.block_type == quaverly::block_kind::short_blocks;
        gi.mixed_block_flag = short_blocks && pick(0, 1) == 1;
        gi.big_values = pick(0, 4) == 0 ? 288 : pick(0, 288);
        gi.region1_start = pick(0, 288);
        gi.region2_start = short_blocks ? 288 : pick(0, 288);
        for (int &t : gi.table_select)
            t = pick(0, 31);
        gi.count1table_select = pick(0, 1);
        gi.preflag = pick(0, 1) == 1;
        gi.scalefac_scale = pick(0, 1) == 1;
        gi.base_gain = pick(0, 258);
        for (int &g : gi.window_gain)
            g = gi.base_gain + 8 * pick(0, 7);
        const int rate = pick(0, 8);
        int sf[quaverly::scale_factor_count];
        for (int &v : sf)
            v = pick(0, 15);
        std::vector<uint8_t> frame(size_t(pick(1, 1500)));
        for (size_t i = 0; i < frame.size(); i += 4) {
            const uint32_t word = generator();
            std::memcpy(&frame[i], &word, std::min<size_t>(4, frame.size() - i));
        }
        const int part2_bits = pick(0, 40);
        const int frame_bits = int(frame.size()) * 8;
        const uint32_t start = uint32_t(std::min(pick(0, 7) + part2_bits, frame_bits));
        gi.part2_3_length = pick(0, 5) == 0 ? part2_bits + pick(0, 4095)
                                            : part2_bits + pick(0, std::max(0, frame_bits - int(start)));

        quaverly::granule_info granule[2] = {gi, gi};
        float spectrum[2][576];
        uint32_t position[2] = {start, start};
        std::vector<uint8_t> buffer[2] = {frame, frame};
        int result[2];
        const differential::kernel_entries *builds[2] = {&reference(), &tested()};
        for (int b = 0; b < 2; ++b) {
            std::fill(spectrum[b], spectrum[b] + 576, marker);
            result[b] = builds[b]->decode_spectrum(buffer[b].data(), uint32_t(buffer[b].size()), &position[b],
                                                   spectrum[b], sf, &granule[b], rate, part2_bits);
        }
        if (result[1] != result[0] || position[1] != position[0])
            diff.note("result " + std::to_string(result[1]) + " at bit " + std::to_string(position[1]) +
                      " instead of " + std::to_string(result[0]) + " at bit " + std::to_string(position[0]));
        else if (std::memcmp(&granule[1], &granule[0], sizeof gi) != 0)
            diff.note("band ends differ");
        else
            diff.floats("spectrum", spectrum[1], spectrum[0], 576);
        diff.trial_done(trial);
    }
}

// The whole decoder, frame by frame, on the compliance streams and the
// project's own: results, PCM and every byte of the context.
TEST(Kernels, WholeStreams)
{
    QUAVERLY_REQUIRE_VECTORS(vectors);
    std::vector<std::string> streams;
    for (const std::string &folder : {vectors, quaverly::test::source_dir() + "/tests/streams"})
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".bit" || entry.path().extension() == ".mp3")
                streams.push_back(entry.path().string());
    ASSERT_GT(streams.size(), 2u);
    const quiet_stdout quiet;
    long decoded = 0;
    // The portable path and the processor's widest; the scalar table is the
    // decoder's path only in builds without vector paths.
    for (bool portable : {true, false}) {
        tested().force_portable_paths(portable);
        const char *p = portable ? "portable" : "widest";
        for (const std::string &stream : streams) {
            const std::vector<uint8_t> bytes = quaverly::test::read_file(stream);
            std::unique_ptr<mp3_decoder> decoder[2] = {std::make_unique<mp3_decoder>(),
                                                       std::make_unique<mp3_decoder>()};
            const kernel_entries *builds[2] = {&reference(), &tested()};
            uint8_t pcm[2][MP3_DECODER_MAX_PCM_BYTES];
            int32_t result[2];
            for (int b = 0; b < 2; ++b)
                builds[b]->decode_init(decoder[b].get());
            int frame = 0;
            for (size_t at : quaverly::test::frame_offsets(bytes)) {
                for (int b = 0; b < 2; ++b) {
                    std::memset(pcm[b], 0xC3, sizeof pcm[b]);
                    result[b] = builds[b]->decode_data(decoder[b].get(), &bytes[at], pcm[b]);
                }
                ASSERT_EQ(result[1], result[0]) << stream << ", " << p << ", frame " << frame;
                decoded += result[0];
                ASSERT_EQ(std::memcmp(pcm[1], pcm[0], sizeof pcm[0]), 0)
                    << stream << ", " << p << ": PCM of frame " << frame << " differs";
                ASSERT_EQ(std::memcmp(decoder[1].get(), decoder[0].get(), sizeof(mp3_decoder)), 0)
                    << stream << ", " << p << ": context after frame " << frame << " differs";
                ++frame;
            }
        }
    }
    tested().force_portable_paths(false);
    std::fprintf(stderr, "whole streams: %ld bytes of PCM compared\n", decoded);
    EXPECT_GT(decoded, 0);
}

} // namespace
