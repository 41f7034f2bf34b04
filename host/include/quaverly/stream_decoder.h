// Quaverly stream API: decodes whole MPEG audio Layer III streams (files,
// memory buffers or pushed byte chunks) into 16-bit PCM, one block per frame.
//
// It finds and cuts frames, skips ID3v2, ID3v1 and APEv2 tags and garbage,
// reads the Xing/Info/VBRI header of the first frame, removes the LAME
// encoder delay and padding (gapless), and hands each frame to the Quaverly
// library through its three C functions.
//
// Errors: problems of the stream itself (no Layer III frames, an unsupported
// layer, garbage, a cut-off tail) are values in stream_summary and
// stream_status, never exceptions. decode_file throws std::system_error when
// the file cannot be opened or read. Exceptions thrown by a pcm_callback pass
// through unchanged; the decoder stays usable only for destruction then.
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

// One frame's PCM: `frames` samples per channel, channels interleaved.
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
    std::uint64_t size;   // bytes as found in the stream
    bool truncated;       // its stated size ran past the end of the data
};

// The first frame's VBR header.
struct vbr_header {
    enum class kind { xing, info, vbri } type = kind::xing;
    std::optional<std::uint32_t> frames; // audio frames, the header frame excluded
    std::optional<std::uint32_t> bytes;
    bool lame = false;      // a LAME (or Lavc/Lavf) extension was present
    int encoder_delay = 0;  // samples, from the LAME extension
    int encoder_padding = 0;
};

enum class mpeg_version { mpeg1, mpeg2, mpeg2_5 };

struct stream_summary {
    // Format of the first Layer III frame (all zero until one is found).
    mpeg_version version = mpeg_version::mpeg1;
    int sample_rate = 0;
    int channels = 0;
    int mode = 0;         // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int first_bitrate = 0; // kbit/s
    std::optional<vbr_header> vbr;

    std::uint64_t frames = 0;          // Layer III audio frames found (VBR header frame excluded)
    std::uint64_t frame_bytes = 0;     // bytes of those frames
    std::uint64_t decoded_samples = 0; // per channel, before gapless trimming
    std::uint64_t output_samples = 0;  // per channel, delivered to the callback
    std::uint64_t frames_silenced = 0; // decoded but output as silence (reservoir across a gap)
    std::uint64_t frames_damaged = 0;  // the library stopped early or refused the side information
    std::uint64_t frames_layer1 = 0;   // refused: Layer I
    std::uint64_t frames_layer2 = 0;   // refused: Layer II
    std::uint64_t frames_free_format = 0;
    std::uint64_t skipped_bytes = 0;   // garbage between or around frames
    std::uint64_t truncated_bytes = 0; // frames cut short, not decoded
    std::uint64_t truncated_frames = 0;
    bool format_changed = false;       // sample rate or channel count changed mid-stream
    bool variable_bitrate = false;     // the bit rate differs between frames
    std::vector<tag_location> tags;

    std::uint64_t refused_frames() const { return frames_layer1 + frames_layer2 + frames_free_format; }
    int samples_per_frame() const { return version == mpeg_version::mpeg1 ? 1152 : 576; }
    // Audio frames: the VBR header's count when it has one, else those found.
    std::uint64_t total_frames() const;
    double duration_seconds() const;
    // kbit/s over the audio frames; the VBR header's byte count when it has one.
    double average_bitrate() const;
};

enum class stream_status {
    ok,                // Layer III audio was found
    no_audio,          // no MPEG audio frames at all
    unsupported_layer, // only Layer I or Layer II frames
    free_format,       // only free-format frames
};

struct decoder_options {
    bool gapless = true;    // remove LAME delay/padding and the decoder's 529-sample delay
    bool decode_pcm = true; // false: find frames and tags only (fast scan; no callbacks)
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
    void push(const void *data, std::size_t size, const pcm_callback &on_pcm);
    // Ends the stream: decodes what is left (a frame cut short is reported,
    // not decoded). Further pushes are ignored.
    void finish(const pcm_callback &on_pcm);

    const stream_summary &summary() const;
    stream_status status() const;
    std::uint64_t bytes_consumed() const; // input bytes pushed so far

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

stream_status status_of(const stream_summary &summary);

// The 44-byte header of a 16-bit PCM WAV file. Without a data size it uses
// the streaming convention (0xFFFFFFFF in both size fields); sizes too large
// for the format are clamped to the largest whole sample count.
std::array<std::uint8_t, 44> wav_header(int sample_rate, int channels,
                                        std::optional<std::uint64_t> data_bytes);

} // namespace quaverly

#endif
