#include "reservoir.h"

#include <cstring>

namespace quaverly {

void copy_frame_body(mp3_decoder &decoder, const uint8_t *body, bit_cursor &cursor)
{
    uint8_t *buffer = decoder.frame_buffers[decoder.buffer_index];
    decoder.buffer_index ^= 1;
    const auto size = uint32_t(decoder.header.frame_size);
    std::memcpy(buffer + reservoir_history_bytes, body, size);
    cursor.buffer = buffer;
    cursor.position = reservoir_history_bytes * 8;
    cursor.limit = reservoir_history_bytes + size;
}

void rewind_to_main_data(mp3_decoder &decoder, bit_cursor &cursor, int main_data_begin)
{
    const uint32_t start = (cursor.position >> 3) - uint32_t(main_data_begin);
    if (main_data_begin != 0) {
        const uint8_t *previous = decoder.frame_buffers[decoder.buffer_index];
        const int end = reservoir_history_bytes + decoder.previous_frame_size;
        std::memcpy(cursor.buffer + start, previous + end - main_data_begin, size_t(main_data_begin));
    }
    cursor.position = start * 8;
}

} // namespace quaverly
