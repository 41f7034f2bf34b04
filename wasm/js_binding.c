/* The C interface as the JavaScript package calls it: 64-bit positions and
 * counts cross as doubles (exact below 2^53, far past any stream), options
 * as plain arguments and the info as an array of doubles, so that the
 * JavaScript side reads no structure layout. */
#include <quaverly/quaverly.h>

#include <emscripten/emscripten.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

static quaverly_options make_options(int gapless)
{
    quaverly_options options;
    quaverly_options_init(&options);
    options.gapless = gapless;
    return options;
}

EMSCRIPTEN_KEEPALIVE int qjs_open(const void *data, size_t size, int gapless, quaverly_reader **reader)
{
    quaverly_options options = make_options(gapless);
    return quaverly_open_memory(data, size, &options, reader);
}

EMSCRIPTEN_KEEPALIVE int qjs_seek(quaverly_reader *reader, double position)
{
    if (!(position >= 0))
        return QUAVERLY_ERROR_RANGE;
    return quaverly_seek(reader, (uint64_t)position);
}

EMSCRIPTEN_KEEPALIVE double qjs_tell(const quaverly_reader *reader)
{
    return (double)quaverly_tell(reader);
}

EMSCRIPTEN_KEEPALIVE int qjs_decoder_new(int gapless, int format, quaverly_decoder **decoder)
{
    quaverly_options options = make_options(gapless);
    return quaverly_decoder_new(&options, format, decoder);
}

/* The order of the fields is INFO_FIELDS in js/src/index.js. */
enum { info_fields = 22 };

static void store_info(const quaverly_info *info, double *out)
{
    const double fields[info_fields] = {
        info->version, info->layer, info->sample_rate, info->channels, info->mode, info->vbr,
        info->bitrate_kbps, (double)info->length, info->length_exact, info->duration_seconds,
        (double)info->frames, info->encoder_delay, info->encoder_padding, info->gapless_source,
        info->has_replaygain, info->replaygain_track_db, info->replaygain_album_db,
        info->replaygain_peak, info->tags, info->segments, (double)info->crc_checked,
        (double)info->crc_mismatches};
    for (int i = 0; i < info_fields; ++i)
        out[i] = fields[i];
}

EMSCRIPTEN_KEEPALIVE int qjs_info(quaverly_reader *reader, double *out)
{
    quaverly_info info;
    int status = quaverly_get_info(reader, &info);
    if (status == QUAVERLY_OK)
        store_info(&info, out);
    return status;
}

EMSCRIPTEN_KEEPALIVE int qjs_decoder_info(quaverly_decoder *decoder, double *out)
{
    quaverly_info info;
    int status = quaverly_decoder_get_info(decoder, &info);
    if (status == QUAVERLY_OK)
        store_info(&info, out);
    return status;
}

EMSCRIPTEN_KEEPALIVE double qjs_diagnostic_count(const quaverly_reader *reader, int32_t kind)
{
    return (double)quaverly_diagnostic_count(reader, kind);
}

EMSCRIPTEN_KEEPALIVE double qjs_decoder_diagnostic_count(const quaverly_decoder *decoder, int32_t kind)
{
    return (double)quaverly_decoder_diagnostic_count(decoder, kind);
}

/* The exact length in sample frames, or a negative status. */
EMSCRIPTEN_KEEPALIVE double qjs_length(quaverly_reader *reader)
{
    uint64_t frames = 0;
    int status = quaverly_length(reader, &frames);
    return status == QUAVERLY_OK ? (double)frames : status;
}

/* Interleaved PCM goes through this buffer on its way into channel planes. */
enum { piece_frames = 4096 };
static union {
    int16_t s16[piece_frames * 2];
    float f32[piece_frames * 2];
} piece;

/* `frames` interleaved sample frames of `piece` into the planes, from sample
 * `at`: one pass for both channels of a stereo piece. */
static void split_s16(int channels, int16_t *planes, size_t stride, size_t at, size_t frames)
{
    int16_t *first = planes + at;
    if (channels == 1)
        memcpy(first, piece.s16, frames * sizeof *first);
    else {
        int16_t *second = first + stride;
        for (size_t i = 0; i < frames; ++i) {
            first[i] = piece.s16[2 * i];
            second[i] = piece.s16[2 * i + 1];
        }
    }
}

static void split_f32(int channels, float *planes, size_t stride, size_t at, size_t frames)
{
    float *first = planes + at;
    if (channels == 1)
        memcpy(first, piece.f32, frames * sizeof *first);
    else {
        float *second = first + stride;
        for (size_t i = 0; i < frames; ++i) {
            first[i] = piece.f32[2 * i];
            second[i] = piece.f32[2 * i + 1];
        }
    }
}

static void split(int format, int channels, void *planes, size_t stride, size_t at, size_t frames)
{
    if (format == QUAVERLY_S16)
        split_s16(channels, planes, stride, at, frames);
    else
        split_f32(channels, planes, stride, at, frames);
}

/* Reads up to `frames` sample frames into one plane per channel, channel c's
 * at `planes` + c * `stride` samples, so that JavaScript copies each channel
 * out in one piece and crosses into the module once. Short of `frames` only
 * at the end, after the read that found it. The count, or a negative status. */
EMSCRIPTEN_KEEPALIVE double qjs_read_planar(quaverly_reader *reader, int format, int channels, void *planes,
                                            double stride, double frames)
{
    const size_t wanted = (size_t)frames;
    size_t done = 0, got = 0;
    if (channels == 1) {
        const size_t bytes = format == QUAVERLY_S16 ? 2 : 4;
        while (done < wanted) {
            int status = quaverly_read(reader, (char *)planes + done * bytes, wanted - done, format, &got);
            if (status != QUAVERLY_OK)
                return status;
            if (got == 0)
                break;
            done += got;
        }
        return (double)done;
    }
    if (channels != 2)
        return QUAVERLY_ERROR_ARGUMENT;
    while (done < wanted) {
        const size_t ask = wanted - done < piece_frames ? wanted - done : piece_frames;
        int status = quaverly_read(reader, &piece, ask, format, &got);
        if (status != QUAVERLY_OK)
            return status;
        if (got == 0)
            break;
        split(format, channels, planes, (size_t)stride, done, got);
        done += got;
    }
    return (double)done;
}

/* As qjs_read_planar, for the push decoder: moves up to `frames` held sample
 * frames (in the decoder's format) into the planes. */
EMSCRIPTEN_KEEPALIVE double qjs_decoder_take_planar(quaverly_decoder *decoder, int format, int channels,
                                                    void *planes, double stride, double frames)
{
    const size_t wanted = (size_t)frames;
    if (wanted > 0 && (channels < 1 || channels > 2))
        return QUAVERLY_ERROR_ARGUMENT;
    size_t done = 0, got = 0;
    while (done < wanted) {
        const size_t ask = wanted - done < piece_frames ? wanted - done : piece_frames;
        int status = quaverly_decoder_take(decoder, &piece, ask, &got);
        if (status != QUAVERLY_OK)
            return status;
        if (got == 0)
            break;
        split(format, channels, planes, (size_t)stride, done, got);
        done += got;
    }
    return (double)done;
}
