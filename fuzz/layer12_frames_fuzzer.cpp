// Layer I and Layer II frames with valid headers and hostile bodies. The
// input is read as a stream of frames: four header bytes, bent into an
// MPEG-1 or MPEG-2 LSF Layer I/II header with a valid bit rate and sampling
// frequency (a real header passes unchanged, so compliance streams are seeds
// as they are), then the frame's body from the input. A frame the input cuts
// short is decoded with the bytes there are, in a block of exactly that
// length.
#include "../decoder/context_slices.h"
#include "../layer12/layer12_header.h"
#include "frame_check.h"

#include <cstddef>
#include <vector>

namespace {

using quaverly::fuzz::fail;

// Version bits 1x (MPEG-1 or 2), layer bits 1x (Layer I or II); the CRC bit,
// padding, mode, extension and the rest as given.
void make_valid_header(uint8_t header[4])
{
    header[0] = 0xFF;
    header[1] = uint8_t(0xE0 | 0x10 | (header[1] & 0x08) | 0x04 | (header[1] & 0x03));
    int rate_index = header[2] >> 4;
    if (rate_index == 0 || rate_index == 15)
        rate_index = 1 + (header[2] & 0x0F) % 14;
    int frequency = (header[2] >> 2) & 3;
    if (frequency == 3)
        frequency = header[3] % 3;
    header[2] = uint8_t(rate_index << 4 | frequency << 2 | (header[2] & 0x03));
}

// Everything of the context but the synthesis history and its ring position.
bool same_other_state(const mp3_decoder &a, const mp3_decoder &b)
{
    const auto *x = reinterpret_cast<const uint8_t *>(&a);
    const auto *y = reinterpret_cast<const uint8_t *>(&b);
    const size_t history = offsetof(mp3_decoder, synthesis_history);
    return std::memcmp(x, y, history) == 0;
}

void decode_checked(mp3_decoder &decoder, const frame_header &header, const uint8_t *frame,
                    size_t length)
{
    std::unique_ptr<uint8_t[]> input(new uint8_t[length]);
    std::memcpy(input.get(), frame, length);
    std::unique_ptr<uint8_t[]> pcm(new uint8_t[MP3_DECODER_MAX_PCM_BYTES]);
    std::memset(pcm.get(), quaverly::fuzz::untouched, MP3_DECODER_MAX_PCM_BYTES);
    const mp3_decoder before = decoder;

    quaverly::crc_check crc = quaverly::crc_check::match;
    const int32_t written =
        quaverly::decode_layer12_frame(decoder, header, input.get(), uint32_t(length), pcm.get(), crc);

    // The same frame into floats from the same context: twice the bytes, the same context after.
    std::unique_ptr<mp3_decoder> twin(new mp3_decoder(before));
    const size_t float_room = size_t(quaverly::max_float_pcm_bytes);
    std::unique_ptr<uint8_t[]> floats(new uint8_t[float_room]);
    std::memset(floats.get(), quaverly::fuzz::untouched, float_room);
    quaverly::crc_check float_crc = quaverly::crc_check::match;
    const int32_t float_written = quaverly::decode_layer12_frame(*twin, header, input.get(), uint32_t(length),
                                                                 floats.get(), float_crc, quaverly::pcm_format::f32);
    if (float_written != 2 * written || float_crc != crc)
        fail("float decoding disagrees with 16-bit decoding", float_written, written);
    if (!quaverly::fuzz::untouched_from(floats.get(), size_t(float_written), float_room))
        fail("float PCM written past the result", float_written, 0);
    if (std::memcmp(twin.get(), &decoder, sizeof decoder) != 0)
        fail("float decoding left another context", written, 0);

    const int32_t whole = (header.layer == 1 ? 384 : 1152) * header.channels * 2;
    if (written != whole && !(written == 0 && header.layer == 1))
        fail("result is neither the whole frame nor a refused Layer I allocation", written, whole);
    if (written == 0 && std::memcmp(&before, &decoder, sizeof decoder) != 0)
        fail("a refused frame changed the context", header.layer, 0);
    if (!same_other_state(before, decoder) || decoder.synthesis_offset < 0 || decoder.synthesis_offset > 15)
        fail("context changed outside the synthesis history", decoder.synthesis_offset, 0);
    if ((crc == quaverly::crc_check::absent) != (header.crc_present == 0))
        fail("check outcome disagrees with the header's CRC bit", int(crc), header.crc_present);
    if (std::memcmp(input.get(), frame, length) != 0)
        fail("input frame was modified", long(length), 0);
    for (int32_t i = written; i < MP3_DECODER_MAX_PCM_BYTES; ++i)
        if (pcm[size_t(i)] != quaverly::fuzz::untouched)
            fail("PCM written past the result", written, i);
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
        uint8_t bytes[4] = {data[at], data[at + 1], data[at + 2], data[at + 3]};
        make_valid_header(bytes);
        frame_header header{};
        if (!quaverly::read_layer12_header(header, bytes))
            fail("a bent header was refused", bytes[1], bytes[2]);
        const size_t body = size_t(header.frame_size);
        at += 4;
        const size_t available = size - at < body ? size - at : body;
        frame.assign(bytes, bytes + 4);
        frame.insert(frame.end(), data + at, data + at + available);
        decode_checked(decoder, header, frame.data(), frame.size());
        at += available;
    }
    return 0;
}
