// End-to-end runs of the quaverly tool on streams built here.
#include "cli_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace quaverly::test {
namespace {

// Drives the command-line tool through its exit codes, messages and output files. Each test writes
// synthetic or recorded streams into the fixture's folder, runs the tool there, and compares the
// files and the error text with sizes worked out from frame counts or with another decode of the
// same input. The shapes here describe the frames that several tests mix. The batch tests take the
// single-input form as their reference, so that form has to be right for their byte comparisons to
// mean anything.
const frame_shape stereo{};
const frame_shape mono{3, 3, 9, 0, 3, false, false};
const frame_shape layer2{3, 2, 8, 0, 0, false, false};
const frame_shape mpeg2_5_layer2{0, 2, 8, 0, 0, false, false};

// Pins the exit code of each kind of failure: 2 for bad arguments, 3 for an input that cannot be
// opened or read, 4 for an output that cannot be written, 5 for a stream without frames and 6 for
// a stream the decoder does not support. Scripts can tell these apart, so a changed number is a
// changed interface.
TEST_F(Cli, ExitCodesAndMessages)
{
    const std::string good = stream("good.mp3", frames(4));
    const std::string noise = stream("noise.bin", garbage(3000));
    stream("mpeg2_5.mp2", frames(5, mpeg2_5_layer2));
    // A Layer III body longer than the decoder's frame buffer holds.
    bytes free_frame = header_bytes({3, 3, 0, 0, 1, false, false});
    // With its 4 header bytes each frame is 1797 bytes long. A free-format header does not state
    // the frame length, so three in a row give the decoder repeated headers to measure it by.
    free_frame.resize(4 + 1793, 0);
    stream("free.mp3", concat({free_frame, free_frame, free_frame}));
    ::mkdir(path("folder").c_str(), 0755);

    struct exit_case {
        std::string arguments;
        int code;
        const char *message; // on standard error
    };
    // The range rows depend on good.mp3 having 4 frames, which is 4 * 1152 = 4608 samples: 4609 is
    // the first start past the end, and 0.2s is 8820 samples at 44100 Hz. Changing the frame count
    // means changing these rows and their messages.
    const std::vector<exit_case> cases = {
        {"", 2, "no command"},
        {"frobnicate good.mp3", 2, "unknown command"},
        {"decode good.mp3", 2, "IN and OUT"},
        {"info", 2, "one input"},
        {"decode --bogus good.mp3 out.wav", 2, "unknown option"},
        {"decode good.mp3 good.mp3", 2, "input file"},
        {"decode missing.mp3 out.wav", 3, "cannot open 'missing.mp3'"},
        {"info missing.mp3", 3, "cannot open"},
        {"decode folder out.wav", 3, "cannot read"},
        {"decode good.mp3 no/such/dir/out.wav", 4, "cannot write"},
        {"decode noise.bin out.wav", 5, "no MPEG audio frames"},
        {"info noise.bin", 5, "no MPEG audio frames"},
        {"decode mpeg2_5.mp2 out.wav", 6, "MPEG-2.5 Layer I/II"},
        {"info mpeg2_5.mp2", 6, "MPEG-2.5 Layer I/II"},
        {"decode free.mp3 out.raw", 6, "free-format frames longer"},
        {"decode --start 1:99 good.mp3 out.raw", 2, "'--start' needs a sample count or a time"},
        {"decode --start 12x good.mp3 out.raw", 2, "'--start' needs"},
        {"decode --start 1.5 good.mp3 out.raw", 2, "'--start' needs"},
        {"decode --length 1:2:3:4 good.mp3 out.raw", 2, "'--length' needs"},
        {"decode --length 1:30s good.mp3 out.raw", 2, "'--length' needs"},
        {"decode --start good.mp3 out.raw", 2, "or 83.456s, not 'good.mp3'"},
        {"decode --start 4609 good.mp3 out.raw", 2, "--start is past the end of 'good.mp3', which is 4608"},
        {"decode --start 0.2s good.mp3 out.wav", 2, "past the end"},
        {"info --start 5 good.mp3", 2, "belong to 'decode'"},
        {"decode --json good.mp3 out.raw", 2, "--json belongs to 'info'"},
    };
    for (const exit_case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const result r = run(c.arguments);
        EXPECT_EQ(r.code, c.code);
        // Without a newline, find gives npos and substr takes the whole text, so a one-line
        // message without a line end is still compared.
        const std::string first_line = r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(first_line.find(c.message), std::string::npos) << "one clear line: " << r.err;
        // The rows share one folder, so a file left by one row would also fail the rows after it;
        // the first trace reported names the culprit.
        EXPECT_FALSE(exists(path("out.wav"))) << "a failed decode leaves no output";
        EXPECT_FALSE(exists(path("out.raw")));
    }
    // This guards the row that names good.mp3 as both input and output, which must be refused
    // before the output is opened.
    EXPECT_EQ(read_bytes(good), frames(4)) << "the input is never overwritten";

    const result help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: quaverly decode"), std::string::npos);
    const result version = run("--version");
    EXPECT_EQ(version.code, 0);
    // rfind with position 0 can match only at the very start, so this checks a prefix.
    EXPECT_EQ(version.out.rfind("quaverly ", 0), 0u);
}

// The stream has 3 + 2 + 2 = 7 frames with tags and junk around them. Just the two runs of garbage
// count as skipped, 50 + 9 = 59 bytes; the tags are recognised and left out of that figure.
TEST_F(Cli, WavFileHasExactSizesAndRawHasTheSamePcm)
{
    const bytes content = concat({id3v2(200, true), garbage(50), frames(3), id3v2(30), frames(2), garbage(9),
                                  frames(2), apev2(40, false), id3v1()});
    stream("in.mp3", content);
    const result r = run("decode in.mp3 out.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("7 frames"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("skipped 59 bytes"), std::string::npos) << r.err;
    const bytes wav = read_bytes(path("out.wav"));
    // Frames * samples * channels * bytes per sample: 7 * 1152 * 2 * 2 = 32256. The file is 44
    // bytes longer, and the size at offset 4 leaves out the first 8 bytes of the file, hence 36 +
    // 32256 = 32292.
    const uint32_t data_bytes = 7 * 1152 * 2 * 2;
    ASSERT_EQ(wav.size(), 44u + data_bytes);
    EXPECT_EQ(as_text(bytes(wav.begin(), wav.begin() + 4)), "RIFF");
    EXPECT_EQ(le32(wav, 4), 36 + data_bytes);
    EXPECT_EQ(le32(wav, 24), 44100u);
    EXPECT_EQ(wav[22], 2);
    EXPECT_EQ(le32(wav, 40), data_bytes);

    // Raw output can be had in two ways: from the .pcm extension, or from --raw, which wins over a
    // .wav name. Both must equal the WAV file with its 44-byte header taken off.
    ASSERT_EQ(run("decode in.mp3 out.pcm").code, 0);
    ASSERT_EQ(run("--raw decode in.mp3 raw.wav").code, 0);
    const bytes pcm(wav.begin() + 44, wav.end());
    EXPECT_EQ(read_bytes(path("out.pcm")), pcm);
    EXPECT_EQ(read_bytes(path("raw.wav")), pcm);

    // Reading from standard input must not change a byte, header sizes included, because the
    // output is still a regular file.
    ASSERT_EQ(run("decode - stdin.wav", "< in.mp3").code, 0);
    EXPECT_EQ(read_bytes(path("stdin.wav")), wav);

    const result quiet = run("--quiet decode in.mp3 quiet.wav");
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");
}

// A pipe cannot be rewound to fill in the sizes once they are known, so both size fields hold the
// largest 32-bit value instead. The output goes through cat because a plain redirection would give
// the tool a regular file, which is a different case.
TEST_F(Cli, WavOnAPipeUsesTheStreamingSizes)
{
    stream("in.mp3", frames(3));
    const result r = run("decode --wav in.mp3 -", "| cat > piped.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    const bytes wav = read_bytes(path("piped.wav"));
    // One stereo frame is 1152 * 2 * 2 = 4608 bytes of PCM, a figure the later tests use as well.
    ASSERT_EQ(wav.size(), 44u + 3 * 4608);
    EXPECT_EQ(le32(wav, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(wav, 40), 0xFFFFFFFFu);
    EXPECT_EQ(as_text(bytes(wav.begin() + 36, wav.begin() + 40)), "data");
}

// The first frame fixes the channel count of the whole output, since a WAV header can state just
// one. Later mono frames are duplicated into a stereo output, and later stereo frames are mixed
// down into a mono one.
TEST_F(Cli, ChannelChangeKeepsTheFirstCountAndSaysSoOnce)
{
    struct change_case {
        bytes content;
        int channels;
        const char *message;
    };
    // Each row leaves the first channel count twice, so a message printed at every change would
    // show up twice and fail the check below.
    const std::vector<change_case> cases = {
        {concat({frames(2, stereo), frames(3, mono), frames(1, stereo), frames(1, mono)}), 2, "duplicated"},
        {concat({frames(2, mono), frames(3, stereo), frames(1, mono), frames(1, stereo)}), 1, "mixed down"},
    };
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.message);
        stream("in.mp3", c.content);
        const result r = run("decode in.mp3 out.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        const bytes wav = read_bytes(path("out.wav"));
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav[22], c.channels);
        // Both rows have 7 frames, so the data is 32256 bytes for two channels and 16128 for one.
        // A frame dropped at a change would show here.
        EXPECT_EQ(le32(wav, 40), 7u * 1152 * 2 * uint32_t(c.channels));
        EXPECT_EQ(wav.size(), 44u + le32(wav, 40));
        const size_t first = r.err.find(c.message);
        EXPECT_NE(first, std::string::npos) << r.err;
        // The search resumes one character after the first hit. If there was no hit, npos + 1
        // wraps to 0 and this check passes, leaving the failure to the one before it.
        EXPECT_EQ(r.err.find(c.message, first + 1), std::string::npos) << "said once: " << r.err;
    }
}

TEST_F(Cli, TruncatedTailIsReportedNotDecoded)
{
    // A whole frame takes 417 bytes. The 150 kept here and the 128 of the tag after them do not
    // add up to that, so the frame cannot be completed even from the bytes that follow.
    const bytes partial = prefix(frame(), 150);
    stream("in.mp3", concat({frames(3), partial, id3v1()}));
    const result r = run("decode in.mp3 out.raw");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
    // The three whole frames give 13824 bytes. Any more would mean that the partial frame had been
    // decoded or padded with silence.
    EXPECT_EQ(read_bytes(path("out.raw")).size(), 3u * 4608);
}

// Two damaged frames must give a single line with a count, written to standard error by the tool.
// When the audio itself goes to standard output, a message printed there would corrupt it.
TEST_F(Cli, DecoderMessagesAreTheToolsOwnWarnings)
{
    // The decoder clamps big_values in each of these frames; the first is
    // frame 2, at byte 2 * 417.
    stream("in.mp3", concat({frames(2), oversized_big_values_frame(), frames(2), oversized_big_values_frame()}));
    const std::string warning =
        "quaverly: warning: big_values too large, clamped (first at frame 2, byte 834): 2 times\n";
    for (const char *format : {"--raw", "--wav"}) {
        SCOPED_TRACE(format);
        const result r = run(std::string("decode ") + format + " in.mp3 -", "| cat > piped.out");
        ASSERT_EQ(r.code, 0) << r.err;
        const bytes out = read_bytes(path("piped.out"));
        // The character at index 2 tells "--wav" from "--raw", and just the former puts a 44-byte
        // header before the PCM.
        const size_t header = format[2] == 'w' ? 44 : 0;
        // Clamped frames are still decoded, so all 2 + 1 + 2 + 1 = 6 frames are in the output.
        EXPECT_EQ(out.size(), header + 6 * 4608u);
        EXPECT_EQ(as_text(out).find("big_values"), std::string::npos);
        // lines_with returns lines without their newline, so the one at the end of the expected
        // text is dropped first. Comparing whole vectors also proves that there is no second
        // warning.
        EXPECT_EQ(lines_with(r.err, "warning:"), std::vector<std::string>{warning.substr(0, warning.size() - 1)});
    }
    const result to_file = run("decode in.mp3 out.wav");
    EXPECT_EQ(to_file.out, "") << "nothing on standard output";
    EXPECT_EQ(to_file.err.substr(0, warning.size()), warning);
    const result quiet = run("decode -q in.mp3 out.wav");
    EXPECT_EQ(quiet.out + quiet.err, "");
}

// The 20 frames hold 20 * 1152 = 23040 samples. Gapless trimming takes off the delay of 576 and
// the padding of 1000, which leaves 21464, or 0.487 s at 44100 Hz. The Xing frame itself is not
// counted as audio.
TEST_F(Cli, InfoDescribesTheStream)
{
    xing_fields x{"Xing", true, 20, true, 8400};
    stream("vbr.mp3", concat({id3v2(100), xing_frame(x), frames(20), id3v1()}));
    const result r = run("info vbr.mp3");
    ASSERT_EQ(r.code, 0) << r.err;
    // The 110 bytes of the ID3v2 tag are its 100 bytes of content and its 10-byte header.
    for (const char *line : {"MPEG-1 Layer III, 44100 Hz, joint stereo, 2 channels", "frames:     20",
                             "duration:   0:00.487 (0.487 s, 21464 samples); 0:00.522 (0.522 s, 23040 samples) "
                             "with --no-gapless",
                             "vbr header: Xing, 20 frames, 8400 bytes",
                             "encoder delay 576, padding 1000", "ID3v2 (110 bytes at 0)", "ID3v1 (128 bytes at"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

    // The path comes from the build and may hold spaces, so it is quoted for the shell.
    const result mono_info = run("info " + shell_quote(QUAVERLY_STREAMS_DIR "/sine_mono_22k.mp3"));
    ASSERT_EQ(mono_info.code, 0);
    for (const char *line : {"MPEG-2 Layer III, 22050 Hz, single channel, 1 channel", "bit rate:   32 kbit/s"})
        EXPECT_NE(mono_info.out.find(line), std::string::npos) << line << "\n" << mono_info.out;
}

// --start and --length cut the output to exactly the samples a whole decode
// has there, whichever way they are written.
TEST_F(Cli, StartAndLengthCutTheWholeDecodeExactly)
{
    const std::string in = shell_quote(QUAVERLY_STREAMS_DIR "/sine_stereo_44k.mp3");
    ASSERT_EQ(run("decode " + in + " all.raw").code, 0);
    const bytes all = read_bytes(path("all.raw"));
    // The recording decodes to 38 frames of 1152 samples, 43776 in all, at 4 bytes for each stereo
    // sample. The ranges below are built on this number, so the test stops here if it differs.
    ASSERT_EQ(all.size(), 43776u * 4);
    struct range_case {
        std::string options;
        size_t start, length; // samples
    };
    // Times are turned into samples at 44100 Hz: 0:00.5 is 22050, and 0.0000114s is 0.503 samples,
    // which rounds to 1. A length that runs past the end is cut, as 43776 - 43000 = 776 shows. A
    // start exactly at the end is allowed and gives a WAV file with no samples, while one sample
    // further is an error.
    const std::vector<range_case> cases = {
        {"--start 1000 --length 2000", 1000, 2000},
        {"--start 0:00.5 --length 0.25s", 22050, 11025},
        {"--start 0.0000114s", 1, 43775}, // rounded to the nearest sample
        {"--length 100", 0, 100},
        {"--start 43000 --length 5000", 43000, 776},
        {"--start 43776", 43776, 0},
        {"--start 0:0:00.1 --length 0", 4410, 0},
    };
    for (const range_case &c : cases) {
        SCOPED_TRACE(c.options);
        const result r = run("decode " + c.options + " " + in + " part.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        const bytes wav = read_bytes(path("part.wav"));
        // This has to stop the test on a mismatch, because the lines below index the header and
        // compare as many bytes as the file holds.
        ASSERT_EQ(wav.size(), 44 + c.length * 4);
        EXPECT_EQ(wav[40] | wav[41] << 8 | wav[42] << 16 | uint32_t(wav[43]) << 24, c.length * 4) << "data size";
        // Sample positions become byte offsets by the factor 4. Comparing with the whole decode
        // shows that a late start yields the same samples as decoding from the beginning.
        EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), all.begin() + long(c.start * 4)));
    }
}

// Uses the same stream as the text form of info, so the two can be compared number by number.
// Programs read these keys, so renaming one or changing its type breaks them.
TEST_F(Cli, InfoJsonHasEveryField)
{
    xing_fields x{"Xing", true, 20, true, 8400};
    stream("vbr.mp3", concat({id3v2(100), xing_frame(x), frames(20), id3v1()}));
    const result r = run("info --json vbr.mp3");
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["version"], "MPEG-1");
    EXPECT_EQ(j["layer"], 3);
    EXPECT_EQ(j["sample_rate"], 44100);
    EXPECT_EQ(j["channels"], 2);
    EXPECT_EQ(j["mode"], "joint stereo");
    EXPECT_EQ(j["vbr"], true);
    EXPECT_EQ(j["frames"], 20);
    EXPECT_EQ(j["samples"], 21464);
    EXPECT_EQ(j["samples_untrimmed"], 23040);
    // The duration is that of the trimmed samples, at full precision and not rounded to
    // milliseconds as in the text form.
    EXPECT_DOUBLE_EQ(j["duration_seconds"].get<double>(), 21464.0 / 44100);
    EXPECT_EQ(j["encoder_delay"], 576);
    EXPECT_EQ(j["encoder_padding"], 1000);
    EXPECT_EQ(j["gapless_source"], "lame");
    // The key is present with a null value when the stream gives no gain, so a reader can tell
    // that from a gain of 0 dB.
    EXPECT_TRUE(j["replaygain"]["track_db"].is_null());
    EXPECT_GT(j["bitrate_kbps"].get<double>(), 0.0);
    ASSERT_EQ(j["tags"].size(), 2u);
    EXPECT_EQ(j["tags"][0]["kind"], "ID3v2");
    EXPECT_EQ(j["tags"][0]["offset"], 0);
    EXPECT_EQ(j["tags"][0]["size"], 110);
    EXPECT_EQ(j["tags"][1]["kind"], "ID3v1");
    ASSERT_EQ(j["segments"].size(), 1u);
    EXPECT_EQ(j["segments"][0]["frames"], 20);
    EXPECT_EQ(j["segments"][0]["sample_rate"], 44100);
    EXPECT_EQ(j["crc"]["frames_checked"], 0);
    EXPECT_EQ(j["crc"]["mismatches"], 0);
}

TEST_F(Cli, GaplessTrimmingCanBeTurnedOff)
{
    xing_fields x{"Info", true, 10};
    stream("in.mp3", concat({xing_frame(x), frames(10)}));
    ASSERT_EQ(run("decode in.mp3 trimmed.raw").code, 0);
    ASSERT_EQ(run("decode --no-gapless in.mp3 full.raw").code, 0);
    // Trimmed, the stream gives 11520 - 576 - 1000 = 9944 samples, or 39776 bytes; untrimmed, it
    // gives 46080. Neither figure includes the Info frame.
    EXPECT_EQ(read_bytes(path("trimmed.raw")).size(), (10u * 1152 - 576 - 1000) * 4);
    EXPECT_EQ(read_bytes(path("full.raw")).size(), 10u * 1152 * 4);
}

// Decodes one file through the tool and through the library and compares them sample by sample, so
// an error in the tool's writing, such as swapped bytes or a lost block, cannot hide behind a
// correct size.
TEST_F(Cli, RealAudioDecodesToTheSamePcmAsTheLibraryApi)
{
    const std::string in = QUAVERLY_STREAMS_DIR "/sine_stereo_44k.mp3";
    const result r = run("decode " + shell_quote(in) + " out.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    const bytes wav = read_bytes(path("out.wav"));
    ASSERT_GT(wav.size(), 44u);
    const bytes raw(wav.begin() + 44, wav.end());
    EXPECT_EQ(raw.size(), 38u * 4608) << "38 whole frames; shineenc cut the 39th short";

    const bytes mp3 = read_bytes(in);
    const decoded_audio api = decode_all(mp3.data(), mp3.size());
    // The library's samples are counted per channel value, each 2 bytes in the file. The loop
    // below reads raw by this count, so unequal sizes must stop the test first.
    ASSERT_EQ(api.samples.size() * 2, raw.size());
    size_t silent = 0;
    for (size_t i = 0; i < api.samples.size(); ++i) {
        // The low byte comes first in a WAV file. The cast restores the sign: bytes FF FF make
        // 65535, which becomes -1.
        ASSERT_EQ(int16_t(raw[2 * i] | raw[2 * i + 1] << 8), api.samples[i]) << "sample " << i;
        // Two silent outputs would agree with each other, so the zeros are counted and must stay
        // below a quarter of the samples.
        silent += api.samples[i] == 0;
    }
    EXPECT_LT(silent, api.samples.size() / 4) << "a 440/660 Hz tone is mostly not zero";
}

// One input of a batch and what should become of it. An entry with present set to false is named
// on the command line but never written to disk.
struct batch_input {
    std::string name;
    bytes content;
    bool present;
    std::string output;  // in the output folder
    const char *failure; // on standard error; nullptr when it decodes
};

// Seven of these nine inputs decode and two fail. Between them they fix how output names are made:
// the folder is dropped, and so is the last extension, in capitals too, while mono.22k.mp3 keeps
// its inner dot. A cut-off frame or a channel change is a warning, so those inputs count as
// decoded.
std::vector<batch_input> mixed_batch()
{
    const bytes stereo_sine = read_bytes(QUAVERLY_STREAMS_DIR "/sine_stereo_44k.mp3");
    const bytes mono_sine = read_bytes(QUAVERLY_STREAMS_DIR "/sine_mono_22k.mp3");
    return {
        {"in/tags.mp3", concat({id3v2(100), frames(3), garbage(20), frames(2), id3v1()}), true, "tags.wav", nullptr},
        {"in/Sine.MP3", stereo_sine, true, "Sine.wav", nullptr},
        {"mono.22k.mp3", mono_sine, true, "mono.22k.wav", nullptr},
        {"no_extension", frames(5, mono), true, "no_extension.wav", nullptr},
        {"in/changes.mp3", concat({frames(2, stereo), frames(3, mono)}), true, "changes.wav", nullptr},
        {"in/cut.mp3", concat({frames(3), prefix(frame(), 150)}), true, "cut.wav", nullptr},
        {"noise.mp3", garbage(3000), true, "noise.wav", "no MPEG audio frames found in 'noise.mp3'"},
        {"in/layer2.mp2", frames(5, layer2), true, "layer2.wav", nullptr},
        {"missing.mp3", {}, false, "missing.wav", "cannot open 'missing.mp3'"},
    };
}

// Decodes each good input alone first, then all inputs together with different numbers of jobs.
// The outputs must be identical byte for byte, which would expose decoder state shared between
// jobs or left over from the previous file.
TEST_F(Cli, BatchDecodesEachInputAsTheSingleFormDoesAndReportsEachFailure)
{
    ::mkdir(path("in").c_str(), 0755);
    ::mkdir(path("ref").c_str(), 0755);
    const std::vector<batch_input> inputs = mixed_batch();
    std::string names;
    size_t good = 0;
    std::vector<bytes> single(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const batch_input &in = inputs[i];
        names += " " + shell_quote(in.name);
        if (in.present)
            stream(in.name, in.content);
        // This comes after the file is written, so the noise input exists on disk although it has
        // no reference decode.
        if (in.failure)
            continue;
        ++good;
        const std::string ref = "ref/" + std::to_string(i) + ".wav";
        ASSERT_EQ(run("decode " + shell_quote(in.name) + " " + ref).code, 0) << in.name;
        single[i] = read_bytes(path(ref));
        ASSERT_GT(single[i].size(), 44u) << in.name;
    }
    const std::string summary = "decoded " + std::to_string(good) + " of " + std::to_string(inputs.size()) + " files";

    for (const char *jobs : {"-j 1", "-j 3", "--jobs=16", ""}) {
        SCOPED_TRACE(jobs);
        // The output folder is removed before each round; otherwise files from the round before
        // could satisfy the comparisons.
        ASSERT_EQ(std::system(("rm -rf " + shell_quote(path("out"))).c_str()), 0);
        const result r = run(std::string("decode ") + jobs + " -o out" + names);
        // Exit code 7 means that some inputs of a batch failed while the rest were still decoded.
        EXPECT_EQ(r.code, 7) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress line off a terminal";
        EXPECT_EQ(lines_with(r.err, summary).size(), 1u) << r.err;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const batch_input &in = inputs[i];
            SCOPED_TRACE(in.name);
            const std::string out = path("out/" + in.output);
            if (in.failure) {
                EXPECT_FALSE(exists(out)) << "a failed input leaves no output";
                // The quotes are part of the search text, so the name has to appear exactly as
                // given and not as part of a longer path.
                const std::vector<std::string> named = lines_with(r.err, "'" + in.name + "'");
                ASSERT_EQ(named.size(), 1u) << "one line per failure:\n" << r.err;
                EXPECT_NE(named[0].find(in.failure), std::string::npos) << named[0];
            } else {
                EXPECT_EQ(read_bytes(out), single[i]) << "the batch output differs from the single-input decode";
            }
        }
        // The cut frame follows three whole ones, so it is frame 3 counting from 0 and starts at
        // byte 3 * 417 = 1251.
        EXPECT_EQ(lines_with(r.err, "warning: 'in/cut.mp3': frame cut short, not decoded (first at frame 3, byte "
                                    "1251): 1 time, 150 bytes")
                      .size(),
                  1u)
            << r.err;
        EXPECT_EQ(lines_with(r.err, "warning: 'in/changes.mp3':").size(), 1u) << r.err;
    }

    ASSERT_EQ(std::system(("rm -rf " + shell_quote(path("out"))).c_str()), 0);
    const result all_good = run("decode -o out in/tags.mp3 in/Sine.MP3 no_extension");
    EXPECT_EQ(all_good.code, 0) << all_good.err;
    EXPECT_EQ(lines_with(all_good.err, "decoded 3 of 3 files").size(), 1u) << all_good.err;
    // in/cut.mp3 would normally cause a warning, and the exact comparison below shows that --quiet
    // drops it together with the summary.
    const result quiet = run("decode -q -o out in/cut.mp3 noise.mp3");
    EXPECT_EQ(quiet.code, 7);
    EXPECT_EQ(quiet.err,
              "quaverly: no MPEG audio frames found in 'noise.mp3'; 'out/noise.wav' was not created\n")
        << "--quiet keeps the failures only";
}

// a.mp3 is a valid input in these rows, so a tool that began decoding before it had checked
// everything would leave out/a.wav behind. Bad arguments give 2, and an output folder that cannot
// be used gives 4.
TEST_F(Cli, BatchArgumentsAreCheckedBeforeAnythingIsDecoded)
{
    stream("a.mp3", frames(3));
    stream("b.mp3", frames(2));
    ::mkdir(path("sub").c_str(), 0755);
    stream("sub/a.mp3", frames(2));

    struct argument_case {
        std::string arguments;
        int code;
        const char *message;
    };
    // Outputs are named without the input's folder, so a.mp3 and sub/a.mp3 both map to out/a.wav.
    // That is refused outright, since one result would replace the other.
    const std::vector<argument_case> cases = {
        {"decode -j 0 -o out a.mp3", 2, "number of jobs"},
        {"decode -j x -o out a.mp3", 2, "number of jobs"},
        {"decode --jobs=2x -o out a.mp3", 2, "number of jobs"},
        {"decode -j -1 -o out a.mp3", 2, "number of jobs"},
        {"decode -o out a.mp3 -j", 2, "number of jobs"},
        {"decode -j 2 a.mp3 out.wav", 2, "-j needs -o"},
        {"decode -o out", 2, "one or more inputs"},
        {"decode a.mp3 -o", 2, "needs a folder"},
        {"decode -o - a.mp3", 2, "standard output"},
        {"decode --raw -o out a.mp3", 2, "--raw"},
        {"decode -o out a.mp3 - b.mp3", 2, "standard input"},
        {"decode -o out a.mp3 b.mp3 sub/a.mp3", 2, "'a.mp3' and 'sub/a.mp3' would both be decoded to 'out/a.wav'"},
        {"decode -o out a.mp3 a.mp3", 2, "would both be decoded"},
        {"info -o out a.mp3", 2, "belong to 'decode'"},
        {"decode -o b.mp3 a.mp3", 4, "'b.mp3' is not a folder"},
        {"decode -o no/such/out a.mp3", 4, "cannot create the folder 'no/such/out'"},
    };
    for (const argument_case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const result r = run(c.arguments);
        EXPECT_EQ(r.code, c.code);
        const std::string first_line = r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(first_line.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(path("out/a.wav"))) << "nothing decoded";
        EXPECT_FALSE(exists(path("out/b.wav")));
    }
    // One row names b.mp3 as the output folder, and the file must survive that.
    EXPECT_EQ(read_bytes(path("b.mp3")), frames(2));

    ASSERT_EQ(run("decode a.mp3 ref.wav").code, 0);
    const bytes ref = read_bytes(path("ref.wav"));
    // These spellings must all mean the same: values attached or separate, short or long options,
    // a trailing slash on the folder. --wav is accepted with -o, whereas --raw is refused above.
    for (const char *spelling : {"-j 2 -o out", "-j2 -oout", "--jobs 2 --output-dir out", "--jobs=2 --output-dir=out/",
                                 "-o out -j 2 --wav"}) {
        SCOPED_TRACE(spelling);
        ASSERT_EQ(std::system(("rm -rf " + shell_quote(path("out"))).c_str()), 0);
        const result r = run(std::string("decode ") + spelling + " a.mp3");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read_bytes(path("out/a.wav")), ref);
    }
}

TEST_F(Cli, BatchNeverWritesOverAnInput)
{
    // b's output is a link to the input c: writing it would destroy c.
    stream("b.mp3", frames(3));
    const bytes c_content = frames(4);
    stream("c.mp3", c_content);
    ::mkdir(path("out").c_str(), 0755);
    // A link's target is resolved from the folder that holds the link, so ../c.mp3 seen from out
    // is the input c.mp3. The names differ, so comparing paths as text would not find the clash.
    ASSERT_EQ(::symlink("../c.mp3", path("out/b.wav").c_str()), 0);
    const result linked = run("decode -j 2 -o out b.mp3 c.mp3");
    // The clash fails just that one input; the batch goes on and reports 7 at the end.
    EXPECT_EQ(linked.code, 7);
    EXPECT_EQ(lines_with(linked.err, "'out/b.wav' is one of the inputs").size(), 1u) << linked.err;
    EXPECT_EQ(read_bytes(path("c.mp3")), c_content);
    EXPECT_EQ(read_bytes(path("out/c.wav")).size(), 44u + 4 * 4608) << "the other input is decoded";

    // An input that is its own output: x.wav in the output folder.
    stream("x.wav", frames(2));
    // With the current folder as output, x.wav maps to itself. Its content is MPEG frames despite
    // the name, so it would decode if it were not refused.
    const result itself = run("decode -o . x.wav b.mp3");
    EXPECT_EQ(itself.code, 7);
    EXPECT_EQ(lines_with(itself.err, "'./x.wav' is one of the inputs").size(), 1u) << itself.err;
    EXPECT_EQ(read_bytes(path("x.wav")), frames(2));
    EXPECT_EQ(read_bytes(path("b.wav")).size(), 44u + 3 * 4608);
}

// Twelve inputs with the same faults are decoded by six jobs. Each must get its own complete
// warning line with its own counts, which fails if jobs share counters or mix their text.
TEST_F(Cli, BatchNamesTheFileOfEachWarning)
{
    const bytes content = concat({frames(2), oversized_big_values_frame(), frames(2), oversized_big_values_frame()});
    stream("one.mp3", content);
    ASSERT_EQ(run("decode -q one.mp3 one.wav").code, 0);
    const bytes wav = read_bytes(path("one.wav"));

    std::string names;
    const int copies = 12;
    for (int i = 0; i < copies; ++i) {
        const std::string name = "copy" + std::to_string(i) + ".mp3";
        stream(name, content);
        names += " " + name;
    }
    const result batch = run("decode -j 6 -o out" + names);
    ASSERT_EQ(batch.code, 0) << batch.err;
    EXPECT_EQ(batch.out, "");
    const std::vector<std::string> lines = lines_with(batch.err, "warning:");
    ASSERT_EQ(lines.size(), size_t(copies)) << batch.err;
    for (int i = 0; i < copies; ++i) {
        const std::string line = "quaverly: warning: 'copy" + std::to_string(i) +
                                 ".mp3': big_values too large, clamped (first at frame 2, byte 834): 2 times";
        // Jobs may finish in any order, so each line is looked up by its full text and not by
        // position. With the total fixed at 12, one match per name leaves no room for stray lines.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
        EXPECT_EQ(read_bytes(path("out/copy" + std::to_string(i) + ".wav")), wav) << i;
    }
}

// The usual runner sends standard error to a file, where no progress is drawn. Here script(1) runs
// the tool on a pseudo-terminal instead, and the test is skipped where that program is not
// installed.
TEST_F(Cli, BatchDrawsOneProgressLineOnATerminal)
{
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs script(1) for a terminal";
    const bytes sine = read_bytes(QUAVERLY_STREAMS_DIR "/sine_stereo_44k.mp3");
    std::string names;
    for (int i = 0; i < 6; ++i) {
        stream("s" + std::to_string(i) + ".mp3", sine);
        names += " s" + std::to_string(i) + ".mp3";
    }
    const std::string command = shell_quote(QUAVERLY_TOOL) + " decode -j 2 -o out" + names + " missing.mp3";
    // The command already holds quoted names and is quoted once more to reach script as a single
    // argument. The -e option passes on the tool's exit status, and the transcript goes to
    // /dev/null because the copy on standard output is the one saved.
    const int status = std::system(("cd " + shell_quote(dir_) + " && script -qec " + shell_quote(command) +
                                    " /dev/null > tty.txt")
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    const std::string tty = as_text(read_bytes(path("tty.txt")));
    EXPECT_NE(tty.find("\r[#"), std::string::npos) << tty;
    // The total counts the missing file as well: six sines and one failure make 7, of which 6 are
    // decoded.
    EXPECT_NE(tty.find("/7 files"), std::string::npos) << tty;
    EXPECT_NE(tty.find("x real time"), std::string::npos) << tty;
    EXPECT_NE(tty.find("decoded 6 of 7 files"), std::string::npos) << tty;
    // Every message starts a line of its own: the progress line is cleared first.
    for (size_t at = tty.find("quaverly: "); at != std::string::npos; at = tty.find("quaverly: ", at + 1))
        EXPECT_TRUE(at == 0 || tty[at - 1] == '\r' || tty[at - 1] == '\n') << tty.substr(at > 40 ? at - 40 : 0, 80);
    EXPECT_NE(tty.find("cannot open 'missing.mp3'"), std::string::npos) << tty;
}

} // namespace
} // namespace quaverly::test
