// Frame finding, tags, VBR headers and gapless trimming around the three
// exported functions of the library.
#include "quaverly/stream_decoder.h"

#include "interface/entry_points.h"
#include "interface/frame_header.h"
#include "layer3/side_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace quaverly {
namespace {

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// A four-byte header that could start a frame, checked without the library
// (which would print a line for every refusal while we search garbage).
struct header_bits {
    int version = 0;  // raw code: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0;    // 1..3
    int bitrate_index = 0;
    int rate_code = 0;
    int padding = 0;
    int mode = 0;
    bool crc = false;
};

bool read_header(const uint8_t *p, header_bits &h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    h.version = (p[1] >> 3) & 3;
    const int layer_code = (p[1] >> 1) & 3;
    h.bitrate_index = p[2] >> 4;
    h.rate_code = (p[2] >> 2) & 3;
    if (h.version == 1 || layer_code == 0 || h.bitrate_index == 15 || h.rate_code == 3)
        return false;
    h.layer = 4 - layer_code;
    h.crc = (p[1] & 1) == 0;
    h.padding = (p[2] >> 1) & 1;
    h.mode = p[3] >> 6;
    return true;
}

// Frames of one stream share version, layer and sampling frequency.
bool same_stream(const header_bits &a, const header_bits &b)
{
    return a.version == b.version && a.layer == b.layer && a.rate_code == b.rate_code;
}

uint32_t word_at(const uint8_t *p) { return be32(p); }

int sample_rate_of(const header_bits &h)
{
    static constexpr int base[3] = {44100, 48000, 32000};
    const int shift = h.version == 3 ? 0 : h.version == 2 ? 1 : 2;
    return base[h.rate_code] >> shift;
}

bool equal_bytes(const uint8_t *p, const char *text)
{
    return std::memcmp(p, text, std::strlen(text)) == 0;
}

// Reads the Xing/Info or VBRI header of a frame of `length` bytes.
std::optional<vbr_header> read_vbr_header(const uint8_t *f, size_t length, size_t side_info_end)
{
    vbr_header v;
    size_t q = side_info_end;
    if (q + 8 <= length && (equal_bytes(f + q, "Xing") || equal_bytes(f + q, "Info"))) {
        v.type = f[q] == 'X' ? vbr_header::kind::xing : vbr_header::kind::info;
        const uint32_t flags = be32(f + q + 4);
        q += 8;
        const size_t field_sizes[4] = {4, 4, 100, 4};
        for (int i = 0; i < 4; ++i) {
            if (!(flags & (1u << i)))
                continue;
            if (q + field_sizes[i] > length)
                return v;
            if (i == 0 && be32(f + q) != 0)
                v.frames = be32(f + q);
            if (i == 1 && be32(f + q) != 0)
                v.bytes = be32(f + q);
            q += field_sizes[i];
        }
        if (q + 24 <= length &&
            (equal_bytes(f + q, "LAME") || equal_bytes(f + q, "Lavf") || equal_bytes(f + q, "Lavc"))) {
            v.lame = true;
            v.encoder_delay = f[q + 21] << 4 | f[q + 22] >> 4;
            v.encoder_padding = (f[q + 22] & 15) << 8 | f[q + 23];
        }
        return v;
    }
    constexpr size_t vbri = 4 + 32;
    if (vbri + 18 <= length && equal_bytes(f + vbri, "VBRI")) {
        v.type = vbr_header::kind::vbri;
        if (be32(f + vbri + 10) != 0)
            v.bytes = be32(f + vbri + 10);
        if (be32(f + vbri + 14) != 0)
            v.frames = be32(f + vbri + 14);
        return v;
    }
    return std::nullopt;
}

bool host_is_little_endian()
{
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

enum class probe { no, yes, more };

// Longest frame worth looking ahead for: a Layer III frame is at most 1441
// bytes, a free-format one at most 2880.
constexpr size_t free_format_window = 2900;
constexpr size_t cut_search_lookahead = 1441 + 4 + 10;

} // namespace

struct stream_decoder::impl {
    decoder_options options;
    mp3_decoder context;
    std::vector<uint8_t> buffer;
    size_t pos = 0;         // first unprocessed byte of buffer
    uint64_t base = 0;      // stream offset of buffer[0]
    uint64_t skip = 0;      // tag bytes still to pass over
    bool eof = false;
    enum class sync { start, locked, searching } state = sync::start;
    header_bits last;       // the last frame stepped over or decoded
    bool have_last = false;
    uint64_t garbage_run = 0;
    uint64_t reservoir = 0; // main-data bytes fed since the last discontinuity
    bool first_layer3 = true;
    int first_bitrate_index = 0;
    uint64_t timeline = 0;  // decoded samples per channel so far
    uint64_t trim_front = 0;
    uint64_t trim_end = UINT64_MAX;
    uint8_t pcm_bytes[MP3_DECODER_MAX_PCM_BYTES];
    int16_t pcm[MP3_DECODER_MAX_PCM_BYTES / 2];
    stream_summary summary;

    explicit impl(decoder_options o) : options(std::move(o)) { mp3_decode_init(&context); }

    uint64_t current_offset = 0; // stream offset of the frame being decoded

    void note(diagnostic_kind kind, uint64_t offset, int64_t value = 0)
    {
        diagnostic_tally &t = summary.diagnostics[size_t(kind)];
        if (t.count++ == 0) {
            t.first_frame = summary.frames;
            t.first_offset = offset;
        }
        if (options.on_diagnostic)
            options.on_diagnostic({kind, summary.frames, offset, value});
    }

    static void on_message(void *user, message m, int32_t value)
    {
        auto *self = static_cast<impl *>(user);
        self->note(diagnostic_kind(int(m)), self->current_offset, value);
    }

    diagnostic_sink sink() { return {on_message, this}; }

    size_t end() const { return buffer.size(); }
    const uint8_t *at(size_t i) const { return buffer.data() + i; }

    // Whether `text` starts at i: `more` when the data so far agrees but ends.
    probe match(size_t i, const char *text) const
    {
        const size_t n = std::strlen(text);
        const size_t have = i < end() ? end() - i : 0;
        const size_t k = std::min(n, have);
        if (std::memcmp(at(i), text, k) != 0)
            return probe::no;
        if (k == n)
            return probe::yes;
        return eof ? probe::no : probe::more;
    }

    struct tag_probe {
        probe result = probe::no;
        tag_kind kind = tag_kind::id3v1;
        uint64_t size = 0;
        uint64_t ape_items_before = 0; // an APEv2 footer's items, met earlier as garbage
    };

    tag_probe probe_tag(size_t i) const
    {
        tag_probe t;
        probe m = match(i, "ID3");
        if (m == probe::more)
            return {probe::more};
        if (m == probe::yes) {
            if (end() - i < 10)
                return {eof ? probe::no : probe::more};
            const uint8_t *p = at(i);
            if (p[3] == 0xFF || p[4] == 0xFF || ((p[6] | p[7] | p[8] | p[9]) & 0x80))
                return t;
            const uint64_t body = uint64_t(p[6]) << 21 | p[7] << 14 | p[8] << 7 | p[9];
            return {probe::yes, tag_kind::id3v2, 10 + body + ((p[5] & 0x10) ? 10 : 0)};
        }
        m = match(i, "APETAGEX");
        if (m == probe::more)
            return {probe::more};
        if (m == probe::yes) {
            if (end() - i < 32)
                return {eof ? probe::yes : probe::more, tag_kind::apev2, 32};
            const uint32_t size = le32(at(i + 12));
            const uint32_t flags = le32(at(i + 20));
            if (flags & (1u << 29))
                return {probe::yes, tag_kind::apev2, 32 + uint64_t(size)};
            return {probe::yes, tag_kind::apev2, 32, size > 32 ? size - 32 : 0};
        }
        m = match(i, "TAG");
        if (m != probe::yes)
            return {m};
        const uint64_t size = match(i, "TAG+") == probe::yes ? 227 : 128;
        // Three letters are weak evidence: what follows must be the end,
        // a frame header or another tag.
        const size_t after = i + size;
        if (after >= end())
            return {eof ? probe::yes : probe::more, tag_kind::id3v1, size};
        if (end() - after < 8 && !eof)
            return {probe::more};
        header_bits h;
        const bool follows = (end() - after >= 4 && read_header(at(after), h)) ||
                             match(after, "TAG") == probe::yes || match(after, "ID3") == probe::yes ||
                             match(after, "APETAGEX") == probe::yes;
        return {follows ? probe::yes : probe::no, tag_kind::id3v1, size};
    }

    enum class next_kind { more, compatible, tag, end, past_end, other };

    // What lies at i, where the frame that starts with `h` says the next begins.
    next_kind classify_next(size_t i, const header_bits &h) const
    {
        if (i > end())
            return eof ? next_kind::past_end : next_kind::more;
        if (i == end())
            return eof ? next_kind::end : next_kind::more;
        if (end() - i < 10 && !eof)
            return next_kind::more;
        header_bits n;
        if (end() - i >= 4 && read_header(at(i), n) && same_stream(n, h))
            return next_kind::compatible;
        for (const char *magic : {"ID3", "TAG", "APETAGEX"})
            if (match(i, magic) == probe::yes)
                return next_kind::tag;
        if (eof && end() - i < 8) {
            for (const char *magic : {"ID3", "TAG", "APETAGEX"})
                if (std::memcmp(at(i), magic, std::min(std::strlen(magic), end() - i)) == 0)
                    return next_kind::tag;
        }
        return next_kind::other;
    }

    size_t frame_length(size_t i, const header_bits &) { return size_t(quaverly::frame_length(word_at(at(i)))); }

    // A frame of length n at i is followed by garbage: finds where it was cut
    // short (a tag, or a confirmed frame of the same stream, inside it).
    // Returns 0 when it was not cut, SIZE_MAX when more data is needed.
    size_t find_cut(size_t i, size_t n, const header_bits &h)
    {
        if (!eof && end() < i + n + cut_search_lookahead)
            return SIZE_MAX;
        const size_t stop = std::min(i + n, end());
        for (size_t q = i + 1; q < stop; ++q) {
            const tag_probe t = probe_tag(q);
            if (t.result == probe::more)
                return SIZE_MAX;
            if (t.result == probe::yes)
                return q;
            header_bits c;
            if (end() - q >= 4 && read_header(at(q), c) && same_stream(c, h)) {
                const size_t m = frame_length(q, c);
                if (m == 0)
                    continue;
                const next_kind k = classify_next(q + m, c);
                if (k == next_kind::more)
                    return SIZE_MAX;
                if (k == next_kind::compatible || k == next_kind::tag || k == next_kind::end)
                    return q;
            }
        }
        return 0;
    }

    void discontinuity() { reservoir = 0; }

    int last_rate = 0;
    int last_channels = 0;

    void take_format(int rate, int channels)
    {
        if (summary.sample_rate == 0) {
            summary.sample_rate = rate;
            summary.channels = channels;
        } else if (rate != last_rate || channels != last_channels) {
            summary.format_changed = true;
            if (summary.format_changes.size() < summary_list_cap)
                summary.format_changes.push_back(
                    {summary.output_samples, summary.frames, last_rate, last_channels, rate, channels});
            else
                ++summary.format_changes_beyond_cap;
            note(diagnostic_kind::format_change, base + pos, rate);
        }
        last_rate = rate;
        last_channels = channels;
    }

    void deliver(int samples, int rate, int channels, bool silenced, const pcm_callback &on_pcm)
    {
        const uint64_t start = timeline;
        const uint64_t trimmed_first = std::max(timeline, trim_front);
        const uint64_t trimmed_last = std::min(timeline + uint64_t(samples), trim_end);
        const uint64_t trimmed = trimmed_last > trimmed_first ? trimmed_last - trimmed_first : 0;
        const uint64_t first = options.gapless ? trimmed_first : timeline;
        const uint64_t last = options.gapless ? trimmed_last : timeline + uint64_t(samples);
        timeline += uint64_t(samples);
        summary.decoded_samples += uint64_t(samples);
        summary.trimmed_samples += trimmed;
        if (!summary.segments.empty()) {
            summary.segments.back().decoded_samples += uint64_t(samples);
            summary.segments.back().trimmed_samples += trimmed;
        }
        if (first >= last)
            return;
        if (!options.decode_pcm) {
            summary.output_samples += last - first;
            return;
        }
        const size_t count = size_t(samples) * size_t(channels);
        if (host_is_little_endian()) {
            std::memcpy(pcm, pcm_bytes, count * 2);
        } else {
            for (size_t k = 0; k < count; ++k)
                pcm[k] = int16_t(pcm_bytes[2 * k] | pcm_bytes[2 * k + 1] << 8);
        }
        pcm_block block;
        block.samples = pcm + size_t(first - start) * size_t(channels);
        block.frames = size_t(last - first);
        block.sample_rate = rate;
        block.channels = channels;
        block.silenced = silenced;
        summary.output_samples += block.frames;
        if (on_pcm)
            on_pcm(block);
    }

    void decode_layer3(size_t i, size_t n, const header_bits &h, const pcm_callback &on_pcm)
    {
        const uint8_t *f = at(i);
        const bool lsf = h.version != 3;
        const int channels = h.mode == 3 ? 1 : 2;
        const size_t si_start = 4 + (h.crc ? 2 : 0);
        const size_t si_len = size_t(side_info_bytes(lsf, channels));
        const int samples = lsf ? 576 : 1152;
        const int rate = sample_rate_of(h);

        if (first_layer3) {
            first_layer3 = false;
            summary.segments.push_back({base + i, 0, std::nullopt, 0, 0});
            summary.version = h.version == 3 ? mpeg_version::mpeg1
                              : h.version == 2 ? mpeg_version::mpeg2
                                               : mpeg_version::mpeg2_5;
            summary.mode = h.mode;
            if (auto vbr = read_vbr_header(f, n, si_start + si_len)) {
                summary.vbr = vbr;
                summary.segments.back().vbr = vbr;
                take_format(rate, channels);
                if (vbr->lame) {
                    trim_front = uint64_t(vbr->encoder_delay) + decoder_delay_samples;
                    if (vbr->frames) {
                        const uint64_t total = uint64_t(*vbr->frames) * uint64_t(samples) + decoder_delay_samples;
                        const uint64_t padding = uint64_t(vbr->encoder_padding);
                        trim_end = total > padding ? total - padding : 0;
                    }
                }
                return;
            }
        }
        ++summary.frames;
        summary.frame_bytes += n;
        if (summary.frames == 1) {
            first_bitrate_index = h.bitrate_index;
            frame_header fh{};
            decode_frame_header(fh, word_at(f));
            summary.first_bitrate = fh.bitrate;
        } else if (h.bitrate_index != first_bitrate_index) {
            summary.variable_bitrate = true;
        }
        take_format(rate, channels);
        if (!summary.segments.empty())
            ++summary.segments.back().frames;
        if (!options.decode_pcm) {
            deliver(samples, rate, channels, false, on_pcm);
            return;
        }

        current_offset = base + i;
        const uint8_t *si = f + si_start;
        const size_t expected = size_t(samples) * size_t(channels) * 2;
        const uint32_t main_data_begin = lsf ? si[0] : uint32_t(si[0]) << 1 | si[1] >> 7;
        const bool silenced = main_data_begin > reservoir;
        const int32_t written = decode_frame(context, f, pcm_bytes, sink());
        const size_t got = written > 0 ? size_t(written) : 0;
        if (got < expected) {
            std::memset(pcm_bytes + got, 0, expected - got);
            ++summary.frames_damaged;
        }
        if (silenced) {
            std::memset(pcm_bytes, 0, expected);
            ++summary.frames_silenced;
            note(diagnostic_kind::reservoir_across_gap, base + i);
        }
        const size_t main_len = n > si_start + si_len ? n - si_start - si_len : 0;
        reservoir = std::min<uint64_t>(reservoir + main_len, 1u << 20);
        deliver(samples, rate, channels, silenced, on_pcm);
    }

    enum class step { more, done };

    // Tries the frame header at pos; `no` lets the caller treat the byte as garbage.
    probe try_frame(const header_bits &h, const pcm_callback &on_pcm)
    {
        if (h.bitrate_index == 0)
            return try_free_format(h);
        const size_t n = frame_length(pos, h);
        if (n <= 4)
            return probe::no;
        const next_kind next = classify_next(pos + n, h);
        if (next == next_kind::more)
            return probe::more;
        bool confirmed = next == next_kind::compatible || next == next_kind::tag || next == next_kind::end;
        if (!confirmed) {
            const bool expected_here = state == sync::locked && have_last && same_stream(h, last);
            if (expected_here) {
                const size_t cut = find_cut(pos, n, h);
                if (cut == SIZE_MAX)
                    return probe::more;
                if (cut != 0) {
                    cut_short(cut - pos);
                    return probe::yes;
                }
            }
            if (next == next_kind::past_end && state != sync::searching) {
                cut_short(end() - pos);
                return probe::yes;
            }
            if (!expected_here)
                return probe::no;
        }
        if (h.layer == 3) {
            decode_layer3(pos, n, h, on_pcm);
        } else {
            ++(h.layer == 1 ? summary.frames_layer1 : summary.frames_layer2);
            discontinuity();
        }
        accept(h, n);
        return probe::yes;
    }

    probe try_free_format(const header_bits &h)
    {
        if (!eof && end() - pos < free_format_window + 4)
            return probe::more;
        const size_t stop = std::min(end(), pos + free_format_window);
        for (size_t q = pos + 24; q + 4 <= stop; ++q) {
            header_bits n;
            if (read_header(at(q), n) && same_stream(n, h) && n.bitrate_index == 0) {
                ++summary.frames_free_format;
                discontinuity();
                accept(h, q - pos);
                return probe::yes;
            }
        }
        // The last frame of a free-format run has no successor to confirm it.
        if (eof && state == sync::locked && have_last && same_stream(h, last) && last.bitrate_index == 0 &&
            end() - pos <= free_format_window) {
            ++summary.frames_free_format;
            accept(h, end() - pos);
            return probe::yes;
        }
        return probe::no;
    }

    void accept(const header_bits &h, size_t n)
    {
        pos += n;
        state = sync::locked;
        last = h;
        have_last = true;
        garbage_run = 0;
    }

    void cut_short(size_t bytes)
    {
        note(diagnostic_kind::frame_cut_short, base + pos, int64_t(bytes));
        ++summary.truncated_frames;
        summary.truncated_bytes += bytes;
        pos += bytes;
        state = sync::searching;
        garbage_run = 0;
        discontinuity();
    }

    step advance(const pcm_callback &on_pcm)
    {
        const tag_probe t = probe_tag(pos);
        if (t.result == probe::more)
            return step::more;
        if (t.result == probe::yes) {
            const uint64_t moved = std::min(garbage_run, t.ape_items_before);
            summary.skipped_bytes -= moved;
            if (summary.tags.size() < summary_list_cap) {
                summary.tags.push_back({t.kind, base + pos - moved, t.size + moved, false});
            } else {
                ++summary.tags_beyond_cap;
                note(diagnostic_kind::tags_beyond_cap, base + pos - moved);
            }
            skip = t.size;
            garbage_run = 0;
            return step::done;
        }
        if (end() - pos >= 4) {
            header_bits h;
            if (read_header(at(pos), h)) {
                const probe r = try_frame(h, on_pcm);
                if (r == probe::more)
                    return step::more;
                if (r == probe::yes)
                    return step::done;
            }
        } else if (!eof) {
            return step::more;
        }
        ++pos;
        ++summary.skipped_bytes;
        ++garbage_run;
        state = sync::searching;
        discontinuity();
        return step::done;
    }

    void run(const pcm_callback &on_pcm)
    {
        for (;;) {
            if (skip > 0) {
                const uint64_t n = std::min<uint64_t>(skip, end() - pos);
                pos += size_t(n);
                skip -= n;
                if (skip > 0)
                    break;
                continue;
            }
            if (pos == end() || advance(on_pcm) == step::more)
                break;
        }
        if (pos == end() || pos >= 65536) {
            buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(pos));
            base += pos;
            pos = 0;
        }
    }
};

uint64_t stream_summary::total_frames() const { return frames; }

double stream_summary::duration_seconds() const
{
    if (sample_rate == 0)
        return 0.0;
    return double(decoded_samples) / sample_rate;
}

const char *describe(diagnostic_kind kind)
{
    switch (kind) {
    case diagnostic_kind::free_format:
        return "free-format frame not supported";
    case diagnostic_kind::layer12:
        return "Layer I or II frame not supported";
    case diagnostic_kind::reserved_layer:
        return "frame of a reserved layer";
    case diagnostic_kind::invalid_bitrate:
        return "invalid bit-rate index";
    case diagnostic_kind::invalid_sampling_frequency:
        return "invalid sampling frequency";
    case diagnostic_kind::big_values_too_large:
        return "big_values too large, clamped";
    case diagnostic_kind::invalid_block_type:
        return "invalid block type, frame output as silence";
    case diagnostic_kind::main_data_underflow:
        return "granule overran its bits, rest of the frame output as silence";
    case diagnostic_kind::garbage_skipped:
        return "garbage skipped";
    case diagnostic_kind::frame_cut_short:
        return "frame cut short, not decoded";
    case diagnostic_kind::damaged_tag:
        return "damaged tag, frames looked for inside it";
    case diagnostic_kind::tags_beyond_cap:
        return "tags beyond the list's cap, counted only";
    case diagnostic_kind::reservoir_across_gap:
        return "frame reaching back across a gap, output as silence";
    case diagnostic_kind::format_change:
        return "sampling frequency or channel count changed";
    case diagnostic_kind::frames_beyond_vbr_count:
        return "more frames than the VBR header says, all played";
    case diagnostic_kind::new_segment:
        return "VBR header in mid-stream, new segment";
    }
    return "unknown diagnostic";
}

double stream_summary::average_bitrate() const
{
    if (frames > 0 && sample_rate > 0)
        return double(frame_bytes) * 8.0 * sample_rate / (double(frames) * samples_per_frame()) / 1000.0;
    const double seconds = duration_seconds();
    if (vbr && vbr->bytes && seconds > 0)
        return double(*vbr->bytes) * 8.0 / seconds / 1000.0;
    return first_bitrate;
}

stream_status status_of(const stream_summary &s)
{
    if (s.frames > 0 || s.vbr)
        return stream_status::ok;
    if (s.frames_layer1 + s.frames_layer2 > 0)
        return stream_status::unsupported_layer;
    if (s.frames_free_format > 0)
        return stream_status::free_format;
    return stream_status::no_audio;
}

stream_decoder::stream_decoder(decoder_options options) : impl_(std::make_unique<impl>(options)) {}
stream_decoder::~stream_decoder() = default;
stream_decoder::stream_decoder(stream_decoder &&) noexcept = default;
stream_decoder &stream_decoder::operator=(stream_decoder &&) noexcept = default;

void stream_decoder::push(const void *data, std::size_t size, const pcm_callback &on_pcm)
{
    if (!impl_)
        throw std::logic_error("quaverly::stream_decoder: push on a moved-from decoder");
    if (impl_->eof || size == 0)
        return;
    const auto *bytes = static_cast<const uint8_t *>(data);
    impl_->buffer.insert(impl_->buffer.end(), bytes, bytes + size);
    impl_->run(on_pcm);
}

void stream_decoder::finish(const pcm_callback &on_pcm)
{
    if (!impl_)
        throw std::logic_error("quaverly::stream_decoder: finish on a moved-from decoder");
    if (impl_->eof)
        return;
    impl_->eof = true;
    impl_->run(on_pcm);
    if (impl_->skip > 0 && !impl_->summary.tags.empty()) {
        impl_->summary.tags.back().truncated = true;
        impl_->skip = 0;
    }
}

const stream_summary &stream_decoder::summary() const { return impl_->summary; }
stream_status stream_decoder::status() const { return status_of(impl_->summary); }
std::uint64_t stream_decoder::bytes_consumed() const { return impl_->base + impl_->buffer.size(); }

stream_summary decode_memory(const void *data, std::size_t size, const pcm_callback &on_pcm,
                             decoder_options options)
{
    stream_decoder decoder(options);
    decoder.push(data, size, on_pcm);
    decoder.finish(on_pcm);
    return decoder.summary();
}

stream_summary decode_file(const std::string &path, const pcm_callback &on_pcm, decoder_options options)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    stream_decoder decoder(options);
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (got > 0)
            decoder.push(chunk.data(), got, on_pcm);
        if (got < chunk.size()) {
            if (std::ferror(file.get()))
                throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot read " + path);
            break;
        }
    }
    decoder.finish(on_pcm);
    return decoder.summary();
}

decoded_audio decode_all(const void *data, std::size_t size, decoder_options options)
{
    decoded_audio out;
    out.summary = decode_memory(
        data, size,
        [&out](const pcm_block &b) {
            if (out.sample_rate == 0) {
                out.sample_rate = b.sample_rate;
                out.channels = b.channels;
            }
            out.samples.insert(out.samples.end(), b.samples, b.samples + b.frames * size_t(b.channels));
        },
        options);
    out.status = status_of(out.summary);
    return out;
}

std::array<std::uint8_t, 44> wav_header(int sample_rate, int channels, std::optional<std::uint64_t> data_bytes)
{
    if (channels < 1 || channels > 255 || sample_rate <= 0)
        throw std::invalid_argument("quaverly::wav_header: channels must be 1 to 255 and the rate positive");
    const uint32_t block_align = uint32_t(channels) * 2;
    uint32_t data_size = 0xFFFFFFFFu;
    uint32_t riff_size = 0xFFFFFFFFu;
    if (data_bytes) {
        const uint64_t largest = (uint64_t(0xFFFFFFFFu) - 36) / block_align * block_align;
        data_size = uint32_t(std::min(*data_bytes, largest));
        riff_size = data_size + 36;
    }
    std::array<std::uint8_t, 44> h{};
    auto put32 = [&h](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            h[at + size_t(k)] = uint8_t(v >> (8 * k));
    };
    auto put16 = [&h](size_t at, uint32_t v) {
        h[at] = uint8_t(v);
        h[at + 1] = uint8_t(v >> 8);
    };
    std::memcpy(h.data(), "RIFF", 4);
    put32(4, riff_size);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, uint32_t(channels));
    put32(24, uint32_t(sample_rate));
    put32(28, uint32_t(sample_rate) * block_align);
    put16(32, block_align);
    put16(34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put32(40, data_size);
    return h;
}

} // namespace quaverly
