#include "imdct.h"

#include "../base/lanes.h"
#include "layer3_tables.h"

namespace quaverly {
namespace {

// imdct36 is written once, as imdct36_lanes below, over lane types: every
// lane does the operations of the reference transform (one_lane) in the
// same order; only the moving of values into and out of the lanes differs.
// Vector arguments are passed by reference: the kernels are also
// instantiated outside functions compiled for AVX.

// The first and second running sums of the 18 lines into x, top down so
// that each adds the value below as it was; `in` may be x.
template <class T> QUAVERLY_LANE void running_sums(const T *in, T x[18])
{
#pragma GCC unroll 17
    for (int i = 17; i > 0; --i)
        x[i] = in[i] + in[i - 1];
    x[0] = in[0];
#pragma GCC unroll 8
    for (int i = 17; i > 1; i -= 2)
        x[i] += x[i - 2];
}

// One subband: the reference form of the transform.
struct one_lane {
    typedef double vd;
    static constexpr int count = 1;

    // The transform's constants and the subband's window, read as they are.
    struct constants {
        const float *cos;
        const float *twiddle;
        const float *win;
    };

    static QUAVERLY_LANE void get(vd &r, float value) { r = value; }
    static QUAVERLY_LANE void round_to_float(vd &r) { r = double(float(r)); }

    static QUAVERLY_LANE void load_lines(const float *in, vd e[9], vd o[9])
    {
        float x[18];
        running_sums(in, x);
        for (int j = 0; j < 9; ++j) {
            e[j] = x[2 * j];
            o[j] = x[2 * j + 1];
        }
    }

    struct overlap_in {
        const float *x;
        QUAVERLY_LANE explicit overlap_in(const float *prev) : x(prev) {}
        QUAVERLY_LANE void get(vd &r, int t) const { r = x[t]; }
    };

    static QUAVERLY_LANE void store_out(float *out, const vd &v) { *out = float(v); }

    // Straight into the new overlap: one lane needs no transposing.
    struct overlap_out {
        float *x;
        QUAVERLY_LANE void set(int t, const vd &v) { x[t] = float(v); }
        QUAVERLY_LANE void store(float *) const {}
        QUAVERLY_LANE explicit overlap_out(float *next) : x(next) {}
    };
};

// One output pair k of the 36-point transform: E_k and O_k give the
// windowed samples at 8 - k and 9 + k of both halves.
template <class L>
QUAVERLY_LANE void emit_lanes(int k, const typename L::vd &even, const typename L::vd &odd,
                                     const typename L::constants &lanes,
                                     const typename L::overlap_in &prev,
                                     typename L::overlap_out &next, float *out)
{
    typedef typename L::vd vd;
    vd twiddle, w0, w1, w2, w3, p2, p3;
    L::get(twiddle, lanes.twiddle[k]);
    L::get(w0, lanes.win[27 + k]);
    L::get(w1, lanes.win[26 - k]);
    L::get(w2, lanes.win[8 - k]);
    L::get(w3, lanes.win[9 + k]);
    prev.get(p2, 8 - k);
    prev.get(p3, 9 + k);
    const vd t = twiddle * odd;
    const vd sum = even + t;
    const vd difference = even - t;
    next.set(9 + k, sum * w0);
    next.set(8 - k, sum * w1);
    L::store_out(out + 32 * (8 - k), difference * w2 + p2);
    L::store_out(out + 32 * (9 + k), difference * w3 + p3);
}

// imdct36 on L::count consecutive subbands, starting with an even one.
// Nine-point cosine sums: the even-j part P and the odd-j part Q give row k
// as P + Q and row 8 - k as P - Q; rows k and 8 - k are finished together,
// which keeps few sums alive.
template <class L>
QUAVERLY_LANE void imdct36_lanes(const float *in, const float *prev, float *next,
                                        const typename L::constants &lanes, float *out)
{
    typedef typename L::vd vd;
    vd e[9], o[9];
    L::load_lines(in, e, o);
    const typename L::overlap_in overlap_in(prev);
    typename L::overlap_out overlap(next);

    vd c1, c2, c3, c4, c5, c6, c7, c8;
    L::get(c1, lanes.cos[1]);
    L::get(c2, lanes.cos[2]);
    L::get(c3, lanes.cos[3]);
    L::get(c4, lanes.cos[4]);
    L::get(c5, lanes.cos[5]);
    L::get(c6, lanes.cos[6]);
    L::get(c7, lanes.cos[7]);
    L::get(c8, lanes.cos[8]);

    const vd e3c3 = c3 * e[3], e6c6 = c6 * e[6];
    const vd o3c3 = c3 * o[3], o6c6 = c6 * o[6];
    {
        const vd pe = e[0] + c2 * e[2] + c4 * e[4] + e6c6 + c8 * e[8];
        const vd qe = c1 * e[1] + e3c3 + c5 * e[5] + c7 * e[7];
        const vd po = o[0] + c2 * o[2] + c4 * o[4] + o6c6 + c8 * o[8];
        const vd qo = c1 * o[1] + o3c3 + c5 * o[5] + c7 * o[7];
        emit_lanes<L>(0, pe + qe, po + qo, lanes, overlap_in, overlap, out);
        emit_lanes<L>(8, pe - qe, po - qo, lanes, overlap_in, overlap, out);
    }
    {
        const vd pe = e[0] + c6 * e[2] - c6 * e[4] - e[6] - c6 * e[8];
        const vd qe = c3 * e[1] - c3 * e[5] - c3 * e[7];
        const vd po = o[0] + c6 * o[2] - c6 * o[4] - o[6] - c6 * o[8];
        const vd qo = c3 * o[1] - c3 * o[5] - c3 * o[7];
        emit_lanes<L>(1, pe + qe, po + qo, lanes, overlap_in, overlap, out);
        emit_lanes<L>(7, pe - qe, po - qo, lanes, overlap_in, overlap, out);
    }
    {
        const vd pe = e[0] - c8 * e[2] - c2 * e[4] + e6c6 + c4 * e[8];
        const vd qe = c5 * e[1] - e3c3 - c7 * e[5] + c1 * e[7];
        const vd po = o[0] - c8 * o[2] - c2 * o[4] + o6c6 + c4 * o[8];
        const vd qo = c5 * o[1] - o3c3 - c7 * o[5] + c1 * o[7];
        emit_lanes<L>(2, pe + qe, po + qo, lanes, overlap_in, overlap, out);
        emit_lanes<L>(6, pe - qe, po - qo, lanes, overlap_in, overlap, out);
    }
    {
        const vd pe = e[0] - c4 * e[2] + c8 * e[4] + e6c6 - c2 * e[8];
        const vd qe = c7 * e[1] - e3c3 + c1 * e[5] - c5 * e[7];
        const vd po = o[0] - c4 * o[2] + c8 * o[4] + o6c6 - c2 * o[8];
        const vd qo = c7 * o[1] - o3c3 + c1 * o[5] - c5 * o[7];
        emit_lanes<L>(3, pe + qe, po + qo, lanes, overlap_in, overlap, out);
        emit_lanes<L>(5, pe - qe, po - qo, lanes, overlap_in, overlap, out);
    }
    emit_lanes<L>(4, e[0] - e[2] + e[4] - e[6] + e[8], o[0] - o[2] + o[4] - o[6] + o[8], lanes,
                  overlap_in, overlap, out);
    overlap.store(next);
}

// The twelve windowed values of short window w, in time order: the
// constants are the transform's two cosines and three twiddles.
template <class L>
QUAVERLY_LANE void transform12_lanes(const typename L::overlap_in &lines, int w,
                                     const typename L::constants &lanes, typename L::vd z[12])
{
    typedef typename L::vd vd;
    vd x0, x1, x2, x3, x4, x5;
    lines.get(x0, w);
    lines.get(x1, w + 3);
    lines.get(x2, w + 6);
    lines.get(x3, w + 9);
    lines.get(x4, w + 12);
    lines.get(x5, w + 15);
    vd c3, c6, t0, t1, t2;
    L::get(c3, lanes.cos[0]);
    L::get(c6, lanes.cos[1]);
    L::get(t0, lanes.twiddle[0]);
    L::get(t1, lanes.twiddle[1]);
    L::get(t2, lanes.twiddle[2]);

    const vd y1 = x0 + x1, y2 = x1 + x2, y3 = x2 + x3, y4 = x3 + x4, y5 = x4 + x5;
    const vd z3 = y3 + y1, z5 = y5 + y3;

    const vd ea = x0 + c3 * y4 + c6 * y2;
    const vd eb = x0 + c3 * y4 - c6 * y2;
    const vd ec = x0 - y4;
    const vd oa = (c3 * z5 + y1 + c6 * z3) * t0;
    const vd ob = (c3 * z5 + y1 - c6 * z3) * t2;
    const vd oc = (y1 - z5) * t1;

    const vd values[12] = {eb - ob, ec - oc, ea - oa, ea - oa, ec - oc, eb - ob,
                           eb + ob, ec + oc, ea + oa, ea + oa, ec + oc, eb + ob};
    for (int i = 0; i < 12; ++i) {
        vd win;
        L::get(win, lanes.win[i]);
        z[i] = values[i] * win;
    }
}

// imdct12 on L::count consecutive subbands, starting with an even one.
// The windows start at time positions 6, 12 and 18 of the 36-sample block;
// the first six positions hold no short window at all. Where two windows
// overlap, the first one's float is formed, added in double and rounded
// again: each value is stored once, and no float is read back from the
// output.
template <class L>
QUAVERLY_LANE void imdct12_lanes(const float *in, const float *prev, float *next,
                                 const typename L::constants &lanes, float *out)
{
    typedef typename L::vd vd;
    const typename L::overlap_in lines(in);
    vd w0[12], w1[12], w2[12];
    transform12_lanes<L>(lines, 0, lanes, w0);
    transform12_lanes<L>(lines, 1, lanes, w1);
    transform12_lanes<L>(lines, 2, lanes, w2);

    const typename L::overlap_in overlap_in(prev);
    typename L::overlap_out overlap(next);
    for (int t = 0; t < 6; ++t) {
        vd p;
        overlap_in.get(p, t);
        L::store_out(out + 32 * t, p);
    }
    for (int n = 0; n < 6; ++n) {
        vd p;
        overlap_in.get(p, 6 + n);
        L::store_out(out + 32 * (6 + n), p + w0[n]);
    }
    for (int n = 0; n < 6; ++n) {
        vd first;
        overlap_in.get(first, 12 + n);
        first = first + w0[6 + n];
        L::round_to_float(first);
        L::store_out(out + 32 * (12 + n), first + w1[n]);
    }
    for (int n = 0; n < 6; ++n) {
        vd first = w1[6 + n];
        L::round_to_float(first);
        overlap.set(n, first + w2[n]);
    }
    for (int n = 6; n < 12; ++n)
        overlap.set(n, w2[n]);
    const vd zero{};
    for (int n = 12; n < 18; ++n)
        overlap.set(n, zero);
    overlap.store(next);
}

} // namespace

void imdct36(const float in[18], const float prev[18], float next[18], const float win[36], float *out)
{
    imdct36_lanes<one_lane>(in, prev, next, one_lane::constants{imdct36_cos, imdct36_twiddle, win}, out);
}

// GCC 12's vectoriser takes the cast pair (double)(float)z for a no-op: the
// overlap of window 1, rounded to float and widened to be added to window 2,
// would be added unrounded (in a sixth of random inputs). The rules ask for
// exactly that pair, so no rewriting avoids it; the vectoriser is off for
// this one function, and the kernel differential test keeps watch.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void imdct12(const float in[18], const float prev[18], float next[18], const float win[36],
             float *out)
{
    imdct12_lanes<one_lane>(in, prev, next, one_lane::constants{imdct12_cos, imdct12_twiddle, win}, out);
}

#if QUAVERLY_SSE2_PATHS || QUAVERLY_NEON_PATHS
namespace {

// The transform's constants in every lane, and the window entries of an
// even and an odd subband, twice: entry i of lane j is win[i] for even j,
// win_odd[i] for odd j. The kernels read each one straight from memory.
typedef imdct_lane_row lane_constants;

#if QUAVERLY_AVX2_PATHS
#define QUAVERLY_AVX2 __attribute__((target("avx2,fma")))

// Four subbands, one per lane (AVX). The conversions are functions of their
// own, compiled for AVX and inlined once the kernel sits in an AVX function:
// the generic conversion would be split into halves.
struct four_lanes {
    typedef __m256d vd;
    typedef lane_constants constants;
    static constexpr int count = 4;

    QUAVERLY_AVX2 static inline void widen(vd &r, __m128 x) { r = _mm256_cvtps_pd(x); }
    QUAVERLY_AVX2 static inline __m128 narrow(const vd &v) { return _mm256_cvtpd_ps(v); }

    static QUAVERLY_LANE void get(vd &r, const double (&lanes)[4])
    {
        r = *reinterpret_cast<const vd *>(lanes);
    }
    static QUAVERLY_LANE void round_to_float(vd &r) { widen(r, narrow(r)); }

    // Four rows at stride 18, columns q .. q + 3: column i gets lane j from row j.
    static QUAVERLY_LANE void transpose_in(const float *p, int q, __m128 *col)
    {
        __m128 r0 = _mm_loadu_ps(p + q), r1 = _mm_loadu_ps(p + 18 + q);
        __m128 r2 = _mm_loadu_ps(p + 36 + q), r3 = _mm_loadu_ps(p + 54 + q);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        col[q] = r0;
        col[q + 1] = r1;
        col[q + 2] = r2;
        col[q + 3] = r3;
    }

    static QUAVERLY_LANE void columns(const float *p, __m128 col[18])
    {
        transpose_in(p, 0, col);
        transpose_in(p, 4, col);
        transpose_in(p, 8, col);
        transpose_in(p, 12, col);
        const __m128 t0 = _mm_unpackhi_ps(_mm_loadu_ps(p + 14), _mm_loadu_ps(p + 32));
        const __m128 t1 = _mm_unpackhi_ps(_mm_loadu_ps(p + 50), _mm_loadu_ps(p + 68));
        col[16] = _mm_movelh_ps(t0, t1);
        col[17] = _mm_movehl_ps(t1, t0);
    }

    // The sums of running_sums, column by column upwards, each widened as
    // soon as it is made: few float columns stay alive at once.
    static QUAVERLY_LANE void load_lines(const float *in, vd e[9], vd o[9])
    {
        __m128 c[18];
        columns(in, c);
        widen(e[0], c[0]);
        __m128 below = c[1] + c[0];
        widen(o[0], below);
        for (int j = 1; j < 9; ++j) {
            widen(e[j], c[2 * j] + c[2 * j - 1]);
            const __m128 sum = c[2 * j + 1] + c[2 * j];
            widen(o[j], sum + below);
            below = sum;
        }
    }

    // The previous overlap, kept as floats until used.
    struct overlap_in {
        __m128 x[18];
        QUAVERLY_LANE explicit overlap_in(const float *prev) { columns(prev, x); }
        QUAVERLY_LANE void get(vd &r, int t) const { widen(r, x[t]); }
    };

    static QUAVERLY_LANE void store_out(float *out, const vd &v)
    {
        _mm_storeu_ps(out, narrow(v));
    }

    // Kept as floats and transposed into the new overlap at the end. Column
    // t and column t + 8 share one register, which halves the shuffles of
    // the transposing and the registers held.
    struct overlap_out {
        __m128 x[18];
        QUAVERLY_LANE explicit overlap_out(float *) {}
        QUAVERLY_LANE void set(int t, const vd &v) { x[t] = narrow(v); }

        QUAVERLY_AVX2 static inline __m256 pair(__m128 low, __m128 high)
        {
            return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
        }

        // Columns q .. q + 3 and q + 8 .. q + 11 into the four rows.
        QUAVERLY_AVX2 inline void transpose_out(float *p, int q) const
        {
            const __m256 r0 = pair(x[q], x[q + 8]), r1 = pair(x[q + 1], x[q + 9]);
            const __m256 r2 = pair(x[q + 2], x[q + 10]), r3 = pair(x[q + 3], x[q + 11]);
            const __m256d t0 = _mm256_castps_pd(_mm256_unpacklo_ps(r0, r1));
            const __m256d t1 = _mm256_castps_pd(_mm256_unpackhi_ps(r0, r1));
            const __m256d t2 = _mm256_castps_pd(_mm256_unpacklo_ps(r2, r3));
            const __m256d t3 = _mm256_castps_pd(_mm256_unpackhi_ps(r2, r3));
            const __m256 rows[4] = {
                _mm256_castpd_ps(_mm256_unpacklo_pd(t0, t2)), _mm256_castpd_ps(_mm256_unpackhi_pd(t0, t2)),
                _mm256_castpd_ps(_mm256_unpacklo_pd(t1, t3)), _mm256_castpd_ps(_mm256_unpackhi_pd(t1, t3))};
            for (int j = 0; j < 4; ++j) {
                _mm_storeu_ps(p + 18 * j + q, _mm256_castps256_ps128(rows[j]));
                _mm_storeu_ps(p + 18 * j + q + 8, _mm256_extractf128_ps(rows[j], 1));
            }
        }

        QUAVERLY_LANE void store(float *next) const
        {
            transpose_out(next, 0);
            transpose_out(next, 4);
            // Rows j get {x[16][j], x[17][j]}.
            const __m128 lo = _mm_unpacklo_ps(x[16], x[17]);
            const __m128 hi = _mm_unpackhi_ps(x[16], x[17]);
            _mm_storel_pi(reinterpret_cast<__m64 *>(next + 16), lo);
            _mm_storeh_pi(reinterpret_cast<__m64 *>(next + 34), lo);
            _mm_storel_pi(reinterpret_cast<__m64 *>(next + 52), hi);
            _mm_storeh_pi(reinterpret_cast<__m64 *>(next + 70), hi);
        }
    };
};

#endif

// Two subbands, one per lane, over the four-float lanes Q (SSE2, NEON).
// Float values travel in pairs of places: {a[i], b[i], a[i + 1], b[i + 1]}
// for the rows a and b.
template <class Q> struct two_lanes {
    typedef typename Q::doubles vd;
    typedef typename Q::floats vf;
    typedef lane_constants constants;
    static constexpr int count = 2;

    static QUAVERLY_LANE void get(vd &r, const double (&lanes)[4]) { r = Q::load_doubles(lanes); }
    static QUAVERLY_LANE void round_to_float(vd &r) { r = Q::widen_low(Q::narrow(r)); }

    static QUAVERLY_LANE void pairs(const float *p, vf x[9])
    {
        for (int q = 0; q < 16; q += 4) {
            const vf a = Q::load(p + q), b = Q::load(p + 18 + q);
            x[q / 2] = Q::unpacklo(a, b);
            x[q / 2 + 1] = Q::unpackhi(a, b);
        }
        x[8] = Q::unpacklo(Q::load2(p + 16), Q::load2(p + 34));
    }

    static QUAVERLY_LANE void load_lines(const float *in, vd e[9], vd o[9])
    {
        vf x[9];
        pairs(in, x);
        // First running sums: pair m gets {in[2m - 1], in[2m]} added, the
        // first pair only in its upper half.
        for (int m = 8; m > 0; --m)
            x[m] = x[m] + Q::template shuffle<2, 3, 0, 1>(x[m - 1], x[m]);
        x[0] = Q::template shuffle<0, 1, 2, 3>(x[0], x[0] + Q::template shuffle<0, 1, 0, 1>(x[0], x[0]));
        // Second running sums over the odd places (upper halves), top down.
        for (int m = 8; m > 0; --m)
            x[m] = Q::template shuffle<0, 1, 2, 3>(x[m], x[m] + x[m - 1]);
        for (int j = 0; j < 9; ++j) {
            e[j] = Q::widen_low(x[j]);
            o[j] = Q::widen_high(x[j]);
        }
    }

    struct overlap_in {
        vf x[9];
        QUAVERLY_LANE explicit overlap_in(const float *prev) { pairs(prev, x); }
        QUAVERLY_LANE void get(vd &r, int t) const { r = t % 2 ? Q::widen_high(x[t / 2]) : Q::widen_low(x[t / 2]); }
    };

    static QUAVERLY_LANE void store_out(float *out, const vd &v) { Q::store_low(out, Q::narrow(v)); }

    struct overlap_out {
        vf x[18];
        QUAVERLY_LANE explicit overlap_out(float *) {}
        QUAVERLY_LANE void set(int t, const vd &v) { x[t] = Q::narrow(v); }

        QUAVERLY_LANE void store(float *next) const
        {
            for (int q = 0; q < 16; q += 4) {
                const vf lo = Q::template shuffle<0, 1, 0, 1>(x[q], x[q + 1]);
                const vf hi = Q::template shuffle<0, 1, 0, 1>(x[q + 2], x[q + 3]);
                Q::store(next + q, Q::template shuffle<0, 2, 0, 2>(lo, hi));
                Q::store(next + 18 + q, Q::template shuffle<1, 3, 1, 3>(lo, hi));
            }
            const vf last = Q::unpacklo(x[16], x[17]);
            Q::store_low(next + 16, last);
            Q::store_high(next + 34, last);
        }
    };
};

// Subbands first .. end - 1, L::count at a time, the last two with Tail
// (never needed when L takes two), by the transform of kind `short_blocks`.
template <bool short_blocks, class L>
QUAVERLY_LANE void transform_lanes(const float *in, const float *prev, float *next,
                                   const lane_constants &lanes, float *out)
{
    if constexpr (short_blocks)
        imdct12_lanes<L>(in, prev, next, lanes, out);
    else
        imdct36_lanes<L>(in, prev, next, lanes, out);
}

template <bool short_blocks, class L, class Tail>
QUAVERLY_LANE void imdct_run(const float *lines, const float *prev, float *next,
                                      const lane_constants &lanes, float *out, int first, int end)
{
    int s = first;
    for (; s + L::count <= end; s += L::count)
        transform_lanes<short_blocks, L>(lines + 18 * s, prev + 18 * s, next + 18 * s, lanes, out + s);
    if constexpr (L::count > Tail::count)
        if (s < end)
            transform_lanes<short_blocks, Tail>(lines + 18 * s, prev + 18 * s, next + 18 * s, lanes, out + s);
}

#if QUAVERLY_AVX2_PATHS
template <bool short_blocks>
__attribute__((target("avx2,fma"))) void imdct_run_avx2(const float *lines, const float *prev, float *next,
                                                        const lane_constants &lanes, float *out, int first,
                                                        int end)
{
    imdct_run<short_blocks, four_lanes, two_lanes<four_floats_sse2>>(lines, prev, next, lanes, out, first, end);
}
#endif

// The transform's constants and the two windows, laid out for the lanes:
// those of imdct12 for short blocks, else those of imdct36.
template <class Q>
QUAVERLY_LANE void fill_lane_constants(lane_constants &lanes, bool short_blocks, const float win[36],
                                       const float win_odd[36])
{
    const float *cos = short_blocks ? imdct12_cos : imdct36_cos;
    const float *twiddle = short_blocks ? imdct12_twiddle : imdct36_twiddle;
    for (int k = 0; k < (short_blocks ? 2 : 9); ++k)
        Q::set_doubles(lanes.cos[k], cos[k]);
    for (int k = 0; k < (short_blocks ? 3 : 9); ++k)
        Q::set_doubles(lanes.twiddle[k], twiddle[k]);
    for (int i = 0; i < (short_blocks ? 12 : 36); i += 4) {
        const typename Q::floats w = Q::load(win + i), w_odd = Q::load(win_odd + i);
        const typename Q::floats lo = Q::unpacklo(w, w_odd), hi = Q::unpackhi(w, w_odd);
        const typename Q::doubles pairs[4] = {Q::widen_low(lo), Q::widen_high(lo), Q::widen_low(hi),
                                              Q::widen_high(hi)};
        for (int j = 0; j < 4; ++j) {
            Q::store_doubles(lanes.win[i + j], pairs[j]);
            Q::store_doubles(lanes.win[i + j] + 2, pairs[j]);
        }
    }
}

// The lane constants of the windows that the filterbank passes come laid
// out from the tables (laying them out per call costs a fifth of the
// transforms where a granule has few subbands to transform); other windows
// are laid out into `scratch`.
template <class Q>
QUAVERLY_LANE const lane_constants &constants_for(bool short_blocks, const float win[36], const float win_odd[36],
                                                  lane_constants &scratch)
{
    for (int type = 0; type < 4; ++type)
        if (win == imdct_window[type] && win_odd == imdct_window_odd[type] && (type == 2) == short_blocks)
            return imdct_lanes[type];
    fill_lane_constants<Q>(scratch, short_blocks, win, win_odd);
    return scratch;
}

// imdct36_subbands or imdct12_subbands on two_lanes<Q>.
template <bool short_blocks, class Q>
QUAVERLY_LANE void imdct_subbands_of(const float *lines, const float *prev, float *next, const float win[36],
                                     const float win_odd[36], float *out, int first, int end)
{
    lane_constants scratch;
    const lane_constants &lanes = constants_for<Q>(short_blocks, win, win_odd, scratch);
    imdct_run<short_blocks, two_lanes<Q>, two_lanes<Q>>(lines, prev, next, lanes, out, first, end);
}

#if QUAVERLY_AVX2_PATHS
template <bool short_blocks>
void imdct_subbands_avx2(const float *lines, const float *prev, float *next, const float win[36],
                         const float win_odd[36], float *out, int first, int end)
{
    lane_constants scratch;
    const lane_constants &lanes = constants_for<four_floats_sse2>(short_blocks, win, win_odd, scratch);
    imdct_run_avx2<short_blocks>(lines, prev, next, lanes, out, first, end);
}
#endif

} // namespace
#endif

namespace {

// Subbands whose lines are all zero: the output is the previous overlap,
// the new overlap zero. Four subbands at a time are transposed into four
// outputs rows; a last two go by pairs of places.
#if QUAVERLY_SSE2_PATHS || QUAVERLY_NEON_PATHS
template <class Q> QUAVERLY_LANE void silent_subbands_of(const float *prev, float *next, float *out, int first)
{
    typedef typename Q::floats floats;
    int s = first;
    for (; s + 4 <= 32; s += 4) {
        const float *p = prev + 18 * s;
        for (int q = 0; q < 16; q += 4) {
            floats r[4] = {Q::load(p + q), Q::load(p + 18 + q), Q::load(p + 36 + q), Q::load(p + 54 + q)};
            Q::transpose4(r);
            for (int i = 0; i < 4; ++i)
                Q::store(out + 32 * (q + i) + s, r[i]);
        }
        const floats t0 = Q::unpackhi(Q::load(p + 14), Q::load(p + 32));
        const floats t1 = Q::unpackhi(Q::load(p + 50), Q::load(p + 68));
        Q::store(out + 32 * 16 + s, Q::template shuffle<0, 1, 0, 1>(t0, t1));
        Q::store(out + 32 * 17 + s, Q::template shuffle<2, 3, 2, 3>(t0, t1));
    }
    if (s < 32) {
        const float *p = prev + 18 * s;
        for (int q = 0; q < 16; q += 4) {
            const floats a = Q::load(p + q), b = Q::load(p + 18 + q);
            const floats lo = Q::unpacklo(a, b), hi = Q::unpackhi(a, b);
            Q::store_low(out + 32 * q + s, lo);
            Q::store_high(out + 32 * (q + 1) + s, lo);
            Q::store_low(out + 32 * (q + 2) + s, hi);
            Q::store_high(out + 32 * (q + 3) + s, hi);
        }
        const floats last = Q::unpacklo(Q::load2(p + 16), Q::load2(p + 34));
        Q::store_low(out + 32 * 16 + s, last);
        Q::store_high(out + 32 * 17 + s, last);
    }
    const floats zero = Q::set(0.0f);
    for (int i = 18 * first; i < 576; i += 4)
        Q::store(next + i, zero);
}
#endif

} // namespace

// Kept apart from silent_subbands_of: that form on a four-float lane type of
// one float per element ran 0.4 to 0.6 more instructions per output value.
void imdct_silent_subbands_scalar(const float *prev, float *next, float *out, int first)
{
    for (int s = first; s < 32; ++s)
        for (int t = 0; t < 18; ++t) {
            out[32 * t + s] = prev[18 * s + t];
            next[18 * s + t] = 0.0f;
        }
}

#if QUAVERLY_SSE2_PATHS
void imdct_silent_subbands_sse2(const float *prev, float *next, float *out, int first)
{
    silent_subbands_of<four_floats_sse2>(prev, next, out, first);
}

void imdct36_subbands_sse2(float *lines, const float *prev, float *next, const float win[36],
                           const float win_odd[36], float *out, int first, int end)
{
    imdct_subbands_of<false, four_floats_sse2>(lines, prev, next, win, win_odd, out, first, end);
}

void imdct12_subbands_sse2(float *lines, const float *prev, float *next, const float win[36],
                           const float win_odd[36], float *out, int first, int end)
{
    imdct_subbands_of<true, four_floats_sse2>(lines, prev, next, win, win_odd, out, first, end);
}
#endif

#if QUAVERLY_AVX2_PATHS
void imdct36_subbands_avx2(float *lines, const float *prev, float *next, const float win[36],
                           const float win_odd[36], float *out, int first, int end)
{
    imdct_subbands_avx2<false>(lines, prev, next, win, win_odd, out, first, end);
}

void imdct12_subbands_avx2(float *lines, const float *prev, float *next, const float win[36],
                           const float win_odd[36], float *out, int first, int end)
{
    imdct_subbands_avx2<true>(lines, prev, next, win, win_odd, out, first, end);
}
#endif

#if QUAVERLY_NEON_PATHS
void imdct_silent_subbands_neon(const float *prev, float *next, float *out, int first)
{
    silent_subbands_of<four_floats_neon>(prev, next, out, first);
}

void imdct36_subbands_neon(float *lines, const float *prev, float *next, const float win[36],
                           const float win_odd[36], float *out, int first, int end)
{
    imdct_subbands_of<false, four_floats_neon>(lines, prev, next, win, win_odd, out, first, end);
}

void imdct12_subbands_neon(float *lines, const float *prev, float *next, const float win[36],
                           const float win_odd[36], float *out, int first, int end)
{
    imdct_subbands_of<true, four_floats_neon>(lines, prev, next, win, win_odd, out, first, end);
}
#endif

void imdct36_subbands_scalar(float *lines, const float *prev, float *next, const float win[36],
                             const float win_odd[36], float *out, int first, int end)
{
    for (int s = first; s < end; s += 2) {
        imdct36(lines + 18 * s, prev + 18 * s, next + 18 * s, win, out + s);
        imdct36(lines + 18 * s + 18, prev + 18 * s + 18, next + 18 * s + 18, win_odd, out + s + 1);
    }
}

void imdct12_subbands_scalar(float *lines, const float *prev, float *next, const float win[36],
                             const float win_odd[36], float *out, int first, int end)
{
    for (int s = first; s < end; s += 2) {
        imdct12(lines + 18 * s, prev + 18 * s, next + 18 * s, win, out + s);
        imdct12(lines + 18 * s + 18, prev + 18 * s + 18, next + 18 * s + 18, win_odd, out + s + 1);
    }
}

} // namespace quaverly
