/*
 * Alternates between two buffers so that the previous frame's bytes survive as history for the
 * current one. copy_frame_body must run first: its flip leaves index naming the previous frame's
 * buffer, from which rewind_to_main_data copies.
 */
#include "reservoir.h"

#include <cstring>

namespace quaverly {

void copy_frame_body(const frame_buffers &state, const uint8_t *body, uint32_t size, bit_cursor &cursor)
{
    uint8_t *buffer = state.buffers[state.index];
    state.index ^= 1;
    std::memcpy(buffer + reservoir_history_bytes, body, size);
    cursor.buffer = buffer;
    cursor.position = reservoir_history_bytes * 8;
    cursor.limit = reservoir_history_bytes + size;
}

void rewind_to_main_data(const frame_buffers &state, bit_cursor &cursor, int main_data_begin)
{
    // The copy overwrites side information already read: with the cursor at byte 544 and a begin
    // of 100, history fills bytes 444 to 543.
    const uint32_t start = (cursor.position >> 3) - uint32_t(main_data_begin);
    if (main_data_begin != 0) {
        const uint8_t *previous = state.buffers[state.index];
        const int end = reservoir_history_bytes + state.previous_body;
        std::memcpy(cursor.buffer + start, previous + end - main_data_begin, size_t(main_data_begin));
    }
    cursor.position = start * 8;
}

} // namespace quaverly
