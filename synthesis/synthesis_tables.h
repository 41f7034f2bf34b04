// Tables of the polyphase synthesis: the DCT's cosine tables (exact data,
// synthesis/tables/dct_cosines.txt) and the transposed, doubled synthesis
// window, computed at compile time from the window prototype.
#ifndef QUAVERLY_SYNTHESIS_TABLES_H
#define QUAVERLY_SYNTHESIS_TABLES_H

#include "../base/computed_table.h"

#include <cstdint>

namespace quaverly {

extern const int32_t window_prototype[257];

// The value of a full-scale output sample; the window's taps carry it.
constexpr int32_t output_scale = 32767;

// For data of this library alone: hidden where the platform has symbol
// visibility, so that the kernels address it directly, at constant offsets,
// instead of loading its address (and keeping it in a register).
#if defined(__GNUC__) && !defined(_WIN32)
#define QUAVERLY_INTERNAL_DATA __attribute__((visibility("hidden")))
#else
#define QUAVERLY_INTERNAL_DATA
#endif

// cosine_tables[k] has 16 >> k entries: 1 / (2 cos((2i + 1) pi / (64 >> k))),
// at dct_cosines + cosine_offset(k), the five one after another.
extern const float *const cosine_tables[5];
extern const computed_table<float[31]> dct_cosines_table QUAVERLY_INTERNAL_DATA;
inline constexpr const float (&dct_cosines)[31] = dct_cosines_table.values;
constexpr int cosine_offset(int k) { return 32 - (32 >> k); }

// 17 rows of 32: row r holds taps W_r[0..15] at positions c and c + 16.
extern const computed_table<float[544]> synthesis_window_table;
inline constexpr const float (&synthesis_window)[544] = synthesis_window_table.values;

// The first 16 rows of synthesis_window by position, in double: entry
// 16c + r is position c (0..31) of row r. The vector windowing sums read the
// taps of 16 rows at one position as adjacent values.
alignas(32) extern const computed_table<double[512]> window_columns_table;
inline constexpr const double (&window_columns)[512] = window_columns_table.values;

// Row 16 of synthesis_window in double: the taps of sample 16.
extern const computed_table<double[32]> window_middle_table;
inline constexpr const double (&window_middle)[32] = window_middle_table.values;

} // namespace quaverly

#endif
