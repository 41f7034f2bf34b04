// The two alternating frame buffers of the context and the main-data
// reservoir built in front of each frame's own main data.
#ifndef QUAVERLY_RESERVOIR_H
#define QUAVERLY_RESERVOIR_H

#include "../base/bit_reader.h"
#include "../decoder/mp3_decoder.h"

#include <cstdint>

namespace quaverly {

constexpr int reservoir_history_bytes = MP3_DECODER_RESERVOIR_BYTES;

// Copies the frame_size bytes of `body` to byte 512 of the buffer that
// buffer_index names, points `cursor` at them and flips buffer_index.
void copy_frame_body(mp3_decoder &decoder, const uint8_t *body, bit_cursor &cursor);

// Moves the cursor (on a byte boundary after the side information) back by
// main_data_begin bytes and copies the last main_data_begin bytes of the
// previous frame's body there, so that main data reads as one run.
void rewind_to_main_data(mp3_decoder &decoder, bit_cursor &cursor, int main_data_begin);

} // namespace quaverly

#endif
