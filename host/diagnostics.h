// The stream layer's diagnostics: the decoder's messages as kinds, and the
// tally of each kind in the summary.
#ifndef QUAVERLY_HOST_DIAGNOSTICS_H
#define QUAVERLY_HOST_DIAGNOSTICS_H

#include "interface/diagnostics.h"
#include "quaverly/stream_decoder.h"

namespace quaverly::host {

diagnostic_kind kind_of(message m);

// Counts d in the summary (keeping its first occurrence) and passes it on.
void record(stream_summary &s, const diagnostic_callback &on_diagnostic, const diagnostic &d);

} // namespace quaverly::host

#endif
