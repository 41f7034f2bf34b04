/*
 * Maps each message code to one fixed line printed through stdio.
 */
#include "diagnostics.h"

#include <cstdio>

namespace quaverly {

// The first parameter is ignored, which is why print_sink can carry a null user.
void print_message(void *, message m, int32_t value)
{
    // With no default, a value outside the enumerators prints nothing.
    switch (m) {
    case message::free_format:
        std::printf("Free format not supported.\n");
        return;
    case message::layer12:
        std::printf("Not supported layer 1 & 2!\n");
        return;
    case message::reserved_layer:
        std::printf("Unknown layer type.\n");
        return;
    case message::invalid_bitrate:
        std::printf("Invalid bitrate index.\n");
        return;
    case message::invalid_sampling_frequency:
        std::printf("Invalid sampling frequency.\n");
        return;
    case message::big_values_too_large:
        std::printf("big_values too large!\n");
        return;
    case message::invalid_block_type:
        std::printf("Blocktype == 0 and window-switching == 1 not allowed.\n");
        return;
    // The one case that reads value: an excess of 12 prints "by 12 bits!".
    case message::cannot_rewind:
        std::printf("audrix: Can't rewind stream by %d bits!\n", int(value));
        return;
    }
}

} // namespace quaverly
