// The DCT's cosine tables and the synthesis window, built from the window
// prototype at compile time.
#include "synthesis_tables.h"

namespace quaverly {

constexpr int32_t window_prototype[257] = {
#include "window_prototype.inc"
};

namespace {

// cosine_16, cosine_8, cosine_4, cosine_2, cosine_1.
#include "synthesis_dct_cosines.inc"

constexpr computed_table<float[544]> make_synthesis_window()
{
    computed_table<float[544]> t{};
    // Tap t of the full window is -output_scale * D[t]; the prototype holds D
    // without its sign alternation per block of 64 and only up to the peak at
    // 256, the second half being its mirror image. Row r, position c (and
    // c + 16) holds tap 32c + r; taps with t mod 32 above 16 are never read.
    // The product is exact and is rounded to float once.
    const double unit = 1.0 / 65536.0;
    for (int r = 0; r <= 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            const int tap = 32 * c + r;
            const int64_t coefficient = tap < 256 ? window_prototype[tap] : window_prototype[512 - tap];
            const int64_t multiplier = (tap / 64) % 2 == 0 ? -int64_t(output_scale) : int64_t(output_scale);
            const float value = static_cast<float>(static_cast<double>(multiplier * coefficient) * unit);
            t.values[32 * r + c] = value;
            t.values[32 * r + c + 16] = value;
        }
    }
    return t;
}

constexpr computed_table<double[512]> make_window_columns(const float (&window)[544])
{
    computed_table<double[512]> t{};
    for (int c = 0; c < 32; ++c)
        for (int r = 0; r < 16; ++r)
            t.values[16 * c + r] = window[32 * r + c];
    return t;
}

constexpr computed_table<double[32]> make_window_middle(const float (&window)[544])
{
    computed_table<double[32]> t{};
    for (int c = 0; c < 32; ++c)
        t.values[c] = window[512 + c];
    return t;
}

constexpr computed_table<float[31]> make_dct_cosines()
{
    computed_table<float[31]> t{};
    const float *const tables[5] = {cosine_16, cosine_8, cosine_4, cosine_2, cosine_1};
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < (16 >> k); ++i)
            t.values[cosine_offset(k) + i] = tables[k][i];
    return t;
}

} // namespace

constexpr computed_table<float[31]> dct_cosines_table = make_dct_cosines();
const float *const cosine_tables[5] = {dct_cosines + cosine_offset(0), dct_cosines + cosine_offset(1),
                                       dct_cosines + cosine_offset(2), dct_cosines + cosine_offset(3),
                                       dct_cosines + cosine_offset(4)};
constexpr computed_table<float[544]> synthesis_window_table = make_synthesis_window();
alignas(32) constexpr computed_table<double[512]> window_columns_table = make_window_columns(synthesis_window);
constexpr computed_table<double[32]> window_middle_table = make_window_middle(synthesis_window);

} // namespace quaverly
