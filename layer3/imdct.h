// The inverse MDCTs of the hybrid filterbank, windowed and overlapped.
// Output factors are folded into the windows; `out` has a stride of 32.
#ifndef QUAVERLY_IMDCT_H
#define QUAVERLY_IMDCT_H

namespace quaverly {

// 18 lines of one subband (changed in place) to 18 output samples and 18 new
// overlap values.
void imdct36(float in[18], const float prev[18], float next[18], const float win[36], float *out);

// Three 12-point transforms of the 18 window-interleaved lines of a short
// subband (only read).
void imdct12(const float in[18], const float prev[18], float next[18], const float win[36],
             float *out);

} // namespace quaverly

#endif
