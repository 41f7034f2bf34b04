/* The C interface as the JavaScript package calls it: 64-bit positions and
 * counts cross as doubles (exact below 2^53, far past any stream), options
 * as plain arguments and the info as an array of doubles, so that the
 * JavaScript side reads no structure layout. */
#include <quaverly/quaverly.h>

#include <emscripten/emscripten.h>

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

/* The order of the fields is INFO_FIELDS in js/src/quaverly.js. */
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
