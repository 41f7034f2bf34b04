// decode_speed [--portable] [--repeat N] STREAM...: how fast whole streams
// decode through the public interface, timed by the same code natively and
// as WebAssembly under Node. Each stream is read into memory and cut into
// frames once; each pass then runs mp3_decode_init and mp3_decode_data on
// every frame. The best of N passes (default 20) counts, by the wall clock,
// so that a busy machine slows the figures less. One line per stream and a
// total on standard error, as
//   NAME seconds=S best_ms=T x_realtime=X
// (S: seconds of audio, X = S / T); standard output carries only the
// library's own messages. --portable keeps the AVX2 and FMA paths off, as on
// a processor without them; WebAssembly has only the portable paths.
#include "decoder/dispatch.h"
#include "mp3_decoder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each frame buffer keeps 512 bytes of reservoir history before the body.
constexpr int32_t frame_body_room = MP3_DECODER_FRAME_BUFFER_SIZE - 512;

struct stream {
    std::vector<uint8_t> bytes;
    std::vector<size_t> frames; // offsets, in stream order
    double seconds = 0;         // audio in the frames that give PCM
};

bool read_whole(const char *path, std::vector<uint8_t> &bytes)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Frames found by their sync word and a header the library accepts, as
// tests/tools/decode_raw finds them; decoded once to learn the audio length.
stream cut_frames(std::vector<uint8_t> bytes, mp3_decoder &decoder, uint8_t *pcm)
{
    stream s;
    s.bytes = std::move(bytes);
    const uint8_t *data = s.bytes.data();
    const size_t size = s.bytes.size();
    size_t pos = 0;
    mp3_decode_init(&decoder);
    while (pos + 4 <= size) {
        const uint8_t *p = data + pos;
        if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || mp3_decode_head(&decoder, p) != 4 ||
            decoder.header.frame_size < 0 || decoder.header.frame_size > frame_body_room) {
            ++pos;
            continue;
        }
        const size_t end = pos + 4 + size_t(decoder.header.frame_size);
        if (end > size)
            break;
        s.frames.push_back(pos);
        if (mp3_decode_data(&decoder, p, pcm) > 0)
            s.seconds += double(decoder.header.lsf ? 576 : 1152) / decoder.header.sample_rate;
        pos = end;
    }
    return s;
}

int32_t decode_pass(const stream &s, mp3_decoder &decoder, uint8_t *pcm)
{
    int32_t bytes = 0;
    mp3_decode_init(&decoder);
    for (const size_t offset : s.frames)
        bytes += mp3_decode_data(&decoder, s.bytes.data() + offset, pcm);
    return bytes;
}

std::string base_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

int main(int argc, char **argv)
{
    int repeat = 20;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "--portable") == 0) {
            quaverly::force_portable_paths(true);
        } else if (std::strcmp(argv[first], "--repeat") == 0 && first + 1 < argc) {
            repeat = std::atoi(argv[++first]);
        } else {
            break;
        }
    }
    if (first >= argc || repeat < 1 || argv[first][0] == '-') {
        std::fprintf(stderr, "usage: %s [--portable] [--repeat N] STREAM...\n", argv[0]);
        return 2;
    }
    static mp3_decoder decoder;
    static uint8_t pcm[MP3_DECODER_MAX_PCM_BYTES];
    double total_seconds = 0, total_best = 0;
    int status = 0;
    for (int i = first; i < argc; ++i) {
        std::vector<uint8_t> bytes;
        if (!read_whole(argv[i], bytes)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            status = 1;
            continue;
        }
        const stream s = cut_frames(std::move(bytes), decoder, pcm);
        if (s.seconds == 0)
            continue; // nothing this decoder plays
        double best = 0;
        for (int pass = 0; pass < repeat; ++pass) {
            const auto start = std::chrono::steady_clock::now();
            const int32_t written = decode_pass(s, decoder, pcm);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (written <= 0) {
                std::fprintf(stderr, "%s: %s gave no PCM\n", argv[0], argv[i]);
                return 1;
            }
            if (pass == 0 || took.count() < best)
                best = took.count();
        }
        std::fprintf(stderr, "%s seconds=%.3f best_ms=%.3f x_realtime=%.1f\n",
                     base_name(argv[i]).c_str(), s.seconds, best * 1e3, s.seconds / best);
        total_seconds += s.seconds;
        total_best += best;
    }
    if (total_best > 0)
        std::fprintf(stderr, "total seconds=%.3f best_ms=%.3f x_realtime=%.1f\n", total_seconds,
                     total_best * 1e3, total_seconds / total_best);
    return status;
}
