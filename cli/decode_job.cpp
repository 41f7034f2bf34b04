#include "decode_job.h"

#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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

decode_result decode_stream(const arguments &args, source &in, sink &out, bool wav, messages &msg,
                            const progress_callback &progress)
{
    decode_result result;
    int &channels = result.channels; // the output's, fixed by the first frame
    int &rate = result.rate;
    bool said_channels = false;
    bool said_rate = false;
    unsigned long long &samples_written = result.samples_written;
    std::vector<int16_t> converted;
    const auto warn = [&args, &msg](const std::string &text) {
        if (!args.quiet)
            msg.warning(text);
    };

    // --start and --length, in output samples once the rate is known.
    std::uint64_t skip = 0, left = UINT64_MAX, seen = 0;
    const pcm_callback on_pcm = [&](const pcm_block &block) {
        pcm_block b = block;
        if (channels == 0) {
            channels = b.channels;
            rate = b.sample_rate;
            skip = args.start ? args.start->at(rate) : 0;
            left = args.length ? args.length->at(rate) : UINT64_MAX;
            if (wav) {
                const auto header =
                    wav_header(rate, channels, out.seekable() ? std::optional<uint64_t>(0) : std::nullopt);
                out.write(header.data(), header.size());
            }
        }
        if (b.sample_rate != rate && !said_rate) {
            said_rate = true;
            warn(format_text("the sample rate changes from %s to %s Hz at ", std::to_string(rate),
                             std::to_string(b.sample_rate)) +
                 sample_position(samples_written, rate) + "; the output keeps " + std::to_string(rate) +
                 " Hz, so what follows plays at the wrong speed");
        }
        seen += b.frames;
        const std::uint64_t skipped = std::min<std::uint64_t>(skip, b.frames);
        skip -= skipped;
        b.samples += skipped * size_t(b.channels);
        b.frames = size_t(std::min<std::uint64_t>(b.frames - skipped, left));
        left -= b.frames;
        if (b.frames == 0)
            return;
        const int16_t *samples = b.samples;
        if (b.channels != channels) {
            if (!said_channels) {
                said_channels = true;
                warn(format_text("the stream changes from %s to %s channel(s) at ", std::to_string(channels),
                                 std::to_string(b.channels)) +
                     sample_position(samples_written, rate) +
                     (channels == 2 ? "; the output stays stereo: mono frames are duplicated"
                                    : "; the output stays mono: stereo frames are mixed down"));
            }
            converted.resize(b.frames * size_t(channels));
            map_channels(b.samples, b.frames, b.channels, channels, converted.data());
            samples = converted.data();
        }
        out.write(samples, b.frames * size_t(channels) * sizeof(int16_t));
        samples_written += b.frames;
    };

    decoder_options options;
    options.gapless = args.gapless;
    stream_decoder decoder(options);
    std::vector<unsigned char> chunk(1 << 16);
    try {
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
        const bool no_pcm = channels == 0 && args.start && args.start->at(decoder.summary().sample_rate) > 0;
        if (result.code == exit_ok && (skip > 0 || no_pcm)) {
            msg.error("--start is past the end of %s, which is %s samples long", in.name(), std::to_string(seen));
            result.code = exit_usage;
        }
        result.summary = decoder.summary();
        const stream_summary &s = result.summary;
        if (result.code == exit_ok && channels == 0) {
            // Audio frames that yield no PCM (a lone Xing/Info frame, or a
            // gapless trim of every sample): an empty output of their format.
            channels = s.channels;
            rate = s.sample_rate;
            if (wav)
                out.write(wav_header(rate, channels, 0).data(), 44);
        } else if (result.code == exit_ok && wav && out.seekable()) {
            out.rewrite_start(wav_header(rate, channels, samples_written * unsigned(channels) * 2).data(), 44);
        }
        if (result.code == exit_ok)
            out.flush();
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
