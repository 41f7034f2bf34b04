/*
 * Decodes one Layer III frame: side information, then for each granule the scale factors and
 * spectrum of its channels, stereo processing, alias reduction, the hybrid filterbank and
 * synthesis. The side information steers the later stages through its granule records, one of
 * which the stereo step adjusts. Both channels' spectra must be complete before stereo processing,
 * which works across them. The decoder carries state from frame to frame, so frames have to come
 * in stream order.
 */
#include "frame_driver.h"

#include "../interface/reservoir.h"
#include "../synthesis/polyphase_synthesis.h"
#include "alias_reduction.h"
#include "huffman_decoder.h"
#include "hybrid_filterbank.h"
#include "intensity_stereo.h"
#include "mid_side_stereo.h"
#include "scale_factors.h"
#include "side_info.h"

namespace quaverly {

void decode_layer3_frame(mp3_decoder &decoder, bit_cursor &cursor, uint8_t *pcm, pcm_format format,
                         int32_t &output_position, const diagnostic_sink &sink)
{
    output_position = 0;
    const frame_header &h = decoder.header;
    // Only mode 1, joint stereo, gives the extension bits a meaning: bit 1 switches mid/side on
    // and bit 0 intensity, so both can apply at once.
    const int mid_side = h.mode == 1 && (h.mode_extension & 2);
    const int intensity = h.mode == 1 && (h.mode_extension & 1);
    const int granules = h.lsf ? 1 : 2;
    const int channels = h.channels;
    const int row = h.sample_rate_index;

    side_info si;
    const side_info_faults faults = h.lsf ? read_side_info_lsf(cursor, si, channels, mid_side, row)
                                          : read_side_info_mpeg1(cursor, si, channels, mid_side, row);
    // These faults are reported once per occurrence but do not stop the frame, unlike an invalid
    // block type.
    for (int i = 0; i < faults.big_values_too_large; ++i)
        report(sink, message::big_values_too_large);
    if (faults.invalid_block_type)
        report(sink, message::invalid_block_type);
    // A frame with invalid side information still places its reservoir
    // bytes, so that later frames reaching back through it find them.
    cursor.position = (reservoir_history_bytes + (h.crc_present ? 2 : 0) + side_info_bytes(h.lsf, h.channels)) * 8;
    // The position set above comes from header fields alone, so it holds even where parsing the
    // side information ended early.
    rewind_to_main_data(decoder, cursor, si.main_data_begin);
    if (faults.invalid_block_type)
        return;

    float spectrum[2][576];
    float subbands[2][18][32];
    // Declared outside the granule loop, so the second granule starts from the values the first
    // one left.
    int scale_factors[2][scale_factor_count] = {};

    for (int gr = 0; gr < granules; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            granule_info &gi = si.granules[ch][gr];
            const int part2_bits =
                h.lsf ? read_scale_factors_lsf(cursor, scale_factors[ch], gi, ch == 1 ? intensity : 0)
                      : read_scale_factors_mpeg1(cursor, scale_factors[ch], gi);
            // An overrun abandons the rest of the frame. If it happens in the second granule, the
            // PCM of the first stays written and counted in output_position.
            if (const int overrun = decode_spectrum(cursor, spectrum[ch], scale_factors[ch], gi, row, part2_bits)) {
                report(sink, message::cannot_rewind, overrun);
                return;
            }
        }

        if (channels == 2) {
            granule_info &left = si.granules[0][gr];
            granule_info &right = si.granules[1][gr];
            if (mid_side)
                apply_mid_side(spectrum);
            if (intensity)
                apply_intensity_stereo(spectrum, scale_factors[1], right, row, mid_side, h.lsf);
            if (mid_side || intensity) {
                // Stereo processing can move content into the channel that ended lower, so both
                // take the larger end. With ends 10 and 14, long blocks in both channels then get
                // butterflies across 13 boundaries.
                const int end = left.subband_end > right.subband_end ? left.subband_end : right.subband_end;
                left.subband_end = right.subband_end = end;
            }
        }

        for (int ch = 0; ch < channels; ++ch) {
            const granule_info &gi = si.granules[ch][gr];
            reduce_aliasing(spectrum[ch], gi);
            hybrid_filterbank(decoder, spectrum[ch], subbands[ch], ch, gi);
        }

        // One granule yields 18 slots of 32 subbands, 576 samples per channel; output_position
        // carries on from the previous granule.
        synthesise_slots(decoder, subbands[0], subbands[1], 18, channels, format, pcm, output_position);
    }
}

} // namespace quaverly
