/*
 * Opens, reads and writes the real files behind a decode, so that a regular output file is
 * replaced only once it is complete. output::open() picks the way: a regular or new target is
 * written to a temporary file, while standard output, devices and FIFOs are written directly.
 * Bytes gather in a buffer that flush() empties; after them the caller needs either commit(),
 * which renames the temporary file over the target, or abandon(), which removes it.
 * guard_standard_descriptors() has to run before any file is opened.
 */
#include "files.h"

#include "arguments.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quaverly {
namespace cli {
namespace {

// Remembers which standard descriptors were closed, since once /dev/null stands in for them they
// look open.
bool closed_at_start[3];

// An inode number is unique only within its device, so both are compared. Hard links to an input
// match too.
bool same_file(const struct stat &st, const std::vector<file_id> &inputs)
{
    for (const file_id &id : inputs)
        if (st.st_dev == id.device && st.st_ino == id.inode)
            return true;
    return false;
}

// The file `path` names once every symbolic link is followed; the last one
// may point to a file that does not exist yet. False with errno on a loop.
bool follow_links(const std::string &path, std::string &target)
{
    target = path;
    // Forty links at most, after which the path is taken for a loop. A path that lstat() cannot
    // find ends the search with success; the caller's stat() then decides.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        // Some file systems report a link size of 0, hence PATH_MAX. readlink() adds no
        // terminator, so the string is cut to the count it returns.
        std::string link(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), &link[0], link.size());
        if (n < 0)
            return false;
        link.resize(size_t(n));
        // A relative link counts from the folder holding it: /a/b pointing to ../c becomes
        // /a/../c.
        if (link.empty() || link[0] != '/') {
            const size_t slash = target.rfind('/');
            link = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + link;
        }
        target = link;
    }
    errno = ELOOP;
    return false;
}

std::string error_text(int error) { return std::strerror(error); }

} // namespace

void guard_standard_descriptors()
{
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed_at_start[fd] = true;
        // open() takes the lowest free number, usually fd itself. Leaving 0 to 2 free would let a
        // later file take one and receive the messages meant for standard error.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

input::~input()
{
    if (owned_)
        ::close(fd_);
}

int input::open(const std::string &path, messages &msg)
{
    name_ = path == "-" ? "standard input" : quoted_name(path);
    if (path == "-") {
        if (closed_at_start[0]) {
            msg.error("cannot read standard input: it is closed");
            return exit_input;
        }
        fd_ = 0;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            msg.error("cannot open %s: %s", name_, error_text(errno));
            return exit_input;
        }
        // Set before the checks below, so that the destructor closes the descriptor when they
        // fail.
        owned_ = true;
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            msg.error("cannot read %s: %s", name_, error_text(EISDIR));
            return exit_input;
        }
        if (S_ISREG(st.st_mode))
            size_ = st.st_size;
    }
    return exit_ok;
}

long input::read(void *buffer, size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, size);
        if (got >= 0 || errno != EINTR)
            return long(got);
    }
}

bool input::seek(std::uint64_t offset)
{
    // A larger offset would turn negative in the cast to off_t.
    if (offset > std::uint64_t(std::numeric_limits<off_t>::max())) {
        errno = EINVAL;
        return false;
    }
    return ::lseek(fd_, off_t(offset), SEEK_SET) == off_t(offset);
}

bool input::identity(file_id &id) const
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// Closes without flushing: buffered bytes reach the output only through commit() or an earlier
// flush().
output::~output()
{
    if (owned_)
        ::close(fd_);
}

int output::open(const std::string &path, const std::vector<file_id> &inputs, bool force, messages &msg)
{
    path_ = path;
    buffer_.reserve(1 << 16);
    struct stat st {};
    if (path == "-") {
        name_ = "standard output";
        if (closed_at_start[1]) {
            msg.error("cannot write standard output: it is closed");
            return exit_output;
        }
        // Limited to regular files, because a terminal can rightly be both standard input and
        // standard output.
        if (::fstat(1, &st) == 0 && S_ISREG(st.st_mode) && same_file(st, inputs)) {
            msg.error("standard output is the input file; refusing to write to it");
            return exit_usage;
        }
        fd_ = 1;
    } else {
        name_ = quoted_name(path);
        if (!follow_links(path, target_)) {
            msg.error("cannot write %s: %s", name_, error_text(errno));
            return exit_output;
        }
        if (::stat(target_.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                msg.error("cannot write %s: %s", name_, error_text(errno));
                return exit_output;
            }
        } else if (same_file(st, inputs)) {
            msg.error(msg.batch() ? "%s is one of the inputs; refusing to overwrite it"
                                  : "%s is the input file; refusing to overwrite it",
                      name_);
            return exit_usage;
        } else if (S_ISDIR(st.st_mode)) {
            msg.error("cannot write %s: %s", name_, error_text(EISDIR));
            return exit_output;
        } else if (S_ISREG(st.st_mode)) {
            // Replacing it needs only the folder's permission; a file the
            // user may not write stays as it is.
            if (::access(target_.c_str(), W_OK) != 0) {
                msg.error("cannot write %s: %s", name_, error_text(errno));
                return exit_output;
            }
            target_existed_ = true;
        } else {
            // A device or a FIFO: written directly, never created or truncated.
            fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) {
                msg.error("cannot write %s: %s", name_, error_text(errno));
                return exit_output;
            }
            owned_ = true;
        }
        if (!owned_) {
            // A replacement takes over the old file's permission bits. The temporary file lies
            // beside the target so that the rename stays within one file system.
            const unsigned mode = target_existed_ ? unsigned(st.st_mode & 07777) : new_file_mode();
            fd_ = temp_.create(target_, mode);
            if (fd_ < 0) {
                msg.error("cannot write %s: no temporary file beside it: %s", name_, error_text(errno));
                return exit_output;
            }
            // The replacement keeps the owner where the system allows it;
            // elsewhere it belongs to whoever ran the tool.
            if (target_existed_ && ::fchown(fd_, st.st_uid, st.st_gid) != 0)
                errno = 0;
            owned_ = true;
            temporary_ = true;
        }
    }
    if (::isatty(fd_) && !force) {
        msg.error("refusing to write PCM to a terminal (%s); --force writes it anyway", name_);
        return exit_usage;
    }
    // The temporary file is written from its beginning. For a redirected file the header may start
    // further on, so the current position is kept. Append mode is excluded because Linux makes
    // pwrite() append there, whatever the offset.
    if (temporary_) {
        seekable_ = true;
    } else if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && !(::fcntl(fd_, F_GETFL) & O_APPEND)) {
        // Standard output redirected to a file: its header can get exact sizes.
        start_ = ::lseek(fd_, 0, SEEK_CUR);
        seekable_ = start_ >= 0;
    }
    return exit_ok;
}

void output::write(const void *data, size_t size)
{
    const auto *p = static_cast<const unsigned char *>(data);
    // The reserved capacity is the threshold. With 65536 reserved and 60000 bytes held, 8192 more
    // flush first and are then buffered. Larger data goes straight out, after the flush, which
    // keeps the order.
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
    // The first header may still be in the buffer; flushed later, it would overwrite the new one.
    flush();
    if (::pwrite(fd_, data, size, off_t(start_)) != ssize_t(size))
        throw write_error{errno ? errno : EIO};
}

int output::commit(messages &msg)
{
    try {
        flush();
    } catch (const write_error &e) {
        msg.error("cannot write %s: %s", name_, error_text(e.error));
        return exit_output;
    }
    // Cleared before close(), so that neither abandon() nor the destructor closes the descriptor a
    // second time if it fails.
    owned_ = false;
    if (fd_ != 1 && ::close(fd_) != 0) {
        msg.error("cannot write %s: %s", name_, error_text(errno));
        return exit_output;
    }
    // Comes after close(), which can still report a failed write. If the rename fails, temporary_
    // stays set and abandon() removes the file.
    if (temporary_ && !temp_.rename_over(target_)) {
        msg.error("cannot replace %s: %s", name_, error_text(errno));
        return exit_output;
    }
    temporary_ = false;
    return exit_ok;
}

std::string output::abandon()
{
    if (owned_ && fd_ != 1)
        ::close(fd_);
    owned_ = false;
    if (temporary_) {
        temp_.remove();
        temporary_ = false;
        return name_ + (target_existed_ ? " was left unchanged" : " was not created");
    }
    buffer_.clear();
    // Counts bytes the system accepted, not buffered ones, so the text is true of a direct output.
    if (written_ == 0)
        return "nothing was written to " + name_;
    return "the output written to " + name_ + " is incomplete";
}

void output::write_out(const unsigned char *p, size_t size)
{
    while (size > 0) {
        // write() may take only part of the data, so the loop goes on with the rest and counts
        // each part at once.
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw write_error{errno};
        }
        p += n;
        size -= size_t(n);
        written_ += (unsigned long long)n;
    }
}

} // namespace cli
} // namespace quaverly
