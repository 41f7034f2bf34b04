// make_corpus OUT_DIR: writes the differential corpus, Layer III streams in
// which every frame is meant to decode fully (no refused header, no
// big_values or block-type message, no granule that overruns its bits).
//
// One stream per cell: each sampling frequency x mode (stereo, joint stereo,
// dual channel, mono) x block kind (long, start, short, stop, mixed), named
// RATE-MODE-KIND.mp3, plus intensity stereo of each version
// (intensity-mpeg1/-mpeg2/-mpeg25.mp3). The kind of a frame is that of its
// first granule of channel 0; one frame in four mixes other kinds into its
// other granules and channels. Headers are bent the way the frame fuzzer
// bends them: random bytes with the fields the cell needs forced, every other
// bit (CRC, padding, private, mode extension, copyright, original, emphasis,
// and the free version bit of MPEG-2.5) as drawn. Scale factors, region
// splits, table selections, escapes, count1 quadruples, gains and stuffing
// are random; part2_3_length is exact and main_data_begin reaches back into
// the reservoir as far as the stream holds. The code words, band tables and
// scale-factor lengths are the decoder's own, so nothing is typed twice.
// The output depends on the fixed seed alone (no floating point, no
// implementation-defined distribution).
#include "corpus_generator.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const quaverly::corpus::tables &t = quaverly::corpus::decoder_tables();
    const std::vector<quaverly::corpus::stream_plan> plans = quaverly::corpus::corpus_streams();
    long frames = 0, bytes = 0;
    for (size_t i = 0; i < plans.size(); ++i) {
        quaverly::corpus::random_bits rng{quaverly::corpus::corpus_seed * 1000 + i};
        const std::vector<uint8_t> stream = quaverly::corpus::make_stream(rng, t, plans[i]);
        const std::string path = std::string(argv[1]) + "/" + plans[i].name + ".mp3";
        FILE *out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(stream.data(), 1, stream.size(), out) != stream.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
        frames += plans[i].frames;
        bytes += long(stream.size());
    }
    std::printf("make_corpus: %zu streams, %ld frames, %ld bytes in %s\n", plans.size(), frames, bytes, argv[1]);
    return 0;
}
