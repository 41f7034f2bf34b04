// The two alternating frame buffers of the context and the main-data
// reservoir built in front of each frame's own main data.
#ifndef QUAVERLY_RESERVOIR_H
#define QUAVERLY_RESERVOIR_H

#include "../base/bit_reader.h"

#include <cstdint>

namespace quaverly {

// Each buffer holds this many bytes of reservoir history, then the body.
constexpr int reservoir_history_bytes = 512;
constexpr int frame_buffer_bytes = 2304;

// The frame buffers as the context keeps them.
struct frame_buffers {
    uint8_t (&buffers)[2][frame_buffer_bytes];
    int32_t &index;               // the buffer the next body goes into
    const int32_t &previous_body; // bytes of the previous frame's body
};

// Copies the `size` bytes of `body` to byte 512 of the buffer that index
// names, points `cursor` at them and flips index.
void copy_frame_body(const frame_buffers &state, const uint8_t *body, uint32_t size, bit_cursor &cursor);

// Moves the cursor (on a byte boundary after the side information) back by
// main_data_begin bytes and copies the last main_data_begin bytes of the
// previous frame's body there, so that main data reads as one run.
void rewind_to_main_data(const frame_buffers &state, bit_cursor &cursor, int main_data_begin);

} // namespace quaverly

#endif
