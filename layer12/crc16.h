// The 16-bit error check of Layer I and Layer II frames: generator
// x^16 + x^15 + x^2 + 1, register starting at all ones, bits most
// significant first, no final inversion.
#ifndef QUAVERLY_CRC16_H
#define QUAVERLY_CRC16_H

#include "../base/bit_reader.h"

#include <cstdint>

namespace quaverly {

constexpr uint16_t crc16_start = 0xFFFF;

// Feeds the low `bits` bits of `value` (bits <= 32), highest first.
constexpr uint16_t crc16_update(uint16_t crc, uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i) {
        const bool feedback = (((crc >> 15) ^ (value >> i)) & 1) != 0;
        crc = uint16_t(crc << 1);
        if (feedback)
            crc ^= 0x8005;
    }
    return crc;
}

// Feeds the frame bits from `from` up to `to` (bit positions), through a
// bounded cursor on the frame.
uint16_t crc16_of_bits(uint16_t crc, const bit_cursor &frame, uint32_t from, uint32_t to);

} // namespace quaverly

#endif
