#include "hybrid_filterbank.h"

#include "imdct.h"
#include "layer3_tables.h"

namespace quaverly {

void hybrid_filterbank(const kernel_table &kernels, const overlap_state &overlap, float spectrum[576],
                       float out[18][32], int channel, const granule_info &gi)
{
    // The block written now as next becomes the next granule's prev.
    const int v = overlap.index[channel];
    const float *prev = overlap.blocks[2 * v + channel];
    float *next = overlap.blocks[2 * (1 - v) + channel];
    overlap.index[channel] = 1 - v;
    float *column = &out[0][0];

    // Odd subbands take the sign-alternated windows: the frequency
    // inversion of every odd time slot comes out of the window for free.
    int s = 0;
    if (gi.mixed_block_flag) {
        kernels.imdct36_subbands(spectrum, prev, next, imdct_window[0], imdct_window_odd[0], column, 0, 2);
        s = 2;
    }
    if (s < gi.subband_end) {
        const int end = (gi.subband_end + 1) & ~1;
        const int type = int(gi.block_type);
        if (gi.block_type == block_kind::short_blocks)
            kernels.imdct12_subbands(spectrum, prev, next, imdct_window[type], imdct_window_odd[type], column, s,
                                     end);
        else
            kernels.imdct36_subbands(spectrum, prev, next, imdct_window[type], imdct_window_odd[type], column, s,
                                     end);
        s = end;
    }

    // What the transform gives for subbands whose lines are all zero.
    if (s < 32)
        kernels.silent_subbands(prev, next, column, s);
}

} // namespace quaverly
