// Tables of the polyphase synthesis: the DCT's cosine tables and the
// transposed, doubled synthesis window.
#ifndef QUAVERLY_SYNTHESIS_TABLES_H
#define QUAVERLY_SYNTHESIS_TABLES_H

#include <cstdint>

namespace quaverly {

extern const int32_t window_prototype[257];

// cosine_tables[k] has 16 >> k entries: 1 / (2 cos((2i + 1) pi / (64 >> k))).
extern const float *const cosine_tables[5];

// 17 rows of 32: row r holds taps W_r[0..15] at positions c and c + 16.
extern float synthesis_window[544];

// The first 16 rows of synthesis_window by position, in double: entry
// 16c + r is position c (0..31) of row r. The vector windowing sums read the
// taps of 16 rows at one position as adjacent values.
alignas(32) extern double window_columns[512];

void init_synthesis_tables(int32_t scale);

} // namespace quaverly

#endif
