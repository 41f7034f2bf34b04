/*
 * Finds the stream folder, loads a stream and cuts it into frame offsets by walking its headers.
 * The walk runs under a stdout_capture, which points descriptor 1 at a temporary file and counts
 * the lines that land there once finish() puts the descriptor back.
 */
#include "bench_support.h"

#include "mp3_decoder.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <unistd.h>

namespace quaverly::bench {

std::string vectors_dir()
{
    const char *env = std::getenv("QUAVERLY_VECTORS");
    return env && *env ? env : QUAVERLY_DEFAULT_VECTORS_DIR;
}

const std::vector<std::string> &stage_streams()
{
    static const std::vector<std::string> names = {"l3-sin1k0db", "l3-he_mode", "M2L3_noise", "l3-si"};
    return names;
}

stdout_capture::stdout_capture()
{
    // Text already buffered must reach the real output before the descriptor changes, or it would
    // land in the file and be counted.
    std::cout.flush();
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(STDOUT_FILENO);
    if (file_ && saved_ >= 0)
        dup2(fileno(file_), STDOUT_FILENO);
}

int stdout_capture::finish()
{
    // A repeated call, such as the destructor's after an explicit finish(), just returns the
    // stored count.
    if (saved_ < 0)
        return lines_;
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    if (file_) {
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;)
            lines_ += c == '\n';
        std::fclose(file_);
        file_ = nullptr;
    }
    return lines_;
}

stdout_capture::~stdout_capture() { finish(); }

stream load_stream(const std::string &name)
{
    stream s;
    s.name = name;
    std::ifstream in(vectors_dir() + "/" + name + ".bit", std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    // Each frame buffer keeps 512 bytes of reservoir history before the body.
    constexpr int body_room = MP3_DECODER_FRAME_BUFFER_SIZE - 512;
    mp3_decoder decoder;
    mp3_decode_init(&decoder);
    stdout_capture quiet;
    const std::vector<uint8_t> &b = s.bytes;
    size_t i = 0;
    while (i + 4 <= b.size()) {
        const bool sync = b[i] == 0xFF && (b[i + 1] & 0xE0) == 0xE0;
        // A rejected position advances one byte, so the search can regain sync after junk or a
        // false header.
        if (!sync || mp3_decode_head(&decoder, &b[i]) != 4 || decoder.header.frame_size < 0 ||
            decoder.header.frame_size > body_room) {
            ++i;
            continue;
        }
        // frame_size excludes the 4 header bytes: a frame at 0 with size 413 ends at 417, where
        // the next search starts.
        const size_t end = i + 4 + size_t(decoder.header.frame_size);
        // A last frame cut short by the end of the data is left out.
        if (end > b.size())
            break;
        if (s.frames.empty()) {
            s.sample_rate = decoder.header.sample_rate;
            s.channels = decoder.header.channels;
        }
        s.mixed_channels = s.mixed_channels || decoder.header.channels != s.channels;
        s.frames.push_back(i);
        // 1152 samples at 48000 Hz add 0.024 s, and 576 at 24000 Hz the same.
        s.seconds += double(decoder.header.lsf ? 576 : 1152) / decoder.header.sample_rate;
        i = end;
    }
    return s;
}

} // namespace quaverly::bench
