/*
 * Counts frames and samples for the segment being played and notes format changes, all in the
 * caller's summary. begin() comes first: it resets the count and settles whether the segment gets
 * a list entry. Later calls update that last entry, or past the cap only the running counts.
 */
#include "segments.h"

namespace quaverly::host {

void segment_log::begin(stream_summary &s, std::uint64_t offset, const std::optional<vbr_header> &vbr)
{
    started_ = true;
    frames_ = 0;
    vbr_ = vbr;
    segment entry;
    entry.offset = offset;
    entry.vbr = vbr;
    listed_ = add_capped(s.segments, s.segments_beyond_cap, entry);
}

void segment_log::add_frame(stream_summary &s)
{
    ++frames_;
    if (segment *e = entry(s))
        ++e->frames;
}

void segment_log::add_samples(stream_summary &s, std::uint64_t decoded, std::uint64_t trimmed)
{
    s.decoded_samples += decoded;
    s.trimmed_samples += trimmed;
    if (segment *e = entry(s)) {
        e->decoded_samples += decoded;
        e->trimmed_samples += trimmed;
    }
}

bool format_tracker::changes(stream_summary &s, int rate, int channels)
{
    // A rate of 0 means no earlier frame, so the first one only sets the baseline.
    const bool first = rate_ == 0;
    const bool changed = !first && (rate != rate_ || channels != channels_);
    if (changed) {
        s.format_changed = true;
        // Must run before the fields below are overwritten: the entry holds the old pair and the
        // new.
        add_capped(s.format_changes, s.format_changes_beyond_cap,
                   format_change{s.output_samples, s.frames, rate_, channels_, rate, channels});
    }
    rate_ = rate;
    channels_ = channels;
    return changed;
}

} // namespace quaverly::host
