/*
 * Reads a granule's scale factors from the bit stream into one flat array, in stream order, and
 * returns the bits they took. Both readers turn scalefac_compress into field lengths, pass runs of
 * equal length to a shared factor_reader, and then zero the entries of the top bands, which have
 * no factors in the stream. The cursor moves only when the factor_reader is destroyed.
 */
#include "scale_factors.h"

#include "bit_window.h"
#include "layer3_tables.h"

namespace quaverly {
namespace {

constexpr uint8_t slen1_table[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
constexpr uint8_t slen2_table[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// The factors of one granule, read from a window of the stream that is
// refilled only when the next factor no longer fits.
class factor_reader {
public:
    explicit factor_reader(bit_cursor &c)
        : c_(c), start_(c.position), window_(peek_bits(c.buffer, c.limit, c.position))
    {
    }
    // A copy would write the cursor back a second time on destruction, possibly with an older
    // position.
    factor_reader(const factor_reader &) = delete;
    factor_reader &operator=(const factor_reader &) = delete;
    ~factor_reader() { c_.position = start_ + used_; }

    // Reads `count` factors of `length` bits (0-7) from index `first` on;
    // returns the bits they took.
    int group(int *scale_factors, int first, int count, int length)
    {
        int *sf = scale_factors + first;
        int *const end = sf + count;
        // Handled apart because shifting a 64-bit window by 64 - 0 is undefined.
        if (length == 0) {
            for (; sf != end; ++sf)
                *sf = 0;
            return 0;
        }
        for (; sf != end; ++sf) {
            // At most 57 bits are used per window, what a byte-aligned 64-bit load keeps after a
            // shift of up to 7. With 4-bit factors, 14 fit and the fifteenth refills.
            if (used_ + uint32_t(length) > 57) {
                start_ += used_;
                used_ = 0;
                window_ = peek_bits(c_.buffer, c_.limit, start_);
            }
            *sf = int(window_ >> (64 - length));
            window_ <<= length;
            used_ += uint32_t(length);
        }
        return count * length;
    }

private:
    bit_cursor &c_;
    uint32_t start_; // of the window, in bits of the buffer
    uint32_t used_ = 0; // bits of the window taken
    uint64_t window_;
};

} // namespace

// Indexed by block kind (long, short, mixed) and the row from the packed lengths; rows add up to
// 21, 36 or 33 factors.
const uint8_t lsf_band_counts[3][6][4] = {
    {{6, 5, 5, 5}, {6, 5, 7, 3}, {11, 10, 0, 0}, {7, 7, 7, 0}, {6, 6, 6, 3}, {8, 8, 5, 0}},
    {{9, 9, 9, 9}, {9, 9, 12, 6}, {18, 18, 0, 0}, {12, 12, 12, 0}, {12, 9, 9, 6}, {15, 12, 9, 0}},
    {{6, 9, 9, 9}, {6, 9, 12, 6}, {15, 18, 0, 0}, {6, 15, 12, 0}, {6, 12, 9, 6}, {6, 18, 9, 0}},
};

int read_scale_factors_mpeg1(bit_cursor &c, int sf[scale_factor_count], const granule_info &gi)
{
    const int slen1 = slen1_table[gi.scalefac_compress];
    const int slen2 = slen2_table[gi.scalefac_compress];

    factor_reader reader(c);
    if (gi.block_type == block_kind::short_blocks) {
        int bits;
        // 17 is 8 long bands plus 3 short bands of 3 windows, so the mixed layout ends one entry
        // earlier than the pure short one.
        if (gi.mixed_block_flag) {
            bits = reader.group(sf, 0, 17, slen1) + reader.group(sf, 17, 18, slen2);
            sf[35] = sf[36] = sf[37] = 0;
        } else {
            bits = reader.group(sf, 0, 18, slen1) + reader.group(sf, 18, 18, slen2);
            sf[36] = sf[37] = sf[38] = 0;
        }
        return bits;
    }

    int bits = 0;
    // A negative scfsi reads all 21 factors. Otherwise sf must still hold the first granule's:
    // scfsi 9 keeps 0-5 and 16-20, and with scalefac_compress 15 reads 5 * 4 + 5 * 3 = 35 bits.
    if (gi.scfsi < 0) {
        bits = reader.group(sf, 0, 11, slen1) + reader.group(sf, 11, 10, slen2);
    } else {
        // Groups whose scfsi bit is set keep the first granule's factors.
        struct group {
            int first, count, keep_bit;
        };
        constexpr group groups[4] = {{0, 6, 8}, {6, 5, 4}, {11, 5, 2}, {16, 5, 1}};
        for (int g = 0; g < 4; ++g)
            if (!(gi.scfsi & groups[g].keep_bit))
                bits += reader.group(sf, groups[g].first, groups[g].count, g < 2 ? slen1 : slen2);
    }
    sf[21] = 0;
    return bits;
}

int read_scale_factors_lsf(bit_cursor &c, int sf[scale_factor_count], granule_info &gi,
                           int intensity_channel)
{
    const int32_t packed = intensity_channel ? lsf_slen_intensity[unsigned(gi.scalefac_compress) >> 1]
                                             : lsf_slen_normal[gi.scalefac_compress];
    // gi is written here: preflag comes from the length table, not from a bit of its own.
    gi.preflag = ((packed >> 15) & 1) != 0;
    const int kind = gi.block_type != block_kind::short_blocks ? 0 : gi.mixed_block_flag ? 2 : 1;
    const uint8_t *counts = lsf_band_counts[kind][(packed >> 12) & 7];

    int index = 0;
    int bits = 0;
    factor_reader reader(c);
    for (int g = 0; g < 4; ++g) {
        const int length = (packed >> (3 * g)) & 7;
        bits += reader.group(sf, index, counts[g], length);
        index += counts[g];
    }
    // Adds 1, 3 or 5 zeros, filling sf to 22, 39 or 38 entries, the lengths of the band maps.
    for (int i = 0; i < 2 * kind + 1; ++i)
        sf[index++] = 0;
    return bits;
}

} // namespace quaverly
