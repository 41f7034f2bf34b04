// Huffman decoding and requantisation of one channel's granule.
#ifndef QUAVERLY_HUFFMAN_DECODER_H
#define QUAVERLY_HUFFMAN_DECODER_H

#include "../base/bit_reader.h"
#include "scale_factors.h"
#include "side_info.h"

namespace quaverly {

// Decodes the big-value and count1 regions into 576 requantised lines
// (short blocks window-interleaved), sets short_band_end, long_band_end and
// subband_end, and skips stuffing bits. Returns 0, or the number of bits by
// which the granule overran part2_3_length (its lines are then decoded, the
// stuffing is not skipped, and the frame is to be abandoned).
int decode_spectrum(bit_cursor &cursor, float spectrum[576], const int scale_factors[scale_factor_count],
                    granule_info &gi, int sample_rate_index, int part2_bits);

} // namespace quaverly

#endif
