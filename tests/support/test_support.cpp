/*
 * Locates test data, packs bit fields and runs streams through the MP3 decoder. Decoding takes two
 * passes: one decoder reads headers to list the offsets of whole frames, then another decodes at
 * those offsets in order, carrying its state from frame to frame. Standard output stays captured
 * during both.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace quaverly::test {

namespace {
bool is_directory(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

std::string vectors_dir()
{
    const char *env = std::getenv("QUAVERLY_VECTORS");
    // A variable set to nothing counts as unset.
    const std::string dir = env && *env ? env : QUAVERLY_DEFAULT_VECTORS_DIR;
    return is_directory(dir) ? dir : std::string();
}

bool running_in_ci()
{
    const char *ci = std::getenv("CI");
    return ci && *ci;
}

std::string source_dir() { return QUAVERLY_SOURCE_DIR; }

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void bit_writer::put(uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i) {
        if (bits_ % 8 == 0)
            bytes_.push_back(0);
        // Bits fill from the top: with bits_ at 10, the mask is 0x80 >> 2 = 0x20 in the second
        // byte.
        if ((value >> i) & 1)
            bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
        ++bits_;
    }
}

void bit_writer::put_code(const char *bits)
{
    for (; *bits; ++bits)
        put(*bits == '1', 1);
}

void bit_writer::align()
{
    while (bits_ % 8)
        put(0, 1);
}

} // namespace quaverly::test

namespace quaverly::test {

namespace {
bool sync_at(const std::vector<uint8_t> &b, size_t i)
{
    return i + 4 <= b.size() && b[i] == 0xFF && (b[i + 1] & 0xE0) == 0xE0;
}


// mp3_decode_head prints its refusals: callers capture standard output.
std::vector<size_t> find_frames(const std::vector<uint8_t> &bytes)
{
    std::vector<size_t> offsets;
    mp3_decoder decoder;
    mp3_decode_init(&decoder);
    size_t i = 0;
    while (i + 4 <= bytes.size()) {
        // The body must fit in the buffer too; a failed candidate moves the search on by one byte,
        // not by its claimed length.
        if (sync_at(bytes, i) && mp3_decode_head(&decoder, &bytes[i]) == 4 &&
            i + 4 + size_t(decoder.header.frame_size) <= bytes.size()) {
            offsets.push_back(i);
            i += 4 + size_t(decoder.header.frame_size);
        } else {
            ++i;
        }
    }
    return offsets;
}
} // namespace

std::vector<size_t> frame_offsets(const std::vector<uint8_t> &bytes)
{
    // googletest allows one stdout capture at a time, so this cannot run inside captured_stdout.
    testing::internal::CaptureStdout();
    std::vector<size_t> offsets = find_frames(bytes);
    testing::internal::GetCapturedStdout();
    return offsets;
}

decoded_stream decode_stream(const std::vector<uint8_t> &bytes)
{
    decoded_stream out;
    std::vector<mp3_decoder> decoder(1);
    mp3_decode_init(decoder.data());
    int16_t pcm[MP3_DECODER_MAX_PCM_BYTES / 2];
    // Started before the scan, so diagnostics also holds what refused headers printed.
    testing::internal::CaptureStdout();
    for (size_t i : find_frames(bytes)) {
        const int n = mp3_decode_data(decoder.data(), &bytes[i], pcm);
        if (out.frames++ == 0)
            out.channels = decoder[0].header.channels;
        // n is in bytes: 4608 would add 2304 samples.
        out.pcm.insert(out.pcm.end(), pcm, pcm + n / 2);
    }
    out.diagnostics = testing::internal::GetCapturedStdout();
    return out;
}

} // namespace quaverly::test
