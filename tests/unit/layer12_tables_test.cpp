#include "../../layer12/crc16.h"
#include "../../layer12/layer12_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quaverly {
namespace {

// 2^(-k/3) in long double, cubed back: the nearest double is the one whose
// cube lands closest to 2^-k.
long double cube_error(double x, int k)
{
    // Widened before cubing: neighbouring doubles near 0.79 differ by about 1.1e-16, and rounding
    // the cube to double could hide which one is closer.
    const long double c = x;
    return std::fabs(c * c * c - std::ldexp(1.0L, -k));
}

TEST(Layer12Tables, CubeRootStepsAreTheNearestDoubles)
{
    EXPECT_EQ(cube_root_steps[0], 1.0);
    for (int k = 1; k <= 2; ++k) {
        const double x = cube_root_steps[k];
        SCOPED_TRACE(k);
        // Both steps lie between 0 and 1, so moving towards 0.0 and 1.0 gives the adjacent double
        // on either side. A tie fails.
        EXPECT_LT(cube_error(x, k), cube_error(std::nextafter(x, 0.0), k));
        EXPECT_LT(cube_error(x, k), cube_error(std::nextafter(x, 1.0), k));
    }
}

TEST(Layer12Tables, ScaleFactorsAreTwoToOneMinusAThirdOfTheIndex)
{
    EXPECT_EQ(layer12_scale_factors.value[0], 2.0);
    EXPECT_EQ(layer12_scale_factors.value[3], 1.0);
    EXPECT_EQ(layer12_scale_factors.value[1], 2 * cube_root_steps[1]);
    // 62 = 3 * 20 + 2, so the value is 2 * 2^-20 * 2^(-2/3), or 2^-19 times step 2.
    EXPECT_EQ(layer12_scale_factors.value[62], std::ldexp(cube_root_steps[2], -19));
    for (int i = 0; i < layer12_scale_factor_count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layer12_scale_factors.value[i], double(std::exp2l(1.0L - i / 3.0L)));
        if (i + 3 < layer12_scale_factor_count) {
            EXPECT_EQ(layer12_scale_factors.value[i], 2 * layer12_scale_factors.value[i + 3]);
        }
    }
}

TEST(Layer12Tables, QuantisationClasses)
{
    // In a grouped class, bits covers three samples at once: 3 levels make 27 combinations in 5
    // bits, 9 levels make 729 in 10. Otherwise it is the width of one sample, with 2^bits - 1
    // levels.
    const struct {
        int32_t levels, bits;
        bool grouped;
    } expected[quantisation_class_count] = {
        {3, 5, true},      {5, 7, true},      {7, 3, false},     {9, 10, true},     {15, 4, false},
        {31, 5, false},    {63, 6, false},    {127, 7, false},   {255, 8, false},   {511, 9, false},
        {1023, 10, false}, {2047, 11, false}, {4095, 12, false}, {8191, 13, false}, {16383, 14, false},
        {32767, 15, false}, {65535, 16, false},
    };
    for (int i = 0; i < quantisation_class_count; ++i) {
        SCOPED_TRACE(expected[i].levels);
        EXPECT_EQ(quantisation_classes.entry[i].levels, expected[i].levels);
        EXPECT_EQ(quantisation_classes.entry[i].bits, expected[i].bits);
        EXPECT_EQ(quantisation_classes.entry[i].grouped, expected[i].grouped);
    }
}

std::vector<int32_t> levels_of_row(const allocation_row &row)
{
    std::vector<int32_t> levels;
    // Starts at 1 because code 0 has class -1, which would index before the first entry. Element k
    // of the result therefore belongs to code k + 1.
    for (int code = 1; code < (1 << row.field_bits); ++code)
        levels.push_back(quantisation_classes.entry[row.class_of[code]].levels);
    return levels;
}

TEST(Layer12Tables, AllocationTablesSubbandsAndFieldWidths)
{
    // Subbands, and the allocation bits of one channel over all of them.
    const int subbands[allocation_table_count] = {27, 30, 8, 12, 30};
    // Table 2 has two subbands with 4-bit fields and six with 3-bit fields: 2 * 4 + 6 * 3 = 26. A
    // wrong width would misplace the fields read after it.
    const int field_bits[allocation_table_count] = {88, 94, 26, 38, 75};
    for (int t = 0; t < allocation_table_count; ++t) {
        SCOPED_TRACE(t);
        const allocation_table &table = allocation_tables[t];
        EXPECT_EQ(table.subbands, subbands[t]);
        int sum = 0;
        for (int sb = 0; sb < table.subbands; ++sb) {
            const allocation_row &row = table.rows[sb];
            sum += row.field_bits;
            EXPECT_EQ(row.class_of[0], -1);
            // Each code asks for more levels than the one before it.
            const std::vector<int32_t> levels = levels_of_row(row);
            for (size_t k = 1; k < levels.size(); ++k)
                EXPECT_LT(levels[k - 1], levels[k]) << "subband " << sb << " code " << k + 1;
        }
        EXPECT_EQ(sum, field_bits[t]);
    }
}

TEST(Layer12Tables, AllocationRowsHoldTheirClasses)
{
    using levels = std::vector<int32_t>;
    // Class numbers in a row need not be consecutive: table 0 goes from 3 levels to 7 in subband
    // 0, and from 8191 to 65535 in subband 3.
    const struct {
        int table, subband;
        levels expected;
    } rows[] = {
        {0, 0, {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
        {1, 2, {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
        {0, 3, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
        {1, 10, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
        {0, 11, {3, 5, 7, 9, 15, 31, 65535}},
        {1, 22, {3, 5, 7, 9, 15, 31, 65535}},
        {0, 23, {3, 5, 65535}},
        {1, 29, {3, 5, 65535}},
        {2, 1, {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
        {3, 0, {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
        {2, 2, {3, 5, 9, 15, 31, 63, 127}},
        {3, 11, {3, 5, 9, 15, 31, 63, 127}},
        {4, 3, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383}},
        {4, 4, {3, 5, 9, 15, 31, 63, 127}},
        {4, 10, {3, 5, 9, 15, 31, 63, 127}},
        {4, 11, {3, 5, 9}},
        {4, 29, {3, 5, 9}},
    };
    for (const auto &r : rows)
        EXPECT_EQ(levels_of_row(allocation_tables[r.table].rows[r.subband]), r.expected)
            << "table " << r.table << " subband " << r.subband;
}

TEST(Layer12Tables, TableChoiceByRatePerChannelAndFrequency)
{
    // With lsf set the answer is table 4. Otherwise, in these cases, rates up to 48 give table 3
    // at 32000 Hz and table 2 elsewhere, 56 and 80 give table 0, and from 96 up only 48000 Hz
    // stays with table 0.
    const struct {
        int32_t lsf, per_channel, sample_rate;
        int table;
    } cases[] = {
        {0, 32, 48000, 2},  {0, 48, 44100, 2}, {0, 24, 44100, 2},  {0, 32, 32000, 3},  {0, 48, 32000, 3},
        {0, 56, 48000, 0},  {0, 80, 44100, 0}, {0, 56, 32000, 0},  {0, 96, 48000, 0},  {0, 192, 48000, 0},
        {0, 384, 48000, 0}, {0, 96, 44100, 1}, {0, 192, 32000, 1}, {0, 384, 44100, 1}, {1, 8, 16000, 4},
        {1, 80, 24000, 4},  {1, 160, 22050, 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(select_allocation_table(c.lsf, c.per_channel, c.sample_rate), c.table)
            << c.lsf << " " << c.per_channel << " kbit/s " << c.sample_rate << " Hz";
}

TEST(Layer12Tables, JointStereoBound)
{
    // Only mode 1 uses the extension: the bound is 4 * (extension + 1), capped at the subband
    // count, so extension 3 gives 16 of 32 subbands but 12 of 12.
    const struct {
        int32_t mode, extension;
        int subbands, bound;
    } cases[] = {{0, 3, 32, 32}, {2, 0, 30, 30}, {3, 0, 8, 8}, {1, 0, 32, 4},
                 {1, 1, 27, 8},  {1, 2, 30, 12}, {1, 3, 32, 16}, {1, 3, 12, 12}, {1, 2, 8, 8}};
    for (const auto &c : cases)
        EXPECT_EQ(joint_stereo_bound(c.mode, c.extension, c.subbands), c.bound)
            << "mode " << c.mode << " extension " << c.extension << " subbands " << c.subbands;
}

TEST(Layer12Crc, KnownAnswerAndBitGranularity)
{
    uint16_t crc = crc16_start;
    for (const char *p = "123456789"; *p; ++p)
        crc = crc16_update(crc, uint8_t(*p), 8);
    EXPECT_EQ(crc, 0xAEE7); // CRC-16 with this generator and start, unreflected

    // Bits fed in any grouping give the same sum, and a cursor range of a
    // buffer gives the sum of its bits.
    std::vector<uint8_t> bytes = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};
    const bit_cursor cursor{bytes.data(), 0, uint32_t(bytes.size())};
    EXPECT_EQ(crc16_of_bits(crc16_start, cursor, 0, 72), 0xAEE7);
    // The last two arguments are start and end positions, not a start and a length. Bit 13 lies
    // inside the second byte, and the first sum becomes the start value of the second.
    const uint16_t split = crc16_of_bits(crc16_of_bits(crc16_start, cursor, 0, 13), cursor, 13, 72);
    EXPECT_EQ(split, 0xAEE7);
    uint16_t bitwise = crc16_start;
    // Bits 3 to 49 go in singly, most significant first: bit 3 is byte 0 shifted right by 4.
    // Neither end of the range is on a byte boundary.
    for (uint32_t b = 3; b < 50; ++b)
        bitwise = crc16_update(bitwise, (bytes[b / 8] >> (7 - b % 8)) & 1, 1);
    EXPECT_EQ(crc16_of_bits(crc16_start, cursor, 3, 50), bitwise);
}

} // namespace
} // namespace quaverly
