// Reading the stream's bytes: a view of what has arrived so far, and
// big- and little-endian fields.
#ifndef QUAVERLY_HOST_BYTES_H
#define QUAVERLY_HOST_BYTES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quaverly::host {

// The bytes buffered so far; `eof` once nothing more will come.
struct view {
    const uint8_t *data;
    size_t size;
    bool eof;
};

// Answers that may need bytes that have not arrived yet.
enum class probe { no, yes, more };

inline uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Whether the n bytes of `text` stand at i: `more` when what has arrived agrees but ends.
inline probe match(const view &v, size_t i, const char *text, size_t n)
{
    const size_t have = i < v.size ? v.size - i : 0;
    const size_t k = std::min(n, have);
    for (size_t j = 0; j < k; ++j)
        if (v.data[i + j] != uint8_t(text[j]))
            return probe::no;
    if (k == n)
        return probe::yes;
    return v.eof ? probe::no : probe::more;
}

} // namespace quaverly::host

#endif
