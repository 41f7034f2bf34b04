// Scale factors of one channel: the start of a granule's main data.
#ifndef QUAVERLY_SCALE_FACTORS_H
#define QUAVERLY_SCALE_FACTORS_H

#include "../base/bit_reader.h"
#include "side_info.h"

#include <cstdint>

namespace quaverly {

constexpr int scale_factor_count = 39;

// Factors per length group: [kind: long, short, mixed][row][group].
extern const uint8_t lsf_band_counts[3][6][4];

// Both return the bits consumed (part2_bits). The MPEG-1 reader keeps the
// groups that granule 1's scfsi bits mark; the LSF reader sets preflag.
int read_scale_factors_mpeg1(bit_cursor &cursor, int scale_factors[scale_factor_count],
                             const granule_info &gi);
int read_scale_factors_lsf(bit_cursor &cursor, int scale_factors[scale_factor_count],
                           granule_info &gi, int intensity_channel);

} // namespace quaverly

#endif
