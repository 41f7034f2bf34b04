// Quaverly pull reader: opens a file, a memory buffer or a byte_source, and
// reads PCM from it on request, with sample-exact seeking, the exact length
// from a frame index, and the stream's information. For bytes that cannot
// be sought, stream_decoder (push) remains.
//
// Positions and lengths count sample frames (one sample of every channel)
// of the output, after gapless trimming when it is on. The output keeps the
// format of the first audio frame: a frame of another channel count is
// mapped (map_channels), a change of sampling frequency passes unconverted.
//
// Errors: every failure throws quaverly::error, whose code() is one of
// error_code (the values of quaverly_status in the C interface). A damaged
// stream decodes: its problems are diagnostics in summary(), not errors.
// After an exception from a byte_source the reader is usable only for
// destruction.
//
// A reader is not thread-safe; distinct readers may be used on distinct
// threads at once.
#ifndef QUAVERLY_READER_H
#define QUAVERLY_READER_H

#include "quaverly/stream_decoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quaverly {

enum class error_code {
    argument = -1,     // an unknown format, a null pointer
    memory = -2,       // out of memory
    io = -3,           // the file or the source failed to open, read or seek
    no_audio = -4,     // no MPEG audio frames in the stream
    unsupported = -5,  // only frames the decoder cannot decode
    not_seekable = -6, // the source cannot seek
    range = -7,        // a position past the end of the stream
    index = -8,        // a saved index that is damaged or not this stream's
    state = -9,        // not possible now
    buffer = -10,      // a caller's buffer too small
};

class error : public std::runtime_error {
public:
    error(error_code code, const std::string &what) : std::runtime_error(what), code_(code) {}
    error_code code() const noexcept { return code_; }

private:
    error_code code_;
};

// Where the bytes come from. read() is required; seek() and size() are
// optional (can_seek() false: reads go front to back only).
class byte_source {
public:
    virtual ~byte_source() = default;
    // Up to `size` bytes into `buffer`: the count, 0 at the end. Throws
    // error(io) on failure.
    virtual std::size_t read(void *buffer, std::size_t size) = 0;
    virtual bool can_seek() const { return false; }
    // Moves to `offset` bytes from the start. Throws error(io) on failure,
    // error(not_seekable) when the source cannot seek.
    virtual void seek(std::uint64_t offset);
    // The size in bytes, when known.
    virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
};

// A file, read through the C library. Throws error(io) when it cannot be opened.
std::unique_ptr<byte_source> file_source(const std::string &path);
// A buffer that must stay valid and unchanged while the source lives.
std::unique_ptr<byte_source> memory_source(const void *data, std::size_t size);

enum class sample_format { s16, f32 };

struct reader_options {
    bool gapless = true;            // remove encoder delay and padding and the decoder's delay
    bool conceal_crc_errors = false; // a frame failing its CRC check is output as silence
    bool index_at_open = false;     // build the frame index while opening
};

// A run of frames trimmed as one file.
struct segment_info {
    std::uint64_t offset = 0; // byte offset of its first frame
    std::uint64_t frames = 0; // audio frames
    std::uint64_t start = 0;  // output sample frame where it begins
    std::uint64_t length = 0; // its output sample frames
    int sample_rate = 0;      // of its first audio frame
    int channels = 0;
    gapless_source gapless = gapless_source::none; // what its trimming follows
    int encoder_delay = 0;
    int encoder_padding = 0;
};

struct stream_info {
    mpeg_version version = mpeg_version::mpeg1;
    int layer = 0;
    int sample_rate = 0; // of the output
    int channels = 0;    // of the output
    int mode = 0;
    bool vbr = false;
    double bitrate_kbps = 0; // average over the audio frames (so far, until the length is exact)
    std::uint64_t length = 0;
    bool length_exact = false; // counted from the index; else estimated from a VBR header or the size
    double duration_seconds = 0;
    std::uint64_t frames = 0;
    // The first segment's trimming: the LAME tag's, else an iTunSMPB comment's.
    gapless_source gapless = gapless_source::none;
    int encoder_delay = 0;
    int encoder_padding = 0;
    // ReplayGain of the LAME tag in dB, and the peak (1.0 full scale), when it gives them.
    std::optional<float> replaygain_track;
    std::optional<float> replaygain_album;
    std::optional<float> peak;
    // Protected frames checked, and those failing: of the whole stream once
    // the index exists, else of what was read so far.
    std::uint64_t crc_checked = 0;
    std::uint64_t crc_mismatches = 0;
    std::vector<tag_location> tags;       // found so far
    std::vector<segment_info> segments;   // found so far (all of them once the index exists)
};

class reader {
public:
    // Opening reads up to the first audio frame. Throws error(no_audio) or
    // error(unsupported) when the stream has no frame it can decode.
    static reader open_file(const std::string &path, reader_options options = {});
    // The buffer is not copied: it must stay valid and unchanged while the reader lives.
    static reader open_memory(const void *data, std::size_t size, reader_options options = {});
    static reader open_source(std::unique_ptr<byte_source> source, reader_options options = {});

    ~reader();
    reader(reader &&) noexcept;
    reader &operator=(reader &&) noexcept;
    reader(const reader &) = delete;
    reader &operator=(const reader &) = delete;

    int sample_rate() const;
    int channels() const;

    // Up to `frames` sample frames into `out` (room for frames * channels()
    // values of `format`): the count, 0 only at the end.
    std::size_t read(void *out, std::size_t frames, sample_format format = sample_format::s16);

    // Moves to sample frame `position` (0 .. length(), the end included):
    // the reads that follow give exactly what a decode from the start gives
    // from there. Builds the index when there is none. Throws
    // error(not_seekable) for a source that cannot seek, error(range) past the end.
    void seek(std::uint64_t position);
    // Moves near `position` through the VBR header's table of contents (or
    // by byte proportion) without the index; returns the estimate where the
    // reads now begin, which tell() reports until the next exact seek. The
    // samples are those that follow the frame landed on.
    std::uint64_t seek_approximate(std::uint64_t position);
    std::uint64_t tell() const;

    // The exact length in sample frames; builds the index when there is none.
    std::uint64_t length();
    stream_info info() const;
    // What the stream layer found: the whole stream's once the index exists,
    // else what was read so far.
    const stream_summary &summary() const;

    // The frame index: a scan of the frame headers (no decoding) that keeps
    // the walk's state every so many frames.
    void build_index();
    bool has_index() const;
    // Bytes of memory the index takes.
    std::size_t index_memory() const;
    // The index as bytes, built first when needed, carrying the stream's
    // size and a digest of its frame headers.
    std::vector<std::uint8_t> save_index();
    // Throws error(index) for bytes that are damaged, or that another
    // stream (or another version of this one) saved; the reader is as before then.
    void load_index(const void *data, std::size_t size);

private:
    struct impl;
    explicit reader(std::unique_ptr<impl> impl);
    std::unique_ptr<impl> impl_;
};

} // namespace quaverly

#endif
