// The three exported entry points.
#include "mp3_decoder.h"

#include "../layer3/frame_driver.h"
#include "frame_header.h"
#include "reservoir.h"

#include <cstring>

extern "C" {

QUAVERLY_API int32_t QUAVERLY_CALL mp3_decode_init(mp3_decoder *decoder)
{
    std::memset(decoder, 0, sizeof *decoder);
    decoder->synthesis_offset = 1;
    return 1;
}

QUAVERLY_API int32_t QUAVERLY_CALL mp3_decode_head(mp3_decoder *decoder, const uint8_t *header)
{
    const uint32_t word = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 |
                          uint32_t(header[2]) << 8 | header[3];
    return quaverly::decode_frame_header(decoder->header, word) ? 4 : 0;
}

QUAVERLY_API int32_t QUAVERLY_CALL mp3_decode_data(mp3_decoder *decoder, const uint8_t *frame, void *pcm)
{
    if (mp3_decode_head(decoder, frame) == 0)
        return 0;
    quaverly::bit_cursor cursor;
    quaverly::copy_frame_body(*decoder, frame + 4, cursor);
    if (decoder->header.crc_present)
        quaverly::read_bits(cursor, 16);
    int32_t output_position = 0;
    quaverly::decode_layer3_frame(*decoder, cursor, static_cast<uint8_t *>(pcm), output_position);
    decoder->previous_frame_size = decoder->header.frame_size;
    return output_position;
}

} // extern "C"
