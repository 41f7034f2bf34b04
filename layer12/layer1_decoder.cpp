#include "layer1_decoder.h"

#include "layer12_tables.h"

namespace quaverly {

bool read_layer1_allocation(bit_cursor &cursor, int channels, int bound, layer1_allocation &a)
{
    a.channels = channels;
    a.bound = bound;
    bool valid = true;
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < bound) {
            for (int ch = 0; ch < channels; ++ch)
                a.code[ch][sb] = uint8_t(read_bits(cursor, 4));
        } else {
            a.code[0][sb] = a.code[1][sb] = uint8_t(read_bits(cursor, 4));
        }
        // A forbidden code does not end the loop, so the cursor still stops at the end of the
        // allocation, where the CRC's reach ends.
        for (int ch = 0; ch < channels; ++ch)
            valid = valid && a.code[ch][sb] != 15;
    }
    return valid;
}

void read_layer1_samples(bit_cursor &cursor, const layer1_allocation &a, subband_samples &out)
{
    double scale[2][32] = {};
    // Shared subbands still carry one scale factor per channel; only their allocation and samples
    // are common.
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < a.channels; ++ch)
            if (a.code[ch][sb])
                scale[ch][sb] = layer12_scale_factors.value[read_bits(cursor, 6)];

    for (int slot = 0; slot < layer1_slots; ++slot) {
        for (int sb = 0; sb < 32; ++sb) {
            if (sb < a.bound) {
                for (int ch = 0; ch < a.channels; ++ch) {
                    // Allocation code 3 means 4-bit samples of 15 levels: sample code 7 becomes 0
                    // and code 14 becomes 14/15 of the scale factor.
                    const int bits = a.code[ch][sb] ? a.code[ch][sb] + 1 : 0;
                    out.samples[ch][slot][sb] =
                        bits ? requantise(read_bits(cursor, bits), (1 << bits) - 1, scale[ch][sb]) : 0.0f;
                }
            } else {
                const int bits = a.code[0][sb] ? a.code[0][sb] + 1 : 0;
                const uint32_t code = read_bits(cursor, bits);
                for (int ch = 0; ch < a.channels; ++ch)
                    out.samples[ch][slot][sb] = bits ? requantise(code, (1 << bits) - 1, scale[ch][sb]) : 0.0f;
            }
        }
    }
}

} // namespace quaverly
