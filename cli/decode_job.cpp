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

std::string sample_position(unsigned long long samples, int rate)
{
    char text[96];
    std::snprintf(text, sizeof text, "output sample %llu (%.3f s)", samples, rate ? double(samples) / rate : 0.0);
    return text;
}

} // namespace

namespace {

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
        result_.rate = rate;
        result_.channels = channels;
        if (wav_) {
            const auto header = wav_header(rate, channels, out_.seekable() ? std::optional<uint64_t>(0) : std::nullopt);
            out_.write(header.data(), header.size());
        }
    }
    bool begun() const { return result_.channels != 0; }

    // PCM of `rate` and `channels` (mapped to the output's channels).
    void write(const int16_t *samples, size_t frames, int rate, int channels)
    {
        if (rate != result_.rate)
            rate_changes(rate, result_.samples_written);
        if (channels != result_.channels) {
            channels_change(channels, result_.samples_written);
            converted_.resize(frames * size_t(result_.channels));
            map_channels(samples, frames, channels, result_.channels, converted_.data());
            samples = converted_.data();
        }
        out_.write(samples, frames * size_t(result_.channels) * sizeof(int16_t));
        result_.samples_written += frames;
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
        if (!begun()) {
            result_.rate = rate;
            result_.channels = channels;
            if (wav_)
                out_.write(wav_header(rate, channels, 0).data(), 44);
        } else if (wav_ && out_.seekable()) {
            out_.rewrite_start(
                wav_header(result_.rate, result_.channels, result_.samples_written * unsigned(result_.channels) * 2)
                    .data(),
                44);
        }
        out_.flush();
    }

private:
    void warn(const std::string &text)
    {
        if (!args_.quiet)
            msg_.warning(text);
    }

    const arguments &args_;
    sink &out_;
    bool wav_;
    messages &msg_;
    decode_result &result_;
    bool said_rate_ = false;
    bool said_channels_ = false;
    std::vector<int16_t> converted_;
};

void start_past_the_end(const source &in, std::uint64_t length, messages &msg, decode_result &result)
{
    msg.error("--start is past the end of %s, which is %s samples long", in.name(), std::to_string(length));
    result.code = exit_usage;
}

// The tool's source as the reader's bytes.
class reader_bytes final : public byte_source {
public:
    explicit reader_bytes(source &in) : in_(in) {}
    std::size_t read(void *buffer, std::size_t size) override
    {
        const long got = in_.read(buffer, size);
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
        return in_.size() >= 0 ? std::optional<std::uint64_t>(std::uint64_t(in_.size())) : std::nullopt;
    }

private:
    source &in_;
};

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
        if (e.code() == error_code::no_audio || e.code() == error_code::unsupported)
            return false;
        throw;
    }
    const int rate = r->sample_rate();
    const std::uint64_t start = args.start->at(rate);
    const std::uint64_t length = r->length();
    result.summary = r->summary();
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
    const auto warn_at = [&](std::uint64_t at) {
        if (at >= written)
            return;
        if (now_rate != rate)
            writer.rate_changes(now_rate, at);
        if (now_channels != r->channels())
            writer.channels_change(now_channels, at);
    };
    bool started = false; // the format at the start is warned of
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
    if (!started)
        warn_at(0);
    std::vector<int16_t> pcm(4096 * size_t(r->channels()));
    while (left > 0) {
        const std::size_t n = r->read(pcm.data(), std::size_t(std::min<std::uint64_t>(left, 4096)));
        if (n == 0)
            break;
        writer.write(pcm.data(), n, rate, r->channels());
        left -= n;
    }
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
            try {
                if (decode_seeking(args, in, writer, msg, result))
                    return result;
            } catch (const error &e) {
                msg.error("cannot read %s: %s", in.name(), e.what());
                result.code = exit_input;
                return result;
            }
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
            const std::uint64_t skipped = std::min<std::uint64_t>(skip, b.frames);
            skip -= skipped;
            const size_t frames = size_t(std::min<std::uint64_t>(b.frames - skipped, left));
            left -= frames;
            if (frames > 0)
                writer.write(b.samples + skipped * size_t(b.channels), frames, b.sample_rate, b.channels);
        };

        decoder_options options;
        options.gapless = args.gapless;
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
        if (result.code == exit_ok) {
            decoder.finish(on_pcm);
            result.code = exit_for_status(decoder.status(), in.name(), msg);
        }
        const bool no_pcm = !writer.begun() && args.start && args.start->at(decoder.summary().sample_rate) > 0;
        if (result.code == exit_ok && (skip > 0 || no_pcm))
            start_past_the_end(in, seen, msg, result);
        result.summary = decoder.summary();
        if (result.code == exit_ok)
            writer.finish(result.summary.sample_rate, result.summary.channels);
    } catch (const write_error &e) {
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
    if ((result.code = in.open(in_path, msg)))
        return result;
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
        if (bytes && n > 0 && size_t(n) < sizeof text)
            std::snprintf(text + n, sizeof text - size_t(n), ", %llu bytes", (unsigned long long)bytes);
        msg.warning(text);
    }
}

} // namespace cli
} // namespace quaverly
