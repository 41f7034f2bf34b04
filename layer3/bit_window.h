// Wide reads for the stages that take many fields or code words in a row.
#ifndef QUAVERLY_BIT_WINDOW_H
#define QUAVERLY_BIT_WINDOW_H

#include <cstdint>
#include <cstring>

namespace quaverly {

// The stream from bit `position` on, most significant bit first: at least
// 57 valid bits. Bits at or past byte `limit` read as zero, and no byte at
// or past it is touched.
inline uint64_t peek_bits(const uint8_t *buffer, uint32_t limit, uint32_t position)
{
    const uint32_t byte = position >> 3;
    uint64_t word = 0;
    if (byte + 8 <= limit) {
        const uint8_t *p = buffer + byte;
#if defined(__GNUC__)
        std::memcpy(&word, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word = __builtin_bswap64(word);
#endif
#else
        for (int i = 0; i < 8; ++i)
            word = word << 8 | p[i];
#endif
    } else {
        for (uint32_t i = 0; i < 8 && byte + i < limit; ++i)
            word |= uint64_t(buffer[byte + i]) << (56 - 8 * i);
    }
    return word << (position & 7);
}

} // namespace quaverly

#endif
