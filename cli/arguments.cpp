/*
 * Turns the command line into an arguments structure or a usage error. CLI11 sorts the words into
 * flags, option values and positionals; the first positional becomes the command and the rest its
 * files. Values that need checking arrive as text and are converted afterwards, so that messages
 * can quote them. The checks then run in a fixed order and the first that fails decides the
 * message. Help and version requests are answered on the spot and reported through done, with a
 * success code.
 */
#include "arguments.h"

#include "messages.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace quaverly {
namespace cli {
namespace {

// Printed on standard error after a usage mistake and on standard output at the head of the help.
const char usage_text[] =
    "usage: quaverly decode [--raw | --wav] [--start S] [--length N] [--no-gapless] [--quiet] [--force] [--] IN OUT\n"
    "       quaverly decode [-j N] -o OUTDIR [--start S] [--length N] [--no-gapless] [--quiet] [--] IN...\n"
    "       quaverly info [--json] [--] IN\n"
    "       quaverly --help | --version\n";

// The exit statuses listed here repeat the exit_code enum in arguments.h and must change together
// with it.
const char help_text[] =
    "Decodes MPEG audio Layer I, II and III (MPEG-1, MPEG-2; Layer III also\n"
    "MPEG-2.5), fixed-rate or free-format, to 16-bit PCM.\n"
    "\n"
    "Commands:\n"
    "  decode IN OUT   decode IN to OUT: a WAV file when OUT ends in .wav,\n"
    "                  raw 16-bit little-endian PCM otherwise\n"
    "  decode -o OUTDIR IN...\n"
    "                  decode every IN, several at once, to OUTDIR/NAME.wav,\n"
    "                  NAME being IN's file name without its extension\n"
    "  info IN         print format, bit rate, frames, the exact length, tags,\n"
    "                  gapless data, ReplayGain and CRC checks\n"
    "\n"
    "IN or OUT may be '-' for standard input or output (not with -o); '--' ends\n"
    "the options, so that a file name may start with '-'.\n"
    "OUT is replaced only when the decode succeeds: it is written under a\n"
    "temporary name beside it first (through a symbolic link, the file the\n"
    "link points to is replaced). A device or a FIFO is written directly.\n"
    "\n"
    "Options:\n"
    "  --raw           write raw PCM even when OUT ends in .wav\n"
    "  --wav           write WAV whatever OUT's name (e.g. to standard output)\n"
    "  --no-gapless    keep the encoder delay and padding that a LAME tag or an\n"
    "                  iTunSMPB comment describes\n"
    "  --start S       begin at output sample S: a sample count, or a time such as\n"
    "                  1:23.456 or 83.456s (rounded to the nearest sample)\n"
    "  --length N      write at most N samples (a count or a time, as for --start)\n"
    "  --json          info: print one JSON object\n"
    "  -o, --output-dir OUTDIR\n"
    "                  decode several inputs into OUTDIR (created if missing)\n"
    "  -j, --jobs N    decode N inputs at once (default: one per processor)\n"
    "  -f, --force     write PCM even to a terminal\n"
    "  -q, --quiet     no progress bar, no summary, no warnings\n"
    "  -h, --help      show this help\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 success, 2 usage error, 3 input missing or unreadable,\n"
    "4 output unwritable, 5 no MPEG audio, 6 only frames quaverly cannot decode\n"
    "(Layer I/II of MPEG-2.5, free-format frames longer than it holds),\n"
    "1 internal error.\n"
    "With -o: 0 when every input was decoded, 7 when one or more failed (each\n"
    "failure is one line on standard error naming the file, the reason and what\n"
    "became of its output, which is never left half written; the other inputs\n"
    "are still decoded), 2 usage error, 4 OUTDIR unusable.\n";

// The number of jobs, 1 to 4096; 0 when `text` is not one.
unsigned jobs_value(const std::string &text)
{
    // Four digits at most keep the sum at 9999 or below, so it cannot overflow; the bound of 4096
    // is checked at the end.
    if (text.empty() || text.size() > 4)
        return 0;
    unsigned jobs = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        // "12" goes 1, then 1 * 10 + 2 = 12. "0" also ends as 0 and is refused like text that is
        // no number.
        jobs = jobs * 10 + unsigned(c - '0');
    }
    return jobs <= 4096 ? jobs : 0;
}

} // namespace

int usage_error(const std::string &what)
{
    // The message goes in as an argument, not as the format, since it can quote a user's text with
    // percent signs in it.
    complain("%s", what);
    std::fputs(usage_text, stderr);
    return exit_usage;
}

int parse(int argc, char **argv, arguments &args, bool &done)
{
    done = false;
    // The tool prints its own help and messages; the parser only sorts the
    // words. Values may be missing so that the message can name the option.
    CLI::App app;
    app.set_help_flag("-h,--help");
    app.set_version_flag("--version", std::string("quaverly ") + QUAVERLY_VERSION);
    // Unknown options are collected instead of thrown, and are refused by name after the parse.
    app.allow_extras();
    // CLI11 keeps references to these and fills them during the parse, so they must live as long
    // as app is used.
    std::string jobs;
    std::string start;
    std::string length;
    std::vector<std::string> words;
    app.add_flag("--raw", args.raw);
    app.add_flag("--wav", args.wav);
    // The exclamation mark makes this a negative flag: giving --no-gapless sets gapless to false.
    app.add_flag("!--no-gapless", args.gapless);
    app.add_flag("-q,--quiet", args.quiet);
    app.add_flag("-f,--force", args.force);
    app.add_flag("--json", args.json);
    // Zero or one value: a bare --start is counted but leaves the text empty, which the check
    // further down refuses. With a repeated option the last value wins, and the other three
    // options below work the same way.
    CLI::Option *start_option = app.add_option("--start", start)->expected(0, 1)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeLast);
    CLI::Option *length_option = app.add_option("--length", length)->expected(0, 1)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeLast);
    CLI::Option *dir = app.add_option("-o,--output-dir", args.output_dir)
                           ->expected(0, 1)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    CLI::Option *jobs_option = app.add_option("-j,--jobs", jobs)
                                   ->expected(0, 1)
                                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // A name without dashes makes this the positional option, and the vector takes any number of
    // words.
    app.add_option("words", words);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::fputs(usage_text, stdout);
        std::fputs("\n", stdout);
        std::fputs(help_text, stdout);
        done = true;
        return exit_ok;
    } catch (const CLI::CallForVersion &e) {
        std::printf("%s\n", e.what());
        done = true;
        return exit_ok;
    } catch (const CLI::ParseError &e) {
        return usage_error(e.what());
    }
    // The end-of-options mark can turn up among the leftovers and is no mistake.
    for (const std::string &extra : app.remaining())
        if (extra != "--")
            return usage_error("unknown option " + quoted_name(extra));

    // Counts tell whether an option was given at all, which an empty value cannot.
    const bool batch = dir->count() > 0;
    const bool jobs_given = jobs_option->count() > 0;
    if (batch && args.output_dir.empty())
        return usage_error("'-o' needs a folder");
    if (batch && args.output_dir == "-")
        return usage_error("the output folder cannot be standard output");
    // Assigns and tests in one step. Without -j the field keeps 0, which stands for one job per
    // processor, so an explicit 0 must not get through.
    if (jobs_given && !(args.jobs = jobs_value(jobs)))
        return usage_error("'-j' needs a number of jobs from 1 to 4096");
    // With no words the command stays empty and is refused below; begin() + 1 would be out of
    // range.
    if (!words.empty()) {
        args.command = words.front();
        args.files.assign(words.begin() + 1, words.end());
    }
    if (args.raw && args.wav)
        return usage_error("--raw and --wav exclude each other");
    if (args.command.empty())
        return usage_error("no command given");
    if (args.command != "decode" && args.command != "info")
        return usage_error("unknown command " + quoted_name(args.command));
    // Tested before the rule that -j needs -o, so 'info -j 4' is told that the option belongs to
    // 'decode'.
    if ((batch || jobs_given) && args.command != "decode")
        return usage_error("-o and -j belong to 'decode'");
    if ((start_option->count() || length_option->count()) && args.command != "decode")
        return usage_error("--start and --length belong to 'decode'");
    if (args.json && args.command != "info")
        return usage_error("--json belongs to 'info'");
    // The test is on whether the optional holds a position, not on its value, so a start of 0
    // passes if it parses.
    if (start_option->count() && !(args.start = parse_position(start)))
        return usage_error("'--start' needs a sample count or a time such as 1:23.456 or 83.456s, not " +
                           quoted_name(start));
    if (length_option->count() && !(args.length = parse_position(length)))
        return usage_error("'--length' needs a sample count or a time such as 1:23.456 or 83.456s, not " +
                           quoted_name(length));
    if (jobs_given && !batch)
        return usage_error("-j needs -o OUTDIR");
    // The batch form takes any number of inputs from one up and returns before the fixed count
    // below. --wav is let through, as this form writes WAV anyway.
    if (batch) {
        if (args.raw)
            return usage_error("-o writes WAV files; --raw excludes it");
        if (args.files.empty())
            return usage_error("'decode -o OUTDIR' takes one or more inputs");
        return exit_ok;
    }
    // 'decode' needs exactly IN and OUT and 'info' exactly one input; an extra file is refused,
    // not ignored.
    const size_t wanted = args.command == "decode" ? 2 : 1;
    if (args.files.size() != wanted)
        return usage_error("'" + args.command + "' takes " + (wanted == 2 ? "IN and OUT" : "one input"));
    return exit_ok;
}

} // namespace cli
} // namespace quaverly
