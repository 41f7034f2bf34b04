// Tables of the polyphase synthesis: the DCT's cosine tables (exact data,
// synthesis/tables/dct_cosines.txt) and the transposed, doubled synthesis
// window, computed at compile time from the window prototype.
#ifndef QUAVERLY_SYNTHESIS_TABLES_H
#define QUAVERLY_SYNTHESIS_TABLES_H

#include <cstdint>

namespace quaverly {

extern const int32_t window_prototype[257];

// The value of a full-scale output sample; the window's taps carry it.
constexpr int32_t output_scale = 32767;

// cosine_tables[k] has 16 >> k entries: 1 / (2 cos((2i + 1) pi / (64 >> k))).
extern const float *const cosine_tables[5];

// The window is computed at compile time into one object, since a C array
// cannot be initialised from a computed one; the names refer to its members,
// so that every reader addresses them directly.
struct synthesis_window_tables {
    // 17 rows of 32: row r holds taps W_r[0..15] at positions c and c + 16.
    float synthesis_window[544];
    // The first 16 rows of synthesis_window by position, in double: entry
    // 16c + r is position c (0..31) of row r. The vector windowing sums read
    // the taps of 16 rows at one position as adjacent values.
    alignas(32) double window_columns[512];
};
extern const synthesis_window_tables synthesis_windows;
inline constexpr const float (&synthesis_window)[544] = synthesis_windows.synthesis_window;
inline constexpr const double (&window_columns)[512] = synthesis_windows.window_columns;

} // namespace quaverly

#endif
