// The command line: what it asks for, how it is parsed, and the exit codes.
#pragma once

#include "positions.h"

#include <optional>
#include <string>
#include <vector>

namespace quaverly {
namespace cli {

// Exit codes, one per kind of failure.
enum exit_code {
    exit_ok = 0,
    exit_internal = 1,
    exit_usage = 2,
    exit_input = 3,
    exit_output = 4,
    exit_no_audio = 5,
    exit_unsupported = 6,
    exit_some_failed = 7, // a batch: one or more inputs failed, the others were decoded
};

struct arguments {
    std::string command;
    std::vector<std::string> files;
    std::string output_dir; // set: the batch form
    unsigned jobs = 0;      // 0: one per processor
    bool raw = false;
    bool wav = false;
    bool gapless = true;
    bool quiet = false;
    bool force = false; // write PCM to a terminal too
    bool json = false;  // info: one JSON object
    std::optional<position> start;  // decode: the first output sample
    std::optional<position> length; // decode: how many output samples at most
};

// Prints `what` and the usage text on standard error; returns exit_usage.
int usage_error(const std::string &what);

// Fills `args`, or returns exit_usage after saying why. `done` is set when
// --help or --version was answered and there is nothing left to run.
int parse(int argc, char **argv, arguments &args, bool &done);

} // namespace cli
} // namespace quaverly
