#include "imdct.h"

#include "layer3_tables.h"

namespace quaverly {
namespace {

// One output pair k of the 36-point transform: E_k and O_k give the
// windowed samples at 8 - k and 9 + k of both halves.
inline void emit36(int k, double e, double o, const float prev[18], float next[18],
                   const float win[36], float *out)
{
    const double t = double(imdct36_twiddle[k]) * o;
    const double sum = e + t;
    const double difference = e - t;
    next[9 + k] = float(sum * win[27 + k]);
    next[8 - k] = float(sum * win[26 - k]);
    out[32 * (8 - k)] = float(difference * win[8 - k] + prev[8 - k]);
    out[32 * (9 + k)] = float(difference * win[9 + k] + prev[9 + k]);
}

// The twelve windowed values of one short window, in time order.
struct short_block {
    double z[12];
};

inline short_block transform12(const float *lines, const float win[36])
{
    const double x0 = lines[0], x1 = lines[3], x2 = lines[6];
    const double x3 = lines[9], x4 = lines[12], x5 = lines[15];
    const double c3 = imdct12_cos[0];
    const double c6 = imdct12_cos[1];

    const double y1 = x0 + x1, y2 = x1 + x2, y3 = x2 + x3, y4 = x3 + x4, y5 = x4 + x5;
    const double z3 = y3 + y1, z5 = y5 + y3;

    const double ea = x0 + c3 * y4 + c6 * y2;
    const double eb = x0 + c3 * y4 - c6 * y2;
    const double ec = x0 - y4;
    const double oa = (c3 * z5 + y1 + c6 * z3) * double(imdct12_twiddle[0]);
    const double ob = (c3 * z5 + y1 - c6 * z3) * double(imdct12_twiddle[2]);
    const double oc = (y1 - z5) * double(imdct12_twiddle[1]);

    return {{
        (eb - ob) * win[0], (ec - oc) * win[1], (ea - oa) * win[2],
        (ea - oa) * win[3], (ec - oc) * win[4], (eb - ob) * win[5],
        (eb + ob) * win[6], (ec + oc) * win[7], (ea + oa) * win[8],
        (ea + oa) * win[9], (ec + oc) * win[10], (eb + ob) * win[11],
    }};
}

} // namespace

void imdct36(float in[18], const float prev[18], float next[18], const float win[36], float *out)
{
    // Running sums, top down so that each adds the value below as it was.
    in[17] += in[16]; in[16] += in[15]; in[15] += in[14]; in[14] += in[13];
    in[13] += in[12]; in[12] += in[11]; in[11] += in[10]; in[10] += in[9];
    in[9] += in[8];   in[8] += in[7];   in[7] += in[6];   in[6] += in[5];
    in[5] += in[4];   in[4] += in[3];   in[3] += in[2];   in[2] += in[1];
    in[1] += in[0];

    in[17] += in[15]; in[15] += in[13]; in[13] += in[11]; in[11] += in[9];
    in[9] += in[7];   in[7] += in[5];   in[5] += in[3];   in[3] += in[1];

    const double c1 = imdct36_cos[1], c2 = imdct36_cos[2], c3 = imdct36_cos[3];
    const double c4 = imdct36_cos[4], c5 = imdct36_cos[5], c6 = imdct36_cos[6];
    const double c7 = imdct36_cos[7], c8 = imdct36_cos[8];

    const double e0 = in[0], e1 = in[2], e2 = in[4], e3 = in[6], e4 = in[8];
    const double e5 = in[10], e6 = in[12], e7 = in[14], e8 = in[16];
    const double o0 = in[1], o1 = in[3], o2 = in[5], o3 = in[7], o4 = in[9];
    const double o5 = in[11], o6 = in[13], o7 = in[15], o8 = in[17];

    const double e3c3 = c3 * e3, e6c6 = c6 * e6;
    const double o3c3 = c3 * o3, o6c6 = c6 * o6;

    // Nine-point cosine sums: the even-j part P and the odd-j part Q give
    // row k as P + Q and row 8 - k as P - Q.
    const double pe0 = e0 + c2 * e2 + c4 * e4 + e6c6 + c8 * e8;
    const double qe0 = c1 * e1 + e3c3 + c5 * e5 + c7 * e7;
    const double pe1 = e0 + c6 * e2 - c6 * e4 - e6 - c6 * e8;
    const double qe1 = c3 * e1 - c3 * e5 - c3 * e7;
    const double pe2 = e0 - c8 * e2 - c2 * e4 + e6c6 + c4 * e8;
    const double qe2 = c5 * e1 - e3c3 - c7 * e5 + c1 * e7;
    const double pe3 = e0 - c4 * e2 + c8 * e4 + e6c6 - c2 * e8;
    const double qe3 = c7 * e1 - e3c3 + c1 * e5 - c5 * e7;
    const double ee4 = e0 - e2 + e4 - e6 + e8;

    const double po0 = o0 + c2 * o2 + c4 * o4 + o6c6 + c8 * o8;
    const double qo0 = c1 * o1 + o3c3 + c5 * o5 + c7 * o7;
    const double po1 = o0 + c6 * o2 - c6 * o4 - o6 - c6 * o8;
    const double qo1 = c3 * o1 - c3 * o5 - c3 * o7;
    const double po2 = o0 - c8 * o2 - c2 * o4 + o6c6 + c4 * o8;
    const double qo2 = c5 * o1 - o3c3 - c7 * o5 + c1 * o7;
    const double po3 = o0 - c4 * o2 + c8 * o4 + o6c6 - c2 * o8;
    const double qo3 = c7 * o1 - o3c3 + c1 * o5 - c5 * o7;
    const double oo4 = o0 - o2 + o4 - o6 + o8;

    emit36(0, pe0 + qe0, po0 + qo0, prev, next, win, out);
    emit36(1, pe1 + qe1, po1 + qo1, prev, next, win, out);
    emit36(2, pe2 + qe2, po2 + qo2, prev, next, win, out);
    emit36(3, pe3 + qe3, po3 + qo3, prev, next, win, out);
    emit36(4, ee4, oo4, prev, next, win, out);
    emit36(5, pe3 - qe3, po3 - qo3, prev, next, win, out);
    emit36(6, pe2 - qe2, po2 - qo2, prev, next, win, out);
    emit36(7, pe1 - qe1, po1 - qo1, prev, next, win, out);
    emit36(8, pe0 - qe0, po0 - qo0, prev, next, win, out);
}

void imdct12(const float in[18], const float prev[18], float next[18], const float win[36],
             float *out)
{
    const short_block w0 = transform12(in, win);
    const short_block w1 = transform12(in + 1, win);
    const short_block w2 = transform12(in + 2, win);

    // The windows start at time positions 6, 12 and 18 of the 36-sample
    // block; the first six positions hold no short window at all.
    for (int t = 0; t < 6; ++t)
        out[32 * t] = prev[t];
    for (int n = 0; n < 12; ++n)
        out[32 * (6 + n)] = float(prev[6 + n] + w0.z[n]);
    for (int n = 0; n < 6; ++n)
        out[32 * (12 + n)] = float(out[32 * (12 + n)] + w1.z[n]);
    for (int n = 6; n < 12; ++n)
        next[n - 6] = float(w1.z[n]);
    for (int n = 12; n < 18; ++n)
        next[n] = 0.0f;
    for (int n = 0; n < 6; ++n)
        next[n] = float(next[n] + w2.z[n]);
    for (int n = 6; n < 12; ++n)
        next[n] = float(w2.z[n]);
}

} // namespace quaverly
