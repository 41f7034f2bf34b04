// Quaverly stream API: decodes whole MPEG audio streams of Layer I, II and
// III, fixed-rate or free-format (files, memory buffers or pushed byte
// chunks) into 16-bit PCM, one block per frame. Layers may change from frame
// to frame: only a change of sampling frequency or channel count is a change
// of format.
//
// It finds and cuts frames, skips ID3v2, ID3v1 and APEv2 tags and garbage,
// reads Xing/Info/VBRI headers, removes the LAME encoder delay and padding
// (gapless), and hands each frame to the Quaverly decoder. A VBR header frame
// in mid-stream (files joined end to end) starts a new segment with its own
// gapless trimming.
//
// Errors: problems of the stream itself (no audio frames, frames it cannot
// decode, garbage, a cut-off tail, damaged tags) and the decoder's own
// messages are diagnostics: counted in stream_summary and passed to
// decoder_options::on_diagnostic as they happen, never printed and never
// exceptions. decode_file throws std::system_error when the file cannot be
// opened or read. Exceptions thrown by a callback pass through unchanged; the
// decoder stays usable only for destruction then.
//
// Memory stays bounded whatever the input: the lists in the summary are
// capped (summary_list_cap) and count what lies beyond the cap.
//
// A stream_decoder is not thread-safe; distinct decoders may run on distinct
// threads.
#ifndef QUAVERLY_STREAM_DECODER_H
#define QUAVERLY_STREAM_DECODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quaverly {

// PCM of one frame (or, where gapless padding turned out to be audio, of a few):
// `frames` samples per channel, channels interleaved.
// The pointer is valid only during the callback that receives the block.
struct pcm_block {
    const int16_t *samples = nullptr;
    std::size_t frames = 0;
    int sample_rate = 0;
    int channels = 0;
    bool silenced = false; // replaced by silence: reservoir not yet primed, or damaged frame
};

using pcm_callback = std::function<void(const pcm_block &)>;

enum class tag_kind { id3v2, id3v1, apev2 };

struct tag_location {
    tag_kind kind;
    std::uint64_t offset; // from the start of the stream
    std::uint64_t size;   // bytes it took in the stream
    bool truncated;       // its stated size ran past the end of the data
    bool damaged = false; // its stated size ran past the end or over confirmed frames:
                          // frames were looked for inside it
    std::uint64_t stated_size = 0; // the size it gave
};

// A VBR header frame (Xing, Info or VBRI): read, not played.
struct vbr_header {
    enum class kind { xing, info, vbri } type = kind::xing;
    std::optional<std::uint32_t> frames; // audio frames, the header frame excluded
    std::optional<std::uint32_t> bytes;
    bool lame = false;      // a LAME (or Lavc/Lavf) extension was present
    int encoder_delay = 0;  // samples, from the LAME extension
    int encoder_padding = 0;
    // ReplayGain of the LAME extension, in dB, and the peak (1.0 full scale), when it gives them.
    std::optional<float> replaygain_track;
    std::optional<float> replaygain_album;
    std::optional<float> peak;
};

// Where a segment's gapless trimming comes from.
enum class gapless_source { none, lame, itunes };

// The iTunes gapless comment (iTunSMPB) of an ID3v2 tag.
struct itunes_gapless {
    int encoder_delay = 0;
    int encoder_padding = 0;
    std::uint64_t samples = 0; // the original's, per channel; 0 when not given
};

enum class mpeg_version { mpeg1, mpeg2, mpeg2_5 };

// What the stream and the decoder report, one kind per message.
enum class diagnostic_kind {
    // The decoder's own messages. value: the bits a granule overran (main_data_underflow).
    // The stream reports the frames it cannot decode under the first two; it
    // never hands the decoder a header with a reserved code, so the next
    // three come only from the decoder.
    free_format,                // a free-format frame longer than the decoder holds (value: its
                                // bytes; a Layer III body holds at most 1792): counted, not decoded
    layer12,                    // value 0: a Layer I or II frame of MPEG-2.5, which defines neither:
                                // counted, not decoded; value 1: a Layer I/II frame the decoder
                                // refused (a forbidden allocation code): output as silence
    reserved_layer,             // a header with the reserved layer code
    invalid_bitrate,            // a header with bit-rate index 15
    invalid_sampling_frequency, // a header with the reserved sampling-frequency code
    big_values_too_large,       // side information: big_values above 288, clamped
    invalid_block_type,         // side information: window switching with block type 0; no PCM
    main_data_underflow,        // a granule needed more bits than it had; the frame stops there
    // The stream's. value: bytes for garbage_skipped and frame_cut_short, the
    // stated size for damaged_tag, the new sampling frequency for format_change,
    // the VBR header's frame count for frames_beyond_vbr_count.
    garbage_skipped,            // a run of bytes that are neither frames nor tags
    frame_cut_short,            // a frame ended early (by a tag, a frame or the end): not decoded
    damaged_tag,                // a tag's size ran past the end or over confirmed frames
    tags_beyond_cap,            // a tag found once the tag list was full (counted, not listed)
    reservoir_across_gap,       // a frame's main data began before a gap: output as silence
    format_change,              // the sampling frequency or channel count changed
    frames_beyond_vbr_count,    // a segment holds more frames than its VBR header says: all played
    new_segment,                // a VBR header frame in mid-stream: files joined end to end
                                // (a format change also starts a segment, noted as format_change)
    crc_mismatch,               // a protected frame whose CRC word does not match: decoded as it is,
                                // or concealed
    crc_concealed,              // a frame failing its CRC check, output as silence (conceal_crc_errors)
};
constexpr std::size_t diagnostic_kind_count = std::size_t(diagnostic_kind::crc_concealed) + 1;

// A short English phrase for the kind, e.g. "garbage skipped".
const char *describe(diagnostic_kind kind);

struct diagnostic {
    diagnostic_kind kind;
    std::uint64_t frame;  // audio frames before the one concerned
    std::uint64_t offset; // byte offset in the stream of what it concerns
    std::int64_t value;   // see diagnostic_kind
};

using diagnostic_callback = std::function<void(const diagnostic &)>;

// How often a kind occurred, and where first.
struct diagnostic_tally {
    std::uint64_t count = 0;
    std::uint64_t first_frame = 0;
    std::uint64_t first_offset = 0;
};

// Lists in the summary keep at most this many entries.
constexpr std::size_t summary_list_cap = 256;

// A run of frames trimmed as one file: from the start of the stream, a VBR
// header frame or a change of format to the next of these.
struct segment {
    std::uint64_t offset = 0;          // stream offset of its first frame (the VBR header frame if any)
    std::uint64_t frames = 0;          // audio frames
    std::optional<vbr_header> vbr;     // delay and padding apply to this segment only
    std::uint64_t decoded_samples = 0; // per channel, before gapless trimming
    std::uint64_t trimmed_samples = 0; // per channel, after gapless trimming
    int sample_rate = 0;               // of its first audio frame
    int channels = 0;
    gapless_source gapless = gapless_source::none; // what its trimming follows
    int encoder_delay = 0;
    int encoder_padding = 0;
};

// The sampling frequency or channel count changed between two audio frames.
struct format_change {
    std::uint64_t sample_offset = 0; // samples per channel in the output before the change
    std::uint64_t frame = 0;         // audio frames before the change
    int old_rate = 0;
    int old_channels = 0;
    int new_rate = 0;
    int new_channels = 0;
};

struct stream_summary {
    // Format of the first audio frame (all zero until one is found; rate and
    // channels of a lone VBR header frame otherwise).
    mpeg_version version = mpeg_version::mpeg1;
    int layer = 0;        // 1..3
    int sample_rate = 0;
    int channels = 0;
    int mode = 0;         // of the audio frames: 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int first_bitrate = 0; // kbit/s (free format: the nearest to its frame length)
    std::optional<vbr_header> vbr; // the first segment's
    std::optional<itunes_gapless> itunes; // from an ID3v2 tag before the first audio frame
    // The first segment's gapless trimming: the LAME tag's, else iTunSMPB's.
    gapless_source gapless = gapless_source::none;
    int encoder_delay = 0;
    int encoder_padding = 0;

    std::uint64_t frames = 0;          // audio frames found, any layer (VBR header frame excluded)
    std::uint64_t frame_bytes = 0;     // bytes of those frames
    std::uint64_t decoded_samples = 0; // per channel, before gapless trimming (the --no-gapless length)
    std::uint64_t trimmed_samples = 0; // per channel, after gapless trimming (whatever options.gapless)
    std::uint64_t output_samples = 0;  // per channel, delivered to the callback (or that would be, in a scan)
    std::uint64_t frames_silenced = 0; // decoded but output as silence (reservoir across a gap)
    std::uint64_t frames_damaged = 0;  // the library stopped early or refused the side information
    std::uint64_t frames_layer1 = 0;   // of the audio frames, Layer I
    std::uint64_t frames_layer2 = 0;   // of the audio frames, Layer II
    std::uint64_t frames_free_format = 0;   // free-format frames decoded (a VBR header frame included)
    std::uint64_t frames_refused_layer = 0; // not decoded: Layer I/II of MPEG-2.5
    std::uint64_t frames_too_long = 0;      // not decoded: free-format frames longer than the decoder holds
    std::uint64_t skipped_bytes = 0;   // garbage between or around frames
    std::uint64_t truncated_bytes = 0; // frames cut short, not decoded
    std::uint64_t truncated_frames = 0;
    std::uint64_t crc_checked = 0;     // protected frames whose CRC was checked (a scan too)
    std::uint64_t crc_mismatches = 0;  // of those, frames failing it
    bool format_changed = false;       // sample rate or channel count changed mid-stream
    bool variable_bitrate = false;     // the bit rate differs between frames

    std::vector<tag_location> tags;    // at most summary_list_cap
    std::uint64_t tags_beyond_cap = 0;
    std::vector<segment> segments;     // at most summary_list_cap
    std::uint64_t segments_beyond_cap = 0;
    std::vector<format_change> format_changes; // at most summary_list_cap
    std::uint64_t format_changes_beyond_cap = 0;
    std::array<diagnostic_tally, diagnostic_kind_count> diagnostics{};

    const diagnostic_tally &tally(diagnostic_kind kind) const { return diagnostics[std::size_t(kind)]; }
    std::uint64_t refused_frames() const { return frames_refused_layer + frames_too_long; }
    // Of the first audio frame.
    int samples_per_frame() const
    {
        return layer == 1 ? 384 : layer == 2 || version == mpeg_version::mpeg1 ? 1152 : 576;
    }
    // Audio frames found.
    std::uint64_t total_frames() const;
    // decoded_samples (untrimmed) at the first frame's sampling frequency.
    double duration_seconds() const;
    // kbit/s over the audio frames; the VBR header's byte count when it has one.
    double average_bitrate() const;
};

enum class stream_status {
    ok,                // audio was found
    no_audio,          // no MPEG audio frames at all
    unsupported_layer, // only Layer I or Layer II frames of MPEG-2.5
    free_format,       // only free-format frames longer than the decoder holds
};

// A frame the stream decoder took (audio of any layer, a VBR header frame, or
// a frame it counted but could not decode), reported once it is processed.
struct frame_event {
    std::uint64_t ordinal = 0;        // frames taken before it
    std::uint64_t offset = 0;         // of its first byte in the stream
    std::uint32_t length = 0;         // bytes, header included
    std::uint32_t header = 0;         // its four header bytes, the first highest
    bool audio = false;               // counted in summary.frames
    std::uint64_t output_samples = 0; // summary.output_samples once it is processed
    std::uint64_t held_samples = 0;   // of its segment, held back at the trimmed end so far
};

using frame_callback = std::function<void(const frame_event &)>;

struct decoder_options {
    bool gapless = true;    // remove LAME delay/padding and the decoder's 529-sample delay
    bool decode_pcm = true; // false: find frames and tags only (fast scan; no PCM callbacks,
                            // no decoder diagnostics); the lengths are those a decode gives
    bool conceal_crc_errors = false; // a frame failing its CRC check is output as silence
    diagnostic_callback on_diagnostic; // optional: called as each diagnostic happens
    frame_callback on_frame;           // optional: called after each frame taken
    // Frames (by ordinal) before this one are only scanned, as without
    // decode_pcm; decoding starts at it from a fresh decoder state. For a
    // resumed decoder that primes the reservoir and filterbank before the
    // frames it is to play.
    std::uint64_t decode_from = 0;
};

// Decoder delay of the synthesis filterbank, removed with the LAME delay.
constexpr int decoder_delay_samples = 529;

// Incremental decoder: push chunks of any size, then finish().
class stream_decoder {
public:
    explicit stream_decoder(decoder_options options = {});
    ~stream_decoder();
    stream_decoder(stream_decoder &&) noexcept;
    stream_decoder &operator=(stream_decoder &&) noexcept;
    stream_decoder(const stream_decoder &) = delete;
    stream_decoder &operator=(const stream_decoder &) = delete;

    // Consumes `size` bytes; calls on_pcm for every frame completed so far.
    // Throws std::logic_error on a moved-from decoder.
    void push(const void *data, std::size_t size, const pcm_callback &on_pcm);
    // Ends the stream: decodes what is left (a frame cut short is reported,
    // not decoded). Further pushes are ignored.
    void finish(const pcm_callback &on_pcm);

    const stream_summary &summary() const;
    stream_status status() const;
    std::uint64_t bytes_consumed() const; // input bytes pushed so far (for a resumed
                                          // decoder: from the stream's start)

    // The walk's state right after the frame being reported, as bytes: only
    // from within on_frame (else std::logic_error). The decoder's own
    // context (reservoir, filterbank) is not part of it, nor the summary's
    // lists; the synthesis phase is what whole frames give.
    std::vector<std::uint8_t> save_state() const;
    // A decoder that goes on from a saved state: push the stream's bytes
    // from bytes_consumed() on. Throws std::invalid_argument on bytes that
    // are no saved state.
    static stream_decoder resume(const std::uint8_t *state, std::size_t size, decoder_options options = {});

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Decodes a whole buffer.
stream_summary decode_memory(const void *data, std::size_t size, const pcm_callback &on_pcm,
                             decoder_options options = {});

// Decodes a file, reading it in small chunks. Throws std::system_error when
// it cannot be opened or read.
stream_summary decode_file(const std::string &path, const pcm_callback &on_pcm,
                           decoder_options options = {});

// All of a stream's PCM, for callers that want it in one piece. A change of
// format mid-stream is passed through as is (see summary.format_changed).
struct decoded_audio {
    std::vector<int16_t> samples;
    int sample_rate = 0;
    int channels = 0;
    stream_summary summary;
    stream_status status = stream_status::no_audio;
};
decoded_audio decode_all(const void *data, std::size_t size, decoder_options options = {});

// The output keeps the channel count of the first audio frame: frames of
// another count are mapped, mono duplicated into stereo, stereo mixed down
// as (l + r) / 2 into mono. `out` has room for frames * out_channels.
void map_channels(const int16_t *in, std::size_t frames, int in_channels, int out_channels, int16_t *out);

stream_status status_of(const stream_summary &summary);

// The 44-byte header of a 16-bit PCM WAV file. Without a data size it uses
// the streaming convention (0xFFFFFFFF in both size fields); sizes too large
// for the format are clamped to the largest whole sample count. Throws
// std::invalid_argument unless channels is 1 to 255 and sample_rate is positive.
std::array<std::uint8_t, 44> wav_header(int sample_rate, int channels,
                                        std::optional<std::uint64_t> data_bytes);

} // namespace quaverly

#endif
