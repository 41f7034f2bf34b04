// Segments (files joined end to end, each from its VBR header frame on) and
// format changes, kept in the summary's capped lists.
#ifndef QUAVERLY_HOST_SEGMENTS_H
#define QUAVERLY_HOST_SEGMENTS_H

#include "quaverly/stream_decoder.h"

#include <cstdint>
#include <vector>

namespace quaverly::host {

// Appends make() to a list of at most summary_list_cap entries, or counts
// beyond it (without making the entry: runs of tags pass the cap by millions).
template <class T, class Make>
bool add_capped_made(std::vector<T> &list, std::uint64_t &beyond, Make make)
{
    if (list.size() < summary_list_cap) {
        list.push_back(make());
        return true;
    }
    ++beyond;
    return false;
}

// Appends to a list of at most summary_list_cap entries, or counts beyond it.
template <class T>
bool add_capped(std::vector<T> &list, std::uint64_t &beyond, const T &item)
{
    return add_capped_made(list, beyond, [&item] { return item; });
}

// The segment being played and its entry in the summary, if it got one.
class segment_log {
public:
    void begin(stream_summary &s, std::uint64_t offset, const std::optional<vbr_header> &vbr);
    bool started() const { return started_; }
    // Audio frames of the current segment so far.
    std::uint64_t frames() const { return frames_; }
    const std::optional<vbr_header> &vbr() const { return vbr_; }
    void add_frame(stream_summary &s);
    void add_samples(stream_summary &s, std::uint64_t decoded, std::uint64_t trimmed);
    // Its entry in the summary; null when the list was full.
    segment *entry(stream_summary &s) { return listed_ ? &s.segments.back() : nullptr; }
    // Whether the segment has its entry in the summary (its last one).
    bool listed() const { return listed_; }
    // For a decoder resumed at a frame of the segment.
    void restore(bool started, bool listed, std::uint64_t frames, const std::optional<vbr_header> &vbr)
    {
        started_ = started;
        listed_ = listed;
        frames_ = frames;
        vbr_ = vbr;
    }

private:
    bool started_ = false;
    bool listed_ = false;
    std::uint64_t frames_ = 0;
    std::optional<vbr_header> vbr_;
};

// The last audio frame's format, and the changes from it.
class format_tracker {
public:
    // True when (rate, channels) differ from the previous audio frame's.
    bool changes(stream_summary &s, int rate, int channels);
    int rate() const { return rate_; }
    int channels() const { return channels_; }
    void restore(int rate, int channels)
    {
        rate_ = rate;
        channels_ = channels;
    }

private:
    int rate_ = 0;
    int channels_ = 0;
};

} // namespace quaverly::host

#endif
