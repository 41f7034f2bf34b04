// The DCT's cosine tables and the synthesis window, built from the window
// prototype for a given output scale.
#include "synthesis_tables.h"

#include <cmath>

namespace quaverly {

const int32_t window_prototype[257] = {
#include "window_prototype.inc"
};

namespace {

constexpr double pi = 3.141592653589793;

float cosine_16[16];
float cosine_8[8];
float cosine_4[4];
float cosine_2[2];
float cosine_1[1];
float *const writable_cosine_tables[5] = {cosine_16, cosine_8, cosine_4, cosine_2, cosine_1};

} // namespace

const float *const cosine_tables[5] = {cosine_16, cosine_8, cosine_4, cosine_2, cosine_1};

float synthesis_window[544];
alignas(32) double window_columns[512];

void init_synthesis_tables(int32_t scale)
{
    for (int k = 0; k < 5; ++k) {
        const int entries = 16 >> k;
        const double divisor = 64 >> k;
        for (int i = 0; i < entries; ++i)
            writable_cosine_tables[k][i] = static_cast<float>(1.0 / (2.0 * std::cos((2 * i + 1) * pi / divisor)));
    }

    // Tap t of the full window is -scale * D[t]; the prototype holds D without
    // its sign alternation per block of 64 and only up to the peak at 256, the
    // second half being its mirror image. Row r, position c (and c + 16) holds
    // tap 32c + r; taps with t mod 32 above 16 are never read.
    const double unit = 1.0 / 65536.0;
    for (int r = 0; r <= 16; ++r) {
        float *row = synthesis_window + 32 * r;
        for (int c = 0; c < 16; ++c) {
            const int t = 32 * c + r;
            const int64_t coefficient = t < 256 ? window_prototype[t] : window_prototype[512 - t];
            const int64_t multiplier = (t / 64) % 2 == 0 ? -int64_t(scale) : int64_t(scale);
            const float tap = static_cast<float>(static_cast<double>(multiplier * coefficient) * unit);
            row[c] = tap;
            row[c + 16] = tap;
        }
    }
    for (int c = 0; c < 32; ++c)
        for (int r = 0; r < 16; ++r)
            window_columns[16 * c + r] = synthesis_window[32 * r + c];
}

} // namespace quaverly
