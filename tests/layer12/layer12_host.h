// A small Layer I/II host for the tests: finds frames by their sync bits,
// cuts each one by its own header and decodes them in order on one context.
#ifndef QUAVERLY_TEST_LAYER12_HOST_H
#define QUAVERLY_TEST_LAYER12_HOST_H

#include <cstdint>
#include <string>
#include <vector>

namespace quaverly::test {

struct layer12_stream {
    std::vector<int16_t> pcm;
    int frames = 0;
    int channels = 0; // of the first frame
    int crc_matches = 0;
    int crc_mismatches = 0;
};

layer12_stream decode_layer12_stream(const std::vector<uint8_t> &bytes);

// The folder of Layer I/II compliance streams in the source tree, empty when missing.
std::string layer12_vectors_dir();

std::vector<int16_t> read_pcm_file(const std::string &path);

} // namespace quaverly::test

#endif
