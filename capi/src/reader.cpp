// The reader: a file, a memory buffer or caller callbacks decoded front to
// back through the stream decoder, the PCM handed out as asked for.
#include "boundary.h"
#include "pcm_queue.h"
#include "summary_info.h"

#include "quaverly/stream_decoder.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using namespace quaverly;

namespace quaverly::capi {
namespace {

// Bytes read front to back, from the start again when the source can seek.
class source {
public:
    // Readers hold a source by base pointer, so the destructor must be virtual for a file to be
    // closed when the reader goes.
    virtual ~source() = default;
    // Up to `size` bytes; 0 at the end. Throws status_error on failure.
    virtual size_t read(void *buffer, size_t size) = 0;
    // A source that answers false still decodes front to back, but exact_length() refuses it, and
    // with it quaverly_seek and quaverly_length.
    virtual bool seekable() const = 0;
    virtual void seek(uint64_t offset) = 0;
};

class file_source final : public source {
public:
    explicit file_source(const char *path) : file_(std::fopen(path, "rb"))
    {
        // A throw here leaves the object unconstructed, so the destructor does not run and fclose
        // is not handed a null file.
        if (!file_)
            fail(QUAVERLY_ERROR_IO);
    }
    ~file_source() override { std::fclose(file_); }
    size_t read(void *buffer, size_t size) override
    {
        const size_t got = std::fread(buffer, 1, size, file_);
        // A short count means the end or an error, and ferror tells them apart. At the end the
        // last bytes are returned first and the next call gives 0.
        if (got < size && std::ferror(file_))
            fail(QUAVERLY_ERROR_IO);
        return got;
    }
    bool seekable() const override { return true; }
    void seek(uint64_t offset) override
    {
        // fseek clears the end-of-file mark but not the error mark, which would make a later short
        // read at the end look like a failure.
        std::clearerr(file_);
        // fseek takes a long, which has 32 bits on some platforms, Windows among them; a larger
        // offset is refused instead of being cut to a wrong place.
        if (offset > uint64_t(LONG_MAX) || std::fseek(file_, long(offset), SEEK_SET) != 0)
            fail(QUAVERLY_ERROR_IO);
    }

private:
    std::FILE *file_;
};

// Reads the caller's buffer in place, so it must stay valid until the reader is closed. at_ stays
// within size_, because read adds at most what is left and seek clamps; size_ - at_ therefore
// cannot wrap.
class memory_source final : public source {
public:
    memory_source(const void *data, size_t size) : data_(static_cast<const uint8_t *>(data)), size_(size) {}
    size_t read(void *buffer, size_t size) override
    {
        const size_t n = std::min(size, size_ - at_);
        // The data pointer may be null for an empty buffer, and memcpy must not get a null pointer
        // even for zero bytes.
        if (n > 0)
            std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return n;
    }
    bool seekable() const override { return true; }
    // An offset past the end lands on the end, where read returns 0. The comparison is done in 64
    // bits before the cast, so a large offset is not cut short where size_t is smaller.
    void seek(uint64_t offset) override { at_ = size_t(std::min<uint64_t>(offset, size_)); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Keeps its own copy of the structure, so the caller's quaverly_io need only last through the open
// call; the functions and whatever user points to stay in use until the reader is closed.
class io_source final : public source {
public:
    explicit io_source(const quaverly_io &io) : io_(io) {}
    size_t read(void *buffer, size_t size) override
    {
        const int64_t got = io_.read(io_.user, buffer, size);
        // A count above size would make pull() push bytes from beyond its chunk, so it is refused
        // like a negative one. Zero is the end, not an error.
        if (got < 0 || uint64_t(got) > size)
            fail(QUAVERLY_ERROR_IO);
        return size_t(got);
    }
    bool seekable() const override { return io_.seek != nullptr; }
    void seek(uint64_t offset) override
    {
        if (!io_.seek)
            fail(QUAVERLY_ERROR_NOT_SEEKABLE);
        if (io_.seek(io_.user, offset) != 0)
            fail(QUAVERLY_ERROR_IO);
    }

private:
    quaverly_io io_;
};

constexpr size_t chunk_bytes = 1 << 16;

int status_for(stream_status s)
{
    switch (s) {
    case stream_status::ok:
        return QUAVERLY_OK;
    case stream_status::unsupported_layer:
    case stream_status::free_format:
        return QUAVERLY_ERROR_UNSUPPORTED;
    case stream_status::no_audio:
        break;
    }
    return QUAVERLY_ERROR_NO_AUDIO;
}

} // namespace
} // namespace quaverly::capi

// Bytes go from src through pull() into decoder, which hands blocks to on_pcm and so to queue.
// position counts what has left the queue, not what was decoded. whole survives restart(), since
// it describes the stream and not one pass over it.
struct quaverly_reader {
    quaverly_reader(std::unique_ptr<capi::source> s, const quaverly_options &o) : src(std::move(s)), options(o) {}

    std::unique_ptr<capi::source> src;
    quaverly_options options;
    std::unique_ptr<stream_decoder> decoder;
    capi::pcm_queue queue;
    int channels = 0; // of the output, from the first audio frame
    int sample_rate = 0;
    bool source_done = false;
    uint64_t position = 0; // sample frames handed out since the start
    std::optional<stream_summary> whole; // a scan of the whole stream: the exact length
    std::vector<uint8_t> chunk;
    // The lambda holds this, so a reader must stay at one address; open_reader makes it on the
    // heap. While the first audio is being pushed channels is still 0 and the block's own count is
    // used. sample_rate keeps the first block's rate, also across restart().
    pcm_callback on_pcm = [this](const pcm_block &b) {
        if (sample_rate == 0)
            sample_rate = b.sample_rate;
        queue.add(b, channels ? channels : b.channels);
    };

    // The scan and the playing decoder differ in pcm alone, so both treat gapless data and CRC
    // errors by the same options.
    decoder_options decoding(bool pcm) const
    {
        return decoder_options{options.gapless != 0, pcm, options.conceal_crc_errors != 0, {}};
    }

    const stream_summary &summary() const { return decoder->summary(); }

    // Feeds the decoder one chunk; false at the end of the source.
    bool pull()
    {
        // Makes finish() run once per decoder, however often callers ask for more after the end.
        if (source_done)
            return false;
        chunk.resize(capi::chunk_bytes);
        const size_t got = src->read(chunk.data(), chunk.size());
        if (got == 0) {
            source_done = true;
            // finish() is given on_pcm too, so blocks may still arrive in the call that returns
            // false; callers must look at the queue after their loop, not trust the result alone.
            decoder->finish(on_pcm);
            return false;
        }
        decoder->push(chunk.data(), got, on_pcm);
        if (channels == 0 && summary().frames > 0)
            channels = summary().channels;
        return true;
    }

    // Decoding from the first byte: up to the first audio frame.
    void restart()
    {
        // The seek comes first: if it throws, the decoder, queue and position are still those of
        // the old place.
        src->seek(0);
        decoder = std::make_unique<stream_decoder>(decoding(true));
        queue.clear();
        source_done = false;
        position = 0;
        // PCM decoded on the way to the first frame waits in the queue, so position stays 0.
        while (summary().frames == 0 && pull()) {
        }
    }

    void open()
    {
        // There is no seek here, because the source is new and one without a seek callback must
        // open as well.
        decoder = std::make_unique<stream_decoder>(decoding(true));
        // A source without an audio frame is read to its end before the status below refuses it.
        while (summary().frames == 0 && pull()) {
        }
        if (const int status = capi::status_for(decoder->status()); status != QUAVERLY_OK)
            capi::fail(status);
        // With this option a source that cannot seek fails to open, since exact_length() throws.
        if (options.index_at_open)
            exact_length();
    }

    // Scans the whole stream (no PCM) for the exact length, then goes back to where the decoder was.
    uint64_t exact_length()
    {
        // The first call reads the whole source; later ones answer from the kept summary.
        if (!whole) {
            if (!src->seekable())
                capi::fail(QUAVERLY_ERROR_NOT_SEEKABLE);
            src->seek(0);
            // A second decoder with its own buffer leaves the playing decoder, its queue and its
            // chunk untouched.
            stream_decoder scan(decoding(false));
            std::vector<uint8_t> piece(capi::chunk_bytes);
            for (size_t got; (got = src->read(piece.data(), piece.size())) > 0;)
                scan.push(piece.data(), got, {});
            scan.finish({});
            whole = scan.summary();
            // The scan leaves the source at its end, which the next pull() would take for the end
            // of the stream.
            src->seek(decoder->bytes_consumed());
        }
        return output_length(*whole);
    }

    uint64_t output_length(const stream_summary &s) const
    {
        return options.gapless ? s.trimmed_samples : s.decoded_samples;
    }

    // The length without a scan: the whole stream's when known, else what
    // the VBR header's frame count gives.
    uint64_t estimated_length() const
    {
        if (whole)
            return output_length(*whole);
        const stream_summary &s = summary();
        // Once the source is read out, the running summary covers the whole stream and needs no
        // scan.
        if (source_done)
            return output_length(s);
        if (s.vbr && s.vbr->frames) {
            // Widened before multiplying: 4,000,000 frames of 1152 samples make 4,608,000,000,
            // more than 32 bits hold.
            const uint64_t decoded = uint64_t(*s.vbr->frames) * uint64_t(s.samples_per_frame());
            if (!options.gapless || s.gapless == gapless_source::none)
                return decoded;
            // For 1000 frames of 1152 samples, delay 576 and padding 1000, the result is 1,152,000
            // - 1576 = 1,150,424. A cut as large as the total gives 0 instead of wrapping.
            const uint64_t cut = uint64_t(s.encoder_delay) + uint64_t(s.encoder_padding);
            return decoded > cut ? decoded - cut : 0;
        }
        // Without a frame count this is what has been decoded so far, so it grows as reading goes
        // on.
        return output_length(s);
    }
};

namespace {

// make runs inside the guard, so a source constructor that throws, as for a file that does not
// open, is handled there like a failure in open().
int open_reader(std::unique_ptr<capi::source> (*make)(const void *, const void *, size_t), const void *a,
                const void *b, size_t size, const quaverly_options *options, quaverly_reader **reader)
{
    return capi::guard([&] {
        if (!reader)
            return int(QUAVERLY_ERROR_ARGUMENT);
        auto r = std::make_unique<quaverly_reader>(make(a, b, size), capi::options_or_defaults(options));
        // If open() throws, r frees the reader and its source and *reader is not written; the
        // caller owns the reader from release() on, until quaverly_close.
        r->open();
        *reader = r.release();
        return int(QUAVERLY_OK);
    });
}

} // namespace

extern "C" {

int quaverly_open_file(const char *path, const quaverly_options *options, quaverly_reader **reader)
{
    if (!path)
        return QUAVERLY_ERROR_ARGUMENT;
    return open_reader([](const void *p, const void *, size_t) -> std::unique_ptr<capi::source> {
        return std::make_unique<capi::file_source>(static_cast<const char *>(p));
    }, path, nullptr, 0, options, reader);
}

int quaverly_open_memory(const void *data, size_t size, const quaverly_options *options, quaverly_reader **reader)
{
    if (!data && size > 0)
        return QUAVERLY_ERROR_ARGUMENT;
    return open_reader([](const void *p, const void *, size_t n) -> std::unique_ptr<capi::source> {
        return std::make_unique<capi::memory_source>(p, n);
    }, data, nullptr, size, options, reader);
}

int quaverly_open_io(const quaverly_io *io, const quaverly_options *options, quaverly_reader **reader)
{
    if (!io || !io->read)
        return QUAVERLY_ERROR_ARGUMENT;
    return open_reader([](const void *p, const void *, size_t) -> std::unique_ptr<capi::source> {
        return std::make_unique<capi::io_source>(*static_cast<const quaverly_io *>(p));
    }, io, nullptr, 0, options, reader);
}

// Null is allowed, as delete ignores it.
void quaverly_close(quaverly_reader *reader) { delete reader; }

int quaverly_read(quaverly_reader *reader, void *out, size_t frames, int format, size_t *frames_read)
{
    return capi::guard([&] {
        if (!reader || !frames_read || (!out && frames > 0) || !capi::known_format(format))
            return int(QUAVERLY_ERROR_ARGUMENT);
        // Ends with enough frames queued or at the end of the source. Then take() gives a short
        // count, and 0 with QUAVERLY_OK once the queue is empty; asking for 0 frames reads
        // nothing.
        while (reader->queue.available() < frames && reader->pull()) {
        }
        const size_t n = reader->queue.take(out, frames, format);
        reader->position += n;
        *frames_read = n;
        return int(QUAVERLY_OK);
    });
}

int quaverly_seek(quaverly_reader *reader, uint64_t position)
{
    return capi::guard([&] {
        if (!reader)
            return int(QUAVERLY_ERROR_ARGUMENT);
        // The exact length is needed even for a forward seek, so the first one scans the source. A
        // position equal to the length is accepted and leaves nothing to read.
        if (position > reader->exact_length())
            return int(QUAVERLY_ERROR_RANGE);
        // Decoding runs forward only: from 5000 to 3000 it restarts and drops 3000 frames, from
        // 5000 to 8000 it just drops the next 3000.
        if (position < reader->position)
            reader->restart();
        while (reader->position < position) {
            while (reader->queue.available() == 0 && reader->pull()) {
            }
            // The distance is capped where size_t is narrower than 64 bits; further rounds drop
            // the rest.
            const size_t n = reader->queue.drop(size_t(std::min<uint64_t>(position - reader->position, SIZE_MAX)));
            // The source is read out and the queue empty; without this the loop would not end if
            // decoding gave fewer frames than the scan counted.
            if (n == 0)
                break;
            reader->position += n;
        }
        return int(QUAVERLY_OK);
    });
}

int quaverly_seek_approximate(quaverly_reader *reader, uint64_t position, uint64_t *landed)
{
    (void)position;
    (void)landed;
    return reader ? QUAVERLY_ERROR_UNSUPPORTED : QUAVERLY_ERROR_ARGUMENT;
}

uint64_t quaverly_tell(const quaverly_reader *reader) { return reader ? reader->position : 0; }

int quaverly_length(quaverly_reader *reader, uint64_t *frames)
{
    return capi::guard([&] {
        if (!reader || !frames)
            return int(QUAVERLY_ERROR_ARGUMENT);
        *frames = reader->exact_length();
        return int(QUAVERLY_OK);
    });
}

int quaverly_get_info(quaverly_reader *reader, quaverly_info *info)
{
    return capi::guard([&] {
        if (!reader || !info)
            return int(QUAVERLY_ERROR_ARGUMENT);
        // The scan is preferred because the running summary knows just the part read so far.
        const stream_summary &s = reader->whole ? *reader->whole : reader->summary();
        capi::output_shape out;
        out.length = reader->estimated_length();
        out.exact = reader->whole || reader->source_done;
        out.sample_rate = reader->sample_rate ? reader->sample_rate : s.sample_rate;
        out.channels = reader->channels ? reader->channels : s.channels;
        out.gapless = reader->options.gapless != 0;
        capi::fill_info(s, out, *info);
        // What was decoded counts the CRC checks; a scan checks Layer III alone.
        info->crc_checked = reader->summary().crc_checked;
        info->crc_mismatches = reader->summary().crc_mismatches;
        return int(QUAVERLY_OK);
    });
}

int quaverly_tag_at(quaverly_reader *reader, uint32_t index, quaverly_tag *tag)
{
    return capi::guard([&] {
        if (!reader || !tag)
            return int(QUAVERLY_ERROR_ARGUMENT);
        // Before a scan the list covers what has been read, so an ID3v1 tag at the end of a file
        // may give a range error first and be found later.
        return capi::fill_tag(reader->whole ? *reader->whole : reader->summary(), index, *tag);
    });
}

int quaverly_segment_at(quaverly_reader *reader, uint32_t index, quaverly_segment *segment)
{
    return capi::guard([&] {
        if (!reader || !segment)
            return int(QUAVERLY_ERROR_ARGUMENT);
        return capi::fill_segment(reader->whole ? *reader->whole : reader->summary(), reader->options.gapless != 0,
                                  index, *segment);
    });
}

int quaverly_build_index(quaverly_reader *reader)
{
    return capi::guard([&] {
        if (!reader)
            return int(QUAVERLY_ERROR_ARGUMENT);
        // The result stays in whole, so later lengths and seeks need no scan of their own.
        reader->exact_length();
        return int(QUAVERLY_OK);
    });
}

int quaverly_save_index(quaverly_reader *reader, void *buffer, size_t capacity, size_t *size)
{
    (void)buffer;
    (void)capacity;
    return reader && size ? QUAVERLY_ERROR_UNSUPPORTED : QUAVERLY_ERROR_ARGUMENT;
}

int quaverly_load_index(quaverly_reader *reader, const void *data, size_t size)
{
    (void)data;
    (void)size;
    return reader ? QUAVERLY_ERROR_UNSUPPORTED : QUAVERLY_ERROR_ARGUMENT;
}

uint64_t quaverly_diagnostic_count(const quaverly_reader *reader, int32_t kind)
{
    if (!reader || kind < 0 || size_t(kind) >= diagnostic_kind_count)
        return 0;
    // These counts belong to the current decoder; a seek backwards makes a new one and they start
    // over.
    return reader->summary().diagnostics[size_t(kind)].count;
}

} // extern "C"
