/*
 * Runs one decode from an input to an output and turns its result into the exit code. decode_one()
 * does the work, while its progress callback feeds a bar on standard error that is cleared before
 * the closing text. A failure reports what became of the output; a success prints a line of
 * figures unless quiet is set.
 */
#include "commands.h"

#include "decode_job.h"
#include "progress_line.h"

#include <cstdio>
#include <unistd.h>

namespace quaverly {
namespace cli {
namespace {

// Lowercases ASCII letters by hand, so the locale plays no part: "A.WAV" matches, and a name under
// four characters does not.
bool ends_with_wav(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".wav";
}

} // namespace

int run_decode(const arguments &args)
{
    // The wav flag wins over raw; the name's ending decides only when neither is set.
    const bool wav = args.wav || (!args.raw && ends_with_wav(args.files[1]));
    progress_line bar(!args.quiet && ::isatty(2));
    messages msg(false, [&bar] { bar.clear(); });
    const decode_result r = decode_one(args, args.files[0], args.files[1], wav, {}, msg,
                                       [&bar](const source &in, const stream_decoder &decoder) {
                                           // An unknown size is -1 and an empty file's is 0;
                                           // neither gives a fraction to draw.
                                           if (in.size() <= 0)
                                               return;
                                           const stream_summary &s = decoder.summary();
                                           bar.draw(double(decoder.bytes_consumed()) / double(in.size()),
                                                    s.sample_rate ? double(s.decoded_samples) / s.sample_rate
                                                                  : 0.0);
                                       });
    bar.clear();
    // A reader that stopped early is no news to a quiet pipeline.
    if (r.code != exit_ok && !(r.broken_pipe && args.quiet))
        msg.report_failure(r.fate);
    if (r.code != exit_ok || args.quiet)
        return r.code;

    const stream_summary &s = r.summary;
    warn_diagnostics(s, msg);
    // samples_written is per channel, so 441000 at 44100 Hz is 10 s in mono and stereo alike.
    const double seconds = r.rate ? double(r.samples_written) / r.rate : 0.0;
    const double wall = bar.elapsed();
    std::fprintf(stderr,
                 "quaverly: %llu frames, %.2f s of audio (%d Hz, %d ch) in %.2f s (%.0fx real time); "
                 "skipped %llu bytes, refused %llu frames",
                 (unsigned long long)s.frames, seconds, r.rate, r.channels, wall, wall > 0 ? seconds / wall : 0.0,
                 (unsigned long long)s.skipped_bytes, (unsigned long long)s.refused_frames());
    if (s.frames_silenced)
        std::fprintf(stderr, ", silenced %llu", (unsigned long long)s.frames_silenced);
    if (s.frames_damaged)
        std::fprintf(stderr, ", damaged %llu", (unsigned long long)s.frames_damaged);
    std::fputc('\n', stderr);
    return exit_ok;
}

} // namespace cli
} // namespace quaverly
