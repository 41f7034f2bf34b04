// ID3v2, ID3v1 and APEv2 tags: recognising one where it starts and reading
// the size it states (untrusted: the caller checks it against the frames).
#ifndef QUAVERLY_HOST_TAGS_H
#define QUAVERLY_HOST_TAGS_H

#include "bytes.h"
#include "quaverly/stream_decoder.h"

#include <cstdint>

namespace quaverly::host {

struct tag_probe {
    probe result = probe::no;
    tag_kind kind = tag_kind::id3v1;
    uint64_t size = 0;             // as stated, from i
    size_t header = 0;             // bytes of its own header: frames are looked for after them
    uint64_t ape_items_before = 0; // an APEv2 footer's items, passed earlier as garbage
};

// Whether a tag starts at i, and its stated size. An ID3v1 tag ("TAG" is weak
// evidence) must be followed by the end, a frame header or another tag.
tag_probe probe_tag(const view &v, size_t i);

} // namespace quaverly::host

#endif
