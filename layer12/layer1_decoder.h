// Layer I audio data: bit allocation, scale factors and 12 samples per
// subband, read from the bit cursor into subband samples.
#ifndef QUAVERLY_LAYER1_DECODER_H
#define QUAVERLY_LAYER1_DECODER_H

#include "../base/bit_reader.h"
#include "subband_samples.h"

#include <cstdint>

namespace quaverly {

constexpr int layer1_slots = 12;

struct layer1_allocation {
    int channels;
    int bound;           // subbands from here on share one allocation and one sample per slot
    uint8_t code[2][32]; // 0: no samples; c: samples of c + 1 bits
};

// Reads the allocation fields. Returns false for the forbidden code 15.
bool read_layer1_allocation(bit_cursor &cursor, int channels, int bound, layer1_allocation &allocation);

// Reads scale factors and samples and fills all 12 slots of both channels in
// use, zeros where nothing is allocated.
void read_layer1_samples(bit_cursor &cursor, const layer1_allocation &allocation, subband_samples &out);

} // namespace quaverly

#endif
