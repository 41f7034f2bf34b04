#include "decode_job.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <sys/stat.h>

namespace quaverly {
namespace cli {

decode_result decode_one(const arguments &args, const std::string &in_path, const std::string &out_path, bool wav,
                         const std::vector<file_id> &inputs, messages &msg, const progress_callback &progress)
{
    decode_result result;
    input in;
    if ((result.code = open_input(in_path, in, msg)))
        return result;
    std::vector<file_id> protect = inputs;
    struct stat in_st {};
    if (in.fd >= 0 && ::fstat(in.fd, &in_st) == 0)
        protect.push_back({in_st.st_dev, in_st.st_ino});
    output out;
    if ((result.code = out.open(out_path, protect, msg)))
        return result;

    int &channels = result.channels; // the output's, fixed by the first frame
    int &rate = result.rate;
    bool said_channels = false;
    bool said_rate = false;
    unsigned long long &samples_written = result.samples_written;
    std::vector<int16_t> converted;
    const auto warn = [&args, &msg](const char *format, int a, int b) {
        if (args.quiet)
            return;
        char text[256];
        std::snprintf(text, sizeof text, format, a, b);
        msg.warning(text);
    };

    const pcm_callback on_pcm = [&](const pcm_block &b) {
        if (channels == 0) {
            channels = b.channels;
            rate = b.sample_rate;
            if (wav) {
                const auto header = wav_header(rate, channels, out.regular() ? std::optional<uint64_t>(0)
                                                                             : std::nullopt);
                out.put(header.data(), header.size());
            }
        }
        if (b.sample_rate != rate && !said_rate) {
            said_rate = true;
            warn("sample rate changes from %d to %d Hz; the output keeps its first rate", rate, b.sample_rate);
        }
        const int16_t *samples = b.samples;
        if (b.channels != channels) {
            if (!said_channels) {
                said_channels = true;
                warn(channels == 2 ? "the stream changes from %d to %d channel(s); mono frames are duplicated"
                                   : "the stream changes from %d to %d channels; stereo frames are mixed down",
                     channels, b.channels);
            }
            converted.resize(b.frames * size_t(channels));
            for (size_t i = 0; i < b.frames; ++i) {
                if (channels == 2) {
                    converted[2 * i] = converted[2 * i + 1] = b.samples[i];
                } else {
                    converted[i] = int16_t((int(b.samples[2 * i]) + int(b.samples[2 * i + 1])) / 2);
                }
            }
            samples = converted.data();
        }
        out.put(samples, b.frames * size_t(channels) * sizeof(int16_t));
        samples_written += b.frames;
    };

    decoder_options options;
    options.gapless = args.gapless;
    stream_decoder decoder(options);
    try {
        result.code = read_all(in, decoder, on_pcm, msg, [&] { progress(in, decoder); });
    } catch (...) {
        out.discard();
        throw;
    }
    result.summary = decoder.summary();
    const stream_summary &s = result.summary;
    if (result.code == exit_ok)
        result.code = exit_for_status(decoder.status(), s, in.name, msg);
    if (result.code == exit_ok && wav && out.regular())
        out.rewrite_start(wav_header(rate, channels, samples_written * unsigned(channels) * 2).data(), 44);
    if (result.code == exit_ok)
        result.code = out.finish(msg);
    if (result.code != exit_ok) {
        const bool removed = out.regular() && !out_path.empty() && out_path != "-";
        const bool partial = !removed && out.written() > 0;
        if (removed || partial)
            out.discard();
        // A batch says in its help that failed outputs are removed; one line per failure.
        if (!msg.batch() && removed)
            complain("decoding failed; '%s' was removed", out_path);
        else if (!msg.batch() && partial)
            complain("decoding failed; the output written to %s is incomplete", out.name());
    }
    return result;
}

int exit_for_status(stream_status status, const stream_summary &s, const std::string &name, messages &msg)
{
    switch (status) {
    case stream_status::ok:
        return exit_ok;
    case stream_status::unsupported_layer:
        msg.error("'%s' holds MPEG audio Layer %s, which quaverly does not decode", name,
                  s.frames_layer1 >= s.frames_layer2 ? "I" : "II");
        return exit_unsupported;
    case stream_status::free_format:
        msg.error("'%s' holds free-format frames, which quaverly does not decode", name);
        return exit_unsupported;
    case stream_status::no_audio:
        break;
    }
    msg.error("no MPEG audio Layer III frames found in '%s'", name);
    return exit_no_audio;
}

std::string truncation_warning(const stream_summary &s)
{
    char text[128];
    std::snprintf(text, sizeof text, "%llu frame(s) cut short (%llu bytes) not decoded",
                  (unsigned long long)s.truncated_frames, (unsigned long long)s.truncated_bytes);
    return text;
}

} // namespace cli
} // namespace quaverly
