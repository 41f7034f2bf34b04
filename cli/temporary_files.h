// Temporary output files, and their removal when a signal ends the process.
//
// An output file is written under a temporary name beside its target and
// renamed over the target when complete. SIGINT, SIGTERM and SIGHUP remove
// every temporary file that is still open, then end the process as the
// signal would have. The handler runs on the thread that called
// install_signal_cleanup(): other threads are started inside a
// signals_blocked scope, so that they inherit a mask without these signals.
#pragma once

#include <csignal>
#include <string>

namespace quaverly {
namespace cli {

// Installs the handler for the signals not ignored at start (nohup keeps
// SIGHUP ignored), and notes the umask for new files.
void install_signal_cleanup();

// The mode a new file gets: 0666 without the umask.
unsigned new_file_mode();

// Blocks the cleanup signals on the calling thread for its lifetime.
class signals_blocked {
public:
    signals_blocked();
    ~signals_blocked();
    signals_blocked(const signals_blocked &) = delete;
    signals_blocked &operator=(const signals_blocked &) = delete;

private:
    sigset_t saved_;
};

// A file created beside `target` as ".NAME.quaverly-XXXXXX", removed by the
// destructor or by a signal unless it was renamed over its target.
class temporary_file {
public:
    temporary_file() = default;
    ~temporary_file();
    temporary_file(const temporary_file &) = delete;
    temporary_file &operator=(const temporary_file &) = delete;

    // Creates the file with `mode`; returns its descriptor, or -1 with errno.
    int create(const std::string &target, unsigned mode);
    // Renames the file over `target`; false with errno (the file is removed then).
    bool rename_over(const std::string &target);
    // Removes the file if it is still there.
    void remove();

private:
    void release();

    int slot_ = -1;
    std::string path_;
};

} // namespace cli
} // namespace quaverly
