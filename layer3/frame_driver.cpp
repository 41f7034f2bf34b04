// placeholder: being written
#include "frame_driver.h"
namespace quaverly {
void decode_layer3_frame(mp3_decoder &, bit_cursor &, uint8_t *, int32_t &output_position) { output_position = 0; }
}
