// The inverse MDCTs of the hybrid filterbank, windowed and overlapped.
// Output factors are folded into the windows; `out` has a stride of 32.
#ifndef QUAVERLY_IMDCT_H
#define QUAVERLY_IMDCT_H

namespace quaverly {

// 18 lines of one subband (only read) to 18 output samples and 18 new
// overlap values: the reference form of imdct36_subbands.
void imdct36(const float in[18], const float prev[18], float next[18], const float win[36], float *out);

// Three 12-point transforms of the 18 window-interleaved lines of a short
// subband (only read).
void imdct12(const float in[18], const float prev[18], float next[18], const float win[36],
             float *out);

// imdct36 on subbands first .. end - 1 (first and end even): even subbands
// with win, odd ones with win_odd (kernel_table::imdct36_subbands). lines,
// prev, next and out point at subband 0. The outputs and overlaps are
// exactly those of imdct36 on each subband; the lines are only read. The
// scalar form is the reference of the others.
void imdct36_subbands_scalar(float *lines, const float *prev, float *next, const float win[36],
                             const float win_odd[36], float *out, int first, int end);
void imdct36_subbands_sse2(float *lines, const float *prev, float *next, const float win[36],
                           const float win_odd[36], float *out, int first, int end);
void imdct36_subbands_avx2(float *lines, const float *prev, float *next, const float win[36],
                           const float win_odd[36], float *out, int first, int end);
void imdct36_subbands_neon(float *lines, const float *prev, float *next, const float win[36],
                           const float win_odd[36], float *out, int first, int end);

// imdct12 on subbands first .. end - 1 (first and end even), the same way
// (kernel_table::imdct12_subbands).
void imdct12_subbands_scalar(float *lines, const float *prev, float *next, const float win[36],
                             const float win_odd[36], float *out, int first, int end);
void imdct12_subbands_sse2(float *lines, const float *prev, float *next, const float win[36],
                           const float win_odd[36], float *out, int first, int end);
void imdct12_subbands_avx2(float *lines, const float *prev, float *next, const float win[36],
                           const float win_odd[36], float *out, int first, int end);
void imdct12_subbands_neon(float *lines, const float *prev, float *next, const float win[36],
                           const float win_odd[36], float *out, int first, int end);

// What either transform gives for subbands first .. 31 (first even) when
// their lines are all zero: the previous overlap as output, a zero overlap
// (kernel_table::silent_subbands).
void imdct_silent_subbands_scalar(const float *prev, float *next, float *out, int first);
void imdct_silent_subbands_sse2(const float *prev, float *next, float *out, int first);
void imdct_silent_subbands_neon(const float *prev, float *next, float *out, int first);

} // namespace quaverly

#endif
