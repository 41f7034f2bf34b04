// Helpers shared by the tests: the compliance-vector folder, file reading,
// a bit writer for crafted frames and a captured standard output.
#ifndef QUAVERLY_TEST_SUPPORT_H
#define QUAVERLY_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quaverly::test {

// The folder of compliance streams: $QUAVERLY_VECTORS, else the build's
// default (tests/vectors/layer3 in the source tree). Empty when missing.
std::string vectors_dir();

// Skips the test when the vectors are missing, or fails it when CI is set.
#define QUAVERLY_REQUIRE_VECTORS(dir)                                                     \
    const std::string dir = ::quaverly::test::vectors_dir();                              \
    if (dir.empty()) {                                                                    \
        if (::quaverly::test::running_in_ci())                                            \
            FAIL() << "compliance vectors missing (set QUAVERLY_VECTORS)";                \
        GTEST_SKIP() << "compliance vectors missing: set QUAVERLY_VECTORS to the folder"; \
    }

bool running_in_ci();
std::string source_dir();
std::vector<uint8_t> read_file(const std::string &path);

// Writes fields most significant bit first.
class bit_writer {
public:
    void put(uint32_t value, int bits);
    void put_code(const char *bits); // a string of '0' and '1'
    void align();                    // zero bits up to the next byte
    size_t bit_count() const { return bits_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Runs `body` and returns what it printed on standard output.
template <class F> std::string captured_stdout(F &&body)
{
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

} // namespace quaverly::test

#include "mp3_decoder.h"

namespace quaverly::test {

// A minimal host: finds frames by their sync bits, cuts them with
// mp3_decode_head and feeds whole frames in order.
struct decoded_stream {
    std::vector<int16_t> pcm;
    int frames = 0;          // frames given to mp3_decode_data
    int channels = 0;        // of the first decoded frame
    std::string diagnostics; // what the library printed
};
decoded_stream decode_stream(const std::vector<uint8_t> &bytes);

// Offsets of the frames decode_stream would decode.
std::vector<size_t> frame_offsets(const std::vector<uint8_t> &bytes);

} // namespace quaverly::test

#endif
