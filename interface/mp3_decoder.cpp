// The three exported entry points.
#include "mp3_decoder.h"

#include "../layer3/frame_driver.h"
#include "entry_points.h"
#include "frame_header.h"
#include "reservoir.h"

#include <cstring>

extern "C" {

QUAVERLY_API int32_t QUAVERLY_CALL mp3_decode_init(mp3_decoder *decoder)
{
    // Clears the whole context, so calling this again drops everything carried over from earlier
    // frames. synthesis_offset is the one field set to something other than zero.
    std::memset(decoder, 0, sizeof *decoder);
    decoder->synthesis_offset = 1;
    return 1;
}

QUAVERLY_API int32_t QUAVERLY_CALL mp3_decode_head(mp3_decoder *decoder, const uint8_t *header)
{
    return quaverly::decode_header(*decoder, header, quaverly::print_sink);
}

QUAVERLY_API int32_t QUAVERLY_CALL mp3_decode_data(mp3_decoder *decoder, const uint8_t *frame, void *pcm)
{
    return quaverly::decode_frame(*decoder, frame, pcm, quaverly::print_sink);
}

} // extern "C"

namespace quaverly {

int32_t decode_header(mp3_decoder &decoder, const uint8_t *header, const diagnostic_sink &sink)
{
    // Built byte by byte, so the result depends neither on the host's byte order nor on the
    // header's alignment. decoder.header is written even when the header is then refused.
    const uint32_t word = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 |
                          uint32_t(header[2]) << 8 | header[3];
    const header_status status = decode_frame_header(decoder.header, word);
    if (status == header_status::layer3)
        return 4;
    report(sink, refusal_message(status));
    return 0;
}

namespace {

// The frame after a header accepted into decoder.header.
int32_t decode_body(mp3_decoder &decoder, const uint8_t *frame, void *pcm, pcm_format format,
                    const diagnostic_sink &sink)
{
    bit_cursor cursor;
    copy_frame_body(decoder, frame + 4, cursor);
    // The 16 CRC bits are read only to move the cursor past them; the value is dropped, not
    // checked.
    if (decoder.header.crc_present)
        read_bits(cursor, 16);
    int32_t output_position = 0;
    decode_layer3_frame(decoder, cursor, static_cast<uint8_t *>(pcm), format, output_position, sink);
    // Stored last, so the calls above still find the size of the frame before. A refused header
    // never gets here and leaves it as it was.
    decoder.previous_frame_size = decoder.header.frame_size;
    return output_position;
}

} // namespace

int32_t decode_frame(mp3_decoder &decoder, const uint8_t *frame, void *pcm, pcm_format format,
                     const diagnostic_sink &sink)
{
    if (decode_header(decoder, frame, sink) == 0)
        return 0;
    return decode_body(decoder, frame, pcm, format, sink);
}

int32_t decode_frame(mp3_decoder &decoder, const uint8_t *frame, void *pcm, const diagnostic_sink &sink)
{
    return decode_frame(decoder, frame, pcm, pcm_format::s16, sink);
}

int32_t decode_frame_of_length(mp3_decoder &decoder, const uint8_t *frame, uint32_t length, void *pcm,
                               const diagnostic_sink &sink)
{
    return decode_frame_of_length(decoder, frame, length, pcm, pcm_format::s16, sink);
}

int32_t decode_frame_of_length(mp3_decoder &decoder, const uint8_t *frame, uint32_t length, void *pcm,
                               pcm_format format, const diagnostic_sink &sink)
{
    const uint32_t word = uint32_t(frame[0]) << 24 | uint32_t(frame[1]) << 16 | uint32_t(frame[2]) << 8 | frame[3];
    const header_status status = decode_frame_header(decoder.header, word);
    // Free format is refused before the layer and the rate are checked, so both are tested here.
    // length > 4 must come before the subtraction, which is unsigned: a length of 3 would wrap to
    // 4294967295.
    const bool free_layer3 = status == header_status::free_format && decoder.header.layer == 3 &&
                             decoder.header.sample_rate > 0 && length > 4 &&
                             length - 4 <= uint32_t(longest_free_format_body);
    if (status != header_status::layer3 && !free_layer3) {
        report(sink, refusal_message(status));
        return 0;
    }
    // A free-format header states no bit rate to work the size out from, so the caller's length
    // gives it: 417 bytes become 413, without the header as for other frames. For a fixed-rate
    // frame, length is ignored.
    if (free_layer3)
        decoder.header.frame_size = int32_t(length - 4);
    return decode_body(decoder, frame, pcm, format, sink);
}

} // namespace quaverly
