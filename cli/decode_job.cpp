/*
 * Turns a source of MPEG audio into PCM or WAV bytes in a sink, and wraps that in opening,
 * committing or abandoning real files. decode_one() opens both ends and calls decode_stream(),
 * which either seeks through a reader or pushes chunks through a stream_decoder. Both ways hand
 * their PCM to one pcm_writer, which fixes the output's format at its first block and fills in the
 * shared decode_result as it goes. Read failures become exit codes on the spot, whereas write
 * failures travel as write_error up to decode_stream().
 */
#include "decode_job.h"

#include "files.h"

#include "quaverly/reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace quaverly {
namespace cli {
namespace {

// The time follows from the rate: 66150 samples at 44100 Hz give "output sample 66150 (1.500 s)".
// A rate of 0 shows 0.000 s instead of dividing by it.
std::string sample_position(unsigned long long samples, int rate)
{
    char text[96];
    std::snprintf(text, sizeof text, "output sample %llu (%.3f s)", samples, rate ? double(samples) / rate : 0.0);
    return text;
}

// The output's side of a decode: the WAV header, the warnings of a change
// of format, the channel mapping, the bytes.
class pcm_writer {
public:
    pcm_writer(const arguments &args, sink &out, bool wav, messages &msg, decode_result &result)
        : args_(args), out_(out), wav_(wav), msg_(msg), result_(result)
    {
    }

    // The output's format, from the first audio frame.
    void begin(int rate, int channels)
    {
        // These two fields are the output's format from here on. A nonzero channel count is also
        // what begun() tests, so begin() must come before the first write().
        result_.rate = rate;
        result_.channels = channels;
        // A seekable output gets a data size of 0 for now, which finish() replaces. Elsewhere the
        // header cannot be corrected later, so it is told that the size is unknown.
        if (wav_)
            header(out_.seekable() ? std::optional<uint64_t>(0) : std::nullopt, false);
    }
    bool begun() const { return result_.channels != 0; }

    // PCM of `rate` and `channels` (mapped to the output's channels).
    template <class Sample>
    void write(const Sample *samples, size_t frames, int rate, int channels, std::vector<Sample> &converted)
    {
        // Nothing is resampled here: PCM of another rate is written as it is, after the warning.
        if (rate != result_.rate)
            rate_changes(rate, result_.samples_written);
        if (channels != result_.channels) {
            channels_change(channels, result_.samples_written);
            // The buffer is sized for the output's channels, not the block's: 1152 mono frames for
            // a stereo output need 2304 samples. It is kept between calls to reuse its memory.
            converted.resize(frames * size_t(result_.channels));
            map_channels(samples, frames, channels, result_.channels, converted.data());
            samples = converted.data();
        }
        // put() counts single samples, while samples_written counts frames. The count moves only
        // after put() returns, so a write that throws is not counted.
        put(samples, frames * size_t(result_.channels));
        result_.samples_written += frames;
    }
    void write(const int16_t *samples, size_t frames, int rate, int channels)
    {
        write(samples, frames, rate, channels, converted_);
    }
    void write(const float *samples, size_t frames, int rate, int channels)
    {
        write(samples, frames, rate, channels, converted_floats_);
    }

    // Warns once of a rate other than the output's, from output sample `at`.
    void rate_changes(int rate, std::uint64_t at)
    {
        if (said_rate_)
            return;
        said_rate_ = true;
        warn(format_text("the sample rate changes from %s to %s Hz at ", std::to_string(result_.rate),
                         std::to_string(rate)) +
             sample_position(at, result_.rate) + "; the output keeps " +
             std::to_string(result_.rate) + " Hz, so what follows plays at the wrong speed");
    }

    // Warns once of a channel count other than the output's, from output sample `at`.
    void channels_change(int channels, std::uint64_t at)
    {
        if (said_channels_)
            return;
        // Set before warn(), so the change counts as said even when quiet suppresses the text.
        said_channels_ = true;
        warn(format_text("the stream changes from %s to %s channel(s) at ", std::to_string(result_.channels),
                         std::to_string(channels)) +
             sample_position(at, result_.rate) +
             (result_.channels == 2 ? "; the output stays stereo: mono frames are duplicated"
                                    : "; the output stays mono: stereo frames are mixed down"));
    }

    // Ends the output: an empty one of the stream's format when nothing was
    // written, else the exact sizes in the WAV header where it can be rewritten.
    void finish(int rate, int channels)
    {
        // Without any PCM the format comes from the caller, and the header's size of 0 is already
        // exact, so nothing needs rewriting.
        if (!begun()) {
            result_.rate = rate;
            result_.channels = channels;
            if (wav_)
                header(0, false);
        } else if (wav_ && out_.seekable()) {
            // The size is frames times channels times sample width: 1000 stereo frames take 4000
            // bytes as int16_t and 8000 as float.
            const std::uint64_t bytes = floats_ ? sizeof(float) : sizeof(int16_t);
            header(result_.samples_written * unsigned(result_.channels) * bytes, true);
        }
        out_.flush();
    }

private:
    // The WAV header for `data_bytes` of the output's samples, written or rewritten.
    void header(std::optional<std::uint64_t> data_bytes, bool rewrite)
    {
        // Generic because the two header functions need not return the same type. A rewrite covers
        // the first h.size() bytes of the output, so it must be as long as the header first
        // written, or it would run into the PCM.
        const auto put_header = [&](const auto &h) {
            if (rewrite)
                out_.rewrite_start(h.data(), h.size());
            else
                out_.write(h.data(), h.size());
        };
        if (floats_)
            put_header(float_wav_header(result_.rate, result_.channels, data_bytes));
        else
            put_header(wav_header(result_.rate, result_.channels, data_bytes));
    }

    void put(const int16_t *samples, size_t count) { out_.write(samples, count * sizeof(int16_t)); }
    // Floats little-endian whatever the processor's order.
    void put(const float *samples, size_t count)
    {
        if (little_endian()) {
            out_.write(samples, count * sizeof(float));
            return;
        }
        // Shifting the bits out from the lowest byte fixes the order: 1.0f is 0x3F800000 and is
        // stored as 00 00 80 3F. memcpy reads the bits without breaking the aliasing rules.
        bytes_.resize(count * 4);
        for (size_t i = 0; i < count; ++i) {
            std::uint32_t v;
            std::memcpy(&v, samples + i, 4);
            for (int k = 0; k < 4; ++k)
                bytes_[4 * i + size_t(k)] = std::uint8_t(v >> (8 * k));
        }
        out_.write(bytes_.data(), bytes_.size());
    }
    static bool little_endian()
    {
        // The value 1 keeps its set bit in the lowest byte, which comes first in memory only on a
        // little-endian processor.
        const std::uint16_t one = 1;
        std::uint8_t first;
        std::memcpy(&first, &one, 1);
        return first == 1;
    }

    void warn(const std::string &text)
    {
        if (!args_.quiet)
            msg_.warning(text);
    }

    const arguments &args_;
    sink &out_;
    bool wav_;
    messages &msg_;
    // A reference to the caller's result, so the format and the count written so far survive when
    // a write throws.
    decode_result &result_;
    // Initialised from args_, so it must stay declared after it: members are initialised in the
    // order of declaration.
    bool floats_ = args_.float_samples;
    bool said_rate_ = false;
    bool said_channels_ = false;
    std::vector<int16_t> converted_;
    std::vector<float> converted_floats_;
    std::vector<std::uint8_t> bytes_;
};

void start_past_the_end(const source &in, std::uint64_t length, messages &msg, decode_result &result)
{
    msg.error("--start is past the end of %s, which is %s samples long", in.name(), std::to_string(length));
    result.code = exit_usage;
}

// The tool's source as the reader's bytes.
class reader_bytes final : public byte_source {
public:
    // Borrows the source, which must outlive the reader that owns this object.
    explicit reader_bytes(source &in) : in_(in) {}
    std::size_t read(void *buffer, std::size_t size) override
    {
        const long got = in_.read(buffer, size);
        // The reader expects exceptions rather than -1. errno is turned into text at once, before
        // another call can change it, and decode_stream() reports it.
        if (got < 0)
            throw error(error_code::io, std::strerror(errno));
        return std::size_t(got);
    }
    bool can_seek() const override { return in_.seekable(); }
    void seek(std::uint64_t offset) override
    {
        if (!in_.seek(offset))
            throw error(error_code::io, std::strerror(errno));
    }
    std::optional<std::uint64_t> size() const override
    {
        // The source's -1 for an unknown size becomes an empty optional; cast directly, it would
        // be a huge length.
        return in_.size() >= 0 ? std::optional<std::uint64_t>(std::uint64_t(in_.size())) : std::nullopt;
    }

private:
    source &in_;
};

// Up to `left` sample frames from where the reader is.
template <class Sample>
void copy_out(reader &r, std::uint64_t left, pcm_writer &writer, sample_format format)
{
    std::vector<Sample> pcm(4096 * size_t(r.channels()));
    while (left > 0) {
        // The minimum is taken in 64 bits before narrowing, so a `left` of UINT64_MAX, meaning no
        // limit, still asks for 4096 frames.
        const std::size_t n = r.read(pcm.data(), std::size_t(std::min<std::uint64_t>(left, 4096)), format);
        if (n == 0)
            break;
        writer.write(pcm.data(), n, r.sample_rate(), r.channels());
        left -= n;
    }
}

// --start on a seekable source: the reader seeks there through its index.
// False when the stream has nothing to decode: the linear decode from the
// start says why.
bool decode_seeking(const arguments &args, source &in, pcm_writer &writer, messages &msg, decode_result &result)
{
    reader_options o;
    o.gapless = args.gapless;
    std::optional<reader> r;
    try {
        r = reader::open_source(std::make_unique<reader_bytes>(in), o);
    } catch (const error &e) {
        // Nothing has been written and the result is untouched at this point, so the caller can
        // start over. Other errors go on to decode_stream(), which ends with exit_input.
        if (e.code() == error_code::no_audio || e.code() == error_code::unsupported)
            return false;
        throw;
    }
    const int rate = r->sample_rate();
    const std::uint64_t start = args.start->at(rate);
    const std::uint64_t length = r->length();
    result.summary = r->summary();
    // A start equal to the length is allowed and gives an output without samples, just as the
    // linear decode accepts a skip that ends exactly at the last sample.
    if (start > length) {
        start_past_the_end(in, length, msg, result);
        return true;
    }
    r->seek(start);
    std::uint64_t left = args.length ? args.length->at(rate) : UINT64_MAX;
    // As a decode from the start begins the output with its first PCM.
    if (length > 0)
        writer.begin(rate, r->channels());
    // The warnings of a change of format, where the output first has
    // another format than its first frame's (the reader maps the channels).
    const std::uint64_t written = std::min(left, length - start);
    int now_rate = rate, now_channels = r->channels();
    // Compares the format in force with the output's. Calling it for several changes does no harm,
    // since the writer warns once of each sort.
    const auto warn_at = [&](std::uint64_t at) {
        if (at >= written)
            return;
        if (now_rate != rate)
            writer.rate_changes(now_rate, at);
        if (now_channels != r->channels())
            writer.channels_change(now_channels, at);
    };
    bool started = false; // the format at the start is warned of
    // Changes up to the start only update the format in force; the first one beyond it triggers
    // the check at output sample 0. For a 44100 Hz output starting at 5000, changes to 48000 at
    // 3000 and back at 9000 warn at sample 0 and not again. This relies on the changes being in
    // stream order.
    for (const format_change &c : result.summary.format_changes) {
        if (c.sample_offset > start && !started) {
            warn_at(0);
            started = true;
        }
        now_rate = c.new_rate;
        now_channels = c.new_channels;
        if (c.sample_offset > start)
            warn_at(c.sample_offset - start);
    }
    // No change lies beyond the start, so the loop has not yet checked the format in force there.
    if (!started)
        warn_at(0);
    if (args.float_samples)
        copy_out<float>(*r, left, writer, sample_format::f32);
    else
        copy_out<int16_t>(*r, left, writer, sample_format::s16);
    // Rewrites the sizes, or writes the header of an empty output when begin() was skipped for a
    // length of 0.
    writer.finish(rate, r->channels());
    return true;
}

} // namespace

decode_result decode_stream(const arguments &args, source &in, sink &out, bool wav, messages &msg,
                            const progress_callback &progress)
{
    decode_result result;
    pcm_writer writer(args, out, wav, msg, result);
    try {
        if (args.start && in.seekable()) {
            // Only the reader's errors are caught here; a write_error passes through to the outer
            // handler.
            try {
                if (decode_seeking(args, in, writer, msg, result))
                    return result;
            } catch (const error &e) {
                msg.error("cannot read %s: %s", in.name(), e.what());
                result.code = exit_input;
                return result;
            }
            // The attempt through the reader may have moved the source, and the linear decode
            // needs its first byte.
            if (!in.seek(0)) {
                msg.error("cannot read %s: %s", in.name(), std::strerror(errno));
                result.code = exit_input;
                return result;
            }
        }

        // --start and --length, in output samples once the rate is known.
        std::uint64_t skip = 0, left = UINT64_MAX, seen = 0;
        const pcm_callback on_pcm = [&](const pcm_block &b) {
            if (!writer.begun()) {
                skip = args.start ? args.start->at(b.sample_rate) : 0;
                left = args.length ? args.length->at(b.sample_rate) : UINT64_MAX;
                writer.begin(b.sample_rate, b.channels);
            }
            seen += b.frames;
            // Eats the skip block by block: with 1500 to skip and blocks of 1152 frames, the first
            // is dropped whole and the second loses 348 and writes 804. Once `left` is 0 blocks
            // are still decoded and counted, but not written.
            const std::uint64_t skipped = std::min<std::uint64_t>(skip, b.frames);
            skip -= skipped;
            const size_t frames = size_t(std::min<std::uint64_t>(b.frames - skipped, left));
            left -= frames;
            // An index into interleaved samples: 348 skipped stereo frames are 696 samples.
            const size_t from = size_t(skipped) * size_t(b.channels);
            if (frames > 0 && b.format == sample_format::f32)
                writer.write(b.float_samples + from, frames, b.sample_rate, b.channels);
            else if (frames > 0)
                writer.write(b.samples + from, frames, b.sample_rate, b.channels);
        };

        decoder_options options;
        options.gapless = args.gapless;
        options.format = args.float_samples ? sample_format::f32 : sample_format::s16;
        stream_decoder decoder(options);
        std::vector<unsigned char> chunk(1 << 16);
        for (;;) {
            const long got = in.read(chunk.data(), chunk.size());
            if (got < 0) {
                msg.error("cannot read %s: %s", in.name(), std::strerror(errno));
                result.code = exit_input;
                break;
            }
            if (got == 0)
                break;
            decoder.push(chunk.data(), size_t(got), on_pcm);
            // A pipe or a device gets the PCM as it comes.
            if (!out.seekable())
                out.flush();
            if (progress)
                progress(in, decoder);
        }
        // After a read error the decoder is not finished. Finishing may still deliver PCM, so it
        // must come before the check of `skip`.
        if (result.code == exit_ok) {
            decoder.finish(on_pcm);
            result.code = exit_for_status(decoder.status(), in.name(), msg);
        }
        // Without a block `skip` was never set and is still 0, so a positive start has to be
        // checked separately.
        const bool no_pcm = !writer.begun() && args.start && args.start->at(decoder.summary().sample_rate) > 0;
        if (result.code == exit_ok && (skip > 0 || no_pcm))
            start_past_the_end(in, seen, msg, result);
        result.summary = decoder.summary();
        if (result.code == exit_ok)
            writer.finish(result.summary.sample_rate, result.summary.channels);
    } catch (const write_error &e) {
        // Keeps what the writer has already put in the result. EPIPE is marked apart so that
        // run_decode() can stay silent about it when quiet.
        result.code = exit_output;
        result.broken_pipe = e.error == EPIPE;
        msg.error("cannot write %s: %s", out.name(), std::strerror(e.error));
    }
    return result;
}

decode_result decode_one(const arguments &args, const std::string &in_path, const std::string &out_path, bool wav,
                         const std::vector<file_id> &inputs, messages &msg, const progress_callback &progress)
{
    decode_result result;
    input in;
    // A nonzero code means failure, so this form depends on exit_ok being 0.
    if ((result.code = in.open(in_path, msg)))
        return result;
    // Adds the identity of the descriptor actually opened, which also covers standard input
    // redirected from a file.
    std::vector<file_id> protect = inputs;
    file_id id{};
    if (in.identity(id))
        protect.push_back(id);
    output out;
    if ((result.code = out.open(out_path, protect, args.force, msg)))
        return result;
    result = decode_stream(args, in, out, wav, msg, progress);
    if (result.code == exit_ok)
        result.code = out.commit(msg);
    // Tested again because commit() itself may have failed; abandon() then cleans up and words the
    // output's fate.
    if (result.code != exit_ok)
        result.fate = out.abandon();
    return result;
}

int exit_for_status(stream_status status, const std::string &name, messages &msg)
{
    switch (status) {
    case stream_status::ok:
        return exit_ok;
    case stream_status::unsupported_layer:
        msg.error("%s holds only MPEG-2.5 Layer I/II frames, which MPEG-2.5 does not define; quaverly does not "
                  "decode them",
                  name);
        return exit_unsupported;
    case stream_status::free_format:
        msg.error("%s holds only free-format frames longer than quaverly decodes (a Layer III body of at most "
                  "1792 bytes)",
                  name);
        return exit_unsupported;
    case stream_status::no_audio:
        break;
    }
    msg.error("no MPEG audio frames found in %s", name);
    return exit_no_audio;
}

void warn_diagnostics(const stream_summary &s, messages &msg)
{
    for (size_t k = 0; k < diagnostic_kind_count; ++k) {
        const auto kind = diagnostic_kind(k);
        // The writer warns of a change just once, so a single one is skipped here, while two or
        // more are listed with their count.
        const diagnostic_tally &t = s.tally(kind);
        // A change of format has its own warning, as it happens.
        if (t.count == 0 || (kind == diagnostic_kind::format_change && t.count == 1))
            continue;
        char text[256];
        int n = std::snprintf(text, sizeof text, "%s (first at frame %llu, byte %llu): %llu time%s", describe(kind),
                              (unsigned long long)t.first_frame, (unsigned long long)t.first_offset,
                              (unsigned long long)t.count, t.count == 1 ? "" : "s");
        const std::uint64_t bytes = kind == diagnostic_kind::garbage_skipped   ? s.skipped_bytes
                                    : kind == diagnostic_kind::frame_cut_short ? s.truncated_bytes
                                                                               : 0;
        // snprintf returns the length it wanted, not what fitted. Appending at text + n is valid
        // only when n is below 256; otherwise the byte count is left out.
        if (bytes && n > 0 && size_t(n) < sizeof text)
            std::snprintf(text + n, sizeof text - size_t(n), ", %llu bytes", (unsigned long long)bytes);
        msg.warning(text);
    }
}

} // namespace cli
} // namespace quaverly
