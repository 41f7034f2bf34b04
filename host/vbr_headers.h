// Xing/Info (with the LAME extension) and VBRI headers: the first frame of a
// file that says how many frames follow, and how much to trim.
#ifndef QUAVERLY_HOST_VBR_HEADERS_H
#define QUAVERLY_HOST_VBR_HEADERS_H

#include "quaverly/stream_decoder.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quaverly::host {

// Reads the header in a Layer III frame of `length` bytes whose side
// information ends at `side_info_end`; nothing when the frame is audio.
std::optional<vbr_header> read_vbr_header(const uint8_t *frame, size_t length, size_t side_info_end);

} // namespace quaverly::host

#endif
