/*
 * Turns the side information and main data of one Layer III frame into PCM, a granule at a time.
 * Within a granule the scale factors and spectra of all channels are read first, because stereo
 * processing needs both; each channel then passes through alias reduction and the hybrid
 * filterbank, and the channels are synthesised together. Overlap and synthesis state stays in the
 * decoder context and carries over to the next granule and frame.
 */
#include "frame_driver.h"

#include "../layer3/alias_reduction.h"
#include "../layer3/huffman_decoder.h"
#include "../layer3/intensity_stereo.h"
#include "../layer3/mid_side_stereo.h"
#include "../layer3/scale_factors.h"
#include "context_slices.h"

namespace quaverly {

void decode_layer3_frame(mp3_decoder &decoder, bit_cursor &cursor, uint8_t *pcm, pcm_format format,
                         int32_t &output_position, const diagnostic_sink &sink, const stage_hook *hook)
{
    output_position = 0;
    const frame_header &h = decoder.header;
    // Mode 1 is joint stereo; only there do the extension bits count. An extension of 3 turns on
    // both mid/side and intensity.
    const bool mid_side = h.mode == 1 && (h.mode_extension & 2);
    const bool intensity = h.mode == 1 && (h.mode_extension & 1);
    const bool lsf = h.lsf != 0;
    const int granules = lsf ? 1 : 2;
    const int channels = h.channels;
    const int sample_rate_index = h.sample_rate_index;

    side_info si;
    const side_info_faults faults = lsf ? read_side_info_lsf(cursor, si, channels, mid_side, sample_rate_index)
                                        : read_side_info_mpeg1(cursor, si, channels, mid_side, sample_rate_index);
    for (int i = 0; i < faults.big_values_too_large; ++i)
        report(sink, message::big_values_too_large);
    if (faults.invalid_block_type)
        report(sink, message::invalid_block_type);
    // A frame with invalid side information still places its reservoir
    // bytes, so that later frames reaching back through it find them.
    cursor.position = (reservoir_history_bytes + (h.crc_present ? 2 : 0) + side_info_bytes(h.lsf, h.channels)) * 8;
    // The position set above comes from the header alone, not from where the side information
    // reader stopped: MPEG-1 stereo with a CRC gives (512 + 2 + 32) * 8 = bit 4368.
    rewind_to_main_data(frame_buffers_of(decoder), cursor, si.main_data_begin);
    if (faults.invalid_block_type)
        return;

    const kernel_table &k = kernels();
    const overlap_state overlap = overlap_of(decoder);
    const synthesis_state synthesis = synthesis_of(decoder);
    float spectrum[2][576];
    float subbands[2][18][32];
    // Declared outside the granule loop because the second granule of an MPEG-1 frame may reuse
    // scale factors of the first.
    int scale_factors[2][scale_factor_count] = {};

    for (int gr = 0; gr < granules; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            granule_info &gi = si.granules[ch][gr];
            const int part2_bits =
                lsf ? read_scale_factors_lsf(cursor, scale_factors[ch], gi, ch == 1 && intensity)
                    : read_scale_factors_mpeg1(cursor, scale_factors[ch], gi);
            if (hook)
                hook->spectrum(hook->user, cursor, gi, scale_factors[ch], part2_bits, sample_rate_index);
            if (const int overrun =
                    decode_spectrum(cursor, spectrum[ch], scale_factors[ch], gi, sample_rate_index, part2_bits)) {
                // The whole granule is dropped, even if channel 0 decoded well, and
                // output_position keeps what came before: 2304 bytes if the second granule of a
                // 16-bit MPEG-1 stereo frame fails.
                report(sink, message::cannot_rewind, overrun);
                return;
            }
        }

        if (channels == 2 && (mid_side || intensity)) {
            granule_info &left = si.granules[0][gr];
            granule_info &right = si.granules[1][gr];
            if (hook)
                hook->stereo(hook->user, spectrum, scale_factors[1], right, sample_rate_index, mid_side, intensity,
                             lsf);
            if (mid_side)
                apply_mid_side(spectrum);
            if (intensity)
                apply_intensity_stereo(spectrum, scale_factors[1], right, sample_rate_index, mid_side, lsf);
            // Stereo processing can move energy into either channel, so both take the larger end:
            // 20 and 12 become 20 and 20.
            const int end = left.subband_end > right.subband_end ? left.subband_end : right.subband_end;
            left.subband_end = right.subband_end = end;
        }

        for (int ch = 0; ch < channels; ++ch) {
            const granule_info &gi = si.granules[ch][gr];
            if (hook)
                hook->alias_reduction(hook->user, spectrum[ch], gi, ch);
            // Works in place on the spectrum, so it must come before the filterbank reads it.
            reduce_aliasing(k, spectrum[ch], gi);
            if (hook)
                hook->filterbank(hook->user, spectrum[ch], gi, ch);
            hybrid_filterbank(k, overlap, spectrum[ch], subbands[ch], ch, gi);
        }

        if (hook)
            for (int t = 0; t < 18; ++t) {
                const float *slot[2] = {subbands[0][t], subbands[1][t]};
                hook->synthesis(hook->user, slot, channels);
            }
        // Writes 18 slots of 32 samples a channel, 576 in all: 2304 bytes for 16-bit stereo. In
        // mono subbands[1] is never filled, and channels tells the kernel so.
        synthesise_slots(k, synthesis, subbands[0], subbands[1], 18, channels, format, pcm, output_position);
    }
}

} // namespace quaverly
