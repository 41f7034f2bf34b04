#include "commands.h"

#include "decode_job.h"
#include "files.h"
#include "messages.h"
#include "progress_line.h"
#include "temporary_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quaverly {
namespace cli {
namespace {

// OUTDIR/NAME.wav, NAME being the input's file name without its extension.
std::string batch_output_name(const std::string &dir, const std::string &in_path)
{
    std::string base = in_path;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos)
        base.erase(0, slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0)
        base.resize(dot);
    return dir + (dir.back() == '/' ? "" : "/") + base + ".wav";
}

} // namespace

// Decodes every input to its own WAV file in OUTDIR, args.jobs at a time.
// Each job has its own stream_decoder; the library's messages stay on
// standard output, whole lines, as in the single-input form.
int run_batch(const arguments &args)
{
    const std::string &dir = args.output_dir;
    const std::vector<std::string> &files = args.files;
    const size_t n = files.size();
    std::vector<std::string> outputs(n);
    for (size_t i = 0; i < n; ++i) {
        if (files[i] == "-")
            return usage_error("standard input cannot be an input of -o");
        outputs[i] = batch_output_name(dir, files[i]);
        for (size_t j = 0; j < i; ++j)
            if (outputs[j] == outputs[i])
                return usage_error(quoted_name(files[j]) + " and " + quoted_name(files[i]) +
                                   " would both be decoded to " + quoted_name(outputs[i]));
    }

    // The folder is made only for a batch that can run, and must take files.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        complain("cannot create the folder %s: %s", quoted_name(dir), std::strerror(errno));
        return exit_output;
    }
    struct stat dir_st {};
    if (::stat(dir.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode)) {
        complain("%s is not a folder", quoted_name(dir));
        return exit_output;
    }
    {
        temporary_file probe;
        if (probe.create(batch_output_name(dir, "probe"), 0600) < 0) {
            complain("cannot write in the folder %s: %s", quoted_name(dir), std::strerror(errno));
            return exit_output;
        }
    }

    // Every input is protected from every job's output, and their sizes
    // make the percentage (by files when one is not a regular file).
    std::vector<file_id> inputs;
    std::vector<unsigned long long> sizes(n, 0);
    unsigned long long total_bytes = 0;
    bool sizes_known = true;
    for (size_t i = 0; i < n; ++i) {
        struct stat st {};
        if (::stat(files[i].c_str(), &st) != 0)
            continue;
        inputs.push_back({st.st_dev, st.st_ino});
        if (S_ISREG(st.st_mode)) {
            sizes[i] = (unsigned long long)st.st_size;
            total_bytes += sizes[i];
        } else {
            sizes_known = false;
        }
    }

    std::mutex lock; // standard error and the counts below
    std::condition_variable finished_one;
    size_t done = 0;
    size_t failed = 0;
    double audio_written = 0; // seconds in the outputs
    progress_line line(!args.quiet && ::isatty(2));
    std::atomic<unsigned long long> bytes_read{0};
    std::atomic<unsigned long long> audio_microseconds{0}; // decoded so far, for the speed
    std::atomic<size_t> next{0};

    const auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            messages msg(true);
            unsigned long long seen_bytes = 0;
            unsigned long long seen_microseconds = 0;
            const progress_callback progress = [&](const source &, const stream_decoder &decoder) {
                const unsigned long long consumed = decoder.bytes_consumed();
                bytes_read += consumed - seen_bytes;
                seen_bytes = consumed;
                const stream_summary &s = decoder.summary();
                const unsigned long long us =
                    s.sample_rate ? (unsigned long long)(s.decoded_samples * 1000000 / unsigned(s.sample_rate)) : 0;
                audio_microseconds += us - seen_microseconds;
                seen_microseconds = us;
            };
            decode_result r;
            try {
                r = decode_one(args, files[i], outputs[i], true, inputs, msg, progress);
            } catch (const std::exception &e) {
                r.code = exit_internal;
                msg.error("internal error while decoding %s: %s", quoted_name(files[i]), e.what());
            }
            // A failed input counts as read in full.
            if (sizes[i] > seen_bytes)
                bytes_read += sizes[i] - seen_bytes;
            if (r.code == exit_ok && !args.quiet)
                warn_diagnostics(r.summary, msg);

            std::lock_guard<std::mutex> hold(lock);
            line.clear();
            if (!args.quiet)
                for (const std::string &w : msg.warnings())
                    std::fprintf(stderr, "quaverly: warning: %s: %s\n", quoted_name(files[i]).c_str(), w.c_str());
            if (r.code != exit_ok) {
                ++failed;
                if (msg.reason().empty())
                    msg.error("decoding %s failed", quoted_name(files[i]));
                msg.report_failure(r.fate);
            } else if (r.rate) {
                audio_written += double(r.samples_written) / r.rate;
            }
            ++done;
            finished_one.notify_one();
        }
    };

    const steady::time_point start = steady::now();
    const unsigned cores = std::thread::hardware_concurrency();
    const size_t jobs = std::min<size_t>(n, args.jobs ? args.jobs : cores ? cores : 1);
    std::vector<std::thread> pool;
    // The jobs start with the cleanup signals blocked: they reach this
    // thread, whose handler removes every job's temporary file.
    {
        const signals_blocked while_starting;
        for (size_t j = 0; j < jobs; ++j) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error &) {
                if (pool.empty())
                    throw;
                break; // fewer threads than asked for still decode everything
            }
        }
    }
    {
        // Drawn at least once, however quick the batch.
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            const double fraction = sizes_known && total_bytes ? double(bytes_read) / double(total_bytes)
                                                               : double(done) / double(n);
            const std::string count = " " + std::to_string(done) + "/" + std::to_string(n) + " files";
            line.draw(fraction, double(audio_microseconds) / 1e6, count);
            if (done == n)
                break;
            finished_one.wait_for(hold, std::chrono::milliseconds(100));
        }
        line.clear();
    }
    for (std::thread &t : pool)
        t.join();

    if (!args.quiet) {
        const double wall = seconds_since(start);
        std::fprintf(stderr,
                     "quaverly: decoded %zu of %zu files, %.2f s of audio in %.2f s (%.0fx real time), %zu job%s",
                     n - failed, n, audio_written, wall, wall > 0 ? audio_written / wall : 0.0, pool.size(),
                     pool.size() == 1 ? "" : "s");
        if (failed)
            std::fprintf(stderr, "; %zu failed", failed);
        std::fputc('\n', stderr);
    }
    return failed ? exit_some_failed : exit_ok;
}

} // namespace cli
} // namespace quaverly
