#include "tags.h"

#include "sync.h"

#include <cstring>

namespace quaverly::host {

tag_probe probe_tag(const view &v, size_t i)
{
    // Each magic has its own first byte.
    if (i < v.size && !may_start(v.data[i]))
        return {};
    probe m = match(v, i, "ID3", 3);
    if (m == probe::more)
        return {probe::more};
    if (m == probe::yes) {
        if (v.size - i < 10)
            return {v.eof ? probe::no : probe::more};
        const uint8_t *p = v.data + i;
        if (p[3] == 0xFF || p[4] == 0xFF || ((p[6] | p[7] | p[8] | p[9]) & 0x80))
            return {};
        const uint64_t body = uint64_t(p[6]) << 21 | uint64_t(p[7]) << 14 | uint64_t(p[8]) << 7 | p[9];
        return {probe::yes, tag_kind::id3v2, 10 + body + ((p[5] & 0x10) ? 10 : 0), 10};
    }
    m = match(v, i, "APETAGEX", 8);
    if (m == probe::more)
        return {probe::more};
    if (m == probe::yes) {
        if (v.size - i < 32)
            return {v.eof ? probe::yes : probe::more, tag_kind::apev2, 32, 32};
        const uint32_t size = le32(v.data + i + 12);
        const uint32_t flags = le32(v.data + i + 20);
        if (flags & (1u << 29))
            return {probe::yes, tag_kind::apev2, 32 + uint64_t(size), 32};
        return {probe::yes, tag_kind::apev2, 32, 32, size > 32 ? size - 32 : 0};
    }
    m = match(v, i, "TAG", 3);
    if (m != probe::yes)
        return {m};
    const uint64_t size = match(v, i, "TAG+", 4) == probe::yes ? 227 : 128;
    const size_t after = i + size_t(size);
    if (after >= v.size)
        return {v.eof ? probe::yes : probe::more, tag_kind::id3v1, size, size_t(size)};
    if (v.size - after < 8 && !v.eof)
        return {probe::more};
    frame_start h;
    const bool follows = (v.size - after >= 4 && read_frame_start(v.data + after, h)) ||
                         tag_magic_at(v, after) == probe::yes;
    return {follows ? probe::yes : probe::no, tag_kind::id3v1, size, size_t(size)};
}

} // namespace quaverly::host
