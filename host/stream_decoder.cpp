// The stream decoder: walks the bytes as they arrive, passing tags and
// garbage, confirming frames (fixed-rate or free-format), decoding Layer III
// ones through the decoder's internal entry point and Layer I/II ones through
// their frame driver on the same context, and trimming each segment.
#include "quaverly/stream_decoder.h"

#include "bytes.h"
#include "diagnostics.h"
#include "gapless.h"
#include "decoder/context_slices.h"
#include "decoder/entry_points.h"
#include "decoder/frame_header.h"
#include "layer12/crc16.h"
#include "layer12/layer12_header.h"
#include "layer3/side_info.h"
#include "segments.h"
#include "state_bytes.h"
#include "sync.h"
#include "tags.h"
#include "vbr_headers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace quaverly {
namespace {

using namespace host;

bool host_is_little_endian()
{
    const uint16_t probe_value = 1;
    uint8_t first;
    std::memcpy(&first, &probe_value, 1);
    return first == 1;
}

// Input is taken in pieces of this size, so the buffer stays small whatever
// the caller pushes at once.
constexpr size_t piece_bytes = 1 << 16;
// Bytes a frame's cut search looks beyond it: a longest fixed-rate frame
// (Layer II at 384 kbit/s and 32 kHz, padded) and a header.
constexpr size_t cut_search_lookahead = 1729 + 4 + 10;

// Bytes of a padding slot: Layer I counts in 4-byte slots.
size_t padding_slot(const frame_start &h) { return h.layer == 1 ? 4 : 1; }

// The longest free-format frame decoded: a Layer III body must fit the
// context's frame buffer; Layer I/II frames are read where they stand.
size_t longest_free_format_frame(const frame_start &h)
{
    return h.layer == 3 ? size_t(4 + longest_free_format_body) : free_format_index::longest_frame;
}

} // namespace

struct stream_decoder::impl {
    decoder_options options;
    mp3_decoder context;
    stream_summary summary;

    std::vector<uint8_t> buffer;
    size_t pos = 0;    // first unprocessed byte of buffer
    uint64_t base = 0; // stream offset of buffer[0]
    bool eof = false;

    // expect: a frame or a tag may start at pos (start, after a frame or a tag);
    // searching: pos is in garbage; in_tag: pos is inside a tag.
    enum class mode { expect, searching, in_tag } state = mode::expect;
    bool locked = false; // the last frame was a frame of `last`'s stream (tags between keep it)
    frame_start last;
    uint64_t scan_from = 0; // searching: next candidate offset
    uint64_t garbage_start = 0;
    uint64_t garbage_run = 0;
    free_format_index free_index;
    // An ID3v2 tag before the first audio frame is read for gapless data.
    bool reading_id3 = false;
    id3v2_reader id3;
    uint64_t id3_fed = 0; // stream offset of the next tag byte to feed it
    start_search starts;

    struct tag_state {
        tag_kind kind = tag_kind::id3v1;
        uint64_t start = 0;
        uint64_t stated_end = 0;
        uint64_t stated_size = 0;
        uint64_t scan_from = 0;
    } tag;

    uint64_t reservoir = 0; // main-data bytes since the last gap
    // Set by a Layer I/II frame: the next Layer III frame starts its
    // filterbank anew, as after a discontinuity.
    bool layer3_interrupted = false;
    bool have_audio = false;
    int first_bitrate_index = 0;
    segment_log segment_now;
    gapless_trim trim;
    held_pcm held;
    format_tracker formats;
    uint64_t frame_offset = 0; // stream offset of the frame being decoded

    uint64_t accepted = 0;         // frames taken so far
    uint64_t frames_at_accept = 0; // summary.frames when the last one was taken
    // Synthesis time slots (of channel 0) so far, modulo 16: the phase of
    // the synthesis ring, which a decoder context resumed mid-stream needs.
    uint32_t slots = 0;
    bool context_live = true;      // the context has decoded every frame so far
    bool reporting = false;        // inside on_frame: the state is a frame's end

    // The decoder writes a frame's PCM bytes straight into the array of the
    // format read, so blocks point into it without a copy.
    int16_t pcm[MP3_DECODER_MAX_PCM_BYTES / 2];
    float pcm_float[max_float_pcm_bytes / sizeof(float)];

    explicit impl(decoder_options o) : options(std::move(o))
    {
        mp3_decode_init(&context);
        context_live = options.decode_from == 0;
    }

    bool decoding() const { return options.decode_pcm && accepted >= options.decode_from; }
    bool as_float() const { return options.format == sample_format::f32; }
    pcm_format format() const { return as_float() ? pcm_format::f32 : pcm_format::s16; }
    uint8_t *pcm_bytes()
    {
        return as_float() ? reinterpret_cast<uint8_t *>(pcm_float) : reinterpret_cast<uint8_t *>(pcm);
    }
    // Bytes of PCM the decoder writes for a frame.
    size_t pcm_bytes_of(int samples, int channels) const
    {
        return size_t(samples) * size_t(channels) * (as_float() ? sizeof(float) : sizeof(int16_t));
    }

    // Samples of the frame just decoded from sample frame `from` on, in either format.
    struct samples_at {
        const int16_t *s16;
        const float *f32;
    };
    samples_at frame_pcm(uint64_t from, int channels) const
    {
        const size_t at = size_t(from) * size_t(channels);
        return {pcm + at, pcm_float + at};
    }

    // The first frame decoded after scanned ones: a fresh context in the
    // synthesis phase a decode from the start would have reached.
    void prepare_context()
    {
        if (context_live)
            return;
        mp3_decode_init(&context);
        context.synthesis_offset = int32_t((1 - slots) & 15);
        context_live = true;
    }

    // After a frame: the phase as the context has it, or as a whole frame
    // of `frame_slots` leaves it when only scanned. A damaged frame that
    // synthesises less leaves a scan's phase off; the phase only places the
    // ring in the history, the sums read it in one order, so the samples do
    // not change (the seek tests' damaged streams).
    void count_slots(uint32_t frame_slots)
    {
        if (decoding())
            slots = uint32_t(1 - context.synthesis_offset) & 15;
        else
            slots = (slots + frame_slots) & 15;
    }

    view bytes() const { return {buffer.data(), buffer.size(), eof}; }
    uint64_t offset() const { return base + pos; }

    void note(diagnostic_kind kind, uint64_t at, int64_t value = 0)
    {
        record(summary, options.on_diagnostic, kind, at, value);
    }

    static void on_message(void *user, message m, int32_t value)
    {
        auto *self = static_cast<impl *>(user);
        self->note(kind_of(m), self->frame_offset, value);
    }

    // --- garbage -----------------------------------------------------------

    void garbage(uint64_t bytes)
    {
        if (bytes == 0)
            return;
        if (garbage_run == 0)
            garbage_start = offset();
        garbage_run += bytes;
        summary.skipped_bytes += bytes;
        pos += size_t(bytes);
    }

    void end_garbage()
    {
        if (garbage_run > 0)
            note(diagnostic_kind::garbage_skipped, garbage_start, int64_t(garbage_run));
        garbage_run = 0;
    }

    void discontinuity() { reservoir = 0; }

    // --- tags --------------------------------------------------------------

    // The tag t at i, which is pos (given, so that runs of tags keep their
    // positions in registers); true when it ended there and then. A tag with
    // bytes inside is entered in line at the boundary, where tags follow each
    // other (`in_line`), and by a call from the search, which so stays small
    // enough to hold its runs of tags that end at once in line.
    template <bool in_line>
    bool start_tag(const tag_probe &t, size_t i)
    {
        const uint64_t at = base + i;
        // An APEv2 footer's items were passed as garbage: they belong to the tag.
        uint64_t moved = 0;
        if (t.ape_items_before != 0) {
            moved = std::min(garbage_run, t.ape_items_before);
            summary.skipped_bytes -= moved;
            garbage_run -= moved;
        }
        end_garbage();
        const uint64_t stated_end = at + t.size;
        // An ID3v1 tag is too short to hide frames; others are searched after their header.
        const uint64_t scan_from = t.kind == tag_kind::id3v1 ? stated_end : at + t.header;
        const bool here = stated_end <= base + buffer.size();
        if (scan_from >= stated_end && here) {
            // Nothing inside to look at, nor room for a comment frame: listed at once.
            list_tag(t.kind, at - moved, stated_end, t.size + moved, false, false);
            return true;
        }
        // The probe's fields, not the probe, so that it stays in registers.
        return in_line ? enter_tag(t.kind, t.size, i, moved, scan_from)
                       : enter_tag_by_call(t.kind, t.size, i, moved, scan_from);
    }

#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    bool enter_tag_by_call(tag_kind kind, uint64_t size, size_t i, uint64_t moved, uint64_t scan_from)
    {
        return enter_tag(kind, size, i, moved, scan_from);
    }

    // start_tag's step for a tag of `kind` and stated `size` at i with bytes
    // inside to pass (`moved` of them before i), from `scan_from` on.
#if defined(__GNUC__)
    inline __attribute__((always_inline))
#endif
    bool enter_tag(tag_kind kind, uint64_t size, size_t i, uint64_t moved, uint64_t scan_from)
    {
        const uint64_t at = base + i;
        const uint64_t stated_end = at + size;
        const bool here = stated_end <= base + buffer.size();
        tag.kind = kind;
        tag.start = at - moved;
        tag.stated_end = stated_end;
        tag.stated_size = size + moved;
        tag.scan_from = scan_from;
        state = mode::in_tag;
        reading_id3 = kind == tag_kind::id3v2 && size >= smallest_id3v2_with_comment && !have_audio &&
                      !segment_now.started() && !summary.itunes;
        if (!here) {
            if (reading_id3) {
                id3.reset();
                id3_fed = tag.start;
            }
            return false;
        }
        // Here whole: read at once (a tag without a comment frame's name in it
        // has nothing to read; an ID3v2 tag's frames start at scan_from), and
        // passed at once when nothing inside can start a frame.
        const view v = bytes();
        const size_t from = size_t(scan_from - base);
        const size_t end = size_t(stated_end - base);
        const bool sync_byte = may_hold_sync_byte(v, from, end); // told from the same load as the comment's name
        if (reading_id3 && may_hold_comment(v, from, end)) {
            id3.read(v.data + i, size_t(size));
            id3_fed = stated_end;
        } else {
            reading_id3 = false;
        }
        const size_t inside = sync_byte ? next_chain_start(v, from, end, false) : end;
        if (inside >= end) {
            finish_tag(stated_end, false, false);
            return true;
        }
        tag.scan_from = base + inside;
        return false;
    }

    void finish_tag(uint64_t at, bool damaged, bool truncated)
    {
        if (reading_id3) {
            if (at > id3_fed) // a tag here whole was read at once
                feed_id3(at);
            if (id3.itunes()) // none before: the tag is read only then
                summary.itunes = id3.itunes();
            reading_id3 = false;
        }
        list_tag(tag.kind, tag.start, at, tag.stated_size, damaged, truncated);
    }

    // The tag from `start` to `end` in the summary, and the walk past it.
    void list_tag(tag_kind kind, uint64_t start, uint64_t end, uint64_t stated_size, bool damaged, bool truncated)
    {
        if (!add_capped_made(summary.tags, summary.tags_beyond_cap, [&] {
                return tag_location{kind, start, end - start, truncated, damaged, stated_size};
            }))
            note(diagnostic_kind::tags_beyond_cap, start);
        if (damaged)
            note(diagnostic_kind::damaged_tag, start, int64_t(stated_size));
        pos = size_t(end - base);
        state = mode::expect;
    }

    // Feeds the ID3v2 reader the tag's bytes that have arrived, up to `until`.
    void feed_id3(uint64_t until)
    {
        const uint64_t end = std::min({until, tag.stated_end, base + buffer.size()});
        if (end > id3_fed) {
            id3.feed(buffer.data() + (id3_fed - base), size_t(end - id3_fed));
            id3_fed = end;
        }
    }

    // Passes the tag's bytes, looking inside for frames that confirm as audio.
    probe pass_tag()
    {
        if (reading_id3)
            feed_id3(UINT64_MAX);
        const view v = bytes();
        const uint64_t end = base + v.size;
        const bool past_end = v.eof && tag.stated_end > end;
        const uint64_t limit = std::min(tag.stated_end, end);
        uint64_t q = std::max(tag.scan_from, offset());
        while (q < limit) {
            const size_t at = next_chain_start(v, size_t(q - base), size_t(limit - base), past_end);
            if (base + at >= limit)
                break;
            frame_start h;
            if (v.size - at < 4) {
                if (!v.eof) {
                    pos = at;
                    tag.scan_from = base + at;
                    return probe::more;
                }
                break;
            }
            if (read_frame_start(v.data + at, h) && h.length > 4) {
                const probe chain = confirm_chain(v, at, h, 3, past_end);
                if (chain == probe::more) {
                    pos = at;
                    tag.scan_from = base + at;
                    return probe::more;
                }
                if (chain == probe::yes) {
                    finish_tag(base + at, true, false);
                    return probe::yes;
                }
            }
            q = base + at + 1;
        }
        if (tag.stated_end <= end) {
            finish_tag(tag.stated_end, false, false);
            return probe::yes;
        }
        if (v.eof) {
            finish_tag(end, true, true);
            return probe::yes;
        }
        // Keep the last bytes: a header may start there.
        pos = std::max(pos, std::min(size_t(q - base), v.size > 3 ? v.size - 3 : 0));
        tag.scan_from = std::max(tag.scan_from, offset());
        return probe::more;
    }

    // --- frames ------------------------------------------------------------

    // A frame at i of length n whose successor does not confirm it: where it
    // was cut short (a tag, or a confirmed frame of its stream, inside it), 0
    // when it was not, SIZE_MAX when more bytes are needed.
    size_t find_cut(size_t i, size_t n, const frame_start &h)
    {
        const view v = bytes();
        if (!v.eof && v.size < i + n + cut_search_lookahead)
            return SIZE_MAX;
        const size_t stop = std::min(i + n, v.size);
        for (size_t q = next_cut_start(v, i + 1, stop, i); q < stop; q = next_cut_start(v, q + 1, stop, i)) {
            if (v.data[q] != 0xFF) {
                const tag_probe t = probe_tag(v, q);
                if (t.result == probe::more)
                    return SIZE_MAX;
                if (t.result == probe::yes)
                    return q;
                continue;
            }
            frame_start f;
            if (v.size - q >= 4 && read_frame_start(v.data + q, f) && same_stream(f, h) && f.length > 4) {
                const successor s = successor_at(v, q + f.length, f);
                if (s == successor::more)
                    return SIZE_MAX;
                if (s == successor::frame || s == successor::tag || s == successor::end)
                    return q;
            }
        }
        return 0;
    }

    // The frame at pos of length n cut short where find_cut finds a start
    // inside it: yes when it was, no when none stands there, more when bytes lack.
    probe cut_inside(size_t n, const frame_start &h)
    {
        const size_t cut = find_cut(pos, n, h);
        if (cut == SIZE_MAX)
            return probe::more;
        if (cut == 0)
            return probe::no;
        cut_short(cut - pos);
        return probe::yes;
    }

    void cut_short(size_t bytes)
    {
        note(diagnostic_kind::frame_cut_short, offset(), int64_t(bytes));
        ++summary.truncated_frames;
        summary.truncated_bytes += bytes;
        end_garbage();
        pos += bytes;
        state = mode::searching;
        scan_from = offset();
        discontinuity();
    }

    void accept(const frame_start &h, size_t n)
    {
        end_garbage();
        frame_event e;
        e.ordinal = accepted;
        e.offset = offset();
        e.length = uint32_t(n);
        e.header = be32(buffer.data() + pos);
        pos += n;
        state = mode::expect;
        locked = true;
        last = h;
        ++accepted;
        e.audio = summary.frames > frames_at_accept;
        frames_at_accept = summary.frames;
        if (options.on_frame) {
            e.output_samples = summary.output_samples;
            e.held_samples = trim.held();
            reporting = true;
            options.on_frame(e);
            reporting = false;
        }
    }

    // Tries the header at pos; `no` leaves the byte to the garbage scan.
    probe try_frame(const frame_start &h, bool expected, const pcm_callback &on_pcm)
    {
        if (h.bitrate_index == 0)
            return try_free_format(h, expected, on_pcm);
        const size_t n = h.length;
        if (n <= 4)
            return probe::no;
        const view v = bytes();
        if (expected) {
            const successor next = successor_at(v, pos + n, h);
            if (next == successor::more)
                return probe::more;
            if (next != successor::frame && next != successor::tag && next != successor::end) {
                const bool same = locked && same_stream(h, last);
                if (same) {
                    if (const probe cut = cut_inside(n, h); cut != probe::no)
                        return cut;
                }
                if (next == successor::past_end) {
                    cut_short(v.size - pos);
                    return probe::yes;
                }
                if (!same)
                    return probe::no;
            }
        } else {
            // After garbage, as at the start: the next frame (or a tag, or the end) confirms.
            const probe chain = confirm_chain(v, pos, h, 2, true);
            if (chain != probe::yes)
                return chain;
        }
        end_garbage();
        decode_audio(n, h, on_pcm);
        accept(h, n);
        return probe::yes;
    }

    void decode_audio(size_t n, const frame_start &h, const pcm_callback &on_pcm)
    {
        if (h.layer == 3)
            decode_layer3(n, h, on_pcm);
        else
            decode_layer12(n, h, on_pcm);
    }

    // Free-format frames have no length in their header: it is the distance
    // to the next header of their stream, the same for every frame of a run
    // but for the padding slot. Three headers in a row confirm it.
    probe try_free_format(const frame_start &h, bool expected, const pcm_callback &on_pcm)
    {
        const view v = bytes();
        if (expected && locked && same_stream(h, last) && last.bitrate_index == 0) {
            // A frame of a confirmed run: its length is the run's, but for the padding slot.
            const size_t n =
                last.length - padding_slot(last) * size_t(last.padding) + padding_slot(h) * size_t(h.padding);
            frame_start next;
            const successor s = successor_at(v, pos + n, h, &next);
            if (s == successor::more)
                return probe::more;
            if ((s == successor::frame && next.bitrate_index == 0) || s == successor::tag || s == successor::end)
                return accept_free_format(h, n, on_pcm);
            if (s == successor::past_end) {
                cut_short(v.size - pos);
                return probe::yes;
            }
            // As a fixed-rate frame of its stream: cut short where a tag or a frame starts inside it.
            if (const probe cut = cut_inside(n, h); cut != probe::no)
                return cut;
            return accept_free_format(h, n, on_pcm);
        }
        const uint64_t next = starts.next_free_format(v, base, offset(), free_index);
        if (next == UINT64_MAX)
            return probe::more;
        if (next == 0)
            return probe::no;
        // A third header at the same distance, but for the padding slots.
        const size_t n = size_t(next - offset());
        frame_start second;
        read_frame_start(v.data + pos + n, second);
        second.length = n - padding_slot(h) * size_t(h.padding) + padding_slot(second) * size_t(second.padding);
        frame_start third;
        const successor s = successor_at(v, pos + n + second.length, second, &third);
        if (s == successor::more)
            return probe::more;
        const bool confirmed =
            (s == successor::frame && third.bitrate_index == 0) || s == successor::tag || s == successor::end;
        if (!confirmed)
            return probe::no;
        return accept_free_format(h, n, on_pcm);
    }

    probe accept_free_format(frame_start h, size_t n, const pcm_callback &on_pcm)
    {
        end_garbage();
        if (n > longest_free_format_frame(h)) {
            note(diagnostic_kind::free_format, offset(), int64_t(n));
            ++summary.frames_too_long;
            discontinuity();
        } else {
            ++summary.frames_free_format;
            decode_audio(n, h, on_pcm);
        }
        h.length = n; // what the next frame of the run is measured by
        accept(h, n);
        return probe::yes;
    }

    // --- segments and output -------------------------------------------------

    // From a VBR header frame, or from a change of format (another file, so
    // the previous one's trimming ends there).
    void begin_segment(const std::optional<vbr_header> &vbr, int samples_per_frame)
    {
        if (segment_now.started() && vbr)
            note(diagnostic_kind::new_segment, offset());
        else if (!segment_now.started())
            summary.vbr = vbr;
        const bool first = !segment_now.started();
        held.parts.clear(); // the previous segment's padding
        segment_now.begin(summary, offset(), vbr);
        const gapless_plan plan = plan_gapless(vbr, first ? summary.itunes : std::nullopt);
        trim = gapless_trim(plan, samples_per_frame);
        if (segment *e = segment_now.entry(summary)) {
            e->gapless = plan.source;
            e->encoder_delay = plan.encoder_delay;
            e->encoder_padding = plan.encoder_padding;
        }
        if (first) {
            summary.gapless = plan.source;
            summary.encoder_delay = plan.encoder_delay;
            summary.encoder_padding = plan.encoder_padding;
        }
    }

    void emit(samples_at samples, size_t frames, int rate, int channels, bool silenced, const pcm_callback &on_pcm)
    {
        summary.output_samples += frames;
        if (!decoding() || frames == 0)
            return;
        pcm_block block;
        block.format = options.format;
        if (as_float())
            block.float_samples = samples.f32;
        else
            block.samples = samples.s16;
        block.frames = frames;
        block.sample_rate = rate;
        block.channels = channels;
        block.silenced = silenced;
        if (on_pcm)
            on_pcm(block);
    }

    // A frame beyond the VBR header's count: what was held back is audio after all.
    void release_held(const pcm_callback &on_pcm)
    {
        const uint64_t released = trim.release_end();
        segment_now.add_samples(summary, 0, released);
        if (options.gapless) {
            if (!decoding()) {
                summary.output_samples += released;
            } else {
                for (const held_pcm::part &part : held.parts) {
                    const size_t values = as_float() ? part.floats.size() : part.samples.size();
                    emit({part.samples.data(), part.floats.data()}, values / size_t(part.channels),
                         part.sample_rate, part.channels, part.silenced, on_pcm);
                }
            }
        }
        held.parts.clear();
    }

    void deliver(uint64_t samples, int rate, int channels, bool silenced, const pcm_callback &on_pcm)
    {
        const gapless_trim::cut c = trim.next_frame(samples);
        segment_now.add_samples(summary, samples, c.play);
        if (!options.gapless) {
            emit(frame_pcm(0, channels), size_t(samples), rate, channels, silenced, on_pcm);
            return;
        }
        emit(frame_pcm(c.skip, channels), size_t(c.play), rate, channels, silenced, on_pcm);
        if (c.hold > 0 && decoding()) {
            const samples_at from = frame_pcm(c.skip + c.play, channels);
            const size_t values = size_t(c.hold) * size_t(channels);
            held_pcm::part part{{}, {}, rate, channels, silenced};
            if (as_float())
                part.floats.assign(from.f32, from.f32 + values);
            else
                part.samples.assign(from.s16, from.s16 + values);
            held.parts.push_back(std::move(part));
        }
    }

    // What every audio frame of any layer does before its decoding: the
    // stream's format from the first one, format changes, segments.
    void start_audio_frame(const frame_start &h, const frame_header &fh, int samples, const pcm_callback &on_pcm)
    {
        if (!segment_now.started())
            begin_segment(std::nullopt, samples);
        if (!have_audio) {
            have_audio = true;
            summary.version = h.version == 3 ? mpeg_version::mpeg1
                              : h.version == 2 ? mpeg_version::mpeg2
                                               : mpeg_version::mpeg2_5;
            summary.layer = h.layer;
            summary.mode = h.mode;
            summary.sample_rate = fh.sample_rate;
            summary.channels = fh.channels;
            summary.first_bitrate = fh.bitrate;
            first_bitrate_index = h.bitrate_index;
        } else if (h.bitrate_index != first_bitrate_index) {
            summary.variable_bitrate = true;
        }
        // A change of layer alone is no change of format: the PCM goes on.
        if (formats.changes(summary, fh.sample_rate, fh.channels)) {
            note(diagnostic_kind::format_change, offset(), fh.sample_rate);
            discontinuity();
            // A VBR header frame in the new format has already begun the segment.
            if (segment_now.frames() > 0)
                begin_segment(std::nullopt, samples);
        }
        if (segment_now.frames() == 0) {
            if (segment *e = segment_now.entry(summary)) {
                e->sample_rate = fh.sample_rate;
                e->channels = fh.channels;
            }
        }
        const std::optional<vbr_header> &vbr = segment_now.vbr();
        if (vbr && vbr->frames && segment_now.frames() == *vbr->frames) {
            note(diagnostic_kind::frames_beyond_vbr_count, offset(), int64_t(*vbr->frames));
            release_held(on_pcm);
        }
    }

    void finish_audio_frame(size_t n, int samples, const frame_header &fh, bool silenced, const pcm_callback &on_pcm)
    {
        segment_now.add_frame(summary);
        ++summary.frames;
        summary.frame_bytes += n;
        deliver(uint64_t(samples), fh.sample_rate, fh.channels, silenced, on_pcm);
    }

    // Output short of a whole frame is made up with silence.
    bool pad_output(int32_t written, size_t expected)
    {
        const size_t got = written > 0 ? size_t(written) : 0;
        if (got >= expected)
            return false;
        std::memset(pcm_bytes() + got, 0, expected - got);
        ++summary.frames_damaged;
        return true;
    }

    void decode_layer12(size_t n, const frame_start &h, const pcm_callback &on_pcm)
    {
        const uint8_t *f = buffer.data() + pos;
        frame_header fh{};
        decode_frame_header(fh, be32(f));
        if (h.bitrate_index == 0)
            set_free_format_length(fh, uint32_t(n));
        // A Layer III frame after this one cannot reach back into it, nor
        // overlap the Layer III frame before it.
        discontinuity();
        layer3_interrupted = true;
        if (!layer12_header_supported(fh)) {
            note(diagnostic_kind::layer12, offset(), 0); // MPEG-2.5 defines no Layer I or II
            ++summary.frames_refused_layer;
            return;
        }
        const int samples = h.layer == 1 ? 384 : 1152;
        start_audio_frame(h, fh, samples, on_pcm);
        bool silenced = false;
        if (decoding()) {
            prepare_context();
            const size_t expected = pcm_bytes_of(samples, fh.channels);
            crc_check crc;
            silenced =
                pad_output(decode_layer12_frame(context, fh, f, uint32_t(n), pcm_bytes(), crc, format()), expected);
            if (silenced)
                note(diagnostic_kind::layer12, offset(), 1);
            if (crc != crc_check::absent && crc_failed(crc == crc_check::mismatch)) {
                std::memset(pcm_bytes(), 0, expected);
                silenced = true;
            }
            to_samples(size_t(samples) * size_t(fh.channels));
        } else if (const crc_check crc = check_layer12_crc(fh, f, uint32_t(n)); crc != crc_check::absent) {
            crc_failed(crc == crc_check::mismatch); // counted alike in a scan
        }
        count_slots(h.layer == 1 ? 12 : 36);
        ++(h.layer == 1 ? summary.frames_layer1 : summary.frames_layer2);
        finish_audio_frame(n, samples, fh, silenced, on_pcm);
    }

    void decode_layer3(size_t n, const frame_start &h, const pcm_callback &on_pcm)
    {
        const uint8_t *f = buffer.data() + pos;
        frame_header fh{};
        decode_frame_header(fh, be32(f));
        if (h.bitrate_index == 0) {
            const size_t unpadded = n - size_t(h.padding);
            const uint64_t per_kbit = fh.lsf ? 72000 : 144000;
            fh.bitrate = int32_t((uint64_t(unpadded) * uint64_t(fh.sample_rate) + per_kbit / 2) / per_kbit);
        }
        const size_t side_info_start = h.crc ? 6 : 4;
        const size_t side_info_end = side_info_start + size_t(side_info_bytes(fh.lsf, fh.channels));
        const int samples = fh.lsf ? 576 : 1152;

        if (auto vbr = read_vbr_header(f, n, side_info_end)) {
            begin_segment(vbr, samples);
            if (summary.sample_rate == 0) {
                summary.sample_rate = fh.sample_rate;
                summary.channels = fh.channels;
            }
            discontinuity();
            return;
        }
        start_audio_frame(h, fh, samples, on_pcm);

        const uint8_t *si = f + side_info_start;
        const uint32_t main_data_begin = fh.lsf ? si[0] : uint32_t(si[0]) << 1 | si[1] >> 7;
        const bool silenced = main_data_begin > reservoir;
        // Checked in a scan too: it needs the side information alone.
        // A free-format frame may be too short to hold its side information:
        // then it has no CRC to check, and no main data.
        const bool holds_side_info = n >= side_info_end;
        const bool concealed =
            h.crc && holds_side_info && crc_failed(layer3_crc(f, side_info_end) != uint16_t(f[4] << 8 | f[5]));
        const size_t expected = pcm_bytes_of(samples, fh.channels);
        // A silenced frame drew on reservoir bytes from before the other
        // layer: what it leaves to overlap is stale too.
        const bool still_interrupted = layer3_interrupted && silenced;
        if (decoding()) {
            prepare_context();
            frame_offset = offset();
            if (layer3_interrupted)
                clear_overlap();
            pad_output(decode_frame_of_length(context, f, uint32_t(n), pcm_bytes(), format(), {on_message, this}),
                       expected);
            if (silenced || concealed)
                std::memset(pcm_bytes(), 0, expected); // zero bits are 0.0f too
            to_samples(size_t(samples) * size_t(fh.channels));
            // A silenced frame was decoded from bytes that are not its own
            // (stale ones from before the gap): nothing of it may reach the
            // frames after it, so that they sound the same wherever decoding
            // began.
            if (silenced)
                clear_filterbank();
        }
        layer3_interrupted = still_interrupted;
        count_slots(fh.lsf ? 18 : 36);
        if (silenced) {
            ++summary.frames_silenced;
            note(diagnostic_kind::reservoir_across_gap, offset(), int64_t(main_data_begin));
        }
        reservoir = std::min<uint64_t>(reservoir + (holds_side_info ? n - side_info_end : 0), 1u << 20);
        finish_audio_frame(n, samples, fh, silenced || concealed, on_pcm);
    }

    // The check word of a protected Layer III frame: over header bytes 2 and
    // 3 and the side information.
    static uint16_t layer3_crc(const uint8_t *f, size_t side_info_end)
    {
        uint16_t crc = crc16_update(crc16_start, uint32_t(f[2]) << 8 | f[3], 16);
        for (size_t i = 6; i < side_info_end; ++i)
            crc = crc16_update(crc, f[i], 8);
        return crc;
    }

    // Counts a frame's CRC check; true when it failed and is to be concealed.
    bool crc_failed(bool mismatch)
    {
        ++summary.crc_checked;
        if (!mismatch)
            return false;
        ++summary.crc_mismatches;
        note(diagnostic_kind::crc_mismatch, offset());
        if (!options.conceal_crc_errors)
            return false;
        note(diagnostic_kind::crc_concealed, offset());
        return true;
    }

    void clear_overlap()
    {
        std::memset(context.overlap_buffer, 0, sizeof context.overlap_buffer);
        context.overlap_index[0] = context.overlap_index[1] = 0;
    }

    void clear_filterbank()
    {
        clear_overlap();
        std::memset(context.synthesis_history, 0, sizeof context.synthesis_history);
    }

    // The frame's `count` samples from the decoder's bytes, in place: floats
    // are in the processor's byte order already, 16-bit samples little-endian.
    void to_samples(size_t count)
    {
        if (as_float() || host_is_little_endian())
            return;
        const uint8_t *bytes = pcm_bytes();
        for (size_t k = 0; k < count; ++k) {
            const uint8_t low = bytes[2 * k];
            const uint8_t high = bytes[2 * k + 1];
            pcm[k] = int16_t(low | high << 8);
        }
    }

    // --- the walk ------------------------------------------------------------

    // At pos a frame or a tag may start.
    probe at_boundary(const pcm_callback &on_pcm)
    {
        const view v = bytes();
        if (pos == v.size)
            return probe::more;
        // Neither a frame nor a tag starts with another byte.
        while (may_start(v.data[pos])) {
            const tag_probe t = probe_tag(v, pos);
            if (t.result == probe::more)
                return probe::more;
            if (t.result == probe::no)
                break;
            // Tags that end at once, one after the other, are passed here in turn.
            if (!start_tag<true>(t, pos) || pos == v.size)
                return probe::yes;
        }
        if (v.size - pos < 4) {
            if (!v.eof)
                return probe::more;
        } else if (v.data[pos] == 0xFF) {
            frame_start h;
            if (read_frame_start(v.data + pos, h)) {
                const probe r = try_frame(h, true, on_pcm);
                if (r != probe::no)
                    return r;
            }
        }
        state = mode::searching;
        discontinuity();
        garbage(1);
        scan_from = offset();
        return probe::yes;
    }

    // Whether at_boundary takes the byte at i (pos) for garbage by itself alone.
    static bool garbage_at_boundary(const view &v, size_t i)
    {
        return i < v.size && !may_start(v.data[i]) && (v.size - i >= 4 || v.eof);
    }

    // After a frame or a tag found by the search, at_boundary's step when the
    // byte at i (pos) is garbage by itself alone, as between tiny tags.
    bool garbage_follows(const view &v, size_t i)
    {
        if (!garbage_at_boundary(v, i))
            return false;
        state = mode::searching;
        discontinuity();
        garbage(1);
        scan_from = base + i + 1;
        return true;
    }

    // pos is in garbage: find the next frame or tag.
    probe search(const pcm_callback &on_pcm)
    {
        const view v = bytes();
        for (size_t from = std::max(pos, size_t(scan_from - base));;) {
            size_t q = starts.next(v, from, base);
            if (v.size - q < 3) {
                // What is left cannot start a frame or a tag, unless more comes.
                const size_t keep = v.eof ? v.size : q;
                garbage(keep - pos);
                scan_from = base + pos;
                if (v.eof)
                    end_garbage();
                return probe::more;
            }
            garbage(q - pos);
            probe r = probe::no;
            if (v.data[q] == 0xFF) {
                frame_start h;
                if (v.size - q < 4)
                    r = v.eof ? probe::no : probe::more;
                else if (read_frame_start(v.data + q, h))
                    r = try_frame(h, false, on_pcm);
            } else {
                tag_probe t = probe_tag(v, q);
                r = t.result;
                // A tag that ended at once: where it ends is known here. Such
                // tags each followed by a byte of garbage are passed in turn,
                // an ID3v2 tag after the garbage told by its probe alone.
                bool resume = false;
                while (r == probe::yes && start_tag<false>(t, q) && garbage_follows(v, q + size_t(t.size))) {
                    q += size_t(t.size) + 1;
                    resume = q >= v.size || v.data[q] != 'I' || (t = probe_tag(v, q)).result != probe::yes;
                    if (resume)
                        break;
                }
                if (resume) {
                    from = q;
                    continue;
                }
            }
            if (r == probe::yes && state == mode::expect && garbage_follows(v, pos)) {
                from = pos;
                continue;
            }
            if (r != probe::no) {
                scan_from = base + q;
                return r == probe::more ? probe::more : probe::yes;
            }
            from = q + 1;
        }
    }

    void run(const pcm_callback &on_pcm)
    {
        for (;;) {
            probe r = probe::more;
            switch (state) {
            case mode::expect:
                r = at_boundary(on_pcm);
                break;
            case mode::searching:
                r = search(on_pcm);
                break;
            case mode::in_tag:
                r = pass_tag();
                break;
            }
            if (r == probe::more)
                break;
        }
        buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(pos));
        base += pos;
        pos = 0;
    }

    // --- saved state ---------------------------------------------------------
    // At a frame's end the walk expects a frame or a tag, no garbage is
    // pending and the free-format index holds only what lies ahead (a fresh
    // one finds the same), so these fields are the whole of it.

    static void put_vbr(state_writer &w, const std::optional<vbr_header> &v)
    {
        w.put(v.has_value());
        if (!v)
            return;
        w.put(uint64_t(v->type));
        w.put(v->frames ? uint64_t(*v->frames) + 1 : 0);
        w.put(v->bytes ? uint64_t(*v->bytes) + 1 : 0);
        w.put(v->lame);
        w.put_signed(v->encoder_delay);
        w.put_signed(v->encoder_padding);
        for (const std::optional<float> &f : {v->replaygain_track, v->replaygain_album, v->peak})
            put_float(w, f);
    }

    // A float by its bits, 0 standing for none.
    static void put_float(state_writer &w, const std::optional<float> &f)
    {
        uint32_t bits = 0;
        if (f)
            std::memcpy(&bits, &*f, sizeof bits);
        w.put(f ? uint64_t(bits) + 1 : 0);
    }

    static std::optional<float> get_float(state_reader &r)
    {
        const uint64_t v = r.get(uint64_t(UINT32_MAX) + 1);
        if (v == 0)
            return std::nullopt;
        const uint32_t bits = uint32_t(v - 1);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    static void put_gapless(state_writer &w, gapless_source source, int delay, int padding)
    {
        w.put(uint64_t(source));
        w.put_signed(delay);
        w.put_signed(padding);
    }

    static void get_gapless(state_reader &r, gapless_source &source, int &delay, int &padding)
    {
        source = gapless_source(r.get(2));
        delay = int(r.get_signed());
        padding = int(r.get_signed());
        // The largest an iTunSMPB comment is taken with.
        if (delay < 0 || delay > (1 << 22) || padding < 0 || padding > (1 << 22))
            throw std::invalid_argument("saved state holds a value out of range");
    }

    static std::optional<vbr_header> get_vbr(state_reader &r)
    {
        if (!r.get_bool())
            return std::nullopt;
        vbr_header v;
        v.type = vbr_header::kind(r.get(2));
        if (const uint64_t f = r.get(uint64_t(UINT32_MAX) + 1))
            v.frames = uint32_t(f - 1);
        if (const uint64_t b = r.get(uint64_t(UINT32_MAX) + 1))
            v.bytes = uint32_t(b - 1);
        v.lame = r.get_bool();
        v.encoder_delay = int(r.get_signed());
        v.encoder_padding = int(r.get_signed());
        if (v.encoder_delay < 0 || v.encoder_delay > 4095 || v.encoder_padding < 0 || v.encoder_padding > 4095)
            throw std::invalid_argument("saved state holds a value out of range");
        v.replaygain_track = get_float(r);
        v.replaygain_album = get_float(r);
        v.peak = get_float(r);
        return v;
    }

    void save(std::vector<uint8_t> &out) const
    {
        state_writer w(out);
        w.put(2); // layout
        w.put(offset());
        w.put(accepted);
        w.put(frames_at_accept);
        w.put(slots);
        w.put(locked);
        for (int v : {last.version, last.layer, last.bitrate_index, last.rate_code, last.padding, last.mode})
            w.put(uint64_t(v));
        w.put(last.crc);
        w.put(last.length);
        w.put(reservoir);
        w.put(layer3_interrupted);
        w.put(have_audio);
        w.put(uint64_t(first_bitrate_index));
        w.put(segment_now.started());
        w.put(segment_now.listed());
        w.put(segment_now.frames());
        put_vbr(w, segment_now.vbr());
        const gapless_trim::state t = trim.saved();
        for (uint64_t v : {t.timeline, t.front, t.end, t.expected, t.held})
            w.put(v);
        w.put(uint64_t(formats.rate()));
        w.put(uint64_t(formats.channels()));
        const stream_summary &m = summary;
        w.put(uint64_t(m.version));
        for (int v : {m.layer, m.sample_rate, m.channels, m.mode, m.first_bitrate})
            w.put(uint64_t(v));
        put_vbr(w, m.vbr);
        w.put(m.itunes.has_value());
        if (m.itunes) {
            w.put(uint64_t(m.itunes->encoder_delay));
            w.put(uint64_t(m.itunes->encoder_padding));
            w.put(m.itunes->samples);
        }
        put_gapless(w, m.gapless, m.encoder_delay, m.encoder_padding);
        for (uint64_t v : {m.frames, m.frame_bytes, m.decoded_samples, m.trimmed_samples, m.output_samples,
                           m.frames_silenced, m.frames_damaged, m.frames_layer1, m.frames_layer2,
                           m.frames_free_format, m.frames_refused_layer, m.frames_too_long, m.skipped_bytes,
                           m.truncated_bytes, m.truncated_frames, m.crc_checked, m.crc_mismatches,
                           m.segments_beyond_cap})
            w.put(v);
        w.put(m.format_changed);
        w.put(m.variable_bitrate);
        // The segment being played keeps its entry, the last of the list.
        if (segment_now.listed()) {
            const segment &g = m.segments.back();
            w.put(g.offset);
            w.put(g.frames);
            put_vbr(w, g.vbr);
            w.put(g.decoded_samples);
            w.put(g.trimmed_samples);
            w.put(uint64_t(g.sample_rate));
            w.put(uint64_t(g.channels));
            put_gapless(w, g.gapless, g.encoder_delay, g.encoder_padding);
        }
    }

    void load(state_reader &r)
    {
        if (r.get() != 2)
            throw std::invalid_argument("saved state of another layout");
        base = r.get();
        accepted = r.get();
        frames_at_accept = r.get();
        slots = uint32_t(r.get(15));
        locked = r.get_bool();
        last.version = int(r.get(3));
        last.layer = int(r.get(3));
        last.bitrate_index = int(r.get(14));
        last.rate_code = int(r.get(2));
        last.padding = int(r.get(1));
        last.mode = int(r.get(3));
        last.crc = r.get_bool();
        last.length = size_t(r.get(1 << 16));
        if (locked && (last.version == 1 || last.layer == 0))
            throw std::invalid_argument("saved state holds a value out of range");
        reservoir = r.get();
        layer3_interrupted = r.get_bool();
        have_audio = r.get_bool();
        first_bitrate_index = int(r.get(14));
        const bool started = r.get_bool();
        const bool listed = r.get_bool();
        const uint64_t segment_frames = r.get();
        segment_now.restore(started, listed, segment_frames, get_vbr(r));
        gapless_trim::state t{};
        for (uint64_t *v : {&t.timeline, &t.front, &t.end, &t.expected, &t.held})
            *v = r.get();
        trim = gapless_trim(t);
        const int rate = int(r.get(48000));
        formats.restore(rate, int(r.get(2)));
        stream_summary &m = summary;
        m.version = mpeg_version(r.get(2));
        m.layer = int(r.get(3));
        m.sample_rate = int(r.get(48000));
        m.channels = int(r.get(2));
        m.mode = int(r.get(3));
        m.first_bitrate = int(r.get(1 << 20));
        m.vbr = get_vbr(r);
        if (r.get_bool()) {
            itunes_gapless t;
            t.encoder_delay = int(r.get(1 << 22));
            t.encoder_padding = int(r.get(1 << 22));
            t.samples = r.get();
            m.itunes = t;
        }
        get_gapless(r, m.gapless, m.encoder_delay, m.encoder_padding);
        for (uint64_t *v : {&m.frames, &m.frame_bytes, &m.decoded_samples, &m.trimmed_samples, &m.output_samples,
                            &m.frames_silenced, &m.frames_damaged, &m.frames_layer1, &m.frames_layer2,
                            &m.frames_free_format, &m.frames_refused_layer, &m.frames_too_long, &m.skipped_bytes,
                            &m.truncated_bytes, &m.truncated_frames, &m.crc_checked, &m.crc_mismatches,
                            &m.segments_beyond_cap})
            *v = r.get();
        m.format_changed = r.get_bool();
        m.variable_bitrate = r.get_bool();
        if (listed) {
            segment g;
            g.offset = r.get();
            g.frames = r.get();
            g.vbr = get_vbr(r);
            g.decoded_samples = r.get();
            g.trimmed_samples = r.get();
            g.sample_rate = int(r.get(48000));
            g.channels = int(r.get(2));
            get_gapless(r, g.gapless, g.encoder_delay, g.encoder_padding);
            m.segments.push_back(g);
        }
        if (!r.done())
            throw std::invalid_argument("saved state runs on past its end");
        state = mode::expect;
        context_live = false;
    }
};

uint64_t stream_summary::total_frames() const { return frames; }

double stream_summary::duration_seconds() const
{
    if (sample_rate == 0)
        return 0.0;
    return double(decoded_samples) / sample_rate;
}

double stream_summary::average_bitrate() const
{
    if (decoded_samples > 0 && sample_rate > 0)
        return double(frame_bytes) * 8.0 * sample_rate / double(decoded_samples) / 1000.0;
    const double seconds = duration_seconds();
    if (vbr && vbr->bytes && seconds > 0)
        return double(*vbr->bytes) * 8.0 / seconds / 1000.0;
    return first_bitrate;
}

stream_status status_of(const stream_summary &s)
{
    if (s.frames > 0 || s.vbr)
        return stream_status::ok;
    if (s.frames_refused_layer > 0)
        return stream_status::unsupported_layer;
    if (s.frames_too_long > 0)
        return stream_status::free_format;
    return stream_status::no_audio;
}

stream_decoder::stream_decoder(decoder_options options) : impl_(std::make_unique<impl>(std::move(options))) {}
stream_decoder::~stream_decoder() = default;
stream_decoder::stream_decoder(stream_decoder &&) noexcept = default;
stream_decoder &stream_decoder::operator=(stream_decoder &&) noexcept = default;

namespace {

void require(const void *impl, const char *what)
{
    if (!impl)
        throw std::logic_error(std::string("quaverly::stream_decoder::") + what + " on a moved-from decoder");
}

} // namespace

void stream_decoder::push(const void *data, std::size_t size, const pcm_callback &on_pcm)
{
    require(impl_.get(), "push");
    if (impl_->eof)
        return;
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(piece_bytes, size - done);
        impl_->buffer.insert(impl_->buffer.end(), bytes + done, bytes + done + n);
        done += n;
        impl_->run(on_pcm);
    }
}

void stream_decoder::finish(const pcm_callback &on_pcm)
{
    require(impl_.get(), "finish");
    if (impl_->eof)
        return;
    impl_->eof = true;
    impl_->run(on_pcm);
    impl_->held.parts.clear();
    // Tags left early, inside their stated size, may have stated more than there was.
    const uint64_t total = impl_->base + impl_->buffer.size();
    for (tag_location &t : impl_->summary.tags)
        t.truncated = t.truncated || t.offset + t.stated_size > total;
}

const stream_summary &stream_decoder::summary() const
{
    require(impl_.get(), "summary");
    return impl_->summary;
}

stream_status stream_decoder::status() const { return status_of(summary()); }

std::vector<std::uint8_t> stream_decoder::save_state() const
{
    require(impl_.get(), "save_state");
    if (!impl_->reporting)
        throw std::logic_error("quaverly::stream_decoder::save_state outside on_frame");
    std::vector<std::uint8_t> out;
    impl_->save(out);
    return out;
}

stream_decoder stream_decoder::resume(const std::uint8_t *state, std::size_t size, decoder_options options)
{
    stream_decoder decoder(std::move(options));
    host::state_reader r(state, size);
    decoder.impl_->load(r);
    return decoder;
}

std::uint64_t stream_decoder::bytes_consumed() const
{
    require(impl_.get(), "bytes_consumed");
    return impl_->base + impl_->buffer.size();
}

stream_summary decode_memory(const void *data, std::size_t size, const pcm_callback &on_pcm,
                             decoder_options options)
{
    stream_decoder decoder(std::move(options));
    decoder.push(data, size, on_pcm);
    decoder.finish(on_pcm);
    return decoder.summary();
}

stream_summary decode_file(const std::string &path, const pcm_callback &on_pcm, decoder_options options)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    stream_decoder decoder(std::move(options));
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
            const size_t values = b.frames * size_t(b.channels);
            if (b.format == sample_format::f32)
                out.float_samples.insert(out.float_samples.end(), b.float_samples, b.float_samples + values);
            else
                out.samples.insert(out.samples.end(), b.samples, b.samples + values);
        },
        std::move(options));
    out.status = status_of(out.summary);
    return out;
}

} // namespace quaverly
