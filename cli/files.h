// The files a decode reads and writes.
#pragma once

#include "messages.h"

#include "quaverly/stream_decoder.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quaverly {
namespace cli {

// A file's identity, to refuse writing over an input.
struct file_id {
    dev_t device;
    ino_t inode;
};

// Input: a file or standard input, read in small chunks.
struct input {
    int fd = -1;
    bool owned = false;
    long long size = -1; // known only for regular files
    std::string name;
    ~input();
};

// Opens `path` ("-": standard input); returns exit_ok or exit_input.
int open_input(const std::string &path, input &in, messages &msg);

// Feeds the whole input to the decoder, calling `progress` after every
// chunk; returns exit_ok or exit_input.
int read_all(input &in, stream_decoder &decoder, const pcm_callback &on_pcm, messages &msg,
             const std::function<void()> &progress);

// Output: a file or standard output, with buffered writes.
class output {
public:
    ~output();

    // `inputs` are the files this run reads, which it must never overwrite.
    int open(const std::string &path, const std::vector<file_id> &inputs, messages &msg);

    bool regular() const { return regular_; }
    const std::string &name() const { return name_; }
    unsigned long long written() const { return written_; }

    void put(const void *data, size_t size);
    void flush();

    // Rewrites the first bytes of a regular file (the WAV header).
    void rewrite_start(const void *data, size_t size);

    // Flushes and closes; returns exit_ok or exit_output.
    int finish(messages &msg);

    // Closes and removes a file that holds no complete result.
    void discard();

private:
    void write_out(const unsigned char *p, size_t size);

    int fd_ = -1;
    bool owned_ = false;
    bool regular_ = false;
    int error_ = 0;
    unsigned long long written_ = 0;
    std::string name_;
    std::string path_;
    std::vector<unsigned char> buffer_;
};

} // namespace cli
} // namespace quaverly
