// quaverly: decodes MPEG audio Layer III files to WAV or raw PCM, and
// describes them.
#include "quaverly/stream_decoder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace quaverly {
namespace {

// Exit codes, one per kind of failure.
enum exit_code {
    exit_ok = 0,
    exit_internal = 1,
    exit_usage = 2,
    exit_input = 3,
    exit_output = 4,
    exit_no_audio = 5,
    exit_unsupported = 6,
    exit_some_failed = 7, // a batch: one or more inputs failed, the others were decoded
};

const char usage_text[] =
    "usage: quaverly decode [--raw | --wav] [--no-gapless] [--quiet] IN OUT\n"
    "       quaverly decode [-j N] -o OUTDIR [--no-gapless] [--quiet] IN...\n"
    "       quaverly info IN\n"
    "       quaverly --help | --version\n";

const char help_text[] =
    "Decodes MPEG audio Layer III (MPEG-1, MPEG-2, MPEG-2.5) to 16-bit PCM.\n"
    "\n"
    "Commands:\n"
    "  decode IN OUT   decode IN to OUT: a WAV file when OUT ends in .wav,\n"
    "                  raw 16-bit little-endian PCM otherwise\n"
    "  decode -o OUTDIR IN...\n"
    "                  decode every IN, several at once, to OUTDIR/NAME.wav,\n"
    "                  NAME being IN's file name without its extension\n"
    "  info IN         print format, bit rate, frames, duration, tags and gapless data\n"
    "\n"
    "IN or OUT may be '-' for standard input or output (not with -o).\n"
    "\n"
    "Options:\n"
    "  --raw           write raw PCM even when OUT ends in .wav\n"
    "  --wav           write WAV whatever OUT's name (e.g. to standard output)\n"
    "  --no-gapless    keep the encoder delay and padding that a LAME tag describes\n"
    "  -o, --output-dir OUTDIR\n"
    "                  decode several inputs into OUTDIR (created if missing)\n"
    "  -j, --jobs N    decode N inputs at once (default: one per processor)\n"
    "  -q, --quiet     no progress bar, no summary, no warnings\n"
    "  -h, --help      show this help\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 success, 2 usage error, 3 input missing or unreadable,\n"
    "4 output unwritable, 5 no Layer III audio, 6 Layer I/II or free format only,\n"
    "1 internal error.\n"
    "With -o: 0 when every input was decoded, 7 when one or more failed (each\n"
    "failure is one line on standard error naming the file and the reason, and\n"
    "leaves no output; the other inputs are still decoded), 2 usage error,\n"
    "4 OUTDIR unusable.\n";

struct arguments {
    std::string command;
    std::vector<std::string> files;
    std::string output_dir; // set: the batch form
    unsigned jobs = 0;      // 0: one per processor
    bool raw = false;
    bool wav = false;
    bool gapless = true;
    bool quiet = false;
};

std::string format_text(const char *format, const std::string &a, const std::string &b = {})
{
    const int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
    std::string text(size_t(n > 0 ? n : 0) + 1, '\0');
    std::snprintf(&text[0], text.size(), format, a.c_str(), b.c_str());
    text.pop_back();
    return text;
}

void complain(const char *format, const std::string &a, const std::string &b = {})
{
    std::fprintf(stderr, "quaverly: %s\n", format_text(format, a, b).c_str());
}

// Where one decode's errors and warnings go: straight to standard error, or,
// in a batch, kept until the input is done, so that the batch prints them
// whole, between progress redraws.
class messages {
public:
    // `before_print` makes room on standard error (clears a progress line).
    explicit messages(bool keep, std::function<void()> before_print = {})
        : keep_(keep), before_print_(std::move(before_print))
    {
    }

    bool batch() const { return keep_; }

    void error(const char *format, const std::string &a, const std::string &b = {})
    {
        if (!keep_) {
            make_room();
            complain(format, a, b);
        } else if (reason_.empty())
            reason_ = format_text(format, a, b);
    }

    void warning(const std::string &text)
    {
        if (!keep_) {
            make_room();
            std::fprintf(stderr, "quaverly: warning: %s\n", text.c_str());
        } else {
            warnings_.push_back(text);
        }
    }

    const std::string &reason() const { return reason_; }
    const std::vector<std::string> &warnings() const { return warnings_; }

private:
    void make_room()
    {
        if (before_print_)
            before_print_();
    }

    bool keep_;
    std::function<void()> before_print_;
    std::string reason_; // the first error: the one that ended the decode
    std::vector<std::string> warnings_;
};

int usage_error(const std::string &what)
{
    complain("%s", what);
    std::fputs(usage_text, stderr);
    return exit_usage;
}

bool ends_with_wav(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".wav";
}

// A file's identity, to refuse writing over an input.
struct file_id {
    dev_t device;
    ino_t inode;
};

// Input: a file or standard input, read in small chunks.
struct input {
    int fd = -1;
    bool owned = false;
    long long size = -1; // known only for regular files
    std::string name;
    ~input()
    {
        if (owned)
            ::close(fd);
    }
};

int open_input(const std::string &path, input &in, messages &msg)
{
    in.name = path == "-" ? "standard input" : path;
    if (path == "-") {
        in.fd = 0;
    } else {
        in.fd = ::open(path.c_str(), O_RDONLY);
        if (in.fd < 0) {
            msg.error("cannot open '%s': %s", path, std::strerror(errno));
            return exit_input;
        }
        in.owned = true;
    }
    struct stat st {};
    if (::fstat(in.fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            msg.error("cannot read '%s': %s", path, std::strerror(EISDIR));
            return exit_input;
        }
        if (S_ISREG(st.st_mode))
            in.size = st.st_size;
    }
    return exit_ok;
}

// Feeds the whole input to the decoder; returns exit_ok or exit_input.
template <class Progress>
int read_all(input &in, stream_decoder &decoder, const pcm_callback &on_pcm, messages &msg, Progress &&progress)
{
    std::vector<unsigned char> chunk(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in.fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            msg.error("cannot read '%s': %s", in.name, std::strerror(errno));
            return exit_input;
        }
        if (got == 0)
            break;
        decoder.push(chunk.data(), size_t(got), on_pcm);
        progress();
    }
    decoder.finish(on_pcm);
    return exit_ok;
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

const char *version_name(mpeg_version v)
{
    return v == mpeg_version::mpeg1 ? "MPEG-1" : v == mpeg_version::mpeg2 ? "MPEG-2" : "MPEG-2.5";
}

const char *mode_name(int mode)
{
    static const char *const names[4] = {"stereo", "joint stereo", "dual channel", "single channel"};
    return names[mode & 3];
}

const char *tag_name(tag_kind k)
{
    return k == tag_kind::id3v2 ? "ID3v2" : k == tag_kind::id3v1 ? "ID3v1" : "APEv2";
}

std::string clock_time(double seconds)
{
    const long long ms = (long long)(seconds * 1000.0 + 0.5);
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
    return text;
}

int run_info(const arguments &args)
{
    input in;
    messages msg(false);
    if (const int rc = open_input(args.files[0], in, msg))
        return rc;
    decoder_options options;
    options.decode_pcm = false;
    stream_decoder decoder(options);
    if (const int rc = read_all(in, decoder, nullptr, msg, [] {}))
        return rc;
    const stream_summary &s = decoder.summary();
    if (const int rc = exit_for_status(decoder.status(), s, in.name, msg))
        return rc;

    std::printf("file:       %s\n", in.name.c_str());
    std::printf("format:     %s Layer III, %d Hz, %s, %d channel%s\n", version_name(s.version), s.sample_rate,
                mode_name(s.mode), s.channels, s.channels == 1 ? "" : "s");
    const bool vbr = s.variable_bitrate || (s.vbr && s.vbr->type != vbr_header::kind::info);
    if (vbr)
        std::printf("bit rate:   %.1f kbit/s average (variable)\n", s.average_bitrate());
    else
        std::printf("bit rate:   %d kbit/s\n", s.first_bitrate);
    std::printf("frames:     %llu\n", (unsigned long long)s.total_frames());
    std::printf("duration:   %s (%.3f s)\n", clock_time(s.duration_seconds()).c_str(), s.duration_seconds());
    if (s.vbr) {
        const char *kind = s.vbr->type == vbr_header::kind::xing   ? "Xing"
                           : s.vbr->type == vbr_header::kind::info ? "Info"
                                                                   : "VBRI";
        std::printf("vbr header: %s", kind);
        if (s.vbr->frames)
            std::printf(", %u frames", *s.vbr->frames);
        if (s.vbr->bytes)
            std::printf(", %u bytes", *s.vbr->bytes);
        std::printf("\n");
        if (s.vbr->frames && *s.vbr->frames != s.frames)
            std::printf("            (the stream holds %llu frames)\n", (unsigned long long)s.frames);
        if (s.vbr->lame)
            std::printf("gapless:    encoder delay %d, padding %d samples\n", s.vbr->encoder_delay,
                        s.vbr->encoder_padding);
    }
    std::printf("tags:       ");
    if (s.tags.empty())
        std::printf("none");
    for (size_t i = 0; i < s.tags.size(); ++i)
        std::printf("%s%s (%llu bytes at %llu%s)", i ? ", " : "", tag_name(s.tags[i].kind),
                    (unsigned long long)s.tags[i].size, (unsigned long long)s.tags[i].offset,
                    s.tags[i].truncated ? ", truncated" : "");
    std::printf("\n");
    if (s.skipped_bytes)
        std::printf("skipped:    %llu bytes of garbage\n", (unsigned long long)s.skipped_bytes);
    if (s.truncated_frames)
        std::printf("truncated:  %llu frame%s cut short (%llu bytes)\n", (unsigned long long)s.truncated_frames,
                    s.truncated_frames == 1 ? "" : "s", (unsigned long long)s.truncated_bytes);
    if (s.refused_frames())
        std::printf("refused:    %llu frames (Layer I/II or free format)\n", (unsigned long long)s.refused_frames());
    return std::fflush(stdout) == 0 ? exit_ok : exit_output;
}

// Output: a file or standard output, with buffered writes.
class output {
public:
    ~output()
    {
        if (owned_)
            ::close(fd_);
    }

    // `inputs` are the files this run reads, which it must never overwrite.
    int open(const std::string &path, const std::vector<file_id> &inputs, messages &msg)
    {
        name_ = path == "-" ? "standard output" : path;
        if (path == "-") {
            // PCM goes to the real standard output; the library's own lines,
            // printed on fd 1, go to standard error from now on.
            fd_ = ::dup(1);
            if (fd_ < 0 || ::dup2(2, 1) < 0) {
                msg.error("cannot use standard output: %s", std::strerror(errno));
                return exit_output;
            }
            owned_ = true;
            std::setvbuf(stdout, nullptr, _IOLBF, 0);
        } else {
            struct stat out_st {};
            if (::stat(path.c_str(), &out_st) == 0) {
                for (const file_id &id : inputs) {
                    if (out_st.st_dev == id.device && out_st.st_ino == id.inode) {
                        msg.error(msg.batch() ? "'%s' is one of the inputs; refusing to overwrite it"
                                              : "'%s' is the input file; refusing to overwrite it",
                                  path);
                        return exit_usage;
                    }
                }
            }
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd_ < 0) {
                msg.error("cannot write '%s': %s", path, std::strerror(errno));
                return exit_output;
            }
            owned_ = true;
            path_ = path;
        }
        struct stat st {};
        regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        buffer_.reserve(1 << 16);
        return exit_ok;
    }

    bool regular() const { return regular_; }
    const std::string &name() const { return name_; }
    unsigned long long written() const { return written_; }
    bool failed() const { return error_ != 0; }

    void put(const void *data, size_t size)
    {
        const auto *p = static_cast<const unsigned char *>(data);
        if (buffer_.size() + size > buffer_.capacity())
            flush();
        if (size >= buffer_.capacity())
            write_out(p, size);
        else
            buffer_.insert(buffer_.end(), p, p + size);
    }

    void flush()
    {
        write_out(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    // Rewrites the first bytes of a regular file (the WAV header).
    void rewrite_start(const void *data, size_t size)
    {
        flush();
        if (!error_ && ::pwrite(fd_, data, size, 0) != ssize_t(size))
            error_ = errno ? errno : EIO;
    }

    int finish(messages &msg)
    {
        flush();
        if (!error_ && owned_ && ::close(fd_) != 0)
            error_ = errno;
        owned_ = false;
        if (error_) {
            msg.error("cannot write '%s': %s", name_, std::strerror(error_));
            return exit_output;
        }
        return exit_ok;
    }

    // Closes and removes a file that holds no complete result.
    void discard()
    {
        if (owned_)
            ::close(fd_);
        owned_ = false;
        if (!path_.empty() && regular_)
            ::unlink(path_.c_str());
    }

private:
    void write_out(const unsigned char *p, size_t size)
    {
        while (size > 0 && !error_) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error_ = errno;
                return;
            }
            p += n;
            size -= size_t(n);
            written_ += (unsigned long long)n;
        }
    }

    int fd_ = -1;
    bool owned_ = false;
    bool regular_ = false;
    int error_ = 0;
    unsigned long long written_ = 0;
    std::string name_;
    std::string path_;
    std::vector<unsigned char> buffer_;
};

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start) { return std::chrono::duration<double>(steady::now() - start).count(); }

// A progress line on standard error: a bar, the percentage, the speed and
// an optional text; redrawn at most ten times a second.
class progress_line {
public:
    explicit progress_line(bool enabled) : enabled_(enabled) {}

    void draw(double fraction, double audio_seconds, const std::string &extra = {})
    {
        if (!enabled_)
            return;
        const auto now = steady::now();
        if (drawn_ && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        drawn_ = true;
        fraction = std::min(std::max(fraction, 0.0), 1.0);
        const int filled = int(fraction * 30.0);
        char bar[31];
        for (int i = 0; i < 30; ++i)
            bar[i] = i < filled ? '#' : '-';
        bar[30] = '\0';
        const double wall = seconds_since(start_);
        std::fprintf(stderr, "\r[%s]%s %3d%%  %6.1fx real time", bar, extra.c_str(), int(fraction * 100.0),
                     wall > 0 ? audio_seconds / wall : 0.0);
        std::fflush(stderr);
    }

    void clear()
    {
        if (drawn_)
            std::fprintf(stderr, "\r%72s\r", "");
        drawn_ = false;
    }

    double elapsed() const { return seconds_since(start_); }

private:
    bool enabled_;
    bool drawn_ = false;
    steady::time_point start_ = steady::now();
    steady::time_point last_ = start_;
};

// What one decode produced.
struct decode_result {
    int code = exit_ok;
    stream_summary summary;
    int rate = 0;
    int channels = 0;
    unsigned long long samples_written = 0; // per channel
};

// Called after every chunk read: the input (its size may be unknown) and
// the decoder (bytes consumed, samples decoded).
using progress_callback = std::function<void(const input &, const stream_decoder &)>;

// Decodes one input into one output; `wav` picks the format. Errors and
// warnings go to `msg`; the output of a failed decode is removed.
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
        return result;
    }
    return result;
}

std::string truncation_warning(const stream_summary &s)
{
    char text[128];
    std::snprintf(text, sizeof text, "%llu frame(s) cut short (%llu bytes) not decoded",
                  (unsigned long long)s.truncated_frames, (unsigned long long)s.truncated_bytes);
    return text;
}

int run_decode(const arguments &args)
{
    const bool wav = args.wav || (!args.raw && ends_with_wav(args.files[1]));
    progress_line bar(!args.quiet && ::isatty(2));
    messages msg(false, [&bar] { bar.clear(); });
    const decode_result r = decode_one(args, args.files[0], args.files[1], wav, {}, msg,
                                       [&bar](const input &in, const stream_decoder &decoder) {
                                           if (in.size <= 0)
                                               return;
                                           const stream_summary &s = decoder.summary();
                                           bar.draw(double(decoder.bytes_consumed()) / double(in.size),
                                                    s.sample_rate ? double(s.decoded_samples) / s.sample_rate
                                                                  : 0.0);
                                       });
    bar.clear();
    if (r.code != exit_ok || args.quiet)
        return r.code;

    const stream_summary &s = r.summary;
    if (s.truncated_frames)
        msg.warning(truncation_warning(s));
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

// OUTDIR/NAME.wav, NAME being the input's file name without its extension.
std::string batch_output_name(const std::string &dir, const std::string &in_path)
{
    std::string base = in_path;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos)
        base.erase(0, slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0)
        base.resize(dot);
    return dir + (dir.back() == '/' ? "" : "/") + base + ".wav";
}

// Decodes every input to its own WAV file in OUTDIR, args.jobs at a time.
// Each job has its own stream_decoder; the library's messages stay on
// standard output, whole lines, as in the single-input form.
int run_batch(const arguments &args)
{
    const std::string &dir = args.output_dir;
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        complain("cannot create the folder '%s': %s", dir, std::strerror(errno));
        return exit_output;
    }
    struct stat dir_st {};
    if (::stat(dir.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode)) {
        complain("'%s' is not a folder", dir);
        return exit_output;
    }

    const std::vector<std::string> &files = args.files;
    const size_t n = files.size();
    std::vector<std::string> outputs(n);
    for (size_t i = 0; i < n; ++i) {
        if (files[i] == "-")
            return usage_error("standard input cannot be an input of -o");
        outputs[i] = batch_output_name(dir, files[i]);
        for (size_t j = 0; j < i; ++j)
            if (outputs[j] == outputs[i])
                return usage_error("'" + files[j] + "' and '" + files[i] + "' would both be decoded to '" +
                                   outputs[i] + "'");
    }

    // Every input is protected from every job's output, and their sizes
    // make the percentage (by files when one is not a regular file).
    std::vector<file_id> inputs;
    std::vector<unsigned long long> sizes(n, 0);
    unsigned long long total_bytes = 0;
    bool sizes_known = true;
    for (size_t i = 0; i < n; ++i) {
        struct stat st {};
        if (::stat(files[i].c_str(), &st) != 0)
            continue;
        inputs.push_back({st.st_dev, st.st_ino});
        if (S_ISREG(st.st_mode)) {
            sizes[i] = (unsigned long long)st.st_size;
            total_bytes += sizes[i];
        } else {
            sizes_known = false;
        }
    }

    std::mutex lock; // standard error and the counts below
    std::condition_variable finished_one;
    size_t done = 0;
    size_t failed = 0;
    double audio_written = 0; // seconds in the outputs
    progress_line line(!args.quiet && ::isatty(2));
    std::atomic<unsigned long long> bytes_read{0};
    std::atomic<unsigned long long> audio_microseconds{0}; // decoded so far, for the speed
    std::atomic<size_t> next{0};

    const auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            messages msg(true);
            unsigned long long seen_bytes = 0;
            unsigned long long seen_microseconds = 0;
            const progress_callback progress = [&](const input &, const stream_decoder &decoder) {
                const unsigned long long consumed = decoder.bytes_consumed();
                bytes_read += consumed - seen_bytes;
                seen_bytes = consumed;
                const stream_summary &s = decoder.summary();
                const unsigned long long us =
                    s.sample_rate ? (unsigned long long)(s.decoded_samples * 1000000 / unsigned(s.sample_rate)) : 0;
                audio_microseconds += us - seen_microseconds;
                seen_microseconds = us;
            };
            decode_result r;
            try {
                r = decode_one(args, files[i], outputs[i], true, inputs, msg, progress);
            } catch (const std::exception &e) {
                r.code = exit_internal;
                msg.error("internal error while decoding '%s': %s", files[i], e.what());
            }
            // A failed input counts as read in full.
            if (sizes[i] > seen_bytes)
                bytes_read += sizes[i] - seen_bytes;
            if (r.code == exit_ok && r.summary.truncated_frames && !args.quiet)
                msg.warning(truncation_warning(r.summary));

            std::lock_guard<std::mutex> hold(lock);
            line.clear();
            if (!args.quiet)
                for (const std::string &w : msg.warnings())
                    std::fprintf(stderr, "quaverly: warning: %s: %s\n", files[i].c_str(), w.c_str());
            if (r.code != exit_ok) {
                ++failed;
                std::fprintf(stderr, "quaverly: %s\n",
                             msg.reason().empty() ? format_text("decoding '%s' failed", files[i]).c_str()
                                                  : msg.reason().c_str());
            } else if (r.rate) {
                audio_written += double(r.samples_written) / r.rate;
            }
            ++done;
            finished_one.notify_one();
        }
    };

    const steady::time_point start = steady::now();
    const unsigned cores = std::thread::hardware_concurrency();
    const size_t jobs = std::min<size_t>(n, args.jobs ? args.jobs : cores ? cores : 1);
    std::vector<std::thread> pool;
    for (size_t j = 0; j < jobs; ++j) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &) {
            if (pool.empty())
                throw;
            break; // fewer threads than asked for still decode everything
        }
    }
    {
        // Drawn at least once, however quick the batch.
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            const double fraction = sizes_known && total_bytes ? double(bytes_read) / double(total_bytes)
                                                               : double(done) / double(n);
            const std::string count = " " + std::to_string(done) + "/" + std::to_string(n) + " files";
            line.draw(fraction, double(audio_microseconds) / 1e6, count);
            if (done == n)
                break;
            finished_one.wait_for(hold, std::chrono::milliseconds(100));
        }
        line.clear();
    }
    for (std::thread &t : pool)
        t.join();

    if (!args.quiet) {
        const double wall = seconds_since(start);
        std::fprintf(stderr,
                     "quaverly: decoded %zu of %zu files, %.2f s of audio in %.2f s (%.0fx real time), %zu job%s",
                     n - failed, n, audio_written, wall, wall > 0 ? audio_written / wall : 0.0, pool.size(),
                     pool.size() == 1 ? "" : "s");
        if (failed)
            std::fprintf(stderr, "; %zu failed", failed);
        std::fputc('\n', stderr);
    }
    return failed ? exit_some_failed : exit_ok;
}

// The value of an option given as "-j N", "-jN", "--jobs N" or "--jobs=N";
// false when `a` is not that option.
bool option_value(const std::string &a, const char *short_name, const char *long_name, int &i, int argc,
                  char **argv, std::string &value, bool &missing)
{
    const std::string s = short_name;
    const std::string l = long_name;
    if (a == s || a == l) {
        missing = i + 1 >= argc;
        if (!missing)
            value = argv[++i];
        return true;
    }
    if (a.compare(0, s.size(), s) == 0 && a.size() > s.size() && a.compare(0, 2, "--") != 0) {
        value = a.substr(s.size());
        return true;
    }
    if (a.compare(0, l.size() + 1, l + "=") == 0) {
        value = a.substr(l.size() + 1);
        return true;
    }
    return false;
}

int parse(int argc, char **argv, arguments &args, bool &done)
{
    done = false;
    bool batch = false;
    bool jobs_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string value;
        bool missing = false;
        if (a == "-h" || a == "--help") {
            std::fputs(usage_text, stdout);
            std::fputs("\n", stdout);
            std::fputs(help_text, stdout);
            done = true;
            return exit_ok;
        }
        if (a == "--version") {
            std::printf("quaverly %s\n", QUAVERLY_VERSION);
            done = true;
            return exit_ok;
        }
        if (a == "--raw") {
            args.raw = true;
        } else if (a == "--wav") {
            args.wav = true;
        } else if (a == "--no-gapless") {
            args.gapless = false;
        } else if (a == "-q" || a == "--quiet") {
            args.quiet = true;
        } else if (option_value(a, "-o", "--output-dir", i, argc, argv, value, missing)) {
            if (missing || value.empty())
                return usage_error("'" + a + "' needs a folder");
            if (value == "-")
                return usage_error("the output folder cannot be standard output");
            args.output_dir = value;
            batch = true;
        } else if (option_value(a, "-j", "--jobs", i, argc, argv, value, missing)) {
            char *end = nullptr;
            errno = 0;
            const unsigned long jobs = missing ? 0 : std::strtoul(value.c_str(), &end, 10);
            if (missing || value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || jobs == 0 ||
                jobs > 4096)
                return usage_error("'" + a + "' needs a number of jobs from 1 to 4096");
            args.jobs = unsigned(jobs);
            jobs_given = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option '" + a + "'");
        } else if (args.command.empty()) {
            args.command = a;
        } else {
            args.files.push_back(a);
        }
    }
    if (args.raw && args.wav)
        return usage_error("--raw and --wav exclude each other");
    if (args.command.empty())
        return usage_error("no command given");
    if (args.command != "decode" && args.command != "info")
        return usage_error("unknown command '" + args.command + "'");
    if ((batch || jobs_given) && args.command != "decode")
        return usage_error("-o and -j belong to 'decode'");
    if (jobs_given && !batch)
        return usage_error("-j needs -o OUTDIR");
    if (batch) {
        if (args.raw)
            return usage_error("-o writes WAV files; --raw excludes it");
        if (args.files.empty())
            return usage_error("'decode -o OUTDIR' takes one or more inputs");
        return exit_ok;
    }
    const size_t wanted = args.command == "decode" ? 2 : 1;
    if (args.files.size() != wanted)
        return usage_error("'" + args.command + "' takes " + (wanted == 2 ? "IN and OUT" : "one input"));
    return exit_ok;
}

} // namespace
} // namespace quaverly

int main(int argc, char **argv)
{
    using namespace quaverly;
    std::signal(SIGPIPE, SIG_IGN);
    try {
        arguments args;
        bool done = false;
        if (const int rc = parse(argc, argv, args, done))
            return rc;
        if (done)
            return std::fflush(stdout) == 0 ? exit_ok : exit_output;
        if (args.command == "info")
            return run_info(args);
        return args.output_dir.empty() ? run_decode(args) : run_batch(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quaverly: internal error: %s\n", e.what());
        return exit_internal;
    }
}
