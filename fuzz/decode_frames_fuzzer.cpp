// Valid headers, hostile bodies. The input is read as a stream of frames:
// four header bytes, bent into a fixed-rate Layer III header (a real header
// passes unchanged, so compliance streams are seeds as they are), then the
// frame's body taken from the input, zero-filled where the input ends. Every
// frame reaches side information, scale factors and Huffman data.
#include "frame_check.h"

#include <vector>

namespace {

// Layer III, a bit-rate index of 1..14 and a sampling-frequency code of
// 0..2; every other bit (version, CRC, padding, mode, extension) as given.
void make_valid_header(uint8_t header[4])
{
    header[1] = uint8_t((header[1] & ~0x06) | 0x02);
    int rate_index = header[2] >> 4;
    if (rate_index == 0 || rate_index == 15)
        rate_index = 1 + (header[2] & 0x0F) % 14;
    int frequency = (header[2] >> 2) & 3;
    if (frequency == 3)
        frequency = header[3] % 3;
    header[2] = uint8_t(rate_index << 4 | frequency << 2 | (header[2] & 0x03));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quaverly::fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mp3_decoder decoder;
    mp3_decode_init(&decoder);
    std::vector<uint8_t> frame;
    size_t at = 0;
    while (at + 4 <= size) {
        uint8_t header[4] = {data[at], data[at + 1], data[at + 2], data[at + 3]};
        make_valid_header(header);
        if (mp3_decode_head(&decoder, header) != 4)
            quaverly::fuzz::fail("a bent header was refused", header[1], header[2]);
        const size_t body = size_t(decoder.header.frame_size);
        at += 4;
        const size_t available = size - at < body ? size - at : body;
        frame.assign(header, header + 4);
        frame.insert(frame.end(), data + at, data + at + available);
        frame.resize(body + 4, 0);
        quaverly::fuzz::decode_checked(decoder, frame.data());
        at += available;
    }
    return 0;
}
