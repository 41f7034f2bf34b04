// The kernel harness without GoogleTest, for targets that have none (the
// aarch64 build run under qemu by scripts/test_arm64.sh): every entry of
// every kernel table of this build against the scalar table of the -O0
// reference build, bit for bit, on random inputs of mixed magnitudes.
//   kernel_check [TRIALS]     prints one line per kernel and table; exits
//                             1 when any differs.
#include "kernel_entries.h"
#include "mixed_floats.h"
#include "single_slot_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quaverly {
// Both builds export a function of this name, told apart by namespace, so they can be linked into
// one program. The returned type belongs to neither, which lets one harness drive both.
differential::kernel_entries build_entries();
}
namespace QUAVERLY_REFERENCE_NAMESPACE {
differential::kernel_entries build_entries();
}

namespace {

using differential::kernel_set;
using differential::mixed_floats;

// Both output buffers are filled with it before a call and compared whole afterwards, so a stray
// write by one side shows up as a difference.
constexpr float marker = 777.0f; // in every place a kernel must not write

// Equal bits; NaNs match NaNs (their payloads follow operand order).
bool same(const float *a, const float *b, int count)
{
    // Comparing bytes tells -0.0 from +0.0, which `==` would take as equal.
    for (int i = 0; i < count; ++i)
        if (std::memcmp(&a[i], &b[i], 4) != 0 && !(std::isnan(a[i]) && std::isnan(b[i])))
            return false;
    return true;
}

// Counts failing lines of the report, that is kernel and table pairs, not trials. It decides the
// exit status.
int failures = 0;

void report(const char *kernel, const kernel_set &set, int differing, int trials)
{
    std::printf("%s: %-20s %s", differing ? "FAIL" : "PASS", kernel, set.name);
    if (differing)
        std::printf(", %d of %d inputs differ from the reference\n", differing, trials);
    else
        std::printf(", %d inputs identical\n", trials);
    failures += differing != 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int trials = argc > 1 ? std::atoi(argv[1]) : 20000;
    const differential::kernel_entries tested = quaverly::build_entries();
    const differential::kernel_entries reference = QUAVERLY_REFERENCE_NAMESPACE::build_entries();
    // Each build prepares its own state, and does so before any table or window is asked of it.
    tested.set_up();
    reference.set_up();
    kernel_set want{};
    if (!reference.kernels_for(0, &want)) {
        std::printf("FAIL: the reference build has no scalar table\n");
        return 1;
    }
    std::vector<kernel_set> sets;
    kernel_set set;
    // Tries each lane count and keeps those for which the build has a table. Starting at 0 asks
    // for the tested build's scalar table too, so that one is also held against the reference.
    for (int lanes = 0; lanes < 256; ++lanes)
        if (tested.kernels_for(lanes, &set))
            sets.push_back(set);
    std::printf("tables:");
    for (const kernel_set &s : sets)
        std::printf(" %s", s.name);
    std::printf("\n");

    // In `next` and `out`, index 0 belongs to the reference and index 1 to the table under test.
    // The loops over `b` below follow the same order.
    static float spectrum[576], lines[576], prev[576], next[2][576], out[2][18 * 32];
    for (const kernel_set &s : sets) {
        // Created anew for each table and reseeded before each later group of kernels, so every
        // table gets the same inputs and a change to one group leaves the inputs of the others
        // alone.
        mixed_floats random(1, 14);
        int differing = 0;
        for (int trial = 0; trial < trials; ++trial) {
            random.fill(spectrum, 576);
            // The butterflies work in place, so each side needs its own copy of the input.
            std::memcpy(next[0], spectrum, sizeof spectrum);
            std::memcpy(next[1], spectrum, sizeof spectrum);
            // Taken from the tested build and given to both sides, so only the butterflies are
            // compared here. C++ leaves the order of the three picks open, so the inputs may vary
            // between compilers, but never between the two sides of a trial.
            const int boundaries = tested.alias_boundaries(random.pick(0, 3), random.pick(0, 1), random.pick(1, 32));
            want.alias_butterflies(next[0], boundaries);
            s.alias_butterflies(next[1], boundaries);
            differing += !same(next[1], next[0], 576);
        }
        report("alias butterflies", s, differing, trials);

        // The two transforms on runs of subbands; every other trial passes
        // copies of the windows, which the kernels lay out for themselves.
        struct transform_case {
            const char *name;
            // A pointer to the member of `kernel_set` that holds the transform. The same pointer
            // selects the function in the reference table and in the tested one.
            decltype(&kernel_set::imdct36_subbands) transform;
            bool short_blocks;
            uint64_t seed;
        };
        for (const transform_case &t : {transform_case{"imdct36 on subbands", &kernel_set::imdct36_subbands, false, 3},
                                        transform_case{"imdct12 on subbands", &kernel_set::imdct12_subbands, true, 7}}) {
            differing = 0;
            random = mixed_floats(t.seed, 14);
            for (int trial = 0; trial < trials; ++trial) {
                random.fill(spectrum, 576);
                random.fill(prev, 576);
                // Both bounds are even and the run is never empty. If the first pick is 7, `first`
                // is 14 and `end` lies between 16 and 32; at the top end, 15 gives the run from 30
                // to 32.
                const int first = 2 * random.pick(0, 15), end = 2 * random.pick(first / 2 + 1, 16);
                // Type 2 belongs to the short transform alone. For the long one, a first pick of 2
                // gives type 3, and otherwise a second pick chooses 0 or 1.
                const int block_type = t.short_blocks ? 2 : random.pick(0, 2) == 2 ? 3 : random.pick(0, 1);
                const kernel_set *both[2] = {&want, &s};
                for (int b = 0; b < 2; ++b) {
                    std::fill(next[b], next[b] + 576, marker);
                    std::fill(out[b], out[b] + 18 * 32, marker);
                    // Restored before each call, so that a transform which alters its input cannot
                    // change what the second side gets.
                    std::memcpy(lines, spectrum, sizeof spectrum);
                    const differential::kernel_entries &k = b ? tested : reference;
                    // Each side uses the windows of its own build, so a difference in the window
                    // tables shows up here as well.
                    const float *windows[2] = {k.imdct_window(block_type, 0), k.imdct_window(block_type, 1)};
                    // Declared inside the loop body so that the copies outlive the call that reads
                    // them through `windows`.
                    float copies[2][36];
                    if (trial % 2)
                        for (int odd = 0; odd < 2; ++odd) {
                            std::memcpy(copies[odd], windows[odd], sizeof copies[odd]);
                            windows[odd] = copies[odd];
                        }
                    (both[b]->*t.transform)(lines, prev, next[b], windows[0], windows[1], out[b], first, end);
                }
                // Whole arrays are compared, including the markers outside the run from `first` to
                // `end`.
                differing += !same(next[1], next[0], 576) || !same(out[1], out[0], 18 * 32);
            }
            report(t.name, s, differing, trials);
        }

        differing = 0;
        random = mixed_floats(4, 14);
        for (int trial = 0; trial < trials; ++trial) {
            random.fill(prev, 576);
            const int first = 2 * random.pick(0, 15);
            for (int b = 0; b < 2; ++b) {
                std::fill(next[b], next[b] + 576, marker);
                std::fill(out[b], out[b] + 18 * 32, marker);
                (b ? s : want).silent_subbands(prev, next[b], out[b], first);
            }
            differing += !same(next[1], next[0], 576) || !same(out[1], out[0], 18 * 32);
        }
        report("silent subbands", s, differing, trials);

        differing = 0;
        random = mixed_floats(5, 4);
        for (int trial = 0; trial < trials; ++trial) {
            float samples[32];
            random.fill(samples, 32);
            const int column = random.pick(0, 15);
            for (int b = 0; b < 2; ++b) {
                // `next` serves here as two output areas of 272 floats each. The second one is
                // written from the following column, wrapping from 15 to 0. All 544 floats are
                // compared, so writes to other columns count too.
                std::fill(next[b], next[b] + 544, marker);
                (b ? s : want).dct32(next[b] + column, next[b] + 272 + (column + 1) % 16, samples);
            }
            differing += !same(next[1], next[0], 544);
        }
        report("DCT", s, differing, trials);

        int differing_f32 = 0;
        differing = 0;
        random = mixed_floats(6, 1);
        for (int trial = 0; trial < trials; ++trial) {
            random.fill(prev, 272);
            // Odd columns only, from 1 to 15.
            const int32_t first_column = 2 * random.pick(0, 7) + 1;
            int16_t samples[2][33];
            float floats[2][33];
            for (int b = 0; b < 2; ++b) {
                (b ? s : want).window_sums(prev, first_column, samples[b]);
                (b ? s : want).window_sums_f32(prev, first_column, floats[b]);
            }
            // One loop feeds two reports. The integer samples must match byte for byte, whereas
            // the float ones go through `same`, which accepts any NaN for a NaN.
            differing += std::memcmp(samples[0], samples[1], 32 * sizeof(int16_t)) != 0;
            differing_f32 += !same(floats[1], floats[0], 32);
        }
        report("window sums", s, differing, trials);
        report("float window sums", s, differing_f32, trials);

        // Runs of slots against the reference's single-slot kernels.
        static float history[3][1088], slots[2][36][32];
        // The largest run is 36 slots of 32 samples, two channels, 4 bytes each: 9216 bytes. The
        // 64 bytes after it catch writes past the result.
        static uint8_t pcm[2][36 * 32 * 2 * 4 + 64];
        // A run covers up to 36 slots, so fewer trials are made: 20000 become 1000. A small count
        // such as 10 still gives one run, not none.
        const int run_trials = std::max(1, trials / 20);
        differing = differing_f32 = 0;
        random = mixed_floats(8, 2);
        for (int trial = 0; trial < run_trials; ++trial) {
            random.fill(history[0], 1088);
            for (auto &channel : slots)
                for (auto &slot : channel)
                    random.fill(slot, 32);
            const int count = random.pick(1, 36), channels = random.pick(1, 2);
            const int32_t start = random.pick(0, 15);
            for (const bool floats : {false, true}) {
                // Each side starts from the same offset in its own variable. The final values are
                // compared as well, because the next run would continue from them.
                int32_t offset[2] = {start, start};
                for (int b = 0; b < 2; ++b) {
                    // Copied afresh for each format, so the float run does not start from the
                    // history the integer run left behind.
                    std::memcpy(history[1 + b], history[0], sizeof history[0]);
                    std::memset(pcm[b], 0xa5, sizeof pcm[b]);
                }
                // Defines the expected result: a run of slots must give the same PCM, offset and
                // history as the scalar kernels applied one slot at a time.
                differential::single_slot_run(want, history[1], offset[0], slots[0], slots[1], count, channels, floats,
                                              pcm[0]);
                (floats ? s.synthesise_slots_f32 : s.synthesise_slots)(history[2], &offset[1], slots[0], slots[1],
                                                                       count, channels, pcm[1]);
                // The tail check starts right after this many bytes, so it moves with the run: one
                // mono 16-bit slot gives 64 bytes, and bytes 64 to 127 must then agree on both
                // sides.
                const int bytes = count * 32 * channels * (floats ? 4 : 2);
                const bool pcm_same = floats ? same(reinterpret_cast<const float *>(pcm[1]),
                                                    reinterpret_cast<const float *>(pcm[0]), bytes / 4)
                                             : std::memcmp(pcm[0], pcm[1], size_t(bytes)) == 0;
                (floats ? differing_f32 : differing) +=
                    offset[0] != offset[1] || !pcm_same || std::memcmp(pcm[0] + bytes, pcm[1] + bytes, 64) != 0 ||
                    !same(history[2], history[1], 1088);
            }
        }
        report("synthesis runs", s, differing, run_trials);
        report("float synthesis runs", s, differing_f32, run_trials);
    }
    std::printf("%d kernel checks failed\n", failures);
    return failures ? 1 : 0;
}
