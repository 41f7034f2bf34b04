// Arbitrary bytes through the simplest host loop: at every offset whose four
// bytes the library accepts as a header, the frame behind it is decoded,
// whatever it holds; a frame cut off by the end of the input is completed
// with zero bytes. Everything else is skipped a byte at a time.
#include "frame_check.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quaverly::fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mp3_decoder decoder;
    mp3_decode_init(&decoder);
    std::vector<uint8_t> padded;
    size_t at = 0;
    while (at + 4 <= size) {
        if (mp3_decode_head(&decoder, data + at) != 4) {
            ++at;
            continue;
        }
        const size_t length = size_t(decoder.header.frame_size) + 4;
        const uint8_t *frame = data + at;
        if (size - at < length) {
            padded.assign(data + at, data + size);
            padded.resize(length, 0);
            frame = padded.data();
        }
        quaverly::fuzz::decode_checked(decoder, frame);
        at += length;
    }
    return 0;
}
