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

// The next place at or after `from` where a frame or a tag may start: a 0xFF
// byte or a tag's magic. Searches resume where they stopped, so scanning
// garbage stays linear however it is cut into calls.
class start_finder {
public:
    // Stream offsets; v begins at `base`. Returns an offset below base + v.size,
    // or base + v.size when there is none in the bytes so far.
    uint64_t next(const view &v, uint64_t base, uint64_t from);

private:
    struct search {
        uint64_t found = 0; // next hit, or where the search stopped
        bool hit = false;
    };
    search searches_[4];
};

} // namespace quaverly::host

#endif
