// The corpus is worth what its frames say: every granule the generator makes
// must read back, through the decoder's own side-information, scale-factor
// and Huffman stages, as the fields, factors and lines it meant to write.
#include "corpus_generator.h"

#include "../../base/bit_reader.h"
#include "../../layer3/huffman_decoder.h"
#include "../../layer3/layer3_tables.h"
#include "../../layer3/side_info.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace quaverly;
using namespace quaverly::corpus;

// Packs first-transmitted bits into the top of each byte, as the decoder reads them. The extra 8
// bytes also cover the division rounding down: ten bits give 10 / 8 + 8 = 9 bytes, of which bytes
// 0 and 1 carry data.
std::vector<uint8_t> packed(const bit_string &s)
{
    std::vector<uint8_t> bytes(s.bits.size() / 8 + 8, 0); // zero bytes past the end
    // Bit i lands in byte i / 8 at shift 7 - i % 8: bit 10 goes to byte 1 with mask 0x20.
    for (size_t i = 0; i < s.bits.size(); ++i)
        bytes[i / 8] = uint8_t(bytes[i / 8] | s.bits[i] << (7 - i % 8));
    return bytes;
}

// Spectrum index of each line in stream order, as the band maps place them.
std::vector<int> line_positions(const granule &g, int rate)
{
    std::vector<int> positions;
    // Start and stop blocks take this way too: only short blocks, pure or mixed, are reordered by
    // a band map.
    if (g.block_type != block_kind::short_blocks) {
        for (int i = 0; i < 576; ++i)
            positions.push_back(i);
        return positions;
    }
    const band_map_entry *map = g.mixed ? band_maps[rate].mixed : band_maps[rate].short_blocks;
    const int entries = g.mixed ? mixed_map_length : short_map_length;
    // The size is tested only between entries, so an entry is always placed whole. Windows 0 to 2
    // interleave with a step of 3, so an entry of two pairs at position p covers p, p + 3, p + 6
    // and p + 9; any other window value marks consecutive lines.
    for (int e = 0; e < entries && positions.size() < 576; ++e)
        for (int m = 0; m < 2 * map[e].pair_count; ++m)
            positions.push_back(map[e].position + (map[e].window < 3 ? 3 : 1) * m);
    return positions;
}

int sign_of(float v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
int sign_of(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
int magnitude(int v) { return v < 0 ? -v : v; }

// Reads one granule's main data and compares it with what was meant.
void expect_read_back(bit_cursor &cursor, granule_info &gi, const granule &g, int factors[scale_factor_count],
                      const granule_context &c)
{
    // Positions count bits, so the distance from here can be held against part2_3_length at the
    // end.
    const int start = int(cursor.position);
    const int part2_bits = c.lsf ? read_scale_factors_lsf(cursor, factors, gi, c.intensity_channel)
                                 : read_scale_factors_mpeg1(cursor, factors, gi);
    // A factor of -1 was not sent, so nothing is asserted here; the test body checks the kept ones
    // of granule 1.
    for (int i = 0; i < scale_factor_count; ++i) {
        if (g.factors[i] >= 0) {
            ASSERT_EQ(factors[i], g.factors[i]) << "factor " << i;
        }
    }
    float row[576];
    ASSERT_EQ(decode_spectrum(cursor, row, factors, gi, c.rate, part2_bits), 0);
    // The cursor must stop exactly at the end of the granule, stuffing included, because the next
    // granule is read from wherever this one leaves it.
    ASSERT_EQ(int(cursor.position) - start, g.part2_3_length);

    const std::vector<int> positions = line_positions(g, c.rate);
    ASSERT_LE(g.lines.size(), positions.size());
    for (size_t k = 0; k < positions.size(); ++k) {
        const int p = positions[k];
        if (p >= 576)
            continue; // mixed blocks below 32000 Hz: decoded, not stored
        // A zero line has sign 0 and so must read back as exactly 0. Past the written lines the
        // spectrum must be empty, except after stuffing, whose bits may decode as nonzero count1
        // lines.
        if (k < g.lines.size()) {
            ASSERT_EQ(sign_of(row[p]), sign_of(g.lines[k])) << "line " << k << " at " << p;
        } else if (!g.stuffed) {
            ASSERT_EQ(row[p], 0.0f) << "line " << k << " at " << p;
        }
    }
    // Both values of a pair share a band and so a gain: their order of size
    // is that of their magnitudes, escapes included.
    for (size_t k = 0; k + 1 < size_t(2 * g.big_values); k += 2) {
        const int a = positions[k], b = positions[k + 1];
        if (a >= 576 || b >= 576)
            continue;
        const int x = magnitude(g.lines[k]), y = magnitude(g.lines[k + 1]);
        const float fx = row[a] < 0 ? -row[a] : row[a], fy = row[b] < 0 ? -row[b] : row[b];
        // Together the two comparisons cover all three orders: for magnitudes 7 and 3 both left
        // sides are false, which leaves only fx > fy.
        ASSERT_EQ(x < y, fx < fy) << "pair " << k / 2;
        ASSERT_EQ(x == y, fx == fy) << "pair " << k / 2;
    }
}

// Here rate is an index into the decoder's band tables, not a frequency in Hz.
struct layout {
    int lsf, rate, intensity_channel;
};

class corpus_granules : public ::testing::TestWithParam<layout> {};

// Mono side information around one granule (MPEG-2/2.5) or two (MPEG-1),
// read by the decoder's reader, then the main data granule by granule.
TEST_P(corpus_granules, read_back_as_written)
{
    const layout l = GetParam();
    const tables &t = decoder_tables();
    // As intensity_channel is 0 or 1, doubling the rate index gives each layout its own seed: rate
    // 4 with intensity adds 9, rate 5 without adds 10.
    random_bits rng{corpus_seed + uint64_t(l.rate * 2 + l.intensity_channel)};
    for (int round = 0; round < 400; ++round) {
        const int granules = l.lsf ? 1 : 2;
        // Drawn for MPEG-2 layouts as well, where it is neither written nor passed on; removing
        // the draw there would change all the granules that follow.
        const int scfsi = rng.chance(50) ? rng.below(16) : 0;
        granule_context c[2];
        granule g[2];
        for (int gr = 0; gr < granules; ++gr) {
            // Only granule 1 can take over factors from granule 0, hence -1 for the first. The
            // braces also fix the order of the three draws, left to right, which a plain function
            // call would not.
            c[gr] = granule_context{l.lsf, l.rate, l.intensity_channel, gr == 1 ? scfsi : -1,
                                    kind(rng.below(kind_count)), rng.chance(20), rng.chance(10)};
            // One granule in five gets a tight budget of 0 to 200 bits; the others may use all
            // that the 12-bit length field can express, 4095.
            g[gr] = make_granule(rng, t, c[gr], rng.chance(20) ? rng.range(0, 200) : 4095);
            ASSERT_LE(g[gr].part2_3_length, 4095);
        }
        bit_string stream;
        stream.put(0, l.lsf ? 8 : 9); // main_data_begin
        stream.put(0, l.lsf ? 1 : 5); // private bits
        if (!l.lsf)
            stream.put(uint32_t(scfsi), 4);
        for (int gr = 0; gr < granules; ++gr)
            put_granule_fields(stream, g[gr], l.lsf);
        // For MPEG-1 mono that is 9 + 5 + 4 + 2 * 59 = 136 bits, or 17 bytes; for MPEG-2 it is 8 +
        // 1 + 63 = 72 bits, or 9 bytes. Main data must start on this byte boundary.
        ASSERT_EQ(stream.size(), 8 * side_info_bytes(l.lsf, 1));
        for (int gr = 0; gr < granules; ++gr)
            stream.append(g[gr].data);

        std::vector<uint8_t> bytes = packed(stream);
        bit_cursor cursor{bytes.data(), 0, uint32_t(bytes.size())};
        side_info si{};
        const side_info_faults faults =
            l.lsf ? read_side_info_lsf(cursor, si, 1, 0, l.rate) : read_side_info_mpeg1(cursor, si, 1, 0, l.rate);
        ASSERT_FALSE(faults.invalid_block_type);
        ASSERT_EQ(faults.big_values_too_large, 0);
        // Cleared once per round, not per granule: granule 1 needs the values granule 0 left here
        // when scfsi tells it to keep them.
        int factors[scale_factor_count] = {};
        for (int gr = 0; gr < granules; ++gr) {
            granule_info &gi = si.granules[0][gr];
            ASSERT_EQ(gi.part2_3_length, g[gr].part2_3_length);
            ASSERT_EQ(gi.big_values, g[gr].big_values);
            ASSERT_TRUE(gi.block_type == g[gr].block_type);
            SCOPED_TRACE(testing::Message() << "round " << round << ", granule " << gr << ", "
                                            << kind_names[c[gr].k]);
            // Snapshot before the read overwrites the array, so that factors granule 1 did not
            // send can be shown to be unchanged. The 21 indexes compared below are the long-block
            // bands.
            const std::vector<int> kept(factors, factors + scale_factor_count);
            expect_read_back(cursor, gi, g[gr], factors, c[gr]);
            for (int i = 0; gr == 1 && g[1].block_type != block_kind::short_blocks && i < 21; ++i) {
                if (g[1].factors[i] < 0) {
                    ASSERT_EQ(factors[i], kept[size_t(i)]) << "kept factor " << i;
                }
            }
            // A failed ASSERT in expect_read_back returns only from that function; without this
            // the loop would go on with a misplaced cursor.
            if (HasFatalFailure())
                return;
        }
    }
}

// Rate indexes 0 to 2 are MPEG-1 and 3 to 8 the lower frequencies. The name generator must give
// unique names of letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(layouts, corpus_granules,
                         ::testing::Values(layout{0, 0, 0}, layout{0, 1, 0}, layout{0, 2, 0}, layout{1, 3, 0},
                                           layout{1, 4, 1}, layout{1, 5, 0}, layout{1, 6, 1}, layout{1, 7, 0},
                                           layout{1, 8, 1}),
                         [](const testing::TestParamInfo<layout> &info) {
                             return "rate_index_" + std::to_string(info.param.rate) +
                                    (info.param.intensity_channel ? "_intensity_channel" : "");
                         });

} // namespace
