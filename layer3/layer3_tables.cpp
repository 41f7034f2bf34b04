#include "layer3_tables.h"

#include <algorithm>
#include <cmath>

namespace quaverly {
namespace {

// The nearest doubles to the constants the tables are computed from.
constexpr double pi_72 = 0.04363323129985824;
constexpr double pi_36 = 0.08726646259971647;
constexpr double pi_24 = 0.13089969389957473;
constexpr double pi_18 = 0.17453292519943295;
constexpr double pi_12 = 0.26179938779914946;
constexpr double pi_6 = 0.5235987755982989;
constexpr double pi_3 = 1.0471975511965979;
constexpr double sqrt2 = 1.4142135623730951;
constexpr double four_thirds = 1.3333333333333333;

constexpr double alias_coefficients[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
constexpr int imdct_window_length[4] = {36, 36, 12, 36};

struct band_starts {
    int16_t long_start[23];
    int16_t short_start[14];
};

constexpr band_starts band_starts_16000 = {
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 12, 24, 36, 54, 78, 108, 144, 186, 240, 312, 402, 522, 576}};

// Band starts per sampling frequency (44100, 48000, 32000, 22050, 24000,
// 16000, 11025, 12000, 8000 Hz); short starts count all three windows.
constexpr band_starts band_start_rows[9] = {
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 12, 24, 36, 48, 66, 90, 120, 156, 198, 252, 318, 408, 576}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 12, 24, 36, 48, 66, 84, 114, 150, 192, 240, 300, 378, 576}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
     {0, 12, 24, 36, 48, 66, 90, 126, 174, 234, 312, 414, 540, 576}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 12, 24, 36, 54, 72, 96, 126, 168, 222, 300, 396, 522, 576}},
    // Band 18 starts at 332 at 24000 Hz (ISO/IEC 13818-3).
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
     {0, 12, 24, 36, 54, 78, 108, 144, 186, 240, 312, 408, 540, 576}},
    band_starts_16000,
    band_starts_16000, // 11025 Hz: as 16000 Hz
    band_starts_16000, // 12000 Hz: as 16000 Hz
    {{0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
     {0, 24, 48, 72, 108, 156, 216, 288, 372, 480, 486, 492, 498, 576}},
};

constexpr scale_band_row make_row(const band_starts &starts)
{
    scale_band_row row{};
    for (int b = 0; b < 23; ++b)
        row.long_start[b] = starts.long_start[b];
    for (int b = 0; b < 22; ++b)
        row.long_width[b] = int16_t(starts.long_start[b + 1] - starts.long_start[b]);
    for (int b = 0; b < 14; ++b)
        row.short_start[b] = starts.short_start[b];
    for (int b = 0; b < 13; ++b)
        row.short_width[b] = int16_t((starts.short_start[b + 1] - starts.short_start[b]) / 3);
    return row;
}

int32_t pack_slen(int slen1, int slen2, int slen3, int slen4, int row, int preflag)
{
    return slen1 | slen2 << 3 | slen3 << 6 | slen4 << 9 | row << 12 | preflag << 15;
}

void init_gains_and_powers()
{
    for (int k = 0; k < gain_table_size; ++k)
        gain_table[k] = float(std::pow(2.0, -0.25 * (k - 46)));
    for (int n = 0; n < pow43_table_size; ++n)
        pow43_table[n] = float(std::pow(double(n), four_thirds));
}

void init_filterbank_tables()
{
    for (int i = 0; i < 8; ++i) {
        const double a = alias_coefficients[i];
        const double q = std::sqrt(a * a + 1);
        alias_cs[i] = float(1 / q);
        alias_ca[i] = float(a / q);
    }

    // Long windows with the transform's output factor 0.5 / d(n) folded in.
    for (int n = 0; n < 36; ++n) {
        const double d = std::cos((2 * n + 19) * pi_72);
        const double long_value = 0.5 * std::sin((2 * n + 1) * pi_72) / d;
        imdct_window[0][n] = float(long_value);
        double start = 0, stop = 0;
        if (n < 18)
            start = long_value;
        else if (n < 24)
            start = 0.5 / d;
        else if (n < 30)
            start = 0.5 * std::sin((2 * (n - 18) + 1) * pi_24) / d;
        if (n >= 18)
            stop = long_value;
        else if (n >= 12)
            stop = 0.5 / d;
        else if (n >= 6)
            stop = 0.5 * std::sin((2 * (n - 6) + 1) * pi_24) / d;
        imdct_window[1][n] = float(start);
        imdct_window[3][n] = float(stop);
    }
    for (int p = 0; p < 36; ++p)
        imdct_window[2][p] =
            p < 12 ? float(0.5 * std::sin((2 * p + 1) * pi_24) / std::cos((2 * p + 7) * pi_24)) : 0.0f;
    for (int b = 0; b < 4; ++b)
        for (int n = 0; n < 36; ++n)
            imdct_window_odd[b][n] =
                n < imdct_window_length[b] ? (n % 2 ? -imdct_window[b][n] : imdct_window[b][n]) : 0.0f;

    for (int k = 0; k < 9; ++k) {
        imdct36_cos[k] = float(std::cos(k * pi_18));
        imdct36_twiddle[k] = float(0.5 / std::cos((2 * k + 1) * pi_36));
    }
    for (int k = 0; k < 3; ++k)
        imdct12_twiddle[k] = float(0.5 / std::cos((2 * k + 1) * pi_12));
    imdct12_cos[0] = float(std::cos(pi_3));
    imdct12_cos[1] = float(std::cos(pi_6));
}

void init_intensity_factors()
{
    for (int i = 0; i < 16; ++i) {
        const double t = std::tan(i * pi_12);
        is_left[i] = float(t / (1 + t));
        is_right[i] = float(1 / (1 + t));
        is_left_ms[i] = float(sqrt2 * t / (1 + t));
        is_right_ms[i] = float(sqrt2 / (1 + t));
    }
    for (int s = 0; s < 2; ++s) {
        const double io = std::pow(2.0, -0.25 * (s + 1));
        for (int i = 0; i < 32; ++i) {
            double left = 1, right = 1;
            if (i % 2)
                left = std::pow(io, (i + 1) * 0.5);
            else if (i > 0)
                right = std::pow(io, i * 0.5);
            is_left_lsf[s][i] = float(left);
            is_right_lsf[s][i] = float(right);
            is_left_lsf_ms[s][i] = float(sqrt2 * left);
            is_right_lsf_ms[s][i] = float(sqrt2 * right);
        }
    }
}

void init_band_maps(int32_t subband_limit)
{
    for (int r = 0; r < 9; ++r) {
        const scale_band_row &sb = scale_band_table[r];
        band_map_row &maps = band_maps[r];

        int position = 0;
        int e = 0;
        for (int b = 0; b < 8; ++b) {
            maps.mixed[e++] = {sb.long_width[b] / 2, position, 3, b};
            position += sb.long_width[b];
        }
        for (int b = 3; b < 13; ++b) {
            for (int w = 0; w < 3; ++w)
                maps.mixed[e++] = {sb.short_width[b] / 2, position + w, w, b};
            position += 3 * sb.short_width[b];
        }

        position = 0;
        e = 0;
        for (int b = 0; b < 13; ++b) {
            for (int w = 0; w < 3; ++w)
                maps.short_blocks[e++] = {sb.short_width[b] / 2, position + w, w, b};
            position += 3 * sb.short_width[b];
        }

        for (int b = 0; b < 22; ++b)
            maps.long_blocks[b] = {sb.long_width[b] / 2, b};

        for (int b = 0; b < 23; ++b)
            long_limit[r][b] = std::min(subband_limit, (sb.long_start[b] + 7) / 18 + 1);
        for (int b = 0; b < 14; ++b)
            short_limit[r][b] = std::min(subband_limit, (sb.short_start[b] - 1) / 18 + 1);
    }
}

void init_scale_factor_lengths()
{
    for (int x = 0; x < 512; ++x) {
        if (x < 400)
            lsf_slen_normal[x] = pack_slen(x / 80, (x / 16) % 5, (x % 16) / 4, x % 4, 0, 0);
        else if (x < 500) {
            const int d = x - 400;
            lsf_slen_normal[x] = pack_slen(d / 20, (d / 4) % 5, d % 4, 0, 1, 0);
        } else {
            const int d = x - 500;
            lsf_slen_normal[x] = pack_slen(d / 3, d % 3, 0, 0, 2, 1);
        }
    }
    for (int x = 0; x < 256; ++x) {
        if (x < 180)
            lsf_slen_intensity[x] = pack_slen(x / 36, (x % 36) / 6, x % 6, 0, 3, 0);
        else if (x < 244) {
            const int d = x - 180;
            lsf_slen_intensity[x] = pack_slen(d / 16, (d / 4) % 4, d % 4, 0, 4, 0);
        } else {
            const int d = x - 244;
            lsf_slen_intensity[x] = pack_slen(d / 3, d % 3, 0, 0, 5, 0);
        }
    }
}

} // namespace

const scale_band_row scale_band_table[9] = {
    make_row(band_start_rows[0]), make_row(band_start_rows[1]), make_row(band_start_rows[2]),
    make_row(band_start_rows[3]), make_row(band_start_rows[4]), make_row(band_start_rows[5]),
    make_row(band_start_rows[6]), make_row(band_start_rows[7]), make_row(band_start_rows[8]),
};

float gain_table[gain_table_size];
float pow43_table[pow43_table_size];
band_map_row band_maps[9];
int32_t long_limit[9][23];
int32_t short_limit[9][14];
int32_t lsf_slen_normal[512];
int32_t lsf_slen_intensity[256];
float alias_cs[8];
float alias_ca[8];
float imdct_window[4][36];
float imdct_window_odd[4][36];
float imdct36_cos[9];
float imdct36_twiddle[9];
float imdct12_twiddle[3];
float imdct12_cos[2];
float is_left[16];
float is_right[16];
float is_left_ms[16];
float is_right_ms[16];
float is_left_lsf[2][32];
float is_right_lsf[2][32];
float is_left_lsf_ms[2][32];
float is_right_lsf_ms[2][32];

void init_layer3_tables(int32_t subband_limit)
{
    init_gains_and_powers();
    init_filterbank_tables();
    init_intensity_factors();
    init_band_maps(subband_limit);
    init_scale_factor_lengths();
}

} // namespace quaverly
