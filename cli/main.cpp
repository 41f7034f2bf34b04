// quaverly: decodes MPEG audio Layer III files to WAV or raw PCM, and
// describes them.
#include "quaverly/stream_decoder.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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
};

const char usage_text[] =
    "usage: quaverly decode [--raw | --wav] [--no-gapless] [--quiet] IN OUT\n"
    "       quaverly info IN\n"
    "       quaverly --help | --version\n";

const char help_text[] =
    "Decodes MPEG audio Layer III (MPEG-1, MPEG-2, MPEG-2.5) to 16-bit PCM.\n"
    "\n"
    "Commands:\n"
    "  decode IN OUT   decode IN to OUT: a WAV file when OUT ends in .wav,\n"
    "                  raw 16-bit little-endian PCM otherwise\n"
    "  info IN         print format, bit rate, frames, duration, tags and gapless data\n"
    "\n"
    "IN or OUT may be '-' for standard input or output.\n"
    "\n"
    "Options:\n"
    "  --raw           write raw PCM even when OUT ends in .wav\n"
    "  --wav           write WAV whatever OUT's name (e.g. to standard output)\n"
    "  --no-gapless    keep the encoder delay and padding that a LAME tag describes\n"
    "  -q, --quiet     no progress bar, no summary, no warnings\n"
    "  -h, --help      show this help\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 success, 2 usage error, 3 input missing or unreadable,\n"
    "4 output unwritable, 5 no Layer III audio, 6 Layer I/II or free format only,\n"
    "1 internal error.\n";

struct arguments {
    std::string command;
    std::vector<std::string> files;
    bool raw = false;
    bool wav = false;
    bool gapless = true;
    bool quiet = false;
};

void complain(const char *format, const std::string &a, const std::string &b = {})
{
    std::fprintf(stderr, "quaverly: ");
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fputc('\n', stderr);
}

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

int open_input(const std::string &path, input &in)
{
    in.name = path == "-" ? "standard input" : path;
    if (path == "-") {
        in.fd = 0;
    } else {
        in.fd = ::open(path.c_str(), O_RDONLY);
        if (in.fd < 0) {
            complain("cannot open '%s': %s", path, std::strerror(errno));
            return exit_input;
        }
        in.owned = true;
    }
    struct stat st {};
    if (::fstat(in.fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            complain("cannot read '%s': %s", path, std::strerror(EISDIR));
            return exit_input;
        }
        if (S_ISREG(st.st_mode))
            in.size = st.st_size;
    }
    return exit_ok;
}

// Feeds the whole input to the decoder; returns exit_ok or exit_input.
template <class Progress>
int read_all(input &in, stream_decoder &decoder, const pcm_callback &on_pcm, Progress &&progress)
{
    std::vector<unsigned char> chunk(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in.fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            complain("cannot read '%s': %s", in.name, std::strerror(errno));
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

int exit_for_status(stream_status status, const stream_summary &s, const std::string &name)
{
    switch (status) {
    case stream_status::ok:
        return exit_ok;
    case stream_status::unsupported_layer:
        complain("'%s' holds MPEG audio Layer %s, which quaverly does not decode", name,
                 s.frames_layer1 >= s.frames_layer2 ? "I" : "II");
        return exit_unsupported;
    case stream_status::free_format:
        complain("'%s' holds free-format frames, which quaverly does not decode", name);
        return exit_unsupported;
    case stream_status::no_audio:
        break;
    }
    complain("no MPEG audio Layer III frames found in '%s'", name);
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
    if (const int rc = open_input(args.files[0], in))
        return rc;
    decoder_options options;
    options.decode_pcm = false;
    stream_decoder decoder(options);
    if (const int rc = read_all(in, decoder, nullptr, [] {}))
        return rc;
    const stream_summary &s = decoder.summary();
    if (const int rc = exit_for_status(decoder.status(), s, in.name))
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

    int open(const std::string &path, const input &in)
    {
        name_ = path == "-" ? "standard output" : path;
        if (path == "-") {
            // PCM goes to the real standard output; the library's own lines,
            // printed on fd 1, go to standard error from now on.
            fd_ = ::dup(1);
            if (fd_ < 0 || ::dup2(2, 1) < 0) {
                complain("cannot use standard output: %s", std::strerror(errno));
                return exit_output;
            }
            owned_ = true;
            std::setvbuf(stdout, nullptr, _IOLBF, 0);
        } else {
            struct stat out_st {}, in_st {};
            if (::stat(path.c_str(), &out_st) == 0 && in.fd >= 0 && ::fstat(in.fd, &in_st) == 0 &&
                out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino) {
                complain("'%s' is the input file; refusing to overwrite it", path);
                return exit_usage;
            }
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd_ < 0) {
                complain("cannot write '%s': %s", path, std::strerror(errno));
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

    int finish()
    {
        flush();
        if (!error_ && owned_ && ::close(fd_) != 0)
            error_ = errno;
        owned_ = false;
        if (error_) {
            complain("cannot write '%s': %s", name_, std::strerror(error_));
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

// Progress on standard error: a bar, the percentage and the speed.
class progress_bar {
public:
    progress_bar(bool enabled, long long total) : enabled_(enabled && total > 0), total_(total) {}

    void update(unsigned long long consumed, double audio_seconds)
    {
        if (!enabled_)
            return;
        const auto now = clock::now();
        if (drawn_ && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        drawn_ = true;
        const double fraction = double(consumed) / double(total_);
        const int filled = int(fraction * 30.0);
        char bar[31];
        for (int i = 0; i < 30; ++i)
            bar[i] = i < filled ? '#' : '-';
        bar[30] = '\0';
        const double wall = std::chrono::duration<double>(now - start_).count();
        std::fprintf(stderr, "\r[%s] %3d%%  %6.1fx real time", bar, int(fraction * 100.0),
                     wall > 0 ? audio_seconds / wall : 0.0);
        std::fflush(stderr);
    }

    void clear()
    {
        if (drawn_)
            std::fprintf(stderr, "\r%60s\r", "");
        drawn_ = false;
    }

    double elapsed() const { return std::chrono::duration<double>(clock::now() - start_).count(); }

private:
    using clock = std::chrono::steady_clock;
    bool enabled_;
    long long total_;
    bool drawn_ = false;
    clock::time_point start_ = clock::now();
    clock::time_point last_ = start_;
};

int run_decode(const arguments &args)
{
    input in;
    if (const int rc = open_input(args.files[0], in))
        return rc;
    output out;
    if (const int rc = out.open(args.files[1], in))
        return rc;
    const bool wav = args.wav || (!args.raw && ends_with_wav(args.files[1]));

    int channels = 0; // the output's, fixed by the first frame
    int rate = 0;
    bool said_channels = false;
    bool said_rate = false;
    unsigned long long samples_written = 0;
    std::vector<int16_t> converted;
    const auto warn = [&args](const char *format, int a, int b) {
        if (args.quiet)
            return;
        std::fprintf(stderr, "quaverly: warning: ");
        std::fprintf(stderr, format, a, b);
        std::fputc('\n', stderr);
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
    progress_bar bar(!args.quiet && ::isatty(2), in.size);
    const auto progress = [&] {
        const stream_summary &s = decoder.summary();
        bar.update(decoder.bytes_consumed(), s.sample_rate ? double(s.decoded_samples) / s.sample_rate : 0.0);
    };
    int rc = read_all(in, decoder, on_pcm, progress);
    bar.clear();
    const stream_summary &s = decoder.summary();
    if (rc == exit_ok)
        rc = exit_for_status(decoder.status(), s, in.name);
    if (rc == exit_ok && wav && out.regular())
        out.rewrite_start(wav_header(rate, channels, samples_written * unsigned(channels) * 2).data(), 44);
    if (rc == exit_ok)
        rc = out.finish();
    if (rc != exit_ok) {
        if (out.regular() && !args.files[1].empty() && args.files[1] != "-") {
            out.discard();
            complain("decoding failed; '%s' was removed", args.files[1]);
        } else if (out.written() > 0) {
            out.discard();
            complain("decoding failed; the output written to %s is incomplete", out.name());
        }
        return rc;
    }

    if (!args.quiet) {
        if (s.truncated_frames)
            std::fprintf(stderr, "quaverly: warning: %llu frame(s) cut short (%llu bytes) not decoded\n",
                         (unsigned long long)s.truncated_frames, (unsigned long long)s.truncated_bytes);
        const double seconds = rate ? double(samples_written) / rate : 0.0;
        const double wall = bar.elapsed();
        std::fprintf(stderr,
                     "quaverly: %llu frames, %.2f s of audio (%d Hz, %d ch) in %.2f s (%.0fx real time); "
                     "skipped %llu bytes, refused %llu frames",
                     (unsigned long long)s.frames, seconds, rate, channels, wall, wall > 0 ? seconds / wall : 0.0,
                     (unsigned long long)s.skipped_bytes, (unsigned long long)s.refused_frames());
        if (s.frames_silenced)
            std::fprintf(stderr, ", silenced %llu", (unsigned long long)s.frames_silenced);
        if (s.frames_damaged)
            std::fprintf(stderr, ", damaged %llu", (unsigned long long)s.frames_damaged);
        std::fputc('\n', stderr);
    }
    return exit_ok;
}

int parse(int argc, char **argv, arguments &args, bool &done)
{
    done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
        if (a == "--raw")
            args.raw = true;
        else if (a == "--wav")
            args.wav = true;
        else if (a == "--no-gapless")
            args.gapless = false;
        else if (a == "-q" || a == "--quiet")
            args.quiet = true;
        else if (a.size() > 1 && a[0] == '-')
            return usage_error("unknown option '" + a + "'");
        else if (args.command.empty())
            args.command = a;
        else
            args.files.push_back(a);
    }
    if (args.raw && args.wav)
        return usage_error("--raw and --wav exclude each other");
    if (args.command.empty())
        return usage_error("no command given");
    const size_t wanted = args.command == "decode" ? 2 : args.command == "info" ? 1 : 0;
    if (wanted == 0)
        return usage_error("unknown command '" + args.command + "'");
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
        return args.command == "info" ? run_info(args) : run_decode(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quaverly: internal error: %s\n", e.what());
        return exit_internal;
    }
}
