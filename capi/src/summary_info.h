// What a stream summary says, in the C interface's structures.
#ifndef QUAVERLY_CAPI_SUMMARY_INFO_H
#define QUAVERLY_CAPI_SUMMARY_INFO_H

#include "quaverly/quaverly.h"
#include "quaverly/stream_decoder.h"

namespace quaverly::capi {

// The output's length in sample frames and whether it is exact, the output's
// rate and channels, and whether gapless trimming is on.
struct output_shape {
    uint64_t length = 0;
    bool exact = false;
    int sample_rate = 0;
    int channels = 0;
    bool gapless = true;
};

void fill_info(const stream_summary &s, const output_shape &out, quaverly_info &info);
int fill_tag(const stream_summary &s, uint32_t index, quaverly_tag &tag);
int fill_segment(const stream_summary &s, bool gapless, uint32_t index, quaverly_segment &segment);

} // namespace quaverly::capi

#endif
