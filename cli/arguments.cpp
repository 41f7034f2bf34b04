#include "arguments.h"

#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quaverly {
namespace cli {
namespace {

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

} // namespace

int usage_error(const std::string &what)
{
    complain("%s", what);
    std::fputs(usage_text, stderr);
    return exit_usage;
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

} // namespace cli
} // namespace quaverly
