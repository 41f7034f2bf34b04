// What the quaverly tool does to the files around it: targets that exist,
// links, devices, closed and full descriptors, pipes and signals. Every case
// checks the exit code, the messages and the bytes of every file in the
// folder afterwards.
#include "cli_runner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <thread>

namespace quaverly::test {
namespace {

// A folder's files, links and subfolders, recursively: contents, or
// "-> TARGET" for a link.
using folder = std::map<std::string, std::string>;

// Adds the folder `root/relative` to `out` and calls itself for each subfolder. `relative` is
// empty at the top and grows by one name per level, so a key is a path below `root`. A folder that
// cannot be opened adds nothing.
void list_into(const std::string &root, const std::string &relative, folder &out)
{
    DIR *d = ::opendir((root + "/" + relative).c_str());
    if (!d)
        return;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // At the top the name stands alone, so keys have no leading slash: "sub", then "sub/t.wav"
        // one level down. Cases spell their expected paths the same way.
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string full = root + "/" + rel;
        // lstat looks at the link itself. With stat, a link to a file would be listed as a copy of
        // that file, and a case could not tell a kept link from one replaced by a regular file.
        struct stat st {};
        ::lstat(full.c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink writes no terminating null, so the text is built from the returned length;
            // a failed call gives "-> " with no target.
            const ssize_t n = ::readlink(full.c_str(), target, sizeof target);
            out[rel] = "-> " + std::string(target, size_t(n > 0 ? n : 0));
        } else if (S_ISDIR(st.st_mode)) {
            // The slash marks a folder, as make() expects it, and gives an empty folder an entry
            // of its own, so one that the tool makes or leaves behind shows in the comparison.
            out[rel + "/"] = "";
            list_into(root, rel, out);
        } else {
            out[rel] = as_text(read_bytes(full));
        }
    }
    ::closedir(d);
}

// A `root` that does not exist gives an empty listing, the same as an empty folder.
folder list_folder(const std::string &root)
{
    folder f;
    list_into(root, "", f);
    return f;
}

// The difference lies in the header alone: none for `raw`, the exact PCM size for `wav`, and no
// known size for `streamed_wav`, where the tool writes to a pipe and cannot go back to fill it in.
enum class format { raw, wav, streamed_wav };

// What the tool must write for `mp3`: the stream API's PCM, raw or in a WAV
// file with exact sizes or the sizes of a pipe.
std::string expected_pcm(const bytes &mp3, format f)
{
    // The expected bytes come from the library's own decoder, so these cases check how the tool
    // stores the output and not whether the samples are right.
    const decoded_audio a = decode_all(mp3.data(), mp3.size());
    std::string pcm;
    for (const int16_t s : a.samples) {
        // Low byte first, on any host: -2 is 0xFFFE and becomes FE FF. The cast to unsigned keeps
        // the sign from being shifted into the high byte.
        pcm += char(uint16_t(s) & 0xFF);
        pcm += char(uint16_t(s) >> 8);
    }
    if (f == format::raw)
        return pcm;
    // A stream may yield no samples and leave the rate and channels at zero, yet its empty WAV
    // file still needs a header; the summary supplies them then.
    const int rate = a.sample_rate ? a.sample_rate : a.summary.sample_rate;
    const int channels = a.channels ? a.channels : a.summary.channels;
    const auto header =
        wav_header(rate, channels, f == format::wav ? std::optional<uint64_t>(pcm.size()) : std::nullopt);
    return std::string(header.begin(), header.end()) + pcm;
}

// Builds the input streams once per test in memory. make() writes a `folder` to disk and
// list_folder() reads one back in the same notation, so a case states its files before and after
// the run as two maps.
class CliOutput : public Cli {
protected:
    void SetUp() override
    {
        Cli::SetUp();
        // Twelve copies of the song make `long_song`, for the cases in which the reader of a pipe
        // leaves before the output ends.
        song = read_bytes(QUAVERLY_STREAMS_DIR "/sine_stereo_44k.mp3");
        for (int i = 0; i < 12; ++i)
            append(long_song, song);
        // An Info frame alone, and a LAME delay and padding longer than the audio.
        lone_info = xing_frame({"Info", true, 0});
        // Two frames hold 2 * 1152 = 2304 samples per channel, while delay and padding ask for 576
        // + 2000 = 2576, so the trim leaves nothing.
        trim_all = concat({xing_frame({"Info", true, 2, true, 0, true, true, 576, 2000}), frames(2)});
        // The decoder reports each of these frames; printed on descriptor 1,
        // its lines would outgrow the 64 KiB stdio keeps before writing.
        library_talks = frames(2);
        // With 3500 reported frames, lines of 19 bytes are enough to pass 65,536 bytes (3500 * 19
        // = 66,500), so buffered text would reach the descriptor during the decode and not just at
        // exit.
        for (int i = 0; i < 3500; ++i)
            append(library_talks, oversized_big_values_frame());
        song_wav = expected_pcm(song, format::wav);
    }

    // The inputs every case starts with.
    folder inputs() const
    {
        // "text.mp3" holds no frame and serves the cases of a failed decode. A case that starts
        // from this map also expects it back unchanged in its final listing.
        return {{"song.mp3", as_text(song)},          {"long.mp3", as_text(long_song)},
                {"text.mp3", "not audio at all\n"},   {"info.mp3", as_text(lone_info)},
                {"trim.mp3", as_text(trim_all)},      {"talks.mp3", as_text(library_talks)}};
    }

    // Writes a listing to disk: a name ending in a slash becomes a folder, content starting with
    // "-> " a link, the rest plain files. A failed assertion here ends make() alone; the calling
    // test goes on.
    void make(const folder &files) const
    {
        // The map's order makes this work in one pass: "sub/" sorts before "sub/t.wav", so a
        // folder exists before its files are written. Links need no such order, since symlink
        // accepts a target that is not there yet.
        for (const auto &[name, content] : files) {
            if (name.back() == '/') {
                ::mkdir(path(name).c_str(), 0755);
            } else if (content.rfind("-> ", 0) == 0) {
                ASSERT_EQ(::symlink(content.substr(3).c_str(), path(name).c_str()), 0) << name;
            } else {
                write_bytes(path(name), bytes(content.begin(), content.end()));
            }
        }
    }

    bytes song, long_song, lone_info, trim_all, library_talks;
    std::string song_wav; // what the tool must write for song.mp3
};

// Compares two listings, showing names and sizes rather than whole files.
void expect_same_files(const folder &seen, const folder &expected)
{
    // The first pass finds missing and changed files, the second files nobody expected, such as a
    // temporary output left behind. Both are needed, as neither sees what the other reports.
    for (const auto &[name, content] : expected) {
        const auto found = seen.find(name);
        if (found == seen.end()) {
            ADD_FAILURE() << "missing: " << name;
        } else if (found->second != content) {
            // This form of std::mismatch stops at the end of the shorter range. When a file was
            // cut short, the position reported is therefore its length: 100 good bytes of 5000
            // give "first difference at byte 100".
            const size_t at = size_t(std::mismatch(content.begin(), content.end(), found->second.begin(),
                                                   found->second.end())
                                         .first -
                                     content.begin());
            ADD_FAILURE() << name << ": " << found->second.size() << " bytes, " << content.size()
                          << " expected, first difference at byte " << at;
        }
    }
    for (const auto &entry : seen)
        if (expected.count(entry.first) == 0)
            ADD_FAILURE() << "unexpected: " << entry.first << " (" << entry.second.size() << " bytes)";
}

// Takes `f` by value and lets `more` win where both have a name, so a case can add files to the
// inputs or state new content for one of them without changing the caller's map.
folder with(folder f, const folder &more)
{
    for (const auto &[name, content] : more)
        f[name] = content;
    return f;
}

// One run of the tool. `shell_tail` follows the arguments on the command line and holds
// redirections or a pipe, which is how a case closes a descriptor or sends the output to a full
// device.
struct file_case {
    const char *what;
    folder before;    // besides the inputs
    std::string arguments;
    std::string shell_tail;
    // The exit code of the tool itself, even with a pipe behind it: the cases with head expect 4.
    // In these tables 2 is a refusal, 3 an input that cannot be opened or read, 4 an output that
    // cannot be written, 5 no audio found, and 7 a batch of which one input failed.
    int code;
    std::string err;  // all of standard error
    // Files from `before` are not carried over, so a case must repeat here those that should
    // survive, with their old or new content.
    folder after;     // besides the inputs, which never change
};

// Runs each case in a fresh folder. The cases pair a successful and a failed decode for the same
// kind of target: success replaces the content, failure leaves what was there or creates nothing,
// and a link stays a link in both.
TEST_F(CliOutput, OutputIsReplacedOnlyByACompleteDecode)
{
    const std::string precious = "a file the user keeps\n";
    const std::string empty_wav = expected_pcm(lone_info, format::wav);
    // 44 bytes are a WAV header with no sample behind it. This and the next check prove the inputs
    // yield no PCM before the cases rely on that.
    ASSERT_EQ(empty_wav.size(), 44u);
    ASSERT_EQ(expected_pcm(trim_all, format::wav), empty_wav) << "trim.mp3 must yield no PCM";
    const std::vector<file_case> cases = {
        {"new target", {}, "decode -q song.mp3 out.wav", "", 0, "", {{"out.wav", song_wav}}},
        {"new target, failed decode", {}, "decode text.mp3 out.wav", "", 5,
         "quaverly: no MPEG audio frames found in 'text.mp3'; 'out.wav' was not created\n", {}},
        {"existing target", {{"keep.wav", precious}}, "decode -q song.mp3 keep.wav", "", 0, "", {{"keep.wav", song_wav}}},
        {"existing target, failed decode", {{"keep.wav", precious}}, "decode text.mp3 keep.wav", "", 5,
         "quaverly: no MPEG audio frames found in 'text.mp3'; 'keep.wav' was left unchanged\n",
         {{"keep.wav", precious}}},
        {"link: the file it points to is replaced",
         {{"sub/", ""}, {"sub/t.wav", precious}, {"link.wav", "-> sub/t.wav"}},
         "decode -q song.mp3 link.wav", "", 0, "",
         {{"sub/", ""}, {"sub/t.wav", song_wav}, {"link.wav", "-> sub/t.wav"}}},
        {"link, failed decode", {{"sub/", ""}, {"sub/t.wav", precious}, {"link.wav", "-> sub/t.wav"}},
         "decode text.mp3 link.wav", "", 5,
         "quaverly: no MPEG audio frames found in 'text.mp3'; 'link.wav' was left unchanged\n",
         {{"sub/", ""}, {"sub/t.wav", precious}, {"link.wav", "-> sub/t.wav"}}},
        {"dangling link: its file is created", {{"link.wav", "-> new.wav"}}, "decode -q song.mp3 link.wav", "", 0, "",
         {{"link.wav", "-> new.wav"}, {"new.wav", song_wav}}},
        {"link to the input", {{"link.wav", "-> song.mp3"}}, "decode song.mp3 link.wav", "", 2,
         "quaverly: 'link.wav' is the input file; refusing to overwrite it\n", {{"link.wav", "-> song.mp3"}}},
        {"standard output appended to the input", {}, "decode song.mp3 -", ">> song.mp3", 2,
         "quaverly: standard output is the input file; refusing to write to it\n", {}},
        {"a full device", {}, "decode song.mp3 /dev/full", "", 4,
         "quaverly: cannot write '/dev/full': No space left on device; nothing was written to '/dev/full'\n", {}},
        {"standard output on a full device", {}, "decode -q song.mp3 -", "> /dev/full", 4,
         "quaverly: cannot write standard output: No space left on device; nothing was written to standard output\n",
         {}},
        {"a device is written, not replaced", {}, "decode -q song.mp3 /dev/null", "", 0, "", {}},
        {"closed standard output: the file gets PCM only", {}, "decode -q - out.raw", "< talks.mp3 >&-", 0, "",
         {{"out.raw", expected_pcm(library_talks, format::raw)}}},
        {"closed standard output as the output", {}, "decode song.mp3 -", ">&-", 4,
         "quaverly: cannot write standard output: it is closed\n", {}},
        {"closed standard input", {}, "decode - out.wav", "<&-", 3,
         "quaverly: cannot read standard input: it is closed\n", {}},
        {"closed standard error", {}, "decode song.mp3 out.wav", "2>&-", 0, "", {{"out.wav", song_wav}}},
        {"a reader that stops early, quiet", {}, "decode -q --wav long.mp3 -", "| head -c 100 > head.out", 4, "",
         {{"head.out", expected_pcm(long_song, format::streamed_wav).substr(0, 100)}}},
        {"a reader that stops early", {}, "decode --raw long.mp3 -", "| head -c 1000 > head.out", 4,
         "quaverly: cannot write standard output: Broken pipe; the output written to standard output is "
         "incomplete\n",
         {{"head.out", expected_pcm(long_song, format::raw).substr(0, 1000)}}},
        {"a lone Info frame: an empty WAV file", {}, "decode -q info.mp3 out.wav", "", 0, "", {{"out.wav", empty_wav}}},
        {"a lone Info frame, raw", {}, "decode -q info.mp3 out.raw", "", 0, "", {{"out.raw", ""}}},
        {"a lone Info frame on a pipe", {}, "decode -q --wav info.mp3 -", "| cat > piped.wav", 0, "",
         {{"piped.wav", empty_wav}}},
        {"gapless trimming takes every sample", {}, "decode -q trim.mp3 out.wav", "", 0, "",
         {{"out.wav", expected_pcm(trim_all, format::wav)}}},
        {"a name with a newline", {}, "decode 'new\nline.mp3' out.wav", "", 3,
         "quaverly: cannot open 'new\\nline.mp3': No such file or directory\n", {}},
        {"-- ends the options", {{"-dash.mp3", as_text(song)}}, "decode -q -- -dash.mp3 out.wav", "", 0, "",
         {{"-dash.mp3", as_text(song)}, {"out.wav", song_wav}}},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is removed and made again, so no output, link or subfolder of one case can
        // satisfy or disturb the next.
        ASSERT_EQ(std::system(("rm -rf " + shell_quote(dir_) + " && mkdir " + shell_quote(dir_)).c_str()), 0);
        // The inputs go first and the case's own files second, so a case could also replace an
        // input.
        make(inputs());
        make(c.before);
        const result r = run(c.arguments, c.shell_tail);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err, c.err);
        // The inputs are part of the expectation, so a run that damages its own input fails here
        // even when its exit code and messages are right.
        expect_same_files(list_folder(dir_), with(inputs(), c.after));
    }
}


// The same rule for `-o`: each output of a batch stands or falls with its own input, so one failed
// input leaves its old file in place while the other outputs are still written.
TEST_F(CliOutput, BatchOutputsAreReplacedOnlyByACompleteDecode)
{
    const std::string precious = "a file the user keeps\n";
    const std::string empty_wav = expected_pcm(lone_info, format::wav);
    const std::vector<file_case> cases = {
        {"an existing output whose input fails", {{"out/", ""}, {"out/text.wav", precious}},
         "decode -q -o out text.mp3 song.mp3", "", 7,
         "quaverly: no MPEG audio frames found in 'text.mp3'; 'out/text.wav' was left unchanged\n",
         {{"out/", ""}, {"out/text.wav", precious}, {"out/song.wav", song_wav}}},
        {"an existing output replaced", {{"out/", ""}, {"out/song.wav", precious}}, "decode -q -o out song.mp3", "",
         0, "", {{"out/", ""}, {"out/song.wav", song_wav}}},
        {"a clash is refused before the folder is made", {{"sub/", ""}, {"sub/song.mp3", as_text(song)}},
         "decode -o new song.mp3 sub/song.mp3", "", 2,
         "quaverly: 'song.mp3' and 'sub/song.mp3' would both be decoded to 'new/song.wav'\n",
         {{"sub/", ""}, {"sub/song.mp3", as_text(song)}}},
        {"a folder that takes no files", {}, "decode -o /proc song.mp3", "", 4,
         "quaverly: cannot write in the folder '/proc': ", {}},
        {"lone Info frame and a trim of every sample", {}, "decode -q -o out info.mp3 trim.mp3", "", 0, "",
         {{"out/", ""}, {"out/info.wav", empty_wav}, {"out/trim.wav", empty_wav}}},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::system(("rm -rf " + shell_quote(dir_) + " && mkdir " + shell_quote(dir_)).c_str()), 0);
        make(inputs());
        make(c.before);
        const result r = run(c.arguments, c.shell_tail);
        EXPECT_EQ(r.code, c.code) << r.err;
        // The start of standard error; a usage error goes on with the usage text.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        // An empty `err` matches the start of any text, so the comparison above proves nothing for
        // a successful case; this one demands that standard error is really empty.
        if (c.code == 0) {
            EXPECT_EQ(r.err, "");
        }
        expect_same_files(list_folder(dir_), with(inputs(), c.after));
    }
}

TEST_F(CliOutput, PcmIsNotWrittenToATerminalUnlessForced)
{
    // The terminal is made by script(1), which runs the command on a pseudo-terminal; without that
    // program the test is skipped.
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs script(1) for a terminal";
    make(inputs());
    for (const char *force : {"", "--force "}) {
        SCOPED_TRACE(force);
        // The input without audio tells how far the tool got: code 2 means it refused the terminal
        // before looking at the input, code 5 that it went on and found no frames. No PCM reaches
        // the terminal either way.
        const std::string command = shell_quote(QUAVERLY_TOOL) + " decode -q " + force + "text.mp3 -";
        // The option `-e` makes script return the command's exit status, without which the codes
        // below could not be checked. The terminal's text, messages included, goes to tty.txt.
        const int status = std::system(("cd " + shell_quote(dir_) + " && script -qec " + shell_quote(command) +
                                        " /dev/null > tty.txt")
                                           .c_str());
        const std::string tty = as_text(read_bytes(path("tty.txt")));
        ASSERT_TRUE(WIFEXITED(status));
        if (*force) {
            // Past the refusal: the input is what fails.
            EXPECT_EQ(WEXITSTATUS(status), 5) << tty;
            EXPECT_NE(tty.find("no MPEG audio frames found in 'text.mp3'"), std::string::npos) << tty;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 2) << tty;
            EXPECT_NE(tty.find("quaverly: refusing to write PCM to a terminal (standard output); --force writes "
                               "it anyway"),
                      std::string::npos)
                << tty;
        }
    }
}

// Lines of standard error that are warnings, without the "quaverly: warning: ".
std::vector<std::string> warnings_in(const std::string &err)
{
    // Walks the text line by line and keeps the rest of each line that starts with the lead. Other
    // messages are dropped, so callers compare the warnings alone, in their order.
    std::vector<std::string> found;
    const std::string lead = "quaverly: warning: ";
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        // A last line without a newline ends at the end of the text. The step to `end + 1` then
        // moves past the size and ends the loop.
        if (end == std::string::npos)
            end = err.size();
        if (err.compare(at, lead.size(), lead) == 0)
            found.push_back(err.substr(at + lead.size(), end - at - lead.size()));
        at = end + 1;
    }
    return found;
}

// Feeds joined, damaged and miscounted streams to `decode` and `info`, and checks the warnings,
// the output length and that both commands agree. The input frames are silent, so lengths can be
// worked out by hand and a non-zero byte is an error.
TEST_F(CliOutput, EveryAudioFrameIsPlayedAndEveryChangeIsReported)
{
    const frame_shape at48{3, 3, 9, 1, 1, false, false};
    const xing_fields lame{"Info", true, 10, true, 0, true, true, 576, 1000};
    // The copies differ from `lame` in the frame count alone, so the same delay and padding apply
    // to each joined file.
    xing_fields six = lame;
    six.frames = 6;
    xing_fields three = lame;
    three.frames = 3;
    xing_fields two = lame;
    two.frames = 2;
    // The start loses the delay plus decoder_delay_samples and the end loses the padding less
    // decoder_delay_samples, so the decoder's share cancels out: ten frames give 11,520 - 1576 =
    // 9944 samples.
    const int trim = 576 + 1000; // samples per file: the LAME delay and padding
    bytes big_id3 = id3v2(0);
    // An ID3v2 size is four bytes of seven bits each, so 0x7F in the first alone states 127 * 2^21
    // = 266,338,304 bytes.
    big_id3[6] = 0x7F; // a stated size of 256 MiB, past the end of everything
    bytes big_ape = apev2(0, true);
    // The size field of an APEv2 header starts at byte 12, low byte first; this value claims
    // almost 2 GiB.
    put_le32(big_ape, 12, 0x7FFFFFF0u);
    // The bytes come from a fixed seed, so each run sees the same noise and a failure can be
    // repeated.
    bytes random(100000);
    uint32_t state = 12345;
    for (uint8_t &b : random) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        b = uint8_t(state >> 24);
    }

    struct stream_case {
        const char *what;
        bytes content;
        int code;
        std::vector<std::string> warnings;
        size_t samples; // per channel in the output, all silence
    };
    // The offsets in the warnings follow from frames of 417 bytes, with the Info frame in the
    // bytes but not in the frame number: 11 * 417 = 4587 at frame 10, 4 * 417 = 1668 at frame 3, 5
    // * 417 = 2085 at frame 5. The rate changes at sample 3 * 1152 - 1576 = 1880, which is 0.043 s
    // at 44,100 Hz.
    const std::vector<stream_case> cases = {
        {"two LAME files joined end to end", concat({xing_frame(lame), frames(10), xing_frame(six), frames(6)}), 0,
         {"VBR header in mid-stream, new segment (first at frame 10, byte 4587): 1 time"},
         10 * 1152 - trim + 6 * 1152 - trim},
        {"a 44.1 kHz file joined to a 48 kHz one",
         concat({xing_frame(three), frames(3), xing_frame(two, at48), frames(2, at48)}), 0,
         {"the sample rate changes from 44100 to 48000 Hz at output sample 1880 (0.043 s); the output keeps "
          "44100 Hz, so what follows plays at the wrong speed",
          "VBR header in mid-stream, new segment (first at frame 3, byte 1668): 1 time"},
         3 * 1152 - trim + 2 * 1152 - trim},
        {"more frames than the VBR header counts", concat({xing_frame(three), frames(8)}), 0,
         {"more frames than the VBR header says, all played (first at frame 3, byte 1668): 1 time"},
         8 * 1152 - 576 - decoder_delay_samples}, // no padding at the end of the last counted frame
        {"an ID3v2 size past the end, before the audio", concat({big_id3, frames(10)}), 0,
         {"damaged tag, frames looked for inside it (first at frame 0, byte 0): 1 time"}, 10 * 1152},
        {"a huge ID3v2 size in mid-stream", concat({frames(5), big_id3, frames(5)}), 0,
         {"damaged tag, frames looked for inside it (first at frame 5, byte 2085): 1 time"}, 10 * 1152},
        {"a huge APEv2 size in mid-stream", concat({frames(5), big_ape, frames(5)}), 0,
         {"damaged tag, frames looked for inside it (first at frame 5, byte 2085): 1 time"}, 10 * 1152},
        {"random bytes", random, 5, {}, 0},
    };
    for (const stream_case &c : cases) {
        SCOPED_TRACE(c.what);
        stream("in.mp3", c.content);
        // The cases share one folder, so the last output must go first; otherwise the check that a
        // failed decode creates no file would find the previous case's.
        std::remove(path("out.raw").c_str());
        const result r = run("decode in.mp3 out.raw");
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(warnings_in(r.err), c.warnings) << r.err;
        if (c.code == 0) {
            const bytes out = read_bytes(path("out.raw"));
            // Four bytes per sample: two channels of 16 bits.
            EXPECT_EQ(out.size(), c.samples * 4);
            EXPECT_EQ(std::count(out.begin(), out.end(), 0), long(out.size())) << "silence in, silence out";
        } else {
            EXPECT_EQ(r.err, "quaverly: no MPEG audio frames found in 'in.mp3'; 'out.raw' was not created\n");
            EXPECT_FALSE(exists(path("out.raw")));
        }
        // info gives the same length.
        const result info = run("info in.mp3");
        EXPECT_EQ(info.code, c.code) << info.err;
        if (c.code == 0) {
            // The leading comma and closing bracket pin the whole number, so 9944 cannot match
            // inside a longer one.
            EXPECT_NE(info.out.find(", " + std::to_string(c.samples) + " samples)"), std::string::npos) << info.out;
        }
    }
}

// Compares what `info` prints with lengths worked out by hand, then decodes the same file and
// holds the output size against them, so the two commands cannot drift apart unnoticed.
TEST_F(CliOutput, InfoTellsTheModeAndLengthsOfTheAudioFrames)
{
    // A stereo Info frame before mono audio; a stream of two joined files.
    const frame_shape mono{3, 3, 9, 0, 3, false, false};
    // Four frames are 4608 samples, of which 1576 are trimmed: 3032 remain. The channel count must
    // come from the audio frames, since the Info frame says stereo.
    stream("mono.mp3", concat({xing_frame({"Info", true, 4}), frames(4, mono)}));
    const xing_fields lame{"Info", true, 10, true, 0, true, true, 576, 1000};
    // Each half is trimmed on its own: 2 * (11,520 - 1576) = 19,888 samples, against 23,040
    // without trimming.
    stream("joined.mp3", concat({xing_frame(lame), frames(10), xing_frame(lame), frames(10)}));
    xing_fields three = lame;
    three.frames = 3;
    stream("beyond.mp3", concat({xing_frame(three), frames(8)}));
    // Layers changing from frame to frame; free-format Layer II frames of 600 bytes.
    const frame_shape layer1{3, 1, 8, 0, 0, false, false};
    const frame_shape layer2{3, 2, 8, 0, 0, false, false};
    stream("mixed.mp2", concat({frames(3, layer2), frames(2), frames(2, layer1)}));
    bytes free_frame = header_bytes({3, 2, 0, 0, 0, false, false});
    // A free-format header states no bit rate, so it has to follow from the distance between
    // headers: 600 bytes * 8 * 44,100 / 1152 = 183,750 bit/s, printed as 184 kbit/s.
    free_frame.resize(600, 0);
    stream("free.mp2", concat({free_frame, free_frame, free_frame}));
    struct info_case {
        const char *file;
        size_t samples; // per channel, as decode writes them
        int channels;
        std::vector<std::string> lines;
    };
    const std::vector<info_case> cases = {
        {"mono.mp3", 3032, 1,
         {"format:     MPEG-1 Layer III, 44100 Hz, single channel, 1 channel",
          "duration:   0:00.069 (0.069 s, 3032 samples); 0:00.104 (0.104 s, 4608 samples) with --no-gapless"}},
        {"joined.mp3", 19888, 2,
         {"frames:     20",
          "duration:   0:00.451 (0.451 s, 19888 samples); 0:00.522 (0.522 s, 23040 samples) with --no-gapless",
          "segments:   2 (files joined end to end, each trimmed by its own header)", "vbr header: Info, 10 frames"}},
        {"beyond.mp3", 8 * 1152 - 576 - decoder_delay_samples, 2,
         {"vbr header: Info, 3 frames", "            (the stream holds 8 frames there)"}},
        {"mixed.mp2", 5 * 1152 + 2 * 384, 2,
         {"format:     MPEG-1 Layer II, 44100 Hz, stereo, 2 channels",
          "layers:     2 Layer I, 3 Layer II, 2 Layer III frames", "frames:     7"}},
        {"free.mp2", 3 * 1152, 2,
         {"format:     MPEG-1 Layer II, 44100 Hz, stereo, 2 channels", "bit rate:   184 kbit/s (free format)"}},
    };
    for (const info_case &c : cases) {
        SCOPED_TRACE(c.file);
        const result r = run(std::string("info ") + c.file);
        ASSERT_EQ(r.code, 0) << r.err;
        // The newline added to each line makes it match up to its end, so "frames:     7" is not
        // found in a line that says 70.
        for (const std::string &line : c.lines)
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
        // A header's count is held against its own segment.
        EXPECT_EQ(r.out.find("the stream holds") != std::string::npos, std::string(c.file) == "beyond.mp3") << r.out;
        EXPECT_NE(r.out.find(", " + std::to_string(c.samples) + " samples)"), std::string::npos) << r.out;
        ASSERT_EQ(run(std::string("decode -q ") + c.file + " out.raw").code, 0);
        // Channels times two bytes per sample: the mono file gives 3032 * 1 * 2 = 6064 bytes.
        EXPECT_EQ(read_bytes(path("out.raw")).size(), c.samples * size_t(c.channels) * 2) << "what info said";
    }
    // Tags past the list's cap are counted, not listed.
    bytes many_tags;
    // The number of tags follows the cap, so a changed summary_list_cap still leaves exactly 44
    // tags unlisted and the text checked below stays the same.
    for (size_t i = 0; i < summary_list_cap + 44; ++i)
        append(many_tags, id3v2(0));
    stream("tags.mp3", concat({many_tags, frames(3)}));
    const result tags = run("info tags.mp3");
    ASSERT_EQ(tags.code, 0) << tags.err;
    const std::vector<std::string> tag_line = lines_with(tags.out, "tags:");
    ASSERT_EQ(tag_line.size(), 1u) << tags.out;
    size_t listed = 0;
    // Each hit moves the search one character on, so the loop counts the tags that are written
    // out.
    for (size_t at = 0; (at = tag_line[0].find("ID3v2 (10 bytes", at)) != std::string::npos; ++at)
        ++listed;
    EXPECT_EQ(listed, summary_list_cap);
    // The last 12 characters are the length of " and 44 more"; the line must end with it.
    EXPECT_EQ(tag_line[0].substr(tag_line[0].size() - 12), " and 44 more");
}

TEST_F(CliOutput, AReplacedFileKeepsItsPermissions)
{
    make(inputs());
    write_bytes(path("keep.wav"), bytes{'o', 'l', 'd'});
    // Mode 0604 is unusual on purpose: neither a new file under a common umask nor a temporary one
    // with 0600 would have it, so it can only have been carried over from the old file.
    ASSERT_EQ(::chmod(path("keep.wav").c_str(), 0604), 0);
    ASSERT_EQ(run("decode -q song.mp3 keep.wav").code, 0);
    ASSERT_EQ(run("decode -q song.mp3 new.wav", "").code, 0);
    struct stat kept {}, created {};
    ASSERT_EQ(::stat(path("keep.wav").c_str(), &kept), 0);
    ASSERT_EQ(::stat(path("new.wav").c_str(), &created), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0604u);
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the new file must have 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(created.st_mode & 07777, 0666u & ~mask) << "a new file as the umask says, not mkstemp's 0600";
    EXPECT_EQ(as_text(read_bytes(path("keep.wav"))), song_wav);
}

// The tool as a child process: standard input is a pipe the test writes
// (`feed`), standard output `out` (or a file), standard error a file.
struct child_process {
    // Both stay -1 when the pipe could not be made, and a failed fork also leaves -1 in `pid`;
    // callers check it before they send signals, as kill with -1 would address every process they
    // may signal.
    pid_t pid = -1;
    int feed = -1;
};

// Starts the tool without a shell, so `pid` is the tool itself and a signal reaches it directly.
// The caller owns `feed` and must close it, and must collect the child with wait_for(). `out`
// stays the caller's too, who closes its own copy after the call.
child_process start_tool(const std::string &dir, const std::vector<std::string> &args, const std::string &err_file,
                         int out = -1)
{
    int in[2];
    if (::pipe(in) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves through _exit, so it neither flushes the test runner's buffers a second
        // time nor runs its exit handlers.
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::dup2(in[0], 0);
        // Callers name a file beside the test folder, not in it, so the messages do not show up in
        // the folder's listing.
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        ::dup2(out >= 0 ? out : ::open("/dev/null", O_WRONLY), 1);
        // The inherited pipe ends must go. With its own copy of the input's write end the tool
        // would never see the end of its input, and with a copy of the output's read end it would
        // count as a reader itself and never get "Broken pipe".
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        // Default signal handling, whatever the test runner set.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            ::signal(sig, SIG_DFL);
        // The set of blocked signals survives exec; a SIGTERM blocked in the test runner would
        // otherwise stay pending and never end the tool.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(QUAVERLY_TOOL));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(QUAVERLY_TOOL, argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    // The parent's write end does not block, so feed() can give up after a while instead of
    // hanging on a full pipe. The tool's read end is separate and still blocks as usual.
    return {pid, in[1]};
}

using clock_type = std::chrono::steady_clock;
// The limit for one wait, met only when something is wrong; the loops poll every millisecond or
// two and go on as soon as their condition holds.
const auto patience = std::chrono::seconds(20);

// The child's wait status, or -1 when it did not end in time (it is killed then).
int wait_for(const child_process &c)
{
    const auto deadline = clock_type::now() + patience;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs. Once it returns something else the
    // child is collected, so its pid must not be used again.
    while (::waitpid(c.pid, &status, WNOHANG) == 0) {
        if (clock_type::now() > deadline) {
            ::kill(c.pid, SIGKILL);
            ::waitpid(c.pid, &status, 0);
            // On Linux, -1 reads as neither a normal exit nor a death by signal, so the callers'
            // checks fail on it without a test of their own.
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

// Writes all of `data` to the child's input; false when the child stopped reading.
bool feed(const child_process &c, const bytes &data)
{
    size_t at = 0;
    const auto deadline = clock_type::now() + patience;
    while (at < data.size()) {
        // A pipe may take part of the data, so `at` moves on by what was written. The caller must
        // ignore SIGPIPE first: writing after the tool has gone would otherwise kill the test
        // runner instead of failing here.
        const ssize_t n = ::write(c.feed, data.data() + at, data.size() - at);
        if (n > 0) {
            at += size_t(n);
        } else if (errno == EAGAIN && clock_type::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            return false;
        }
    }
    return true;
}

// Waits until `folder_path` holds a temporary output of at least `size`
// bytes: the decode has begun writing.
bool wait_for_temporary(const std::string &folder_path, size_t size)
{
    const auto deadline = clock_type::now() + patience;
    while (clock_type::now() < deadline) {
        // The listing goes into subfolders and holds the contents, so the size is that of the
        // bytes already on disk, not of what the tool still buffers.
        for (const auto &[name, content] : list_folder(folder_path))
            if (name.find(".quaverly-") != std::string::npos && content.size() >= size)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Stops the tool in the middle of a decode, alone and in a batch. The input pipe stays open, so
// the tool waits for more data and cannot finish before the signal comes.
TEST_F(CliOutput, SignalsRemoveTheTemporaryFileAndLeaveTheTarget)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::string precious = "a file the user keeps\n";
    struct signal_case {
        int sig;
        bool batch;
        folder before; // besides song.mp3
        std::string target;
    };
    // Each signal meets a new target, and two of them also an existing one, which must keep its
    // old content. The batch cases use two jobs, so song.mp3 can finish while the other input is
    // still open.
    const std::vector<signal_case> cases = {
        {SIGINT, false, {}, "out.wav"},
        {SIGTERM, false, {}, "out.wav"},
        {SIGHUP, false, {}, "out.wav"},
        {SIGINT, false, {{"keep.wav", precious}}, "keep.wav"},
        {SIGTERM, false, {{"keep.wav", precious}}, "keep.wav"},
        // The input from standard input is still being read; song.mp3 is done.
        {SIGTERM, true, {{"out/", ""}, {"out/stdin.wav", precious}}, ""},
        {SIGINT, true, {{"out/", ""}}, ""},
    };
    for (const signal_case &c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.batch ? " in a batch" : " into " + c.target));
        ASSERT_EQ(std::system(("rm -rf " + shell_quote(dir_) + " && mkdir " + shell_quote(dir_)).c_str()), 0);
        const folder before = with({{"song.mp3", as_text(song)}}, c.before);
        make(before);
        const std::vector<std::string> args =
            c.batch ? std::vector<std::string>{"decode", "-q", "-j", "2", "-o", "out", "song.mp3", "/dev/stdin"}
                    : std::vector<std::string>{"decode", "-", c.target};
        const child_process child = start_tool(dir_, args, dir_ + ".stderr");
        ASSERT_GT(child.pid, 0);
        EXPECT_TRUE(feed(child, song));
        // Without this wait the signal could arrive before a temporary file exists, and the case
        // would pass without testing its removal.
        EXPECT_TRUE(wait_for_temporary(c.batch ? path("out") : dir_, 65536)) << "no decode in progress";
        if (c.batch) {
            const auto deadline = clock_type::now() + patience;
            // The expected listing includes the finished song.wav, so the signal has to wait until
            // that output has its final name.
            while (!exists(path("out/song.wav")) && clock_type::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(child.pid, c.sig);
        // The input is closed after this wait and not before, since an end of input would let the
        // tool finish normally and replace the target.
        const int status = wait_for(child);
        ::close(child.feed);
        // The tool must die of the signal itself and not exit with a code of its own, so that a
        // calling shell can see it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
        // The temporary file must be gone and the target as before; in a batch the output
        // completed before the signal stays.
        expect_same_files(list_folder(dir_), c.batch ? with(before, {{"out/song.wav", song_wav}}) : before);
        EXPECT_EQ(as_text(read_bytes(dir_ + ".stderr")), "");
    }
}

// A tool that ignored failed writes would read endless input for ever. The test takes the first
// 100 bytes, closes the reading end and keeps feeding until the tool stops by itself.
TEST_F(CliOutput, EndlessInputStopsWhenTheReaderGoesAway)
{
    std::signal(SIGPIPE, SIG_IGN);
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "--quiet" : "");
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        std::vector<std::string> args = {"decode", "--wav", "-", "-"};
        // The option goes after the command name, giving "decode --quiet --wav - -".
        if (quiet)
            args.insert(args.begin() + 1, "--quiet");
        const child_process child = start_tool(dir_, args, dir_ + ".stderr", out[1]);
        ::close(out[1]);
        // The parent has dropped its copy of the writing end by now, so if the tool dies early the
        // read below returns 0 and fails instead of waiting for ever.
        ASSERT_GT(child.pid, 0);
        // Read the start, then go away while the input never ends.
        ASSERT_TRUE(feed(child, song));
        char start[100];
        size_t got = 0;
        // A read from a pipe may return fewer bytes than asked for, so the loop collects until the
        // 100 are complete.
        while (got < sizeof start) {
            const ssize_t n = ::read(out[0], start + got, sizeof start - got);
            ASSERT_GT(n, 0);
            got += size_t(n);
        }
        ::close(out[0]);
        EXPECT_EQ(std::string(start, sizeof start), expected_pcm(song, format::streamed_wav).substr(0, 100));
        const auto deadline = clock_type::now() + patience;
        // The tool notices the missing reader when it next writes, and for that it needs more
        // input. feed() returns false once the tool has exited and its end of the input pipe is
        // closed.
        while (feed(child, song) && clock_type::now() < deadline) {
        }
        const int status = wait_for(child);
        ::close(child.feed);
        // start_tool() restored the default for SIGPIPE, which would kill the process; the exit
        // code 4 shows the tool deals with the broken pipe itself and reports it as a failed
        // write.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << "status " << status;
        // `--quiet` silences the message about the broken pipe but leaves the exit code, so a
        // script can still tell that the output is incomplete.
        EXPECT_EQ(as_text(read_bytes(dir_ + ".stderr")),
                  quiet ? "" : "quaverly: cannot write standard output: Broken pipe; the output written to standard "
                               "output is incomplete\n");
    }
}

} // namespace
} // namespace quaverly::test
