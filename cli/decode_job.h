// Decoding one input into one output, shared by the single-input and the
// batch forms of 'decode'; 'info' shares the status check.
//
// decode_stream() is the whole decode between a source of bytes and a sink
// of output bytes, so that it runs alike on files and on memory (the fuzz
// target). decode_one() adds the files around it.
#pragma once

#include "arguments.h"
#include "messages.h"

#include "quaverly/stream_decoder.h"

#include <cstdint>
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

// Bytes to decode.
class source {
public:
    virtual ~source() = default;
    // Up to `size` bytes; 0 at the end, -1 with errno on failure.
    virtual long read(void *buffer, size_t size) = 0;
    virtual long long size() const = 0; // -1 when unknown
    virtual const std::string &name() const = 0;
    // Whether seek() can move to any offset (a file, not a pipe).
    virtual bool seekable() const { return false; }
    // Moves to `offset` bytes from the start; false with errno on failure.
    virtual bool seek(std::uint64_t) { return false; }
};

// A write that failed: `error` is the errno value.
struct write_error {
    int error;
};

// Where the output bytes go. write() and flush() throw write_error.
class sink {
public:
    virtual ~sink() = default;
    virtual void write(const void *data, size_t size) = 0;
    virtual void flush() = 0;
    // Whether rewrite_start() can put the exact sizes in a WAV header.
    virtual bool seekable() const = 0;
    virtual void rewrite_start(const void *data, size_t size) = 0;
    virtual const std::string &name() const = 0; // for messages, quoted
};

// What one decode produced.
struct decode_result {
    int code = exit_ok;
    stream_summary summary;
    int rate = 0;
    int channels = 0;
    unsigned long long samples_written = 0; // per channel
    std::string fate;                       // failed: what became of the output
    bool broken_pipe = false;               // failed: the reader of standard output went away
};

// Called after every chunk read.
using progress_callback = std::function<void(const source &, const stream_decoder &)>;

// Decodes everything `in` holds into `out` (WAV when `wav`, else raw PCM).
// The result's summary, format and sample count are set; errors and
// warnings go to `msg`. A write error ends it at once with exit_output.
// With --start and a seekable source it seeks there through the reader's
// frame index (the summary is then the index scan's, which decodes
// nothing); else it decodes from the start and drops what comes before:
// the output bytes are the same.
decode_result decode_stream(const arguments &args, source &in, sink &out, bool wav, messages &msg,
                            const progress_callback &progress);

// Decodes the file `in_path` into `out_path`, never writing over `inputs`
// or the input itself. A failed decode leaves any existing output as it was.
decode_result decode_one(const arguments &args, const std::string &in_path, const std::string &out_path, bool wav,
                         const std::vector<file_id> &inputs, messages &msg, const progress_callback &progress);

// The exit code for a finished stream; anything but exit_ok is also
// reported to `msg`, naming the input `name`.
int exit_for_status(stream_status status, const std::string &name, messages &msg);

// The stream's diagnostics as warnings, one per kind that occurred, with
// where it first did and how often.
void warn_diagnostics(const stream_summary &s, messages &msg);

} // namespace cli
} // namespace quaverly
