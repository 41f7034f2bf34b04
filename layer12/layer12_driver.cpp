#include "layer12_driver.h"

#include "../base/bit_reader.h"
#include "crc16.h"
#include "layer12_header.h"
#include "layer1_decoder.h"
#include "layer2_decoder.h"

namespace quaverly {

crc_check check_layer12_crc(const frame_header &header, const uint8_t *frame, uint32_t length)
{
    if (!header.crc_present || !layer12_header_supported(header))
        return crc_check::absent;
    const int channels = header.mode == 3 ? 1 : 2;
    // Position 32 is the first bit after the 4 header bytes.
    bit_cursor cursor{const_cast<uint8_t *>(frame), 32, length};
    const uint32_t stored_crc = read_bits(cursor, 16);
    const uint32_t checked_from = cursor.position;
    if (header.layer == 1) {
        layer1_allocation allocation;
        read_layer1_allocation(cursor, channels, joint_stereo_bound(header.mode, header.mode_extension, 32),
                               allocation);
    } else {
        const int32_t per_channel = channels == 2 ? header.bitrate / 2 : header.bitrate;
        const allocation_table &table =
            allocation_tables[select_allocation_table(header.lsf, per_channel, header.sample_rate)];
        layer2_allocation allocation;
        read_layer2_allocation(cursor, table, channels,
                               joint_stereo_bound(header.mode, header.mode_extension, table.subbands), allocation);
    }
    // Bits 16 to 31 are the second half of the header. The stored word at bits 32 to 47 is left
    // out, and the sum resumes at bit 48.
    const uint16_t sum =
        crc16_of_bits(crc16_of_bits(crc16_start, cursor, 16, 32), cursor, checked_from, cursor.position);
    return sum == stored_crc ? crc_check::match : crc_check::mismatch;
}

int32_t decode_layer12_frame(const kernel_table &kernels, const synthesis_state &synthesis, const frame_header &header,
                             const uint8_t *frame, uint32_t length, uint8_t *pcm, crc_check &crc, pcm_format format)
{
    // Set before the first return, so the caller finds a defined outcome even for an unsupported
    // header.
    crc = crc_check::absent;
    if (!layer12_header_supported(header))
        return 0;
    const int channels = header.mode == 3 ? 1 : 2;
    // The cursor only ever reads through its buffer pointer.
    bit_cursor cursor{const_cast<uint8_t *>(frame), 32, length};
    // Without a CRC word nothing is consumed here, and the allocation starts at bit 32 instead of
    // 48.
    const uint32_t stored_crc = header.crc_present ? read_bits(cursor, 16) : 0;
    const uint32_t checked_from = cursor.position;

    subband_samples subbands;
    bool valid = true;
    int slots;
    layer1_allocation allocation1;
    layer2_allocation allocation2;
    if (header.layer == 1) {
        valid = read_layer1_allocation(cursor, channels, joint_stereo_bound(header.mode, header.mode_extension, 32),
                                       allocation1);
        slots = layer1_slots;
    } else {
        // The table choice goes by the rate of one channel: 192 kbit/s in two channels counts as
        // 96, which selects table 1 at 44100 Hz and table 0 at 48000 Hz.
        const int32_t per_channel = channels == 2 ? header.bitrate / 2 : header.bitrate;
        const allocation_table &table =
            allocation_tables[select_allocation_table(header.lsf, per_channel, header.sample_rate)];
        read_layer2_allocation(cursor, table, channels,
                               joint_stereo_bound(header.mode, header.mode_extension, table.subbands), allocation2);
        slots = layer2_slots;
    }

    // The check covers the last 16 header bits and the allocation (Layer II:
    // with the selection information).
    if (header.crc_present) {
        const uint16_t sum = crc16_of_bits(crc16_of_bits(crc16_start, cursor, 16, 32), cursor, checked_from,
                                           cursor.position);
        crc = sum == stored_crc ? crc_check::match : crc_check::mismatch;
    }
    // Tested only after the CRC, so a frame refused for its allocation still reports its check; no
    // PCM has been written by then.
    if (!valid)
        return 0;
    if (header.layer == 1)
        read_layer1_samples(cursor, allocation1, subbands);
    else
        read_layer2_samples(cursor, allocation2, subbands);

    int32_t output_position = 0;
    // With one channel the second sample array is never filled, so the channel count has to go
    // along with it.
    synthesise_slots(kernels, synthesis, subbands.samples[0], subbands.samples[1], slots, channels, format, pcm,
                     output_position);
    return output_position;
}

} // namespace quaverly
