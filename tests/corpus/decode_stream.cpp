// Decodes a stream through the stream layer into raw 16-bit PCM and prints
// its summary counts, so that builds can be compared byte for byte.
//   decode_stream [--free-format] IN OUT.pcm
// --free-format first sets bit-rate index 0 in every frame header it finds
// (each frame keeps its length): a free-format copy of a fixed-rate stream.
// Meant for fixed-rate input: in a free-format stream it finds no lengths and
// would rewrite whatever false sync words lie in the frame bodies.
#include "decoder/frame_header.h"
#include "quaverly/stream_decoder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

void make_free_format(std::vector<std::uint8_t> &stream)
{
    for (std::size_t i = 0; i + 4 <= stream.size();) {
        const std::uint32_t word = std::uint32_t(stream[i]) << 24 | std::uint32_t(stream[i + 1]) << 16 |
                                   std::uint32_t(stream[i + 2]) << 8 | stream[i + 3];
        const std::int32_t length = (word & 0xFFE00000u) == 0xFFE00000u ? quaverly::frame_length(word) : 0;
        if (length <= 4 || i + std::size_t(length) > stream.size()) {
            ++i;
            continue;
        }
        stream[i + 2] &= 0x0F;
        i += std::size_t(length);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const bool free_format = argc == 4 && std::strcmp(argv[1], "--free-format") == 0;
    if (argc != 3 + int(free_format)) {
        std::fprintf(stderr, "usage: decode_stream [--free-format] IN OUT.pcm\n");
        return 2;
    }
    std::ifstream in(argv[argc - 2], std::ios::binary);
    std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::FILE *out = std::fopen(argv[argc - 1], "wb");
    if (!in || !out) {
        std::fprintf(stderr, "decode_stream: cannot read %s or write %s\n", argv[argc - 2], argv[argc - 1]);
        return 3;
    }
    if (free_format)
        make_free_format(stream);
    const quaverly::stream_summary summary = quaverly::decode_memory(
        stream.data(), stream.size(), [out](const quaverly::pcm_block &block) {
            std::fwrite(block.samples, sizeof(std::int16_t), block.frames * std::size_t(block.channels), out);
        });
    const bool written = std::fclose(out) == 0;
    std::printf("layer %d, %d Hz, %d channels: %llu frames (%llu Layer I, %llu Layer II, %llu free format), "
                "%llu samples, %llu silenced, %llu damaged\n",
                summary.layer, summary.sample_rate, summary.channels, (unsigned long long)summary.frames,
                (unsigned long long)summary.frames_layer1, (unsigned long long)summary.frames_layer2,
                (unsigned long long)summary.frames_free_format, (unsigned long long)summary.output_samples,
                (unsigned long long)summary.frames_silenced, (unsigned long long)summary.frames_damaged);
    for (std::size_t k = 0; k < quaverly::diagnostic_kind_count; ++k)
        if (summary.diagnostics[k].count)
            std::printf("%s: %llu\n", quaverly::describe(quaverly::diagnostic_kind(k)),
                        (unsigned long long)summary.diagnostics[k].count);
    return written && quaverly::status_of(summary) == quaverly::stream_status::ok ? 0 : 1;
}
