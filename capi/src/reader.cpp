// The reader: the C++ pull reader (quaverly::reader) behind C handles, with
// caller callbacks as its byte source.
#include "boundary.h"
#include "pcm_queue.h"
#include "summary_info.h"

#include "quaverly/reader.h"

#include <cstring>
#include <memory>

using namespace quaverly;

namespace quaverly::capi {
namespace {

class io_source final : public byte_source {
public:
    explicit io_source(const quaverly_io &io) : io_(io) {}
    std::size_t read(void *buffer, std::size_t size) override
    {
        const int64_t got = io_.read(io_.user, buffer, size);
        if (got < 0 || uint64_t(got) > size)
            throw error(error_code::io, "the read callback failed");
        return std::size_t(got);
    }
    bool can_seek() const override { return io_.seek != nullptr; }
    void seek(std::uint64_t offset) override
    {
        if (!io_.seek)
            throw error(error_code::not_seekable, "the source cannot seek");
        if (io_.seek(io_.user, offset) != 0)
            throw error(error_code::io, "the seek callback failed");
    }
    std::optional<std::uint64_t> size() const override
    {
        if (!io_.size)
            return std::nullopt;
        const int64_t n = io_.size(io_.user);
        return n < 0 ? std::nullopt : std::optional<std::uint64_t>(uint64_t(n));
    }

private:
    quaverly_io io_;
};

reader_options reader_options_of(const quaverly_options &o)
{
    reader_options r;
    r.gapless = o.gapless != 0;
    r.conceal_crc_errors = o.conceal_crc_errors != 0;
    r.index_at_open = o.index_at_open != 0;
    return r;
}

} // namespace
} // namespace quaverly::capi

struct quaverly_reader {
    explicit quaverly_reader(reader r) : pull(std::move(r)) {}
    reader pull;
};

namespace {

template <class Open>
int open_reader(const quaverly_options *options, quaverly_reader **out, Open &&open)
{
    return capi::guard([&] {
        if (!out)
            return int(QUAVERLY_ERROR_ARGUMENT);
        const reader_options o = capi::reader_options_of(capi::options_or_defaults(options));
        *out = new quaverly_reader(open(o));
        return int(QUAVERLY_OK);
    });
}

} // namespace

extern "C" {

int quaverly_open_file(const char *path, const quaverly_options *options, quaverly_reader **reader)
{
    if (!path)
        return QUAVERLY_ERROR_ARGUMENT;
    return open_reader(options, reader, [&](const reader_options &o) { return reader::open_file(path, o); });
}

int quaverly_open_memory(const void *data, size_t size, const quaverly_options *options, quaverly_reader **reader)
{
    if (!data && size > 0)
        return QUAVERLY_ERROR_ARGUMENT;
    return open_reader(options, reader,
                       [&](const reader_options &o) { return reader::open_memory(data, size, o); });
}

int quaverly_open_io(const quaverly_io *io, const quaverly_options *options, quaverly_reader **reader)
{
    if (!io || !io->read)
        return QUAVERLY_ERROR_ARGUMENT;
    return open_reader(options, reader, [&](const reader_options &o) {
        return reader::open_source(std::make_unique<capi::io_source>(*io), o);
    });
}

void quaverly_close(quaverly_reader *reader) { delete reader; }

int quaverly_read(quaverly_reader *reader, void *out, size_t frames, int format, size_t *frames_read)
{
    return capi::guard([&] {
        if (!reader || !frames_read || (!out && frames > 0) || !capi::known_format(format))
            return int(QUAVERLY_ERROR_ARGUMENT);
        *frames_read = reader->pull.read(out, frames, capi::sample_format_of(format));
        return int(QUAVERLY_OK);
    });
}

int quaverly_seek(quaverly_reader *reader, uint64_t position)
{
    return capi::guard([&] {
        if (!reader)
            return int(QUAVERLY_ERROR_ARGUMENT);
        reader->pull.seek(position);
        return int(QUAVERLY_OK);
    });
}

int quaverly_seek_approximate(quaverly_reader *reader, uint64_t position, uint64_t *landed)
{
    return capi::guard([&] {
        if (!reader || !landed)
            return int(QUAVERLY_ERROR_ARGUMENT);
        *landed = reader->pull.seek_approximate(position);
        return int(QUAVERLY_OK);
    });
}

uint64_t quaverly_tell(const quaverly_reader *reader) { return reader ? reader->pull.tell() : 0; }

int quaverly_length(quaverly_reader *reader, uint64_t *frames)
{
    return capi::guard([&] {
        if (!reader || !frames)
            return int(QUAVERLY_ERROR_ARGUMENT);
        *frames = reader->pull.length();
        return int(QUAVERLY_OK);
    });
}

int quaverly_get_info(quaverly_reader *reader, quaverly_info *info)
{
    return capi::guard([&] {
        if (!reader || !info)
            return int(QUAVERLY_ERROR_ARGUMENT);
        capi::fill_info(reader->pull.info(), *info);
        return int(QUAVERLY_OK);
    });
}

int quaverly_tag_at(quaverly_reader *reader, uint32_t index, quaverly_tag *tag)
{
    return capi::guard([&] {
        if (!reader || !tag)
            return int(QUAVERLY_ERROR_ARGUMENT);
        return capi::fill_tag(reader->pull.info(), index, *tag);
    });
}

int quaverly_segment_at(quaverly_reader *reader, uint32_t index, quaverly_segment *segment)
{
    return capi::guard([&] {
        if (!reader || !segment)
            return int(QUAVERLY_ERROR_ARGUMENT);
        return capi::fill_segment(reader->pull.info(), index, *segment);
    });
}

int quaverly_build_index(quaverly_reader *reader)
{
    return capi::guard([&] {
        if (!reader)
            return int(QUAVERLY_ERROR_ARGUMENT);
        reader->pull.build_index();
        return int(QUAVERLY_OK);
    });
}

int quaverly_save_index(quaverly_reader *reader, void *buffer, size_t capacity, size_t *size)
{
    return capi::guard([&] {
        if (!reader || !size)
            return int(QUAVERLY_ERROR_ARGUMENT);
        const std::vector<uint8_t> saved = reader->pull.save_index();
        *size = saved.size();
        if (!buffer)
            return int(QUAVERLY_OK);
        if (capacity < saved.size())
            return int(QUAVERLY_ERROR_BUFFER);
        std::memcpy(buffer, saved.data(), saved.size());
        return int(QUAVERLY_OK);
    });
}

int quaverly_load_index(quaverly_reader *reader, const void *data, size_t size)
{
    return capi::guard([&] {
        if (!reader || (!data && size > 0))
            return int(QUAVERLY_ERROR_ARGUMENT);
        reader->pull.load_index(data, size);
        return int(QUAVERLY_OK);
    });
}

uint64_t quaverly_diagnostic_count(const quaverly_reader *reader, int32_t kind)
{
    if (!reader || kind < 0 || size_t(kind) >= diagnostic_kind_count)
        return 0;
    return reader->pull.summary().tally(diagnostic_kind(kind)).count;
}

} // extern "C"
