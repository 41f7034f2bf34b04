/*
 * Checks hybrid_filterbank by comparing its output and saved overlaps with planted overlap values,
 * with direct calls of the one-subband imdct36 and imdct12, and with its own neighbouring subband.
 * The state that matters lives in the decoder: four overlap blocks and one selector per channel,
 * which a call reads to find the previous overlap and then flips. Each test therefore sets the
 * selector itself or relies on a new decoder starting at 0, and knows from it which block to
 * inspect after the call.
 */
#include "../../decoder/context_slices.h"
#include "../../layer3/hybrid_filterbank.h"
#include "../../layer3/imdct.h"
#include "../../layer3/layer3_tables.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace quaverly {
namespace {

class HybridFilterbank : public testing::Test {
protected:
    // A new decoder per test matters because tests that never set overlap_index count on it
    // starting at 0.
    void SetUp() override { decoder = std::make_unique<mp3_decoder>(); }

    std::unique_ptr<mp3_decoder> decoder;
    // Indexed by time slot, then subband, so successive samples of one subband lie 32 floats
    // apart. The one-subband transforms write with the same stride, which is why they are given an
    // output pointer plus s.
    float out[18][32];
};

// The cases give block types as coded: they index the window tables.
granule_info granule(int block_type, int mixed_block_flag, int subband_end)
{
    granule_info gi{};
    gi.block_type = block_kind(block_type);
    gi.mixed_block_flag = mixed_block_flag != 0;
    gi.subband_end = subband_end;
    return gi;
}

void fill_random(float *values, int count, std::mt19937 &generator)
{
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    for (int i = 0; i < count; ++i)
        values[i] = value(generator);
}

TEST_F(HybridFilterbank, EachChannelReadsAndWritesItsOwnBlocks)
{
    // The previous overlap sits in block channel + 2 * selector and the new one goes to channel +
    // 2 * (1 - selector). Channel 1 with selector 1 thus reads block 3 and writes block 1.
    struct block_case {
        int channel;
        int selector; // overlap_index before the call
        int prev_block, next_block;
    };
    const block_case cases[] = {{0, 0, 0, 2}, {0, 1, 2, 0}, {1, 0, 1, 3}, {1, 1, 3, 1}};
    // Type 0 takes the 36-point path and type 2 the 12-point path; both must choose blocks alike.
    for (int block_type : {0, 2})
        for (const block_case &c : cases) {
            mp3_decoder &d = *decoder;
            // Every value names its own place: block b holds 1000 * (b + 1) to 1000 * (b + 1) +
            // 575, so the ranges never meet, and the integers are exact in float. An output of
            // 3058 can only be block 2, subband 3, slot 4.
            for (int b = 0; b < 4; ++b)
                for (int i = 0; i < 576; ++i)
                    d.overlap_buffer[b][i] = 1000.0f * (b + 1) + i;
            d.overlap_index[c.channel] = c.selector;
            d.overlap_index[1 - c.channel] = 0;
            // Zero lines make every output the previous overlap and every
            // new overlap zero, so the blocks show which one was used.
            float row[576] = {};
            hybrid_filterbank(kernels(), overlap_of(d), row, out, c.channel, granule(block_type, 0, 32));

            const std::string where = "block type " + std::to_string(block_type) + ", channel " +
                                      std::to_string(c.channel) + ", selector " +
                                      std::to_string(c.selector);
            EXPECT_EQ(d.overlap_index[c.channel], 1 - c.selector) << where;
            EXPECT_EQ(d.overlap_index[1 - c.channel], 0) << where << ": other channel";
            for (int s = 0; s < 32; ++s)
                for (int t = 0; t < 18; ++t)
                    ASSERT_EQ(out[t][s], 1000.0f * (c.prev_block + 1) + 18 * s + t)
                        << where << ", subband " << s << ", slot " << t;
            // All four blocks are compared, so a write into the other channel's blocks, or into
            // the block just read, also fails.
            for (int b = 0; b < 4; ++b)
                for (int i = 0; i < 576; ++i) {
                    const float expected = b == c.next_block ? 0.0f : 1000.0f * (b + 1) + i;
                    ASSERT_EQ(d.overlap_buffer[b][i], expected) << where << ", block " << b << ", " << i;
                }
        }
}

TEST_F(HybridFilterbank, OverlapCarriesToTheSameChannelsNextGranule)
{
    // Two channels in alternation over three granules: the third, all zero,
    // must give back exactly the second granule's overlap of its own channel.
    std::mt19937 generator(5);
    // Indexed by granule, channel, line.
    float rows[2][2][576];
    for (auto &granule_rows : rows)
        for (auto &row : granule_rows)
            fill_random(row, 576, generator);

    float expected[2][576] = {};
    for (int c = 0; c < 2; ++c) {
        // The second granule's overlap, transformed on its own.
        float first_next[576], second_next[576], scratch[18 * 32];
        float lines[576];
        // The transform gets a copy, so rows still holds the original lines when the filterbank
        // reads them below.
        std::copy(rows[0][c], rows[0][c] + 576, lines);
        const float zero[18] = {};
        for (int s = 0; s < 32; ++s)
            imdct36(lines + 18 * s, zero, first_next + 18 * s,
                    s % 2 ? imdct_window_odd[0] : imdct_window[0], scratch + s);
        // The second granule takes the first one's overlap as its previous overlap; only the
        // overlap it leaves behind, second_next, is kept as the expectation.
        std::copy(rows[1][c], rows[1][c] + 576, lines);
        for (int s = 0; s < 32; ++s)
            imdct36(lines + 18 * s, first_next + 18 * s, second_next + 18 * s,
                    s % 2 ? imdct_window_odd[0] : imdct_window[0], scratch + s);
        std::copy(second_next, second_next + 576, expected[c]);
    }

    const granule_info gi = granule(0, 0, 32);
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 2; ++c)
            hybrid_filterbank(kernels(), overlap_of(*decoder), rows[g][c], out, c, gi);
    for (int c = 0; c < 2; ++c) {
        // Two calls flip the selector twice, back to 0. The third call then reads block c, which
        // the second granule wrote, and puts its own overlap in block 2 + c.
        EXPECT_EQ(decoder->overlap_index[c], 0);
        float silence[576] = {};
        hybrid_filterbank(kernels(), overlap_of(*decoder), silence, out, c, gi);
        EXPECT_EQ(decoder->overlap_index[c], 1);
        for (int s = 0; s < 32; ++s)
            for (int t = 0; t < 18; ++t)
                ASSERT_EQ(out[t][s], expected[c][18 * s + t]) << "channel " << c << ", subband " << s
                                                              << ", slot " << t;
        for (int i = 0; i < 576; ++i)
            ASSERT_EQ(decoder->overlap_buffer[2 + c][i], 0.0f) << "channel " << c << ", " << i;
    }
}

TEST_F(HybridFilterbank, TransformAndWindowPerSubband)
{
    // Subbands below long_head expect type 0 whatever the block type, those up to transformed the
    // coded type, and the rest no transform. With "short, mixed", subbands 0 and 1 use imdct36, 2
    // to 7 imdct12, and 8 to 31 pass their overlap on; the coded end 7 became 8 because subbands
    // are handled in pairs.
    struct layout_case {
        const char *name;
        int block_type, mixed_block_flag, subband_end;
        int long_head;   // leading subbands with the 36-point transform and window 0
        int transformed; // subbands transformed in all; the rest pass the overlap
    };
    const layout_case cases[] = {
        {"normal", 0, 0, 32, 0, 32},
        {"start, odd subband_end rounds up", 1, 0, 5, 0, 6},
        {"stop, one subband", 3, 0, 1, 0, 2},
        {"short", 2, 0, 9, 0, 10},
        {"short, mixed, one subband", 2, 1, 1, 2, 2},
        {"short, mixed", 2, 1, 7, 2, 8},
        {"start, mixed", 1, 1, 12, 2, 12},
        {"stop, mixed", 3, 1, 32, 2, 32},
    };
    std::mt19937 generator(9);
    for (lane_set lanes : {lane_set::scalar, lane_set::sse2, lane_set::avx2}) {
        // A null table means this lane set cannot be run here, so it is skipped rather than
        // failed.
        const kernel_table *table = kernels_for(lanes);
        if (!table)
            continue;
        const std::string path = ", lanes " + std::to_string(int(lanes));
        for (const layout_case &c : cases) {
            // Lines above subband_end too: they must not reach the output.
            float row[576], lines[576], prev[576];
            fill_random(row, 576, generator);
            fill_random(prev, 576, generator);
            std::copy(row, row + 576, lines);
            // Set anew for every case because each call flips it. With 1, channel 0 reads block 2
            // and writes block 0, the block compared at the end.
            decoder->overlap_index[0] = 1;
            std::copy(prev, prev + 576, decoder->overlap_buffer[2]);

            float expected_out[18 * 32], expected_next[576];
            for (int s = 0; s < 32; ++s) {
                float *next = expected_next + 18 * s;
                // An untransformed subband must match a transform of zero lines: the old overlap
                // comes out and the new overlap is zero, even though row holds random values
                // there.
                if (s >= c.transformed) {
                    for (int t = 0; t < 18; ++t) {
                        expected_out[32 * t + s] = prev[18 * s + t];
                        next[t] = 0.0f;
                    }
                    continue;
                }
                const int type = s < c.long_head ? 0 : c.block_type;
                const float *win = s % 2 ? imdct_window_odd[type] : imdct_window[type];
                if (type == 2)
                    imdct12(lines + 18 * s, prev + 18 * s, next, win, expected_out + s);
                else
                    imdct36(lines + 18 * s, prev + 18 * s, next, win, expected_out + s);
            }

            hybrid_filterbank(*table, overlap_of(*decoder), row, out, 0,
                              granule(c.block_type, c.mixed_block_flag, c.subband_end));
            for (int s = 0; s < 32; ++s)
                for (int t = 0; t < 18; ++t) {
                    ASSERT_EQ(out[t][s], expected_out[32 * t + s])
                        << c.name << path << ", subband " << s << ", slot " << t;
                    ASSERT_EQ(decoder->overlap_buffer[0][18 * s + t], expected_next[18 * s + t])
                        << c.name << path << ", overlap of subband " << s << ", slot " << t;
                }
        }
    }
}

TEST_F(HybridFilterbank, OddSubbandsInvertOddTimeSlots)
{
    struct inversion_case {
        int block_type, mixed_block_flag;
    };
    const inversion_case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {2, 1}, {3, 1}};
    std::mt19937 generator(13);
    for (const inversion_case &c : cases) {
        // A new decoder restores selector 0 and drops the previous case's overlap, which would
        // otherwise be added to both subbands without the sign change and break the comparison.
        decoder = std::make_unique<mp3_decoder>();
        float lines[18], row[576] = {};
        fill_random(lines, 18, generator);
        std::copy(lines, lines + 18, row);
        // Subbands 0 and 1 get equal lines, so a difference between their results comes from the
        // odd window alone. In the mixed cases both lie in the long head.
        std::copy(lines, lines + 18, row + 18);
        hybrid_filterbank(kernels(), overlap_of(*decoder), row, out, 0, granule(c.block_type, c.mixed_block_flag, 2));

        const float *next = decoder->overlap_buffer[2];
        bool any = false;
        for (int t = 0; t < 18; ++t) {
            const float sign = t % 2 ? -1.0f : 1.0f;
            EXPECT_EQ(out[t][1], sign * out[t][0]) << "block type " << c.block_type << ", mixed "
                                                   << c.mixed_block_flag << ", slot " << t;
            // Overlap position t becomes slot t of the next granule, so it must already carry that
            // slot's sign.
            EXPECT_EQ(next[18 + t], sign * next[t]) << "block type " << c.block_type << ", mixed "
                                                    << c.mixed_block_flag << ", overlap " << t;
            any = any || out[t][0] != 0.0f || next[t] != 0.0f;
        }
        // All-zero results would satisfy every sign comparison above, so at least one value must
        // be nonzero.
        EXPECT_TRUE(any) << "block type " << c.block_type << ": subband 0 came out silent";
    }
}

} // namespace
} // namespace quaverly
