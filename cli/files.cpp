#include "files.h"

#include "arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quaverly {
namespace cli {

input::~input()
{
    if (owned)
        ::close(fd);
}

int open_input(const std::string &path, input &in, messages &msg)
{
    in.name = path == "-" ? "standard input" : path;
    if (path == "-") {
        in.fd = 0;
    } else {
        in.fd = ::open(path.c_str(), O_RDONLY);
        if (in.fd < 0) {
            msg.error("cannot open '%s': %s", path, std::strerror(errno));
            return exit_input;
        }
        in.owned = true;
    }
    struct stat st {};
    if (::fstat(in.fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            msg.error("cannot read '%s': %s", path, std::strerror(EISDIR));
            return exit_input;
        }
        if (S_ISREG(st.st_mode))
            in.size = st.st_size;
    }
    return exit_ok;
}

int read_all(input &in, stream_decoder &decoder, const pcm_callback &on_pcm, messages &msg,
             const std::function<void()> &progress)
{
    std::vector<unsigned char> chunk(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in.fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            msg.error("cannot read '%s': %s", in.name, std::strerror(errno));
            return exit_input;
        }
        if (got == 0)
            break;
        decoder.push(chunk.data(), size_t(got), on_pcm);
        progress();
    }
    decoder.finish(on_pcm);
    return exit_ok;
}

output::~output()
{
    if (owned_)
        ::close(fd_);
}

int output::open(const std::string &path, const std::vector<file_id> &inputs, messages &msg)
{
    name_ = path == "-" ? "standard output" : path;
    if (path == "-") {
        // PCM goes to the real standard output; the library's own lines,
        // printed on fd 1, go to standard error from now on.
        fd_ = ::dup(1);
        if (fd_ < 0 || ::dup2(2, 1) < 0) {
            msg.error("cannot use standard output: %s", std::strerror(errno));
            return exit_output;
        }
        owned_ = true;
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    } else {
        struct stat out_st {};
        if (::stat(path.c_str(), &out_st) == 0) {
            for (const file_id &id : inputs) {
                if (out_st.st_dev == id.device && out_st.st_ino == id.inode) {
                    msg.error(msg.batch() ? "'%s' is one of the inputs; refusing to overwrite it"
                                          : "'%s' is the input file; refusing to overwrite it",
                              path);
                    return exit_usage;
                }
            }
        }
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd_ < 0) {
            msg.error("cannot write '%s': %s", path, std::strerror(errno));
            return exit_output;
        }
        owned_ = true;
        path_ = path;
    }
    struct stat st {};
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    buffer_.reserve(1 << 16);
    return exit_ok;
}

void output::put(const void *data, size_t size)
{
    const auto *p = static_cast<const unsigned char *>(data);
    if (buffer_.size() + size > buffer_.capacity())
        flush();
    if (size >= buffer_.capacity())
        write_out(p, size);
    else
        buffer_.insert(buffer_.end(), p, p + size);
}

void output::flush()
{
    write_out(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void output::rewrite_start(const void *data, size_t size)
{
    flush();
    if (!error_ && ::pwrite(fd_, data, size, 0) != ssize_t(size))
        error_ = errno ? errno : EIO;
}

int output::finish(messages &msg)
{
    flush();
    if (!error_ && owned_ && ::close(fd_) != 0)
        error_ = errno;
    owned_ = false;
    if (error_) {
        msg.error("cannot write '%s': %s", name_, std::strerror(error_));
        return exit_output;
    }
    return exit_ok;
}

void output::discard()
{
    if (owned_)
        ::close(fd_);
    owned_ = false;
    if (!path_.empty() && regular_)
        ::unlink(path_.c_str());
}

void output::write_out(const unsigned char *p, size_t size)
{
    while (size > 0 && !error_) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            return;
        }
        p += n;
        size -= size_t(n);
        written_ += (unsigned long long)n;
    }
}

} // namespace cli
} // namespace quaverly
