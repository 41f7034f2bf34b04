// The files a decode reads and writes.
//
// An output is one of three kinds. Standard output, a device or a FIFO is
// written directly, as the decode goes. A regular file, or a new one, is
// written to a temporary file beside it and renamed over it by commit(); a
// symbolic link is followed first, so the file it points to is replaced and
// the link stays. Until commit() nothing the user had is touched, and a file
// the tool did not create is never truncated or removed.
#pragma once

#include "decode_job.h"
#include "messages.h"
#include "temporary_files.h"

#include <string>
#include <vector>

namespace quaverly {
namespace cli {

// Input: a file or standard input, read in small chunks.
class input : public source {
public:
    ~input() override;

    // Opens `path` ("-": standard input); returns exit_ok or exit_input.
    int open(const std::string &path, messages &msg);

    long read(void *buffer, size_t size) override;
    long long size() const override { return size_; }
    // A regular file the tool opened (standard input may start anywhere in one).
    bool seekable() const override { return owned_ && size_ >= 0; }
    bool seek(std::uint64_t offset) override;
    const std::string &name() const override { return name_; }
    // The identity of what was opened, when it has one.
    bool identity(file_id &id) const;

private:
    int fd_ = -1;
    bool owned_ = false;
    long long size_ = -1; // known only for regular files
    std::string name_;
};

// Notes which of descriptors 0, 1 and 2 are closed and opens /dev/null on
// them, so that no file the tool opens can take their numbers.
void guard_standard_descriptors();

// Output: standard output, a file written directly or a replaced file.
class output : public sink {
public:
    ~output() override;

    // `inputs` are the files this run reads, which it must never overwrite;
    // a terminal is refused unless `force`. Returns exit_ok, exit_usage or
    // exit_output.
    int open(const std::string &path, const std::vector<file_id> &inputs, bool force, messages &msg);

    const std::string &name() const override { return name_; }
    bool to_standard_output() const { return path_ == "-"; }

    void write(const void *data, size_t size) override;
    void flush() override;
    bool seekable() const override { return seekable_; }
    void rewrite_start(const void *data, size_t size) override;

    // Finishes the file: flushes, closes and, for a replaced file, renames.
    // Returns exit_ok, or exit_output after telling `msg` why.
    int commit(messages &msg);
    // Gives up: removes the temporary file. Returns what became of the
    // output, for the message that ends the decode.
    std::string abandon();

private:
    void write_out(const unsigned char *p, size_t size);

    int fd_ = -1;
    bool owned_ = false;
    bool temporary_ = false; // writing a temporary file
    bool seekable_ = false;
    long long start_ = 0; // where the output began in the file
    bool target_existed_ = false;
    unsigned long long written_ = 0;
    std::string path_;   // as given
    std::string target_; // the file replaced, links followed
    std::string name_;   // for messages, quoted
    temporary_file temp_;
    std::vector<unsigned char> buffer_;
};

} // namespace cli
} // namespace quaverly
