// The stream layer's diagnostics: the decoder's messages as kinds, and the
// tally of each kind in the summary.
#ifndef QUAVERLY_HOST_DIAGNOSTICS_H
#define QUAVERLY_HOST_DIAGNOSTICS_H

#include "base/diagnostics.h"
#include "quaverly/stream_decoder.h"

namespace quaverly::host {

diagnostic_kind kind_of(message m);

// Counts d in the summary (keeping its first occurrence) and passes it on.
inline void record(stream_summary &s, const diagnostic_callback &on_diagnostic, const diagnostic &d)
{
    diagnostic_tally &t = s.diagnostics[size_t(d.kind)];
    if (t.count++ == 0) {
        t.first_frame = d.frame;
        t.first_offset = d.offset;
    }
    if (on_diagnostic)
        on_diagnostic(d);
}

} // namespace quaverly::host

#endif
