// Two builds of the decoder in one process: the scalar-only build and the
// build with the vector paths, compiled into distinct namespaces with their
// entry points renamed (quaverly_reference_objects). Both get the same frames,
// made as decode_frames_fuzzer makes them (headers bent into valid Layer III
// headers, bodies from the input), and must give the same results, PCM,
// context bytes and messages after every call. The first header's sync byte,
// which the decoder never examines, picks the vector build's path: odd for
// AVX2 where the processor has it, even for the portable path.
#include "mp3_decoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

extern "C" {
int32_t quaverly_scalar_mp3_decode_init(mp3_decoder *decoder);
int32_t quaverly_scalar_mp3_decode_head(mp3_decoder *decoder, const uint8_t *header);
int32_t quaverly_scalar_mp3_decode_data(mp3_decoder *decoder, const uint8_t *frame, void *pcm);
int32_t quaverly_vector_mp3_decode_init(mp3_decoder *decoder);
int32_t quaverly_vector_mp3_decode_head(mp3_decoder *decoder, const uint8_t *header);
int32_t quaverly_vector_mp3_decode_data(mp3_decoder *decoder, const uint8_t *frame, void *pcm);
}

namespace quaverly_vector {
void force_portable_paths(bool force);
}

namespace {

[[noreturn]] void fail(const char *what, long frame)
{
    std::fprintf(stderr, "quaverly differential check failed: %s (frame %ld)\n", what, frame);
    std::abort();
}

// Standard output goes to a file of its own, so that what each build prints
// during one call can be read back and compared.
class captured_stdout {
public:
    captured_stdout()
    {
        std::FILE *file = std::tmpfile();
        if (!file || dup2(fileno(file), 1) < 0)
            fail("standard output cannot be captured", -1);
    }

    // What was printed since the last call.
    std::string take()
    {
        std::fflush(stdout);
        const off_t end = lseek(1, 0, SEEK_CUR);
        std::string text(size_t(end - mark_), '\0');
        if (!text.empty() && pread(1, &text[0], text.size(), mark_) != ssize_t(text.size()))
            fail("captured output unreadable", -1);
        mark_ = end;
        if (end > (1 << 20)) {
            if (ftruncate(1, 0) != 0)
                fail("captured output cannot be cleared", -1);
            lseek(1, 0, SEEK_SET);
            mark_ = 0;
        }
        return text;
    }

private:
    off_t mark_ = 0;
};

captured_stdout *output;

// Layer III, a bit-rate index of 1..14 and a sampling-frequency code of
// 0..2; every other bit as given (as in decode_frames_fuzzer).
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

void same_context(const mp3_decoder &a, const mp3_decoder &b, const char *after, long frame)
{
    if (std::memcmp(&a, &b, sizeof a) != 0)
        fail(after, frame);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static captured_stdout capture;
    output = &capture;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    quaverly_vector::force_portable_paths(data[0] % 2 == 0);
    std::unique_ptr<mp3_decoder> scalar(new mp3_decoder), vector(new mp3_decoder);
    // Different garbage before init: init must clear every byte.
    std::memset(scalar.get(), 0x5A, sizeof *scalar);
    std::memset(vector.get(), 0xA5, sizeof *vector);
    if (quaverly_scalar_mp3_decode_init(scalar.get()) != quaverly_vector_mp3_decode_init(vector.get()))
        fail("init results differ", 0);
    same_context(*scalar, *vector, "contexts differ after init", 0);

    std::unique_ptr<uint8_t[]> pcm[2] = {std::unique_ptr<uint8_t[]>(new uint8_t[MP3_DECODER_MAX_PCM_BYTES]),
                                         std::unique_ptr<uint8_t[]>(new uint8_t[MP3_DECODER_MAX_PCM_BYTES])};
    size_t at = 0;
    for (long frame = 0; at + 4 <= size; ++frame) {
        uint8_t header[4] = {data[at], data[at + 1], data[at + 2], data[at + 3]};
        make_valid_header(header);
        const int32_t head = quaverly_scalar_mp3_decode_head(scalar.get(), header);
        if (head != 4 || quaverly_vector_mp3_decode_head(vector.get(), header) != head)
            fail("a bent header was refused, or not by both", frame);
        same_context(*scalar, *vector, "contexts differ after the header", frame);
        output->take();

        // The frame in a heap block of exactly its length.
        const size_t body = size_t(scalar->header.frame_size);
        at += 4;
        const size_t available = size - at < body ? size - at : body;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[body + 4]);
        std::memcpy(bytes.get(), header, 4);
        std::memcpy(bytes.get() + 4, data + at, available);
        std::memset(bytes.get() + 4 + available, 0, body - available);
        at += available;

        std::memset(pcm[0].get(), 0xC3, MP3_DECODER_MAX_PCM_BYTES);
        std::memset(pcm[1].get(), 0xC3, MP3_DECODER_MAX_PCM_BYTES);
        const int32_t scalar_bytes = quaverly_scalar_mp3_decode_data(scalar.get(), bytes.get(), pcm[0].get());
        const std::string scalar_said = output->take();
        const int32_t vector_bytes = quaverly_vector_mp3_decode_data(vector.get(), bytes.get(), pcm[1].get());
        const std::string vector_said = output->take();
        if (scalar_bytes != vector_bytes)
            fail("results differ", frame);
        if (std::memcmp(pcm[0].get(), pcm[1].get(), MP3_DECODER_MAX_PCM_BYTES) != 0)
            fail("PCM differs", frame);
        if (scalar_said != vector_said)
            fail("messages differ", frame);
        same_context(*scalar, *vector, "contexts differ after the frame", frame);
    }
    return 0;
}
