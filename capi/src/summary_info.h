// The C++ stream information in the C interface's structures.
#ifndef QUAVERLY_CAPI_SUMMARY_INFO_H
#define QUAVERLY_CAPI_SUMMARY_INFO_H

#include "quaverly/quaverly.h"
#include "quaverly/reader.h"

namespace quaverly::capi {

void fill_info(const stream_info &s, quaverly_info &info);
int fill_tag(const stream_info &s, uint32_t index, quaverly_tag &tag);
int fill_segment(const stream_info &s, uint32_t index, quaverly_segment &segment);

} // namespace quaverly::capi

#endif
