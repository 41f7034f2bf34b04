// What both benchmark programs share: the folder of streams, loading a
// stream into memory and cutting it into frames the way a host does.
#ifndef QUAVERLY_BENCH_SUPPORT_H
#define QUAVERLY_BENCH_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quaverly::bench {

// $QUAVERLY_VECTORS, else the folder the build was configured with.
std::string vectors_dir();

// The streams the benchmarks decode, by file name without ".bit".
const std::vector<std::string> &stage_streams();

struct stream {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<size_t> frames; // offsets of the frames, in stream order
    int sample_rate = 0;        // of the first frame
    int channels = 0;
    bool mixed_channels = false; // frames with one and with two channels
    double seconds = 0;         // audio in all frames
};

// Empty bytes when the file cannot be read. Refused headers met while
// cutting print their message; it is kept off standard output.
stream load_stream(const std::string &name);

// Keeps the library's diagnostics off standard output, where the
// benchmark tables go, while it lives; finish() says how many lines came.
class stdout_capture {
public:
    stdout_capture();
    ~stdout_capture();
    int finish();
    stdout_capture(const stdout_capture &) = delete;
    stdout_capture &operator=(const stdout_capture &) = delete;

private:
    int saved_ = -1;
    std::FILE *file_ = nullptr;
    int lines_ = 0;
};

} // namespace quaverly::bench

#endif
