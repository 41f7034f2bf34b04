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
    if (gi.block_type == block_kind::short_blocks) {
        for (; s < gi.subband_end; s += 2) {
            const int o = 18 * s;
            imdct12(spectrum + o, prev + o, next + o, imdct_window[2], column + s);
            imdct12(spectrum + o + 18, prev + o + 18, next + o + 18, imdct_window_odd[2], column + s + 1);
        }
    } else if (s < gi.subband_end) {
        const int end = (gi.subband_end + 1) & ~1;
        kernels.imdct36_subbands(spectrum, prev, next, imdct_window[int(gi.block_type)],
                                 imdct_window_odd[int(gi.block_type)], column, s, end);
        s = end;
    }

    // What the transform gives for subbands whose lines are all zero.
    if (s < 32)
        kernels.silent_subbands(prev, next, column, s);
}

} // namespace quaverly
