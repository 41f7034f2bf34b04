/*
 * Quaverly: MPEG audio Layer III (MPEG-1, MPEG-2 LSF, MPEG-2.5) to 16-bit PCM.
 *
 * The host finds and cuts frames, owns one mp3_decoder context per stream and
 * an output buffer; the library decodes headers and whole frames.
 *
 * Calling order: mp3_decode_init once per context (again to restart the
 * stream), then for every frame in stream order optionally mp3_decode_head
 * (to learn header.frame_size) and mp3_decode_data on the whole frame. Frames
 * must come in order: main data may begin in earlier frames (the bit
 * reservoir), and the filterbank and synthesis keep state in the context.
 *
 * The host guarantees: 4 + header.frame_size readable bytes at the frame
 * pointer, room for MP3_DECODER_MAX_PCM_BYTES of PCM at the output pointer,
 * and that calls on the same context do not overlap. Calls on distinct
 * contexts may run concurrently on any threads. The library allocates
 * nothing, keeps no other state and never reads outside the frame it is
 * given, whatever the frame holds; no input ends or hangs the process.
 *
 * Messages: one line each on standard output, exactly
 *   "Free format not supported."   "Not supported layer 1 & 2!"
 *   "Unknown layer type."          "Invalid bitrate index."
 *   "Invalid sampling frequency."  (refused headers: result 0)
 *   "big_values too large!"        (the value is clamped to 288 and decoding goes on)
 *   "Blocktype == 0 and window-switching == 1 not allowed."
 *                                  (invalid side information: result 0)
 *   "audrix: Can't rewind stream by N bits!"
 *                                  (a granule overran its bits: the result counts
 *                                   the granules decoded before it)
 *
 * Valid C99 and C++.
 */
#ifndef QUAVERLY_MP3_DECODER_H
#define QUAVERLY_MP3_DECODER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define QUAVERLY_CALL __cdecl
#define QUAVERLY_API
#elif defined(__GNUC__)
#define QUAVERLY_CALL
#define QUAVERLY_API __attribute__((visibility("default")))
#else
#define QUAVERLY_CALL
#define QUAVERLY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The fields of a decoded 4-byte frame header. */
typedef struct frame_header {
    int32_t lsf;               /* 0 MPEG-1, 1 MPEG-2 or MPEG-2.5 */
    int32_t mpeg2_5;           /* 1 for MPEG-2.5 */
    int32_t layer;             /* 1..3, 4 for the reserved code */
    int32_t crc_present;       /* a 16-bit CRC word follows the header */
    int32_t bitrate_index;     /* 0..15 */
    int32_t sample_rate_index; /* 0..8: 44100 48000 32000 22050 24000 16000 11025 12000 8000 */
    int32_t padding_bit;
    int32_t private_bit;
    int32_t mode;              /* 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
    int32_t mode_extension;
    int32_t copyright;
    int32_t original;
    int32_t emphasis;
    int32_t frame_size;        /* bytes of the frame after its 4-byte header */
    int32_t bitrate;           /* kbit/s */
    int32_t sample_rate;       /* Hz */
    int32_t channels;          /* 1 or 2 */
} frame_header;

#define MP3_DECODER_CONTEXT_SIZE 18264
#define MP3_DECODER_FRAME_BUFFER_SIZE 2304
/* Each frame buffer holds this many bytes of reservoir history, then the
 * frame body (so a body holds at most 1792 bytes). */
#define MP3_DECODER_RESERVOIR_BYTES 512
#define MP3_DECODER_MAX_PCM_BYTES 4608

/* The per-stream decoder context. Its layout is part of the interface. */
typedef struct mp3_decoder {
    int32_t previous_frame_size;
    int32_t buffer_index;
    frame_header header;
    uint8_t frame_buffers[2][MP3_DECODER_FRAME_BUFFER_SIZE];
    float overlap_buffer[4][576];
    int32_t overlap_index[2];
    float synthesis_history[2][2][272];
    int32_t synthesis_offset;
} mp3_decoder;

/* Clears the context: every byte 0 but synthesis_offset, which becomes 1.
 * Always returns 1. */
QUAVERLY_API int32_t QUAVERLY_CALL mp3_decode_init(mp3_decoder *decoder);

/* Decodes the 4 header bytes into decoder->header. Returns 4 when the frame is
 * a fixed-rate Layer III frame, else 0 (after a one-line message on standard
 * output). The sync bits (the first 11) are never examined. Every header
 * field is written either way, except that a refusal leaves header.frame_size
 * as it was. Touches nothing else. */
QUAVERLY_API int32_t QUAVERLY_CALL mp3_decode_head(mp3_decoder *decoder, const uint8_t *header);

/* Decodes one whole frame (header included) into 16-bit little-endian PCM,
 * channels interleaved, channel 0 first. Returns the bytes written: 4608
 * (MPEG-1 stereo), 2304 (MPEG-1 mono, MPEG-2/2.5 stereo) or 1152 (MPEG-2/2.5
 * mono) for a whole frame; less when a granule's data is corrupt (the
 * granules decoded before it); 0 for a refused header (context unchanged but
 * for the header fields) or for invalid side information (the frame still
 * counts for the reservoir). The CRC word of a protected frame is skipped,
 * not checked. */
QUAVERLY_API int32_t QUAVERLY_CALL mp3_decode_data(mp3_decoder *decoder, const uint8_t *frame, void *pcm);

#ifdef __cplusplus
}
#endif

/* Layout checks: the context is shared byte for byte with hosts. */
#if defined(__cplusplus)
#define QUAVERLY_LAYOUT_CHECK(name, cond) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QUAVERLY_LAYOUT_CHECK(name, cond) _Static_assert(cond, #name)
#else
#define QUAVERLY_LAYOUT_CHECK(name, cond) typedef char quaverly_layout_##name[(cond) ? 1 : -1]
#endif

QUAVERLY_LAYOUT_CHECK(header_size, sizeof(frame_header) == 68);
QUAVERLY_LAYOUT_CHECK(context_size, sizeof(mp3_decoder) == MP3_DECODER_CONTEXT_SIZE);
QUAVERLY_LAYOUT_CHECK(previous_frame_size, offsetof(mp3_decoder, previous_frame_size) == 0);
QUAVERLY_LAYOUT_CHECK(buffer_index, offsetof(mp3_decoder, buffer_index) == 4);
QUAVERLY_LAYOUT_CHECK(header, offsetof(mp3_decoder, header) == 8);
QUAVERLY_LAYOUT_CHECK(lsf, offsetof(mp3_decoder, header.lsf) == 8);
QUAVERLY_LAYOUT_CHECK(mpeg2_5, offsetof(mp3_decoder, header.mpeg2_5) == 12);
QUAVERLY_LAYOUT_CHECK(layer, offsetof(mp3_decoder, header.layer) == 16);
QUAVERLY_LAYOUT_CHECK(crc_present, offsetof(mp3_decoder, header.crc_present) == 20);
QUAVERLY_LAYOUT_CHECK(bitrate_index, offsetof(mp3_decoder, header.bitrate_index) == 24);
QUAVERLY_LAYOUT_CHECK(sample_rate_index, offsetof(mp3_decoder, header.sample_rate_index) == 28);
QUAVERLY_LAYOUT_CHECK(padding_bit, offsetof(mp3_decoder, header.padding_bit) == 32);
QUAVERLY_LAYOUT_CHECK(private_bit, offsetof(mp3_decoder, header.private_bit) == 36);
QUAVERLY_LAYOUT_CHECK(mode, offsetof(mp3_decoder, header.mode) == 40);
QUAVERLY_LAYOUT_CHECK(mode_extension, offsetof(mp3_decoder, header.mode_extension) == 44);
QUAVERLY_LAYOUT_CHECK(copyright, offsetof(mp3_decoder, header.copyright) == 48);
QUAVERLY_LAYOUT_CHECK(original, offsetof(mp3_decoder, header.original) == 52);
QUAVERLY_LAYOUT_CHECK(emphasis, offsetof(mp3_decoder, header.emphasis) == 56);
QUAVERLY_LAYOUT_CHECK(frame_size, offsetof(mp3_decoder, header.frame_size) == 60);
QUAVERLY_LAYOUT_CHECK(bitrate, offsetof(mp3_decoder, header.bitrate) == 64);
QUAVERLY_LAYOUT_CHECK(sample_rate, offsetof(mp3_decoder, header.sample_rate) == 68);
QUAVERLY_LAYOUT_CHECK(channels, offsetof(mp3_decoder, header.channels) == 72);
QUAVERLY_LAYOUT_CHECK(frame_buffers, offsetof(mp3_decoder, frame_buffers) == 76);
QUAVERLY_LAYOUT_CHECK(frame_buffer_size, sizeof(((mp3_decoder *)0)->frame_buffers[0]) == MP3_DECODER_FRAME_BUFFER_SIZE);
QUAVERLY_LAYOUT_CHECK(overlap_buffer, offsetof(mp3_decoder, overlap_buffer) == 4684);
QUAVERLY_LAYOUT_CHECK(overlap_block_1, offsetof(mp3_decoder, overlap_buffer) + sizeof(float[576]) == 6988);
QUAVERLY_LAYOUT_CHECK(overlap_index, offsetof(mp3_decoder, overlap_index) == 13900);
QUAVERLY_LAYOUT_CHECK(synthesis_history, offsetof(mp3_decoder, synthesis_history) == 13908);
QUAVERLY_LAYOUT_CHECK(history_channel_1, offsetof(mp3_decoder, synthesis_history) + sizeof(float[2][272]) == 16084);
QUAVERLY_LAYOUT_CHECK(synthesis_offset, offsetof(mp3_decoder, synthesis_offset) == 18260);

#endif
