/*
 * Decodes Layer I/II bytes to samples with frame and check-word counts, and locates and reads the
 * test vectors. The search moves one byte at a time until a header is accepted and its whole frame
 * fits in the remaining bytes, then jumps over that frame, so sync-like bytes inside it are not
 * tried. One decoder context serves all frames in order, because the synthesis filter carries
 * state from each frame to the next.
 */
#include "layer12_host.h"

#include "../../decoder/context_slices.h"
#include "../../layer12/layer12_header.h"
#include "test_support.h"

#include <sys/stat.h>

namespace quaverly::test {

layer12_stream decode_layer12_stream(const std::vector<uint8_t> &bytes)
{
    layer12_stream out;
    mp3_decoder decoder;
    mp3_decode_init(&decoder);
    uint8_t pcm[MP3_DECODER_MAX_PCM_BYTES];
    // The shared header decoding prints its refusal of every Layer I/II header.
    testing::internal::CaptureStdout();
    size_t i = 0;
    while (i + 4 <= bytes.size()) {
        frame_header header{};
        if (bytes[i] != 0xFF || (bytes[i + 1] & 0xE0) != 0xE0 || !read_layer12_header(header, &bytes[i]) ||
            i + 4 + size_t(header.frame_size) > bytes.size()) {
            ++i;
            continue;
        }
        // frame_size leaves out the four header bytes, so they are added back.
        const uint32_t length = uint32_t(header.frame_size) + 4;
        crc_check crc;
        const int32_t n = decode_layer12_frame(decoder, header, &bytes[i], length, pcm, crc);
        out.crc_matches += crc == crc_check::match;
        out.crc_mismatches += crc == crc_check::mismatch;
        if (out.frames++ == 0)
            out.channels = header.channels;
        // Bytes pair up low byte first: 0x34, 0x12 becomes 0x1234. A count of zero or less adds no
        // samples, though the frame is still counted.
        for (int32_t k = 0; k + 1 < n; k += 2)
            out.pcm.push_back(int16_t(pcm[k] | pcm[k + 1] << 8));
        i += length;
    }
    testing::internal::GetCapturedStdout();
    return out;
}

std::string layer12_vectors_dir()
{
    const std::string dir = source_dir() + "/tests/vectors/layer12";
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

std::vector<int16_t> read_pcm_file(const std::string &path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t k = 0; k < pcm.size(); ++k)
        pcm[k] = int16_t(bytes[2 * k] | bytes[2 * k + 1] << 8);
    return pcm;
}

} // namespace quaverly::test
