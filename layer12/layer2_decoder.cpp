/*
 * Reads a Layer II frame in stream order: allocation codes, selection information, scale factors,
 * then samples in triples of slots. The first step turns codes into quantisation classes and keeps
 * them with the table and the joint stereo bound; the second relies on that record to know which
 * fields are present. Both must run on the same cursor, one after the other, since a field too
 * many or too few shifts everything behind it.
 */
#include "layer2_decoder.h"

namespace quaverly {

void read_layer2_allocation(bit_cursor &cursor, const allocation_table &table, int channels, int bound,
                            layer2_allocation &a)
{
    // Only the address is kept, so the table must outlive the allocation.
    a.table = &table;
    a.channels = channels;
    a.bound = bound;
    for (int sb = 0; sb < table.subbands; ++sb) {
        const allocation_row &row = table.rows[sb];
        if (sb < bound) {
            for (int ch = 0; ch < channels; ++ch)
                a.class_of[ch][sb] = row.class_of[read_bits(cursor, row.field_bits)];
        } else {
            a.class_of[0][sb] = a.class_of[1][sb] = row.class_of[read_bits(cursor, row.field_bits)];
        }
    }
    // A second pass, because the selection fields come after the allocation fields of all
    // subbands. A channel without samples has no field here and takes no bits.
    for (int sb = 0; sb < table.subbands; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            a.scfsi[ch][sb] = a.class_of[ch][sb] >= 0 ? uint8_t(read_bits(cursor, 2)) : 0;
}

namespace {

// The three parts of 12 slots each take their scale factor by the selection
// information: 0 one each, 1 parts 0-1 share, 2 all share, 3 parts 1-2 share.
void read_scale_factors(bit_cursor &cursor, int scfsi, double scale[3])
{
    const double first = layer12_scale_factors.value[read_bits(cursor, 6)];
    switch (scfsi) {
    case 0:
        scale[0] = first;
        scale[1] = layer12_scale_factors.value[read_bits(cursor, 6)];
        scale[2] = layer12_scale_factors.value[read_bits(cursor, 6)];
        break;
    case 1:
        scale[0] = scale[1] = first;
        scale[2] = layer12_scale_factors.value[read_bits(cursor, 6)];
        break;
    case 2:
        scale[0] = scale[1] = scale[2] = first;
        break;
    // The remaining value is 3, as the selection field is 2 bits wide.
    default:
        scale[0] = first;
        scale[1] = scale[2] = layer12_scale_factors.value[read_bits(cursor, 6)];
        break;
    }
}

// Three consecutive sample codes of one subband: one code word split into
// base-`levels` digits, lowest first, or three code words.
void read_triple(bit_cursor &cursor, const quantisation_class &q, uint32_t codes[3])
{
    if (q.grouped) {
        // With 5 levels the word has 7 bits: 38 = 3 + 2 * 5 + 1 * 25 splits into codes 3, 2 and 1.
        // The words 125 to 127 are beyond the 125 combinations, but the remainder still keeps each
        // code below 5.
        uint32_t word = read_bits(cursor, q.bits);
        const uint32_t levels = uint32_t(q.levels);
        for (int i = 0; i < 3; ++i) {
            codes[i] = word % levels;
            word /= levels;
        }
    } else {
        for (int i = 0; i < 3; ++i)
            codes[i] = read_bits(cursor, q.bits);
    }
}

} // namespace

void read_layer2_samples(bit_cursor &cursor, const layer2_allocation &a, subband_samples &out)
{
    const int subbands = a.table->subbands;
    double scale[2][layer2_max_subbands][3] = {};
    // Channels without a class have no scale factors in the stream; their entries stay 0. Shared
    // subbands have a set for each channel.
    for (int sb = 0; sb < subbands; ++sb)
        for (int ch = 0; ch < a.channels; ++ch)
            if (a.class_of[ch][sb] >= 0)
                read_scale_factors(cursor, a.scfsi[ch][sb], scale[ch][sb]);

    // The sample loop stops at the table's last subband, so the ones above it are cleared here;
    // the caller's array is not initialised.
    for (int ch = 0; ch < a.channels; ++ch)
        for (int slot = 0; slot < layer2_slots; ++slot)
            for (int sb = subbands; sb < 32; ++sb)
                out.samples[ch][slot][sb] = 0.0f;

    for (int triple = 0; triple < layer2_slots / 3; ++triple) {
        // The 36 slots make 12 triples, four to each scale-factor part: triples 0 to 3 use part 0,
        // and triple 4, starting at slot 12, is the first of part 1.
        const int part = triple / 4;
        float(*slot_samples[2])[32] = {out.samples[0] + 3 * triple, out.samples[1] + 3 * triple};
        for (int sb = 0; sb < subbands; ++sb) {
            // A shared subband has one set of codes in the stream; reading it once per channel
            // would misplace the cursor.
            const int coded_channels = sb < a.bound ? a.channels : 1;
            for (int ch = 0; ch < coded_channels; ++ch) {
                const int cls = a.class_of[ch][sb];
                uint32_t codes[3] = {};
                if (cls >= 0)
                    read_triple(cursor, quantisation_classes.entry[cls], codes);
                // Beyond the bound the one set of codes serves both channels.
                const int last = sb < a.bound ? ch : a.channels - 1;
                // Below the bound this runs once, for the channel just read. Beyond it, both
                // channels take the same codes, each with its own scale factor.
                for (int c = ch; c <= last; ++c)
                    for (int i = 0; i < 3; ++i)
                        slot_samples[c][i][sb] =
                            cls >= 0 ? requantise(codes[i], quantisation_classes.entry[cls].levels, scale[c][sb][part])
                                     : 0.0f;
            }
        }
    }
}

} // namespace quaverly
