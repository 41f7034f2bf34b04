#include "summary_info.h"

#include <cstring>

namespace quaverly::capi {

void fill_info(const stream_info &s, quaverly_info &info)
{
    std::memset(&info, 0, sizeof info);
    info.version = s.version == mpeg_version::mpeg1 ? 1 : s.version == mpeg_version::mpeg2 ? 2 : 25;
    info.layer = s.layer;
    info.sample_rate = s.sample_rate;
    info.channels = s.channels;
    info.mode = s.mode;
    info.vbr = s.vbr;
    info.bitrate_kbps = s.bitrate_kbps;
    info.length = s.length;
    info.length_exact = s.length_exact;
    info.duration_seconds = s.duration_seconds;
    info.frames = s.frames;
    info.encoder_delay = s.encoder_delay;
    info.encoder_padding = s.encoder_padding;
    info.gapless_source = int32_t(s.gapless);
    info.has_replaygain = s.replaygain_track || s.replaygain_album;
    info.replaygain_track_db = s.replaygain_track.value_or(0.0f);
    info.replaygain_album_db = s.replaygain_album.value_or(0.0f);
    info.replaygain_peak = s.peak.value_or(0.0f);
    info.tags = uint32_t(s.tags.size());
    info.segments = uint32_t(s.segments.size());
    info.crc_checked = s.crc_checked;
    info.crc_mismatches = s.crc_mismatches;
}

int fill_tag(const stream_info &s, uint32_t index, quaverly_tag &tag)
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

int fill_segment(const stream_info &s, uint32_t index, quaverly_segment &out)
{
    if (index >= s.segments.size())
        return QUAVERLY_ERROR_RANGE;
    const segment_info &g = s.segments[index];
    out.offset = g.offset;
    out.frames = g.frames;
    out.start = g.start;
    out.length = g.length;
    out.sample_rate = g.sample_rate;
    out.channels = g.channels;
    out.encoder_delay = g.encoder_delay;
    out.encoder_padding = g.encoder_padding;
    return QUAVERLY_OK;
}

} // namespace quaverly::capi
