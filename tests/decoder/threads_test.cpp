// Distinct contexts decoded on several threads at once, while other threads
// initialise fresh contexts, give the PCM of a single-threaded decode.
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <memory>
#include <thread>

namespace {

using namespace quaverly::test;

// File names without ".bit". The jobs are built in this order, and the last loop of the test
// relies on it to name the stream that failed.
const char *const streams[] = {"l3-si", "l3-si_block", "l3-si_huff", "l3-sin1k0db",
                               "l3-he_mode", "M2L3_noise", "M2L3_bitrate_22_all"};

// Every call has its own context and PCM buffer, so concurrent calls share only the input, which
// they just read.
std::vector<int16_t> decode_quietly(const std::vector<uint8_t> &bytes, const std::vector<size_t> &offsets)
{
    auto decoder = std::make_unique<mp3_decoder>();
    mp3_decode_init(decoder.get());
    std::vector<int16_t> pcm;
    // Room for the largest result, 1152 samples for each of two channels, or 4608 bytes. The
    // decoder returns bytes, hence `n / 2` samples are appended.
    int16_t buffer[2304];
    for (size_t offset : offsets) {
        const int n = mp3_decode_data(decoder.get(), &bytes[offset], buffer);
        pcm.insert(pcm.end(), buffer, buffer + n / 2);
    }
    return pcm;
}

TEST(Threads, DistinctContextsDecodeConcurrently)
{
    QUAVERLY_REQUIRE_VECTORS(dir);
    struct job {
        std::vector<uint8_t> bytes;
        std::vector<size_t> offsets;
        std::vector<int16_t> expected;
    };
    std::vector<job> jobs;
    for (const char *name : streams) {
        job j;
        j.bytes = read_file(dir + "/" + name + ".bit");
        ASSERT_FALSE(j.bytes.empty()) << name;
        j.offsets = frame_offsets(j.bytes);
        jobs.push_back(std::move(j));
    }
    // The vectors print no diagnostics, so standard output stays untouched.
    for (job &j : jobs)
        j.expected = decode_quietly(j.bytes, j.offsets);

    constexpr int rounds = 2;
    // Sized before any thread starts: each thread assigns its own element, so no lock is needed
    // and nothing is reallocated. With 7 streams and 2 rounds, results 0 and 7 are the same stream
    // decoded at the same time.
    std::vector<std::vector<int16_t>> results(jobs.size() * rounds);
    std::atomic<bool> decoding{true};
    std::atomic<int> inits{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            while (decoding) {
                auto fresh = std::make_unique<mp3_decoder>();
                if (mp3_decode_init(fresh.get()) == 1 && fresh->synthesis_offset == 1)
                    ++inits;
            }
        });
    std::vector<std::thread> decoders;
    // `r` is captured by value because the loop changes it while the threads run.
    for (size_t r = 0; r < results.size(); ++r)
        decoders.emplace_back([&, r] { results[r] = decode_quietly(jobs[r % jobs.size()].bytes, jobs[r % jobs.size()].offsets); });
    for (auto &t : decoders)
        t.join();
    // Cleared only after the decoders are joined, so the initialising threads keep running until
    // the last decode ends.
    decoding = false;
    for (auto &t : threads)
        t.join();

    EXPECT_GT(inits.load(), 0);
    for (size_t r = 0; r < results.size(); ++r) {
        // Two empty results would compare equal, so the reference decode must have produced
        // samples.
        ASSERT_FALSE(jobs[r % jobs.size()].expected.empty());
        EXPECT_EQ(results[r], jobs[r % jobs.size()].expected) << streams[r % jobs.size()];
    }
}

} // namespace
