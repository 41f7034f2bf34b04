/*
 * Creates temporary files, renames them over their targets, and removes them when a signal ends
 * the process. Each open file owns an entry in `slots`, a fixed table the signal handler can walk
 * without locks or allocation. Owner and handler compete for an entry by atomic exchange on its
 * state, and whoever wins may use the path. install_signal_cleanup() should run before the first
 * create(), as it also sets the mode for new files.
 */
#include "temporary_files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quaverly {
namespace cli {
namespace {

// One slot per open temporary file: at most one per batch job. The handler
// reads a path only after taking its slot from `live`, so that an owner never
// frees a path the handler is reading.
enum slot_state : int { slot_free, slot_owned, slot_live, slot_handler };
constexpr int slot_count = 4096;
struct slot {
    std::atomic<int> state{slot_free};
    char *path = nullptr;
};
slot slots[slot_count];
std::atomic<bool> dying{false};
unsigned creation_mode = 0644;

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Uses only calls allowed in a signal handler. The raised signal stays blocked until the handler
// returns, and then the default action ends the process, so its parent sees death by that signal.
void remove_temporaries_and_die(int sig)
{
    dying.store(true);
    for (slot &s : slots) {
        // Set anew for each slot, because a failed exchange overwrites it with the state found.
        int live = slot_live;
        if (s.state.compare_exchange_strong(live, slot_handler))
            ::unlink(s.path);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

sigset_t cleanup_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : cleanup_signals)
        sigaddset(&set, sig);
    return set;
}

} // namespace

void install_signal_cleanup()
{
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    creation_mode = 0666 & ~unsigned(mask);
    for (const int sig : cleanup_signals) {
        struct sigaction old {};
        // A signal ignored at start, as under nohup, stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = remove_temporaries_and_die;
        sigemptyset(&action.sa_mask);
        // Blocks the other cleanup signals during the handler, so that it is not interrupted by
        // itself.
        for (const int other : cleanup_signals)
            sigaddset(&action.sa_mask, other);
        ::sigaction(sig, &action, nullptr);
    }
}

unsigned new_file_mode() { return creation_mode; }

signals_blocked::signals_blocked()
{
    const sigset_t set = cleanup_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

signals_blocked::~signals_blocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

temporary_file::~temporary_file() { remove(); }

int temporary_file::create(const std::string &target, unsigned mode)
{
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // "/a/b.wav" gives "/a/.b.wav.quaverly-XXXXXX". Staying in the target's directory keeps both
    // names on one file system, which rename() needs.
    path_ = dir + "." + base + ".quaverly-XXXXXX";

    // This thread's handler must not see the slot half set up.
    signals_blocked blocked;
    for (int i = 0; i < slot_count && slot_ < 0; ++i) {
        int free = slot_free;
        if (slots[i].state.compare_exchange_strong(free, slot_owned))
            slot_ = i;
    }
    if (slot_ < 0) {
        errno = EMFILE;
        return -1;
    }
    const int fd = ::mkstemp(&path_[0]);
    if (fd < 0) {
        const int error = errno;
        slots[slot_].state.store(slot_free);
        slot_ = -1;
        path_.clear();
        errno = error;
        return -1;
    }
    ::fchmod(fd, mode_t(mode));
    // The handler gets its own copy of the path, which stays put while path_ is changed or
    // cleared.
    slots[slot_].path = ::strdup(path_.c_str());
    if (!slots[slot_].path) {
        ::close(fd);
        ::unlink(path_.c_str());
        slots[slot_].state.store(slot_free);
        slot_ = -1;
        errno = ENOMEM;
        return -1;
    }
    // Going live before reading `dying`, while the handler sets `dying` before its sweep, leaves
    // no gap: either the sweep finds this slot or this thread sees the flag.
    slots[slot_].state.store(slot_live);
    if (dying.load()) {
        // A handler on another thread may have swept already.
        ::unlink(path_.c_str());
        // Waits for the other thread to end the process instead of returning a file already
        // removed.
        for (;;)
            ::pause();
    }
    return fd;
}

bool temporary_file::rename_over(const std::string &target)
{
    // Holds off this thread's handler until the slot is released. A sweep on another thread after
    // the rename finds no file under the temporary name, so the target is not harmed.
    signals_blocked blocked;
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        // Saved because the unlink in remove() may change errno, which the caller needs.
        const int error = errno;
        remove();
        errno = error;
        return false;
    }
    release();
    return true;
}

void temporary_file::remove()
{
    // No slot means no file, so a second call or the destructor after a rename does nothing.
    if (slot_ < 0)
        return;
    signals_blocked blocked;
    ::unlink(path_.c_str());
    release();
}

void temporary_file::release()
{
    int live = slot_live;
    // Taking the slot back from live first ensures that no handler is reading the path when it is
    // freed. The slot is marked free last, since another thread may claim it from then on.
    if (slots[slot_].state.compare_exchange_strong(live, slot_owned)) {
        std::free(slots[slot_].path);
        slots[slot_].path = nullptr;
        slots[slot_].state.store(slot_free);
    }
    // Otherwise a handler holds the slot and is ending the process.
    slot_ = -1;
    path_.clear();
}

} // namespace cli
} // namespace quaverly
