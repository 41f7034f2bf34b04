// The generator of the differential corpus (make_corpus): Layer III streams
// in which every frame is meant to decode fully. See make_corpus.cpp for what
// the corpus holds. Integer work only: the output depends on the seed alone.
#ifndef QUAVERLY_CORPUS_GENERATOR_H
#define QUAVERLY_CORPUS_GENERATOR_H

#include "../../layer3/scale_factors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quaverly::corpus {

// splitmix64: the same numbers on every platform.
struct random_bits {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return int(((next() >> 32) * uint64_t(n)) >> 32); } // 0 .. n-1
    int range(int low, int high) { return low + below(high - low + 1); }   // low .. high
    bool chance(int percent) { return below(100) < percent; }
};

struct bit_string {
    std::vector<uint8_t> bits; // one bit per element, first transmitted first
    void put(uint32_t value, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            bits.push_back(uint8_t((value >> i) & 1));
    }
    void append(const bit_string &other) { bits.insert(bits.end(), other.bits.begin(), other.bits.end()); }
    int size() const { return int(bits.size()); }
};

enum kind { long_kind, start_kind, short_kind, stop_kind, mixed_kind, kind_count };
extern const char *const kind_names[kind_count];

struct granule {
    int part2_3_length = 0, big_values = 0, global_gain = 0, scalefac_compress = 0;
    bool window_switching = false;
    block_kind block_type = block_kind::long_blocks;
    bool mixed = false;
    int table_select[3] = {}, subblock_gain[3] = {}, region0 = 0, region1 = 0;
    bool preflag = false, scalefac_scale = false;
    int count1table = 0;
    bit_string data; // scale factors and Huffman bits, part2_3_length long
    // What the bits say, for checks: the factor at each index of the
    // decoder's array (-1 where none is sent), and every big-value and count1
    // line in stream order as a signed magnitude.
    int factors[scale_factor_count];
    std::vector<int> lines;
    bool stuffed = false; // surplus bits that decode as further count1 lines
};

struct granule_context {
    int lsf, rate, intensity_channel, scfsi; // scfsi -1 unless granule 1 of MPEG-1
    kind k;
    bool sparse; // channel 1 of an intensity stream: upper bands left empty
    bool quiet;  // the smallest gains: global_gain near 0, every factor at its largest
};

struct stream_plan {
    std::string name;
    int rates[3];
    int rate_count;
    int mode;          // -1: joint stereo with intensity stereo on
    int k;             // -1: a random kind per frame
    int frames;
};

// Code words, band tables and scale-factor lengths, taken from the decoder.
struct tables;
const tables &decoder_tables();

// A granule whose bits (part2_3_length) do not exceed `budget`.
granule make_granule(random_bits &rng, const tables &t, const granule_context &c, int budget);

// The side-information fields of one granule and channel.
void put_granule_fields(bit_string &s, const granule &g, int lsf);

// The frames of one stream.
std::vector<uint8_t> make_stream(random_bits &rng, const tables &t, const stream_plan &plan);

// The cells of the corpus, one stream each.
std::vector<stream_plan> corpus_streams();

constexpr uint64_t corpus_seed = 20261222;

} // namespace quaverly::corpus

#endif
