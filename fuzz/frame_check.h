// What every fuzz target asks of one mp3_decode_data call: the frame sits in
// a heap block of exactly its own length and the PCM in one of exactly 4608
// bytes, so AddressSanitizer sees any byte read or written outside them; the
// result is a whole number of granules; nothing past the result is written.
// The same frame decoded into floats on a copy of the context, in a block of
// exactly max_float_pcm_bytes, writes twice the bytes and leaves the same
// context.
#ifndef QUAVERLY_FUZZ_FRAME_CHECK_H
#define QUAVERLY_FUZZ_FRAME_CHECK_H

#include "entry_points.h"
#include "mp3_decoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quaverly::fuzz {

// Refused headers and corrupt granules print one line each; at millions of
// executions a second that is noise, so standard output goes away unless
// QUAVERLY_FUZZ_VERBOSE is set.
inline void silence_stdout()
{
    if (!std::getenv("QUAVERLY_FUZZ_VERBOSE"))
        std::freopen("/dev/null", "w", stdout);
}

[[noreturn]] inline void fail(const char *what, long a, long b)
{
    std::fprintf(stderr, "quaverly fuzz check failed: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

constexpr uint8_t untouched = 0xA7;

inline void ignore_message(void *, message, int32_t) {}

// Whether bytes [from, size) of `block` are all untouched.
inline bool untouched_from(const uint8_t *block, size_t from, size_t size)
{
    for (size_t i = from; i < size; ++i)
        if (block[i] != untouched)
            return false;
    return true;
}

// Decodes the 4 + frame_size bytes at `frame` (already accepted by
// mp3_decode_head on `decoder`) and checks the result.
inline int32_t decode_checked(mp3_decoder &decoder, const uint8_t *frame)
{
    const int32_t frame_size = decoder.header.frame_size;
    const int32_t channels = decoder.header.channels;
    const int32_t granules = decoder.header.lsf ? 1 : 2;
    const size_t length = size_t(frame_size) + 4;

    std::unique_ptr<uint8_t[]> input(new uint8_t[length]);
    std::memcpy(input.get(), frame, length);
    std::unique_ptr<uint8_t[]> pcm(new uint8_t[MP3_DECODER_MAX_PCM_BYTES]);
    std::memset(pcm.get(), untouched, MP3_DECODER_MAX_PCM_BYTES);

    std::unique_ptr<mp3_decoder> twin(new mp3_decoder(decoder));
    const int32_t written = mp3_decode_data(&decoder, input.get(), pcm.get());

    const size_t float_room = size_t(max_float_pcm_bytes);
    std::unique_ptr<uint8_t[]> floats(new uint8_t[float_room]);
    std::memset(floats.get(), untouched, float_room);
    const int32_t float_written =
        decode_frame(*twin, input.get(), floats.get(), pcm_format::f32, diagnostic_sink{ignore_message, nullptr});
    if (float_written != 2 * written)
        fail("float output is not twice the 16-bit bytes", float_written, written);
    if (!untouched_from(floats.get(), size_t(float_written), float_room))
        fail("float PCM written past the result", float_written, 0);
    if (std::memcmp(twin.get(), &decoder, sizeof decoder) != 0)
        fail("float decoding left another context", written, 0);

    const int32_t granule_bytes = 18 * 32 * 2 * channels;
    if (written < 0 || written % granule_bytes != 0 || written > granules * granule_bytes)
        fail("result is not a whole number of granules", written, granule_bytes);
    if (std::memcmp(input.get(), frame, length) != 0)
        fail("input frame was modified", frame_size, 0);
    static const auto unwritten = [] {
        std::unique_ptr<uint8_t[]> block(new uint8_t[MP3_DECODER_MAX_PCM_BYTES]);
        std::memset(block.get(), untouched, MP3_DECODER_MAX_PCM_BYTES);
        return block;
    }();
    if (std::memcmp(pcm.get() + written, unwritten.get(), size_t(MP3_DECODER_MAX_PCM_BYTES - written)) != 0)
        fail("PCM written past the result", written, 0);
    if (decoder.header.frame_size != frame_size)
        fail("frame_size changed by mp3_decode_data", decoder.header.frame_size, frame_size);
    if (decoder.buffer_index != 0 && decoder.buffer_index != 1)
        fail("buffer_index out of range", decoder.buffer_index, 0);
    if (decoder.synthesis_offset < 0 || decoder.synthesis_offset > 15)
        fail("synthesis_offset out of range", decoder.synthesis_offset, 0);
    for (int32_t v : decoder.overlap_index)
        if (v != 0 && v != 1)
            fail("overlap_index out of range", v, 0);
    return written;
}

} // namespace quaverly::fuzz

#endif
