// quaverly: decodes MPEG audio Layer I, II and III files to WAV or raw PCM, and
// describes them.
#include "arguments.h"
#include "commands.h"
#include "files.h"
#include "temporary_files.h"

#include <csignal>
#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    using namespace quaverly::cli;
    guard_standard_descriptors();
    // A write to a closed pipe fails with EPIPE and ends the decode.
    std::signal(SIGPIPE, SIG_IGN);
    install_signal_cleanup();
    try {
        arguments args;
        bool done = false;
        if (const int rc = parse(argc, argv, args, done))
            return rc;
        if (done)
            return std::fflush(stdout) == 0 ? exit_ok : exit_output;
        if (args.command == "info")
            return run_info(args);
        return args.output_dir.empty() ? run_decode(args) : run_batch(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quaverly: internal error: %s\n", e.what());
        return exit_internal;
    }
}
