/*
 * Pushes the whole input through a stream_decoder with PCM decoding turned off, then prints the
 * resulting stream_summary as aligned text or, with args.json, as one JSON object. run_info drives
 * it in a fixed order: open, push chunks until a read returns 0, finish, check the status, print.
 * Nothing reaches standard output before the status check, so an error found up to then leaves it
 * empty. The helpers above it turn summary values into the words and numbers shown.
 */
#include "commands.h"

#include "decode_job.h"
#include "files.h"
#include "messages.h"

#include "quaverly/stream_decoder.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <string>

namespace quaverly {
namespace cli {
namespace {

// Any value other than mpeg1 and mpeg2 comes out as MPEG-2.5, so a new enumerator would need its
// own case here.
const char *version_name(mpeg_version v)
{
    return v == mpeg_version::mpeg1 ? "MPEG-1" : v == mpeg_version::mpeg2 ? "MPEG-2" : "MPEG-2.5";
}

const char *layer_name(int layer) { return layer == 1 ? "I" : layer == 2 ? "II" : "III"; }

// The order of the names follows the two-bit mode field of an MPEG audio frame header, where 1 is
// joint stereo and 3 is single channel.
const char *mode_name(int mode)
{
    static const char *const names[4] = {"stereo", "joint stereo", "dual channel", "single channel"};
    // The mask keeps the index within the four names whatever `mode` holds: 5 would give index 1.
    return names[mode & 3];
}

const char *tag_name(tag_kind k)
{
    return k == tag_kind::id3v2 ? "ID3v2" : k == tag_kind::id3v1 ? "ID3v1" : "APEv2";
}

const char *gapless_name(gapless_source g)
{
    return g == gapless_source::lame ? "lame" : g == gapless_source::itunes ? "itunes" : "none";
}

// A missing value becomes JSON null, so a reader can tell it from a real 0.0 dB.
nlohmann::json optional_number(const std::optional<float> &v)
{
    return v ? nlohmann::json(double(*v)) : nlohmann::json(nullptr);
}

// What the text form prints, as one object.
nlohmann::json info_object(const std::string &name, const stream_summary &s)
{
    using nlohmann::json;
    // Made an array explicitly, because a default json value is null and a stream without tags
    // should print [] instead.
    json tags = json::array();
    // A cut-off tag counts as damaged here, while the text form tells the two apart.
    for (const tag_location &t : s.tags)
        tags.push_back({{"kind", tag_name(t.kind)},
                        {"offset", t.offset},
                        {"size", t.size},
                        {"damaged", t.damaged || t.truncated}});
    json segments = json::array();
    for (const segment &g : s.segments)
        segments.push_back({{"offset", g.offset},
                            {"frames", g.frames},
                            {"samples", g.trimmed_samples},
                            {"samples_untrimmed", g.decoded_samples},
                            {"sample_rate", g.sample_rate},
                            {"channels", g.channels},
                            {"gapless_source", gapless_name(g.gapless)},
                            {"encoder_delay", g.encoder_delay},
                            {"encoder_padding", g.encoder_padding}});
    // The three keys exist even without a header, with null values, so the shape of the object
    // does not depend on the stream.
    json replaygain = {{"track_db", nullptr}, {"album_db", nullptr}, {"peak", nullptr}};
    if (s.vbr)
        replaygain = {{"track_db", optional_number(s.vbr->replaygain_track)},
                      {"album_db", optional_number(s.vbr->replaygain_album)},
                      {"peak", optional_number(s.vbr->peak)}};
    return {{"file", name},
            {"version", version_name(s.version)},
            {"layer", s.layer},
            {"sample_rate", s.sample_rate},
            {"channels", s.channels},
            {"mode", mode_name(s.mode)},
            {"bitrate_kbps", s.average_bitrate()},
            {"vbr", s.variable_bitrate || (s.vbr && s.vbr->type != vbr_header::kind::info)},
            {"free_format", s.frames_free_format > 0},
            {"frames", s.frames},
            {"samples", s.trimmed_samples},
            {"samples_untrimmed", s.decoded_samples},
            {"duration_seconds", s.sample_rate ? double(s.trimmed_samples) / s.sample_rate : 0.0},
            {"encoder_delay", s.encoder_delay},
            {"encoder_padding", s.encoder_padding},
            {"gapless_source", gapless_name(s.gapless)},
            {"replaygain", replaygain},
            {"tags", tags},
            {"segments", segments},
            {"crc", {{"frames_checked", s.crc_checked}, {"mismatches", s.crc_mismatches}}},
            {"skipped_bytes", s.skipped_bytes},
            {"truncated_frames", s.truncated_frames}};
}

// Rounds to whole milliseconds before splitting, so that a carry reaches the seconds and minutes:
// 59.9996 s becomes 60000 ms and prints as 1:00.000, not 0:60.000. Minutes are not split into
// hours, so 3661 s prints as 61:01.000.
std::string clock_time(double seconds)
{
    const long long ms = (long long)(seconds * 1000.0 + 0.5);
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
    return text;
}

} // namespace

// Returns exit_ok or the code of the first step that failed. It reads args.files[0] and no other
// entry, so the list must not be empty.
int run_info(const arguments &args)
{
    input in;
    // With keep off, warnings go to standard error at once instead of being held.
    messages msg(false);
    if (const int rc = in.open(args.files[0], msg)) {
        msg.report_failure();
        return rc;
    }
    decoder_options options;
    // No samples are needed for a description, which is why push and finish below are given a null
    // sink.
    options.decode_pcm = false;
    stream_decoder decoder(options);
    std::vector<unsigned char> chunk(1 << 16);
    // Reads up to 65536 bytes at a time; 0 ends the input and a negative count is an error, which
    // must be caught before the cast to size_t turns it into a huge length.
    for (long got; (got = in.read(chunk.data(), chunk.size())) != 0;) {
        if (got < 0) {
            complain("cannot read %s: %s", in.name(), std::strerror(errno));
            return exit_input;
        }
        decoder.push(chunk.data(), size_t(got), nullptr);
    }
    // Must follow the last push and come before the status and summary are used, since the decoder
    // learns only here that no more bytes will come.
    decoder.finish(nullptr);
    const stream_summary &s = decoder.summary();
    if (const int rc = exit_for_status(decoder.status(), in.name(), msg)) {
        msg.report_failure();
        return rc;
    }

    if (args.json) {
        std::printf("%s\n", info_object(args.files[0], s).dump(2).c_str());
        // Output to a file or pipe is buffered, so a full disk may first show when it is flushed.
        // The result therefore decides the exit code.
        return std::fflush(stdout) == 0 ? exit_ok : exit_output;
    }
    std::printf("file:       %s\n", in.name().c_str());
    std::printf("format:     %s Layer %s, %d Hz, %s, %d channel%s\n", version_name(s.version), layer_name(s.layer),
                s.sample_rate, mode_name(s.mode), s.channels, s.channels == 1 ? "" : "s");
    const std::uint64_t layer3_frames = s.frames - s.frames_layer1 - s.frames_layer2;
    // Each comparison adds 1 for a layer that occurs, so the line appears only for a stream that
    // mixes at least two layers.
    if ((s.frames_layer1 > 0) + (s.frames_layer2 > 0) + (layer3_frames > 0) > 1)
        std::printf("layers:     %llu Layer I, %llu Layer II, %llu Layer III frames\n",
                    (unsigned long long)s.frames_layer1, (unsigned long long)s.frames_layer2,
                    (unsigned long long)layer3_frames);
    // An Info header does not by itself mean a variable rate, as Xing and VBRI headers do. The
    // JSON form uses the same test, and the two should change together.
    const bool vbr = s.variable_bitrate || (s.vbr && s.vbr->type != vbr_header::kind::info);
    if (vbr)
        std::printf("bit rate:   %.1f kbit/s average (variable)\n", s.average_bitrate());
    else
        std::printf("bit rate:   %d kbit/s%s\n", s.first_bitrate, s.frames_free_format ? " (free format)" : "");
    std::printf("frames:     %llu\n", (unsigned long long)s.total_frames());
    // What 'decode' writes: samples at the first frame's rate, trimmed or not.
    const auto length = [&s](std::uint64_t samples) {
        // A rate of 0 gives a length of zero instead of a division by zero.
        const double seconds = s.sample_rate ? double(samples) / s.sample_rate : 0.0;
        char text[96];
        // At 44100 Hz, 3680410 samples give "1:23.456 (83.456 s, 3680410 samples)".
        std::snprintf(text, sizeof text, "%s (%.3f s, %llu samples)", clock_time(seconds).c_str(), seconds,
                      (unsigned long long)samples);
        return std::string(text);
    };
    std::printf("duration:   %s", length(s.trimmed_samples).c_str());
    // The untrimmed length is added only when trimming changed the count; otherwise both would
    // read the same.
    if (s.trimmed_samples != s.decoded_samples)
        std::printf("; %s with --no-gapless", length(s.decoded_samples).c_str());
    std::printf("\n");
    // The list may hold fewer segments than the stream has, so those counted beyond its cap are
    // added. Format changes and tags below are counted the same way.
    const std::uint64_t segments = s.segments.size() + s.segments_beyond_cap;
    if (segments > 1)
        std::printf("segments:   %llu (files joined end to end, each trimmed by its own header)\n",
                    (unsigned long long)segments);
    if (!s.format_changes.empty()) {
        // Only the first change is described, and the total tells how many there are.
        const format_change &c = s.format_changes.front();
        std::printf("changes:    %llu, the first at output sample %llu: %d Hz, %d ch to %d Hz, %d ch\n",
                    (unsigned long long)(s.format_changes.size() + s.format_changes_beyond_cap),
                    (unsigned long long)c.sample_offset, c.old_rate, c.old_channels, c.new_rate, c.new_channels);
    }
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
        // The header counts its own segment's frames, not those of files joined after it.
        const std::uint64_t counted = s.segments.empty() ? s.frames : s.segments.front().frames;
        // Shown only when the header gives a frame count and it disagrees with the frames found in
        // the first segment.
        if (s.vbr->frames && *s.vbr->frames != counted)
            std::printf("            (the stream holds %llu frames there)\n", (unsigned long long)counted);
        // Any of the three values may be missing, so the label is printed when at least one is
        // there, and each value tests for itself.
        if (s.vbr->replaygain_track || s.vbr->replaygain_album || s.vbr->peak) {
            std::printf("replaygain:");
            // The plus flag keeps the sign on a positive gain: 3.2 prints as +3.2 dB.
            if (s.vbr->replaygain_track)
                std::printf(" track %+.1f dB", double(*s.vbr->replaygain_track));
            if (s.vbr->replaygain_album)
                std::printf(" album %+.1f dB", double(*s.vbr->replaygain_album));
            if (s.vbr->peak)
                std::printf(" peak %.6f", double(*s.vbr->peak));
            std::printf("\n");
        }
    }
    // With none ruled out, a source other than lame is taken to be iTunes.
    if (s.gapless != gapless_source::none)
        std::printf("gapless:    encoder delay %d, padding %d samples (%s)\n", s.encoder_delay, s.encoder_padding,
                    s.gapless == gapless_source::lame ? "LAME tag" : "iTunSMPB");
    if (s.crc_checked)
        std::printf("crc:        %llu frames checked, %llu failed\n", (unsigned long long)s.crc_checked,
                    (unsigned long long)s.crc_mismatches);
    std::printf("tags:       ");
    if (s.tags.empty())
        std::printf("none");
    // The separator goes before every tag but the first. A tag both damaged and truncated is shown
    // as damaged.
    for (size_t i = 0; i < s.tags.size(); ++i)
        std::printf("%s%s (%llu bytes at %llu%s)", i ? ", " : "", tag_name(s.tags[i].kind),
                    (unsigned long long)s.tags[i].size, (unsigned long long)s.tags[i].offset,
                    s.tags[i].damaged ? ", damaged" : s.tags[i].truncated ? ", truncated" : "");
    if (s.tags_beyond_cap)
        std::printf(" and %llu more", (unsigned long long)s.tags_beyond_cap);
    std::printf("\n");
    if (s.skipped_bytes)
        std::printf("skipped:    %llu bytes of garbage\n", (unsigned long long)s.skipped_bytes);
    if (s.truncated_frames)
        std::printf("truncated:  %llu frame%s cut short (%llu bytes)\n", (unsigned long long)s.truncated_frames,
                    s.truncated_frames == 1 ? "" : "s", (unsigned long long)s.truncated_bytes);
    if (s.refused_frames())
        std::printf("refused:    %llu frames (Layer I/II of MPEG-2.5, or free format too long)\n",
                    (unsigned long long)s.refused_frames());
    // As in the JSON form, a failed flush turns a finished report into exit_output.
    return std::fflush(stdout) == 0 ? exit_ok : exit_output;
}

} // namespace cli
} // namespace quaverly
