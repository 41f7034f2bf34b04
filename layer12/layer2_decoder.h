// Layer II audio data: bit allocation by table, scale-factor selection
// information, scale factors and 36 samples per subband (grouped in threes
// for 3, 5 and 9 levels), read from the bit cursor into subband samples.
#ifndef QUAVERLY_LAYER2_DECODER_H
#define QUAVERLY_LAYER2_DECODER_H

#include "../base/bit_reader.h"
#include "layer12_tables.h"
#include "subband_samples.h"

#include <cstdint>

namespace quaverly {

constexpr int layer2_slots = 36;

struct layer2_allocation {
    const allocation_table *table;
    int channels;
    int bound;                               // subbands from here on share allocation and samples
    int8_t class_of[2][layer2_max_subbands]; // index into quantisation_classes, -1: no samples
    uint8_t scfsi[2][layer2_max_subbands];   // scale-factor selection, 0..3
};

// Reads the allocation fields and the selection information; both lie
// inside the error check's reach.
void read_layer2_allocation(bit_cursor &cursor, const allocation_table &table, int channels, int bound,
                            layer2_allocation &allocation);

// Reads scale factors and samples and fills all 36 slots of the channels in
// use, zeros where nothing is allocated.
void read_layer2_samples(bit_cursor &cursor, const layer2_allocation &allocation, subband_samples &out);

} // namespace quaverly

#endif
