/*
 * Copies a stream summary into the plain structures of the C interface. The general information
 * takes length, rate and channels from the output shape the caller worked out, because the output
 * can differ from what the summary says. Tags and segments are looked up by index, and an index
 * past the end returns a range error with the caller's structure left as it was.
 */
#include "summary_info.h"

#include <cstring>

namespace quaverly::capi {

void fill_info(const stream_summary &s, const output_shape &out, quaverly_info &info)
{
    // Clears everything first, so the ReplayGain fields read 0 when there is no VBR header.
    std::memset(&info, 0, sizeof info);
    info.version = s.version == mpeg_version::mpeg1 ? 1 : s.version == mpeg_version::mpeg2 ? 2 : 25;
    info.layer = s.layer;
    info.sample_rate = out.sample_rate ? out.sample_rate : s.sample_rate;
    info.channels = out.channels ? out.channels : s.channels;
    info.mode = s.mode;
    // A header of the info kind marks a fixed-rate stream, so its presence alone does not count as
    // variable.
    info.vbr = s.variable_bitrate || (s.vbr && s.vbr->type != vbr_header::kind::info);
    info.bitrate_kbps = s.average_bitrate();
    info.length = out.length;
    info.length_exact = out.exact;
    // 1,150,424 frames at 44100 Hz give about 26.09 seconds; an unknown rate gives 0 instead of a
    // division by zero.
    info.duration_seconds = info.sample_rate > 0 ? double(out.length) / info.sample_rate : 0.0;
    info.frames = s.frames;
    info.encoder_delay = s.encoder_delay;
    info.encoder_padding = s.encoder_padding;
    info.gapless_source = int32_t(s.gapless);
    if (s.vbr) {
        const vbr_header &v = *s.vbr;
        info.has_replaygain = v.replaygain_track || v.replaygain_album;
        info.replaygain_track_db = v.replaygain_track.value_or(0.0f);
        info.replaygain_album_db = v.replaygain_album.value_or(0.0f);
        info.replaygain_peak = v.peak.value_or(0.0f);
    }
    info.tags = uint32_t(s.tags.size());
    info.segments = uint32_t(s.segments.size());
    info.crc_checked = s.crc_checked;
    info.crc_mismatches = s.crc_mismatches;
}

int fill_tag(const stream_summary &s, uint32_t index, quaverly_tag &tag)
{
    if (index >= s.tags.size())
        return QUAVERLY_ERROR_RANGE;
    const tag_location &t = s.tags[index];
    tag.kind = t.kind == tag_kind::id3v2 ? QUAVERLY_TAG_ID3V2 : t.kind == tag_kind::id3v1 ? QUAVERLY_TAG_ID3V1
                                                                                         : QUAVERLY_TAG_APEV2;
    tag.damaged = t.damaged || t.truncated;
    tag.offset = t.offset;
    tag.size = t.size;
    return QUAVERLY_OK;
}

int fill_segment(const stream_summary &s, bool gapless, uint32_t index, quaverly_segment &out)
{
    if (index >= s.segments.size())
        return QUAVERLY_ERROR_RANGE;
    uint64_t start = 0;
    // The start is the sum of the earlier lengths, trimmed or not like the output: after segments
    // of 1000 and 500 samples, index 2 starts at 1500.
    for (uint32_t i = 0; i < index; ++i)
        start += gapless ? s.segments[i].trimmed_samples : s.segments[i].decoded_samples;
    const segment &g = s.segments[index];
    out.offset = g.offset;
    out.frames = g.frames;
    out.start = start;
    out.length = gapless ? g.trimmed_samples : g.decoded_samples;
    out.sample_rate = g.sample_rate;
    out.channels = g.channels;
    out.encoder_delay = g.encoder_delay;
    out.encoder_padding = g.encoder_padding;
    return QUAVERLY_OK;
}

} // namespace quaverly::capi
