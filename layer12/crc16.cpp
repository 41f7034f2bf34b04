/*
 * Folds a bit range of a frame into a running CRC, at most 16 bits at a time, on its own cursor
 * copy.
 */
#include "crc16.h"

namespace quaverly {

uint16_t crc16_of_bits(uint16_t crc, const bit_cursor &frame, uint32_t from, uint32_t to)
{
    bit_cursor c = frame;
    c.position = from;
    while (c.position < to) {
        const int n = to - c.position < 16 ? int(to - c.position) : 16;
        crc = crc16_update(crc, read_bits(c, n), n);
    }
    return crc;
}

} // namespace quaverly
