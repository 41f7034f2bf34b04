// The stream layer's diagnostics: the decoder's messages as kinds, and the
// tally of each kind in the summary.
#ifndef QUAVERLY_HOST_DIAGNOSTICS_H
#define QUAVERLY_HOST_DIAGNOSTICS_H

#include "base/diagnostics.h"
#include "quaverly/stream_decoder.h"

namespace quaverly::host {

diagnostic_kind kind_of(message m);

// Passes a diagnostic to the callback, out of the line of the loops that note them.
void pass_on(const diagnostic_callback &on_diagnostic, const diagnostic &d);

// Counts a diagnostic in the summary (keeping its first occurrence) and
// passes it on; it is made only for a callback, as runs of tags note one each.
inline void record(stream_summary &s, const diagnostic_callback &on_diagnostic, diagnostic_kind kind,
                   uint64_t offset, int64_t value)
{
    diagnostic_tally &t = s.diagnostics[size_t(kind)];
    if (t.count++ == 0) {
        t.first_frame = s.frames;
        t.first_offset = offset;
    }
    if (on_diagnostic)
        pass_on(on_diagnostic, diagnostic{kind, s.frames, offset, value});
}

} // namespace quaverly::host

#endif
