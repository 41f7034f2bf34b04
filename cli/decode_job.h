// Decoding one input into one output, shared by the single-input and the
// batch forms of 'decode'; 'info' shares the status check.
#pragma once

#include "arguments.h"
#include "files.h"
#include "messages.h"

#include "quaverly/stream_decoder.h"

#include <functional>
#include <string>
#include <vector>

namespace quaverly {
namespace cli {

// What one decode produced.
struct decode_result {
    int code = exit_ok;
    stream_summary summary;
    int rate = 0;
    int channels = 0;
    unsigned long long samples_written = 0; // per channel
};

// Called after every chunk read: the input (its size may be unknown) and
// the decoder (bytes consumed, samples decoded).
using progress_callback = std::function<void(const input &, const stream_decoder &)>;

// Decodes one input into one output; `wav` picks the format. Errors and
// warnings go to `msg`; the output of a failed decode is removed.
decode_result decode_one(const arguments &args, const std::string &in_path, const std::string &out_path, bool wav,
                         const std::vector<file_id> &inputs, messages &msg, const progress_callback &progress);

// The exit code for a finished stream; anything but exit_ok is also
// reported to `msg`, naming the input `name`.
int exit_for_status(stream_status status, const stream_summary &s, const std::string &name, messages &msg);

// The warning for frames cut short at the end of a stream.
std::string truncation_warning(const stream_summary &s);

} // namespace cli
} // namespace quaverly
