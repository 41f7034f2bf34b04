// Free-format sync chains for the stream API: the input describes a run of
// free-format frames (bit-rate index 0) of one version, layer and sampling
// frequency, each of a length near the run's own, with its padding bit,
// sometimes another header, garbage or a fixed-rate frame between them; the
// bodies are the input's bytes. The stream is then checked as the stream
// target checks any stream: in one piece and pushed in chunks, the same.
//
// Input: a control byte (as the stream target's), two bytes choosing the
// header and the run's length, then per frame two bytes and its body.
#include "stream_check.h"

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quaverly::fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t control = data[0];
    const uint8_t shape = data[1];
    // Versions 3 (MPEG-1), 2 (MPEG-2), 0 (MPEG-2.5); layers 1 to 3.
    static constexpr uint8_t versions[3] = {3, 2, 0};
    const uint8_t version = versions[(shape & 3) % 3];
    const uint8_t layer_code = uint8_t(1 + (shape >> 2 & 3) % 3);
    const uint8_t rate_code = uint8_t((shape >> 4 & 3) % 3);
    const bool protected_frames = shape & 0x40;
    // Runs from tiny frames to past the longest body the decoder holds.
    const size_t run_length = 21 + size_t(data[2]) * 9;
    std::vector<uint8_t> stream;
    size_t at = 3;
    while (at + 2 <= size && stream.size() < 65536) {
        const uint8_t how = data[at];
        const uint8_t jitter = data[at + 1];
        at += 2;
        size_t length = run_length;
        if ((how & 7) == 0) // a frame whose length breaks the run
            length = size_t(std::max<long>(5, long(run_length) + long(jitter) - 128));
        const uint8_t padding = how >> 3 & 1;
        uint8_t header[4] = {0xFF, uint8_t(0xE0 | version << 3 | layer_code << 1 | (protected_frames ? 0 : 1)),
                             uint8_t(rate_code << 2 | padding << 1), uint8_t(jitter & 0xF0)};
        if ((how & 0x30) == 0x30) // another bit-rate index: a fixed-rate frame in the run
            header[2] = uint8_t(header[2] | (jitter & 0x0F) << 4);
        if ((how & 0xC0) == 0xC0) { // garbage before the frame
            stream.insert(stream.end(), data + at, data + std::min(size, at + (jitter & 15)));
            at = std::min(size, at + (jitter & 15));
        }
        stream.insert(stream.end(), header, header + 4);
        const size_t body = length + padding * (layer_code == 3 ? 4 : 1) - 4;
        const size_t taken = std::min(body, size - at);
        stream.insert(stream.end(), data + at, data + at + taken);
        stream.resize(stream.size() + (body - taken), 0);
        at += taken;
    }
    quaverly::fuzz::check_stream(control, stream.data(), stream.size());
    return 0;
}
