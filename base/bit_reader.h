// Most-significant-bit-first reading from a frame buffer of the context.
//
// Every read is bounded: bits at or past byte `limit` of the buffer (the end
// of the current frame's body) read as zero, and no byte outside the buffer
// is ever touched, however far corrupt side information sends the reader.
#ifndef QUAVERLY_BIT_READER_H
#define QUAVERLY_BIT_READER_H

#include <cstdint>

namespace quaverly {

struct bit_cursor {
    uint8_t *buffer;   // start of the frame buffer being decoded
    uint32_t position; // bits consumed, counted from buffer[0]
    uint32_t limit;    // bytes of the buffer that hold data
};

// The 32 bits from the cursor's byte on, the byte at the cursor highest.
inline uint32_t load_word(const bit_cursor &c)
{
    const uint32_t byte = c.position >> 3;
    const uint8_t *p = c.buffer + byte;
    if (byte + 4 <= c.limit)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4 && byte + i < c.limit; ++i)
        word |= uint32_t(p[i]) << (24 - 8 * i);
    return word;
}

// n = 0..17; n = 0 reads nothing and returns 0.
inline uint32_t read_bits(bit_cursor &c, int n)
{
    if (n == 0)
        return 0;
    const uint32_t value = (load_word(c) << (c.position & 7)) >> (32 - n);
    c.position += uint32_t(n);
    return value;
}

// n = 0..9, for short fields; same result as read_bits.
inline uint32_t read_bits_fast(bit_cursor &c, int n)
{
    return read_bits(c, n);
}

inline uint32_t read_bit(bit_cursor &c)
{
    const uint32_t byte = c.position >> 3;
    const uint32_t value = byte < c.limit ? (c.buffer[byte] >> (7 - (c.position & 7))) & 1u : 0u;
    ++c.position;
    return value;
}

} // namespace quaverly

#endif
