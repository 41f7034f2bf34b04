// The pull reader: a stream_decoder fed from a byte_source as reads need
// PCM, the frame index, and exact seeks by resuming the walk at a saved
// state and priming the decoder before the target frame.
#include "quaverly/reader.h"

#include "frame_index.h"
#include "sync.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace quaverly {
namespace {

using host::frame_index;

// Reads feed the decoder at most this much at a time: it decodes every
// frame a push completes, so a read after a seek decodes little more than
// it needs.
constexpr std::size_t chunk_bytes = 1 << 12;
// The index scan reads in larger pieces.
constexpr std::size_t scan_chunk_bytes = 1 << 16;
// Pass 1 of a seek feeds less at a time: it stops at the target frame.
constexpr std::size_t seek_chunk_bytes = 1 << 13;
// Opening feeds pieces from this size up to chunk_bytes: what it decodes
// before the first read is decoded again when that read asks for floats.
// Reads feed no less at a time.
constexpr std::size_t opening_piece_bytes = 1 << 8;

// Bytes of main data a Layer III frame puts into the reservoir (0 for other layers).
std::uint32_t main_data_bytes(std::uint32_t header, std::uint32_t length)
{
    const int layer = 4 - int(header >> 17 & 3);
    if (layer != 3)
        return 0;
    const bool lsf = (header >> 19 & 1) == 0;
    const bool mono = (header >> 6 & 3) == 3;
    const bool crc = (header >> 16 & 1) == 0;
    const std::uint32_t side = lsf ? (mono ? 9 : 17) : (mono ? 17 : 32);
    const std::uint32_t overhead = 4 + (crc ? 2 : 0) + side;
    return length > overhead ? length - overhead : 0;
}

// Main data reaches back at most this many bytes (main_data_begin has 9
// bits in MPEG-1, 8 in MPEG-2 and 2.5).
constexpr std::uint32_t longest_reach = 511;

} // namespace

struct reader::impl {
    reader_options options;
    std::unique_ptr<byte_source> source;
    std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(chunk_bytes);

    stream_decoder decoder{decoder_options{}};
    bool finished = false;       // the decoder has had all of the stream
    std::int64_t output_base = 0; // added to the decoder's output positions (approximate seeks)
    std::uint64_t discard_until = 0;

    // PCM decoded, not yet read, in the output's channels and the format decoded.
    sample_format format = sample_format::s16;
    std::vector<std::int16_t> queue;
    std::vector<float> float_queue;
    std::size_t queue_at = 0; // values of the queue already read
    // While a read feeds the decoder: where its PCM goes without the queue,
    // the sample frames of room there, and the frames put there.
    void *direct = nullptr;
    std::size_t direct_room = 0;
    std::size_t direct_done = 0;
    // Stream bytes per sample frame and per audio frame so far (0: none
    // decoded yet): reads feed about what they need, so that little is queued.
    double bytes_per_sample_frame = 0;
    double bytes_per_audio_frame = 0;
    // A source that cannot seek: the bytes read while opening, kept until
    // the first read so that it can decode them again in another format.
    std::vector<std::uint8_t> opening_bytes;
    bool keep_opening_bytes = false;
    std::uint64_t position = 0;
    bool approximate = false;

    int rate = 0;
    int channels = 0;

    std::optional<frame_index> index;
    stream_summary index_summary; // the whole stream's, from the scan that built the index
    bool have_index_summary = false;

    pcm_callback on_pcm() { return [this](const pcm_block &b) { take(b); }; }

    void take(const pcm_block &b)
    {
        if (channels == 0) {
            // The first audio frame's format, while opening.
            channels = decoder.summary().channels;
            rate = decoder.summary().sample_rate;
        }
        const std::uint64_t end = std::uint64_t(output_base + std::int64_t(decoder.summary().output_samples));
        std::uint64_t start = end - b.frames;
        std::size_t skip = 0;
        if (start < discard_until)
            skip = std::size_t(std::min<std::uint64_t>(discard_until - start, b.frames));
        const std::size_t n = b.frames - skip;
        if (n == 0)
            return;
        if (queue_at == queued_values()) {
            clear_queue();
        }
        const std::size_t from = skip * std::size_t(b.channels);
        if (b.format == sample_format::f32)
            put(b.float_samples + from, n, b.channels, float_queue);
        else
            put(b.samples + from, n, b.channels, queue);
    }

    // Frames into the reading caller's buffer while it has room (the queue
    // is empty then), the rest into the queue.
    template <class Sample>
    void put(const Sample *in, std::size_t n, int in_channels, std::vector<Sample> &to_queue)
    {
        const std::size_t now = std::min(n, direct_room);
        if (now > 0) {
            map_channels(in, now, in_channels, channels, static_cast<Sample *>(direct));
            direct = static_cast<Sample *>(direct) + now * std::size_t(channels);
            direct_room -= now;
            direct_done += now;
            in += now * std::size_t(in_channels);
            n -= now;
        }
        if (n == 0)
            return;
        if (in_channels == channels) {
            // Copied once, without filling the new room first.
            to_queue.insert(to_queue.end(), in, in + n * std::size_t(channels));
            return;
        }
        const std::size_t at = to_queue.size();
        to_queue.resize(at + n * std::size_t(channels));
        map_channels(in, n, in_channels, channels, to_queue.data() + at);
    }

    decoder_options playing(std::uint64_t decode_from = 0) const
    {
        decoder_options o;
        o.gapless = options.gapless;
        o.conceal_crc_errors = options.conceal_crc_errors;
        o.format = format;
        o.decode_from = decode_from;
        return o;
    }

    void start_over(stream_decoder d)
    {
        decoder = std::move(d);
        finished = false;
        clear_queue();
        source->seek(decoder.bytes_consumed());
    }

    // Feeds one chunk (of at most `bytes`); false once the stream is over.
    bool feed(std::size_t bytes = chunk_bytes)
    {
        if (finished)
            return false;
        const std::size_t got = source->read(chunk.data(), std::min(bytes, chunk.size()));
        if (got == 0) {
            decoder.finish(on_pcm());
            finished = true;
            return false;
        }
        if (keep_opening_bytes) {
            opening_bytes.insert(opening_bytes.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(got));
            // A long tag before the audio: not kept beyond this.
            if (opening_bytes.size() > (1u << 20)) {
                keep_opening_bytes = false;
                opening_bytes = {};
            }
        }
        decoder.push(chunk.data(), got, on_pcm());
        const stream_summary &s = decoder.summary();
        if (s.decoded_samples > 0 && s.frames > 0) {
            bytes_per_sample_frame = double(s.frame_bytes) / double(s.decoded_samples);
            bytes_per_audio_frame = double(s.frame_bytes) / double(s.frames);
        }
        return true;
    }

    std::size_t queued_values() const { return format == sample_format::f32 ? float_queue.size() : queue.size(); }
    std::size_t queued_frames() const { return (queued_values() - queue_at) / std::size_t(channels); }
    void clear_queue()
    {
        queue.clear();
        float_queue.clear();
        queue_at = 0;
    }

    // Reads in another format than the PCM decoded so far: decoding again
    // from where the reads are, exactly.
    void switch_format(sample_format to)
    {
        const bool at_start = position == 0 && !approximate;
        if (at_start && !source->can_seek() && !keep_opening_bytes)
            throw error(error_code::state, "the sample format of a source that cannot seek is that of its first read");
        if (!at_start && !source->can_seek())
            throw error(error_code::not_seekable, "another sample format needs a source that can seek");
        format = to;
        if (!at_start) {
            seek(position);
            return;
        }
        clear_queue();
        finished = false;
        decoder = stream_decoder(playing());
        if (source->can_seek()) {
            source->seek(0);
        } else {
            const std::vector<std::uint8_t> again = std::move(opening_bytes);
            keep_opening_bytes = false;
            decoder.push(again.data(), again.size(), on_pcm());
        }
    }

    void open()
    {
        keep_opening_bytes = !source->can_seek();
        for (std::size_t piece = opening_piece_bytes; decoder.summary().frames == 0 && feed(piece);
             piece = std::min(2 * piece, chunk_bytes)) {
        }
        const stream_status s = decoder.status();
        if (s == stream_status::unsupported_layer || s == stream_status::free_format)
            throw error(error_code::unsupported, "the stream holds only frames the decoder cannot decode");
        if (s != stream_status::ok)
            throw error(error_code::no_audio, "no MPEG audio frames in the stream");
        rate = decoder.summary().sample_rate;
        channels = decoder.summary().channels;
        if (options.index_at_open)
            build_index();
    }

    std::size_t read(void *out, std::size_t frames, sample_format format)
    {
        if (format != sample_format::s16 && format != sample_format::f32)
            throw error(error_code::argument, "an unknown sample format");
        if (!out && frames > 0)
            throw error(error_code::argument, "a null output buffer");
        if (format != this->format)
            switch_format(format);
        keep_opening_bytes = false;
        opening_bytes = {};
        const bool as_float = format == sample_format::f32;
        const std::size_t size = as_float ? sizeof(float) : sizeof(std::int16_t);
        auto *to = static_cast<std::uint8_t *>(out);
        // A buffer aligned for its samples takes the PCM as it is decoded.
        const bool aligned = reinterpret_cast<std::uintptr_t>(out) % size == 0;
        std::size_t done = 0;
        while (done < frames) {
            if (queued_frames() == 0) {
                const bool more =
                    feed_for(frames - done, aligned ? to + done * std::size_t(channels) * size : nullptr, done);
                if (!more && queued_frames() == 0)
                    break;
            }
            const std::size_t n = std::min(frames - done, queued_frames());
            if (n == 0)
                continue; // a chunk that completed no PCM (the queue may be unallocated)
            const std::size_t values = n * std::size_t(channels);
            const void *from = as_float ? static_cast<const void *>(float_queue.data() + queue_at)
                                        : static_cast<const void *>(queue.data() + queue_at);
            std::memcpy(to + done * std::size_t(channels) * size, from, values * size);
            queue_at += values;
            done += n;
        }
        position += done;
        return done;
    }

    // Feeds about the bytes `frames` sample frames take, and a frame more
    // for the one that confirms the last. Their PCM goes to `out` first,
    // when given, up to `frames`; adds the frames put there to `done`.
    bool feed_for(std::size_t frames, void *out, std::size_t &done)
    {
        struct reset {
            impl &i;
            ~reset()
            {
                i.direct = nullptr;
                i.direct_room = 0;
                i.direct_done = 0;
            }
        } at_end{*this};
        direct = out;
        direct_room = out ? frames : 0;
        std::size_t bytes = chunk_bytes;
        if (bytes_per_sample_frame > 0) {
            const double wanted = double(frames) * bytes_per_sample_frame + bytes_per_audio_frame;
            bytes = wanted < double(chunk_bytes) ? std::max(std::size_t(wanted), opening_piece_bytes) : chunk_bytes;
        }
        const bool more = feed(bytes);
        done += direct_done;
        return more;
    }

    void require_seekable() const
    {
        if (!source->can_seek())
            throw error(error_code::not_seekable, "the source cannot seek");
    }

    // --- the index -----------------------------------------------------------

    void build_index()
    {
        if (index)
            return;
        require_seekable();
        const std::uint64_t resume_at = decoder.bytes_consumed();
        frame_index x;
        decoder_options o;
        o.gapless = options.gapless;
        o.decode_pcm = false;
        std::uint64_t segments_seen = 0;
        std::uint64_t digest = host::digest_start;
        bool first = true;
        // A new segment's format is that of its first audio frame.
        bool segment_format_pending = false;
        decoder_options with_events = o;
        stream_decoder *running = nullptr;
        with_events.on_frame = [&](const frame_event &e) {
            digest = host::digest_frame(digest, e.offset, e.header);
            if (first) {
                x.first_offset = e.offset;
                x.first_header = e.header;
                first = false;
            }
            x.last_offset = e.offset;
            x.any_stereo = x.any_stereo || (e.audio && (e.header >> 6 & 3) != 3);
            x.last_header = e.header;
            const stream_summary &s = running->summary();
            const std::uint64_t segments_now = s.segments.size() + s.segments_beyond_cap;
            if (segments_now != segments_seen) {
                segments_seen = segments_now;
                segment_info g;
                g.offset = e.offset;
                x.segments.push_back(g);
                segment_format_pending = true;
            }
            if (e.audio && segment_format_pending && !x.segments.empty()) {
                frame_header fh{};
                decode_frame_header(fh, e.header);
                x.segments.back().sample_rate = fh.sample_rate;
                x.segments.back().channels = fh.channels;
                segment_format_pending = false;
            }
            if ((e.ordinal + 1) % x.interval == 0) {
                const std::vector<std::uint8_t> state = running->save_state();
                frame_index::point p;
                p.ordinal = e.ordinal;
                p.frame_offset = e.offset;
                p.output = e.output_samples;
                p.held = std::uint32_t(e.held_samples);
                p.header = e.header;
                p.state_at = std::uint32_t(x.states.size());
                p.state_size = std::uint32_t(state.size());
                x.states.insert(x.states.end(), state.begin(), state.end());
                x.points.push_back(p);
            }
            x.frames_taken = e.ordinal + 1;
        };
        stream_decoder scan(with_events);
        running = &scan;
        source->seek(0);
        std::uint64_t total = 0;
        std::vector<std::uint8_t> piece(scan_chunk_bytes);
        for (;;) {
            const std::size_t got = source->read(piece.data(), piece.size());
            if (got == 0)
                break;
            total += got;
            scan.push(piece.data(), got, nullptr);
        }
        scan.finish(nullptr);
        source->seek(resume_at);

        const stream_summary &s = scan.summary();
        x.stream_size = total;
        x.digest = digest;
        x.length = s.output_samples;
        x.audio_frames = s.frames;
        x.frame_bytes = s.frame_bytes;
        x.decoded_samples = s.decoded_samples;
        x.variable_bitrate = s.variable_bitrate;
        x.crc_checked = s.crc_checked;
        x.crc_mismatches = s.crc_mismatches;
        fill_segments(x, s);
        x.points.shrink_to_fit();
        x.states.shrink_to_fit();
        index = std::move(x);
        index_summary = s;
        have_index_summary = true;
    }

    // Lengths and trimming of the listed segments; those beyond the list's
    // cap keep only their offset and format.
    void fill_segments(frame_index &x, const stream_summary &s) const
    {
        std::uint64_t start = 0;
        for (std::size_t i = 0; i < x.segments.size() && i < s.segments.size(); ++i) {
            segment_info &g = x.segments[i];
            const segment &from = s.segments[i];
            g.frames = from.frames;
            g.start = start;
            g.length = options.gapless ? from.trimmed_samples : from.decoded_samples;
            g.gapless = from.gapless;
            g.encoder_delay = from.encoder_delay;
            g.encoder_padding = from.encoder_padding;
            start += g.length;
        }
    }

    // Whether the index was built from these bytes: the size, the first
    // and last frames, and the header at a sample of the saved states.
    bool matches(const frame_index &x)
    {
        const std::optional<std::uint64_t> size = source->size();
        if (!size || *size != x.stream_size)
            return false;
        const auto header_at = [this](std::uint64_t offset, std::uint32_t header) {
            std::uint8_t b[4];
            source->seek(offset);
            std::size_t got = 0;
            while (got < 4) {
                const std::size_t n = source->read(b + got, 4 - got);
                if (n == 0)
                    return false;
                got += n;
            }
            return host::be32(b) == header;
        };
        if (x.frames_taken == 0)
            return decoder.summary().frames == 0;
        if (!header_at(x.first_offset, x.first_header) || !header_at(x.last_offset, x.last_header))
            return false;
        const std::size_t samples = std::min<std::size_t>(x.points.size(), 64);
        for (std::size_t i = 0; i < samples; ++i) {
            const frame_index::point &p = x.points[i * x.points.size() / samples];
            if (!header_at(p.frame_offset, p.header))
                return false;
        }
        return true;
    }

    void load_index(const void *data, std::size_t size)
    {
        require_seekable();
        frame_index x = frame_index::load(static_cast<const std::uint8_t *>(data), size);
        const std::uint64_t resume_at = decoder.bytes_consumed();
        const bool ok = matches(x);
        source->seek(resume_at);
        if (!ok)
            throw error(error_code::index, "the saved frame index is not this stream's");
        if (x.length != 0 && x.points.empty() && x.frames_taken >= x.interval)
            throw error(error_code::index, "the saved frame index is inconsistent");
        index = std::move(x);
        have_index_summary = false;
    }

    // --- seeking -------------------------------------------------------------

    struct seen {
        std::uint64_t ordinal;
        std::uint32_t length, header;
        bool audio;
        std::uint64_t output, held; // once processed
    };

    // A decoder at saved state `p` (-1: the start of the stream).
    stream_decoder at_point(std::ptrdiff_t p, decoder_options o) const
    {
        if (p < 0)
            return stream_decoder(std::move(o));
        const frame_index::point &q = index->points[std::size_t(p)];
        return stream_decoder::resume(index->states.data() + q.state_at, q.state_size, std::move(o));
    }

    // The frames after saved state p up to the first whose output passes `target`.
    std::vector<seen> frames_after(std::ptrdiff_t p, std::uint64_t target)
    {
        std::vector<seen> out;
        if (p >= 0) {
            const frame_index::point &q = index->points[std::size_t(p)];
            out.push_back({q.ordinal, 0, q.header, false, q.output, q.held});
        } else {
            out.push_back({UINT64_MAX, 0, 0, false, 0, 0});
        }
        bool found = false;
        decoder_options o;
        o.gapless = options.gapless;
        o.decode_pcm = false;
        o.on_frame = [&](const frame_event &e) {
            if (found)
                return;
            out.push_back({e.ordinal, e.length, e.header, e.audio, e.output_samples, e.held_samples});
            found = e.output_samples > target;
        };
        stream_decoder scan = at_point(p, o);
        source->seek(scan.bytes_consumed());
        std::vector<std::uint8_t> piece(seek_chunk_bytes);
        while (!found) {
            const std::size_t got = source->read(piece.data(), piece.size());
            if (got == 0) {
                scan.finish(nullptr);
                break;
            }
            scan.push(piece.data(), got, nullptr);
        }
        if (!found)
            throw error(error_code::range, "the position lies past the stream's end");
        return out;
    }

    // How far back decoding starts for the frame at `target` in `frames`
    // (frames[0] stands for the saved state): the index of the first frame
    // to decode, or 0 when the frames do not reach back far enough.
    //
    // A frame's PCM depends on the decoder's state before it: the synthesis
    // ring (16 slots: at least the two frames before, as a Layer I frame has
    // 12), the overlap of the granule before each granule (an MPEG-2 frame
    // has one granule, so the frame before the one before), and the main
    // data of those frames, which reaches back up to 511 bytes of main data
    // of earlier Layer III frames. So the three audio frames before the
    // target are decoded exactly when the frames before them put 511 bytes of
    // main data into the reservoir: that many frames are primed (at 8 kbit/s
    // and 24 kHz, 24-byte frames hold 3 bytes each: 171 frames; at 128
    // kbit/s one or two). Mono frames leave the second channel's state as
    // the last stereo frames left it, so in a stream with stereo frames the
    // three stereo frames before the target are decoded too. A frame whose
    // main data begins before a gap reads bytes that are not its own; it is
    // silenced and the stream layer clears the filterbank after it, so
    // nothing of it reaches later frames. Decoding must also start where the
    // segment holds no PCM back for its end.
    static std::size_t priming_start(const std::vector<seen> &frames, std::size_t target, bool any_stereo)
    {
        std::size_t i = target;
        for (int exact = 0, stereo = any_stereo ? 0 : 3; exact < 3 || stereo < 3;) {
            if (i <= 1)
                return 0;
            --i;
            exact += frames[i].audio;
            stereo += frames[i].audio && (frames[i].header >> 6 & 3) != 3;
        }
        std::uint32_t bytes = 0;
        while (bytes < longest_reach) {
            if (i <= 1)
                return 0;
            --i;
            if (frames[i].audio)
                bytes += main_data_bytes(frames[i].header, frames[i].length);
        }
        while (frames[i - 1].held > 0) {
            if (i <= 1)
                return 0;
            --i;
        }
        return i;
    }

    void seek(std::uint64_t target)
    {
        require_seekable();
        build_index();
        if (target > index->length)
            throw error(error_code::range, "the position lies past the stream's end");
        approximate = false;
        output_base = 0;
        clear_queue();
        position = target;
        discard_until = target;
        if (target == index->length) {
            finished = true; // nothing left, as after a whole read
            return;
        }
        const std::vector<frame_index::point> &points = index->points;
        // The last saved state before the target's output.
        std::ptrdiff_t p = std::upper_bound(points.begin(), points.end(), target,
                                            [](std::uint64_t t, const frame_index::point &q) { return t < q.output; }) -
                           points.begin() - 1;
        std::vector<seen> frames = frames_after(p, target);
        const std::size_t target_frame = frames.size() - 1;
        std::size_t first = priming_start(frames, target_frame, index->any_stereo);
        // Not far enough back: from earlier saved states (the start always is).
        for (std::ptrdiff_t step = 1; first == 0 && p >= 0; step *= 2) {
            p = std::max<std::ptrdiff_t>(p - step, -1);
            frames = frames_after(p, target);
            first = priming_start(frames, frames.size() - 1, index->any_stereo);
            if (p < 0 && first == 0)
                first = 1;
        }
        if (first == 0)
            first = 1;
        const std::uint64_t decode_from = frames[first].ordinal;
        start_over(at_point(p, playing(decode_from)));
    }

    // --- without the index ---------------------------------------------------

    std::optional<std::uint64_t> estimated_length() const
    {
        const stream_summary &s = decoder.summary();
        const std::uint64_t spf = std::uint64_t(s.samples_per_frame());
        if (s.vbr && s.vbr->frames) {
            std::uint64_t n = std::uint64_t(*s.vbr->frames) * spf;
            if (options.gapless && s.vbr->lame) {
                const std::uint64_t cut = std::uint64_t(s.vbr->encoder_delay + s.vbr->encoder_padding);
                n = n > cut ? n - cut : 0;
            }
            return n;
        }
        const std::optional<std::uint64_t> size = source->size();
        if (!size || s.segments.empty() || s.first_bitrate <= 0)
            return std::nullopt;
        const std::uint64_t first = s.segments.front().offset;
        const std::uint64_t bytes = *size > first ? *size - first : 0;
        return std::uint64_t(double(bytes) * 8.0 * s.sample_rate / (s.first_bitrate * 1000.0));
    }

    // The Xing table of contents of the first frame, when it has one.
    std::optional<std::array<std::uint8_t, 100>> table_of_contents()
    {
        const stream_summary &s = decoder.summary();
        if (!s.vbr || s.vbr->type != vbr_header::kind::xing || s.segments.empty())
            return std::nullopt;
        std::uint8_t head[64 + 120];
        source->seek(s.segments.front().offset);
        std::size_t got = 0;
        while (got < sizeof head) {
            const std::size_t n = source->read(head + got, sizeof head - got);
            if (n == 0)
                break;
            got += n;
        }
        for (std::size_t at = 4; at + 8 <= std::min<std::size_t>(got, 64); ++at) {
            if (std::memcmp(head + at, "Xing", 4) != 0)
                continue;
            const std::uint32_t flags = host::be32(head + at + 4);
            if (!(flags & 4))
                return std::nullopt;
            const std::size_t toc = at + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0);
            if (toc + 100 > got)
                return std::nullopt;
            std::array<std::uint8_t, 100> t;
            std::memcpy(t.data(), head + toc, 100);
            return t;
        }
        return std::nullopt;
    }

    std::uint64_t seek_approximate(std::uint64_t target)
    {
        require_seekable();
        const std::uint64_t resume_at = decoder.bytes_consumed();
        const std::optional<std::uint64_t> length = index ? std::optional<std::uint64_t>(index->length)
                                                          : estimated_length();
        const std::optional<std::uint64_t> size = source->size();
        const stream_summary &s = decoder.summary();
        if (!length || !size || s.segments.empty()) {
            source->seek(resume_at);
            throw error(error_code::state, "neither the length nor the size of the stream is known");
        }
        if (target > *length) {
            source->seek(resume_at);
            throw error(error_code::range, "the position lies past the stream's end");
        }
        const double fraction = *length > 0 ? double(target) / double(*length) : 0.0;
        const std::uint64_t first = s.segments.front().offset;
        const std::uint64_t bytes = s.vbr && s.vbr->bytes ? *s.vbr->bytes : (*size > first ? *size - first : 0);
        double at = fraction * double(bytes);
        if (const auto toc = table_of_contents()) {
            const double percent = std::min(fraction * 100.0, 99.999);
            const int k = int(percent);
            const double a = (*toc)[std::size_t(k)];
            const double b = k < 99 ? (*toc)[std::size_t(k + 1)] : 256.0;
            at = (a + (b - a) * (percent - k)) / 256.0 * double(bytes);
        }
        const std::uint64_t offset = std::min<std::uint64_t>(first + std::uint64_t(at), *size);
        decoder = stream_decoder(playing());
        source->seek(offset);
        finished = false;
        clear_queue();
        approximate = true;
        output_base = std::int64_t(target);
        discard_until = 0;
        position = target;
        return target;
    }

    stream_info info() const
    {
        const stream_summary &s = have_index_summary ? index_summary : decoder.summary();
        stream_info i = stream_info_of(s, options.gapless);
        i.sample_rate = rate;
        i.channels = channels;
        if (index) {
            i.crc_checked = index->crc_checked;
            i.crc_mismatches = index->crc_mismatches;
            i.length = index->length;
            i.length_exact = true;
            i.frames = index->audio_frames;
            i.vbr = i.vbr || index->variable_bitrate;
            i.segments = index->segments;
            i.bitrate_kbps = index->decoded_samples > 0
                                 ? double(index->frame_bytes) * 8.0 * rate / double(index->decoded_samples) / 1000.0
                                 : s.average_bitrate();
        } else {
            i.length = estimated_length().value_or(s.output_samples);
            if (s.vbr && s.vbr->frames)
                i.frames = *s.vbr->frames;
        }
        i.duration_seconds = rate > 0 ? double(i.length) / rate : 0.0;
        return i;
    }
};

stream_info stream_info_of(const stream_summary &s, bool gapless)
{
    stream_info i;
    i.version = s.version;
    i.layer = s.layer;
    i.sample_rate = s.sample_rate;
    i.channels = s.channels;
    i.mode = s.mode;
    i.vbr = s.variable_bitrate || (s.vbr && s.vbr->type != vbr_header::kind::info);
    i.bitrate_kbps = s.average_bitrate();
    i.length = s.output_samples;
    i.duration_seconds = s.sample_rate > 0 ? double(i.length) / s.sample_rate : 0.0;
    i.frames = s.frames;
    i.gapless = s.gapless;
    i.encoder_delay = s.encoder_delay;
    i.encoder_padding = s.encoder_padding;
    if (s.vbr) {
        i.replaygain_track = s.vbr->replaygain_track;
        i.replaygain_album = s.vbr->replaygain_album;
        i.peak = s.vbr->peak;
    }
    i.crc_checked = s.crc_checked;
    i.crc_mismatches = s.crc_mismatches;
    i.tags = s.tags;
    std::uint64_t start = 0;
    for (const segment &g : s.segments) {
        segment_info x;
        x.offset = g.offset;
        x.frames = g.frames;
        x.start = start;
        x.length = gapless ? g.trimmed_samples : g.decoded_samples;
        x.sample_rate = g.sample_rate;
        x.channels = g.channels;
        x.gapless = g.gapless;
        x.encoder_delay = g.encoder_delay;
        x.encoder_padding = g.encoder_padding;
        start += x.length;
        i.segments.push_back(x);
    }
    return i;
}

reader::reader(std::unique_ptr<impl> impl) : impl_(std::move(impl)) {}
reader::~reader() = default;
reader::reader(reader &&) noexcept = default;
reader &reader::operator=(reader &&) noexcept = default;

namespace {

void require(const void *impl)
{
    if (!impl)
        throw error(error_code::state, "a moved-from reader");
}

} // namespace

reader reader::open_source(std::unique_ptr<byte_source> source, reader_options options)
{
    if (!source)
        throw error(error_code::argument, "a null source");
    try {
        auto i = std::make_unique<impl>();
        i->options = options;
        i->source = std::move(source);
        i->decoder = stream_decoder(i->playing());
        i->open();
        return reader(std::move(i));
    } catch (const std::bad_alloc &) {
        throw error(error_code::memory, "out of memory");
    }
}

reader reader::open_file(const std::string &path, reader_options options)
{
    return open_source(file_source(path), options);
}

reader reader::open_memory(const void *data, std::size_t size, reader_options options)
{
    return open_source(memory_source(data, size), options);
}

int reader::sample_rate() const
{
    require(impl_.get());
    return impl_->rate;
}

int reader::channels() const
{
    require(impl_.get());
    return impl_->channels;
}

std::size_t reader::read(void *out, std::size_t frames, sample_format format)
{
    require(impl_.get());
    return impl_->read(out, frames, format);
}

void reader::seek(std::uint64_t position)
{
    require(impl_.get());
    impl_->seek(position);
}

std::uint64_t reader::seek_approximate(std::uint64_t position)
{
    require(impl_.get());
    return impl_->seek_approximate(position);
}

std::uint64_t reader::tell() const
{
    require(impl_.get());
    return impl_->position;
}

std::uint64_t reader::length()
{
    require(impl_.get());
    impl_->build_index();
    return impl_->index->length;
}

stream_info reader::info() const
{
    require(impl_.get());
    return impl_->info();
}

const stream_summary &reader::summary() const
{
    require(impl_.get());
    return impl_->have_index_summary ? impl_->index_summary : impl_->decoder.summary();
}

void reader::build_index()
{
    require(impl_.get());
    impl_->build_index();
}

bool reader::has_index() const
{
    require(impl_.get());
    return impl_->index.has_value();
}

std::size_t reader::index_memory() const
{
    require(impl_.get());
    return impl_->index ? impl_->index->memory() : 0;
}

std::vector<std::uint8_t> reader::save_index()
{
    require(impl_.get());
    impl_->build_index();
    return impl_->index->save();
}

void reader::load_index(const void *data, std::size_t size)
{
    require(impl_.get());
    impl_->load_index(data, size);
}

} // namespace quaverly
