// The byte sources the reader opens itself: a file and a memory buffer.
#include "quaverly/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quaverly {
namespace {

// 64-bit offsets whatever the width of long.
int seek_to(std::FILE *f, std::uint64_t offset, int whence)
{
#if defined(_WIN32)
    return _fseeki64(f, __int64(offset), whence);
#else
    return fseeko(f, off_t(offset), whence);
#endif
}

std::int64_t position_of(std::FILE *f)
{
#if defined(_WIN32)
    return _ftelli64(f);
#else
    return std::int64_t(ftello(f));
#endif
}

} // namespace

// Pairs with the default can_seek() of false, so a source that only reads front to back need not
// override either.
void byte_source::seek(std::uint64_t) { throw error(error_code::not_seekable, "the source cannot seek"); }

namespace {

class file_bytes final : public byte_source {
public:
    explicit file_bytes(const std::string &path) : path_(path), file_(std::fopen(path.c_str(), "rb"))
    {
        // A constructor that throws runs no destructor, so fclose never gets this null pointer.
        if (!file_)
            throw error(error_code::io, "cannot open " + path + ": " + std::strerror(errno));
        // size_ doubles as the sign that the file can seek: it stays set only when the seek to the
        // end, the position there and the seek back all worked. On a pipe the first seek fails and
        // can_seek() gives false.
        if (seek_to(file_, 0, SEEK_END) == 0) {
            const std::int64_t end = position_of(file_);
            if (end >= 0)
                size_ = std::uint64_t(end);
        }
        if (seek_to(file_, 0, SEEK_SET) != 0)
            size_.reset();
    }
    ~file_bytes() override { std::fclose(file_); }
    file_bytes(const file_bytes &) = delete;
    file_bytes &operator=(const file_bytes &) = delete;

    std::size_t read(void *buffer, std::size_t size) override
    {
        const std::size_t got = std::fread(buffer, 1, size, file_);
        // A short count means the end or a failure, and only ferror tells them apart.
        if (got < size && std::ferror(file_))
            throw error(error_code::io, "cannot read " + path_ + ": " + std::strerror(errno));
        return got;
    }
    bool can_seek() const override { return size_.has_value(); }
    void seek(std::uint64_t offset) override
    {
        // An offset above INT64_MAX would turn negative in the cast to the signed offset type.
        if (offset > std::uint64_t(INT64_MAX) || seek_to(file_, offset, SEEK_SET) != 0)
            throw error(error_code::io, "cannot seek in " + path_);
        // A successful seek clears the end mark but not the error mark, which would make a later
        // short read at the end throw.
        std::clearerr(file_);
    }
    std::optional<std::uint64_t> size() const override { return size_; }

private:
    std::string path_;
    std::FILE *file_;
    std::optional<std::uint64_t> size_;
};

class memory_bytes final : public byte_source {
public:
    memory_bytes(const void *data, std::size_t size) : data_(static_cast<const std::uint8_t *>(data)), size_(size) {}
    std::size_t read(void *buffer, std::size_t size) override
    {
        const std::size_t n = std::min(size, size_ - at_);
        // An empty source may hold a null pointer, which memcpy must not get even for zero bytes.
        if (n > 0)
            std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return n;
    }
    bool can_seek() const override { return true; }
    // Clamping in 64 bits comes before the cast: with a 32-bit size_t, 4294967296 would otherwise
    // become 0. It also keeps at_ within size_, so the subtraction in read() cannot wrap.
    void seek(std::uint64_t offset) override { at_ = std::size_t(std::min<std::uint64_t>(offset, size_)); }
    std::optional<std::uint64_t> size() const override { return size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace

std::unique_ptr<byte_source> file_source(const std::string &path) { return std::make_unique<file_bytes>(path); }

std::unique_ptr<byte_source> memory_source(const void *data, std::size_t size)
{
    if (!data && size > 0)
        throw error(error_code::argument, "a null buffer");
    return std::make_unique<memory_bytes>(data, size);
}

} // namespace quaverly
