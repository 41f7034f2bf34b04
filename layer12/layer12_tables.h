// Constant tables of Layer I and Layer II decoding: scale factors,
// quantisation classes and the Layer II allocation tables, all formed at
// compile time.
#ifndef QUAVERLY_LAYER12_TABLES_H
#define QUAVERLY_LAYER12_TABLES_H

#include <cstdint>

namespace quaverly {

// Scale factor i is 2^(1 - i/3): one of three constants, the nearest doubles
// to 2^0, 2^(-1/3) and 2^(-2/3), times a power of two, so every entry is the
// nearest double to its exact value. Index 63 (unused by encoders) follows
// the same rule.
constexpr int layer12_scale_factor_count = 64;
constexpr double cube_root_steps[3] = {1.0, 0x1.965fea53d6e3dp-1, 0x1.428a2f98d728bp-1};

constexpr double scale_factor_value(int index)
{
    double value = cube_root_steps[index % 3] * 2.0;
    for (int i = 0; i < index / 3; ++i)
        value *= 0.5;
    return value;
}

struct scale_factor_row {
    double value[layer12_scale_factor_count];
};

constexpr scale_factor_row make_scale_factors()
{
    scale_factor_row row{};
    for (int i = 0; i < layer12_scale_factor_count; ++i)
        row.value[i] = scale_factor_value(i);
    return row;
}

constexpr scale_factor_row layer12_scale_factors = make_scale_factors();

// A quantisation class: `levels` odd steps, code word of `bits` bits; a
// grouped class packs three samples into one code word.
struct quantisation_class {
    int32_t levels;
    int32_t bits;
    bool grouped;
};

// The Layer II classes by number of levels. Those of 3, 5 and 9 levels pack
// three samples into the fewest bits that hold levels^3 codes; the others
// have 2^b - 1 levels and take b bits per sample, as every Layer I
// allocation does.
constexpr int quantisation_class_count = 17;
constexpr int32_t class_levels[quantisation_class_count] = {
    3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};

constexpr int bits_for(int32_t codes)
{
    int bits = 0;
    while ((int32_t(1) << bits) < codes)
        ++bits;
    return bits;
}

constexpr quantisation_class make_class(int32_t levels)
{
    const bool grouped = levels == 3 || levels == 5 || levels == 9;
    return {levels, grouped ? bits_for(levels * levels * levels) : bits_for(levels + 1), grouped};
}

struct quantisation_class_row {
    quantisation_class entry[quantisation_class_count];
};

constexpr quantisation_class_row make_classes()
{
    quantisation_class_row row{};
    for (int i = 0; i < quantisation_class_count; ++i)
        row.entry[i] = make_class(class_levels[i]);
    return row;
}

constexpr quantisation_class_row quantisation_classes = make_classes();

// Layer II allocation: per subband the width of its allocation field and,
// per allocation code, the class (-1 for code 0: no samples).
constexpr int layer2_max_subbands = 30;
struct allocation_row {
    int32_t field_bits;
    int8_t class_of[16];
};
struct allocation_table {
    int32_t subbands; // sblimit: subbands above it carry nothing
    allocation_row rows[layer2_max_subbands];
};

// The five tables: 0..3 MPEG-1 (27 subbands at high rates, 30 subbands at
// high rates below 48 kHz, 8 and 12 subbands at low rates), 4 the table of the
// lower sampling frequencies.
constexpr int allocation_table_count = 5;
extern const allocation_table allocation_tables[allocation_table_count];

// The table for an MPEG-1 or LSF Layer II frame: by bit rate per channel
// (kbit/s) and sampling frequency (Hz).
int select_allocation_table(int32_t lsf, int32_t bitrate_per_channel, int32_t sample_rate);

// The subband where joint stereo starts sharing samples (mode 1), else `subbands`.
inline int joint_stereo_bound(int32_t mode, int32_t mode_extension, int subbands)
{
    if (mode != 1)
        return subbands;
    const int bound = 4 * ((mode_extension & 3) + 1);
    return bound < subbands ? bound : subbands;
}

} // namespace quaverly

#endif
