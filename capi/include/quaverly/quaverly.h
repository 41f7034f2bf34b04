/* Quaverly's C interface: MPEG audio (Layer I, II and III, fixed-rate or free
 * format) from a file, a memory buffer or caller callbacks into 16-bit or
 * float PCM, with sample-exact seeking, the exact length, gapless trimming,
 * and a push decoder for sources that cannot seek.
 *
 * Library: libquaverly-stream (pkg-config quaverly-stream, CMake
 * quaverly::stream). C99; no C++ type or exception crosses this header.
 *
 * Conventions:
 * - Functions that can fail return a status: QUAVERLY_OK (0) or a negative
 *   quaverly_status; quaverly_error_message() names it. Output parameters
 *   are written only on success.
 * - Positions and lengths count sample frames (one sample of every channel),
 *   after gapless trimming when it is on.
 * - PCM is interleaved. QUAVERLY_S16: int16_t as the decoder's fixed rules
 *   give it. QUAVERLY_F32: float, the same windowing sums divided by 32767,
 *   so that 1.0 is full scale; not clipped.
 * - The output keeps the format of the first audio frame: if the channel
 *   count changes mid-stream, mono frames are duplicated into stereo output
 *   and stereo frames are mixed down ((l + r) / 2) into mono output; a
 *   change of sampling frequency is passed through unconverted. Both are
 *   reported as diagnostics.
 * - A damaged stream decodes: problems are counted as diagnostics, never
 *   returned as failures.
 * - A handle is not thread-safe; distinct handles may be used on distinct
 *   threads at once.
 */
#ifndef QUAVERLY_QUAVERLY_H
#define QUAVERLY_QUAVERLY_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(QUAVERLY_STREAM_SHARED)
#if defined(QUAVERLY_STREAM_BUILDING)
#define QUAVERLY_STREAM_API __declspec(dllexport)
#else
#define QUAVERLY_STREAM_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QUAVERLY_STREAM_API __attribute__((visibility("default")))
#else
#define QUAVERLY_STREAM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum quaverly_status {
    QUAVERLY_OK = 0,
    QUAVERLY_ERROR_ARGUMENT = -1,     /* a null handle or pointer, an unknown format or kind */
    QUAVERLY_ERROR_MEMORY = -2,       /* out of memory */
    QUAVERLY_ERROR_IO = -3,           /* the file or a callback failed to open, read or seek */
    QUAVERLY_ERROR_NO_AUDIO = -4,     /* no MPEG audio frames in the stream */
    QUAVERLY_ERROR_UNSUPPORTED = -5,  /* only frames the decoder cannot decode (Layer I/II of
                                         MPEG-2.5, free-format frames too long) */
    QUAVERLY_ERROR_NOT_SEEKABLE = -6, /* the source has no seek callback */
    QUAVERLY_ERROR_RANGE = -7,        /* a position past the end of the stream */
    QUAVERLY_ERROR_INDEX = -8,        /* a saved index that is damaged or not this stream's */
    QUAVERLY_ERROR_STATE = -9,        /* not possible now (e.g. a push after finish) */
    QUAVERLY_ERROR_BUFFER = -10,      /* a caller's buffer too small */
    QUAVERLY_ERROR_INTERNAL = -11     /* a fault inside the library (a bug): the handle may only be closed */
} quaverly_status;

/* A fixed English text for a status, e.g. "no MPEG audio frames in the stream".
 * Never NULL. */
QUAVERLY_STREAM_API const char *quaverly_error_message(int status);

/* The library's version, e.g. "0.2.0". */
QUAVERLY_STREAM_API const char *quaverly_version(void);

typedef enum quaverly_format { QUAVERLY_S16 = 0, QUAVERLY_F32 = 1 } quaverly_format;

typedef struct quaverly_options {
    int32_t gapless;            /* 1 (default): remove the encoder delay and padding (LAME tag,
                                   iTunes iTunSMPB) and the decoder's 529-sample delay */
    int32_t conceal_crc_errors; /* 1: a frame whose CRC fails is output as silence of its length
                                   (counted); 0 (default): decoded as it is (counted) */
    int32_t index_at_open;      /* 1: build the frame index while opening; 0 (default): on the
                                   first seek or exact-length query */
} quaverly_options;

/* Fills in the defaults. A NULL options pointer anywhere means these. */
QUAVERLY_STREAM_API void quaverly_options_init(quaverly_options *options);

/* Caller callbacks for a source. */
typedef struct quaverly_io {
    void *user; /* passed to every callback */
    /* Reads up to `size` bytes; returns the count, 0 at the end, negative on error. Required. */
    int64_t (*read)(void *user, void *buffer, size_t size);
    /* Moves to `offset` bytes from the start; returns 0, or negative on error.
     * NULL: the source cannot seek (reads go front to back only). */
    int (*seek)(void *user, uint64_t offset);
    /* The source's size in bytes, or negative when unknown. May be NULL. */
    int64_t (*size)(void *user);
} quaverly_io;

typedef struct quaverly_reader quaverly_reader;

/* Opening reads up to the first audio frame (and builds the index when
 * options->index_at_open). QUAVERLY_ERROR_NO_AUDIO or _UNSUPPORTED when the
 * stream has no frame it can decode. */
QUAVERLY_STREAM_API int quaverly_open_file(const char *path, const quaverly_options *options,
                                           quaverly_reader **reader);
/* `data` is not copied: it must stay valid and unchanged until quaverly_close. */
QUAVERLY_STREAM_API int quaverly_open_memory(const void *data, size_t size, const quaverly_options *options,
                                             quaverly_reader **reader);
/* `io` is copied; io->user must stay valid until quaverly_close. */
QUAVERLY_STREAM_API int quaverly_open_io(const quaverly_io *io, const quaverly_options *options,
                                         quaverly_reader **reader);
/* Frees the reader; NULL is allowed. */
QUAVERLY_STREAM_API void quaverly_close(quaverly_reader *reader);

/* Reads up to `frames` sample frames into `out` (room for frames * channels
 * values of `format`); *frames_read is the count, 0 only at the end. */
QUAVERLY_STREAM_API int quaverly_read(quaverly_reader *reader, void *out, size_t frames, int format,
                                      size_t *frames_read);

/* Moves to sample frame `position` (0 .. length, length being the end).
 * The reads that follow give exactly the samples a decode from the start
 * gives from there. Needs a seekable source (a file, memory, or io with seek;
 * else QUAVERLY_ERROR_NOT_SEEKABLE) and builds the index when there is none. */
QUAVERLY_STREAM_API int quaverly_seek(quaverly_reader *reader, uint64_t position);

/* Moves near `position` through the VBR header's table of contents (or by
 * byte proportion for a constant bit rate) without building the index, and
 * stores where the reads now begin in *landed, an estimate: the samples are
 * those that follow the frame landed on, not those of a linear decode. tell()
 * reports the estimate until the next exact seek. */
QUAVERLY_STREAM_API int quaverly_seek_approximate(quaverly_reader *reader, uint64_t position, uint64_t *landed);

/* The position of the next sample frame read. */
QUAVERLY_STREAM_API uint64_t quaverly_tell(const quaverly_reader *reader);

/* The exact length in sample frames; builds the index when there is none. */
QUAVERLY_STREAM_API int quaverly_length(quaverly_reader *reader, uint64_t *frames);

typedef enum quaverly_gapless_source {
    QUAVERLY_GAPLESS_NONE = 0,
    QUAVERLY_GAPLESS_LAME = 1,   /* the LAME tag of the Xing/Info frame */
    QUAVERLY_GAPLESS_ITUNES = 2  /* the iTunSMPB comment of an ID3v2 tag */
} quaverly_gapless_source;

typedef struct quaverly_info {
    int32_t version;         /* 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5 */
    int32_t layer;           /* 1, 2 or 3, of the first audio frame */
    int32_t sample_rate;     /* Hz, of the output */
    int32_t channels;        /* of the output, 1 or 2 */
    int32_t mode;            /* 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
    int32_t vbr;             /* 1 when the bit rate varies or a VBR header says so */
    double bitrate_kbps;     /* average over the audio frames (so far, until the length is exact) */
    uint64_t length;         /* sample frames of the output */
    int32_t length_exact;    /* 1: counted from the frames (index built); 0: estimated from the
                                VBR header's frame count or the file size */
    double duration_seconds; /* length / sample_rate */
    uint64_t frames;         /* audio frames (exact when length_exact) */
    int32_t encoder_delay;   /* samples, from gapless_source */
    int32_t encoder_padding;
    int32_t gapless_source;  /* a quaverly_gapless_source */
    int32_t has_replaygain;  /* the LAME tag carries ReplayGain */
    float replaygain_track_db;
    float replaygain_album_db; /* 0 when absent */
    float replaygain_peak;     /* 1.0 is full scale; 0 when absent */
    uint32_t tags;           /* tags found so far (see quaverly_tag_at) */
    uint32_t segments;       /* segments of a joined stream found so far (see quaverly_segment_at) */
    uint64_t crc_checked;    /* frames whose CRC was checked */
    uint64_t crc_mismatches; /* of those, frames whose CRC failed */
} quaverly_info;

QUAVERLY_STREAM_API int quaverly_get_info(quaverly_reader *reader, quaverly_info *info);

typedef enum quaverly_tag_kind { QUAVERLY_TAG_ID3V2 = 0, QUAVERLY_TAG_ID3V1 = 1, QUAVERLY_TAG_APEV2 = 2 } quaverly_tag_kind;

typedef struct quaverly_tag {
    int32_t kind;    /* a quaverly_tag_kind */
    int32_t damaged; /* its stated size ran past the end or over frames */
    uint64_t offset; /* bytes from the start of the stream */
    uint64_t size;   /* bytes it takes in the stream */
} quaverly_tag;

QUAVERLY_STREAM_API int quaverly_tag_at(quaverly_reader *reader, uint32_t index, quaverly_tag *tag);

/* A run of frames trimmed as one file: files joined end to end, or a change of format. */
typedef struct quaverly_segment {
    uint64_t offset;  /* byte offset of its first frame */
    uint64_t frames;  /* audio frames */
    uint64_t start;   /* output sample frame where it begins */
    uint64_t length;  /* its output sample frames */
    int32_t sample_rate;
    int32_t channels; /* of its frames */
    int32_t encoder_delay;
    int32_t encoder_padding;
} quaverly_segment;

QUAVERLY_STREAM_API int quaverly_segment_at(quaverly_reader *reader, uint32_t index, quaverly_segment *segment);

/* The frame index: at most 8 bytes per frame. Saved bytes carry what they
 * were built from (the stream's size and a digest of its frame headers), so
 * that loading refuses, with QUAVERLY_ERROR_INDEX, a damaged, stale or
 * foreign index. */
QUAVERLY_STREAM_API int quaverly_build_index(quaverly_reader *reader);
/* Stores the index in `buffer` (building it first when needed) and its size
 * in *size; with a NULL buffer or too small a capacity only the size is
 * stored (then QUAVERLY_ERROR_BUFFER when buffer was not NULL). */
QUAVERLY_STREAM_API int quaverly_save_index(quaverly_reader *reader, void *buffer, size_t capacity, size_t *size);
QUAVERLY_STREAM_API int quaverly_load_index(quaverly_reader *reader, const void *data, size_t size);

/* Diagnostics: kinds of problems of the stream and of its frames, each
 * counted. Kinds run from 0 to quaverly_diagnostic_kinds() - 1. */
QUAVERLY_STREAM_API int32_t quaverly_diagnostic_kinds(void);
/* A short identifier, e.g. "garbage_skipped"; NULL for an unknown kind. */
QUAVERLY_STREAM_API const char *quaverly_diagnostic_name(int32_t kind);
/* A short English phrase, e.g. "garbage skipped"; NULL for an unknown kind. */
QUAVERLY_STREAM_API const char *quaverly_diagnostic_description(int32_t kind);
/* How often the kind occurred in what the reader has read so far. */
QUAVERLY_STREAM_API uint64_t quaverly_diagnostic_count(const quaverly_reader *reader, int32_t kind);

/* The push decoder, for bytes that arrive in pieces: no seek, no index. */
typedef struct quaverly_decoder quaverly_decoder;

QUAVERLY_STREAM_API int quaverly_decoder_new(const quaverly_options *options, int format,
                                             quaverly_decoder **decoder);
/* Frees the decoder; NULL is allowed. */
QUAVERLY_STREAM_API void quaverly_decoder_free(quaverly_decoder *decoder);
/* Consumes `size` bytes and decodes every frame they complete; the PCM is
 * held until taken. */
QUAVERLY_STREAM_API int quaverly_decoder_push(quaverly_decoder *decoder, const void *data, size_t size);
/* Ends the stream: decodes what is left. Pushes after it fail with QUAVERLY_ERROR_STATE. */
QUAVERLY_STREAM_API int quaverly_decoder_finish(quaverly_decoder *decoder);
/* Sample frames held, ready to take. */
QUAVERLY_STREAM_API size_t quaverly_decoder_available(const quaverly_decoder *decoder);
/* Moves up to `frames` held sample frames into `out`; *taken is the count. */
QUAVERLY_STREAM_API int quaverly_decoder_take(quaverly_decoder *decoder, void *out, size_t frames, size_t *taken);
/* The output's rate and channels: 0 until the first audio frame. */
QUAVERLY_STREAM_API int32_t quaverly_decoder_sample_rate(const quaverly_decoder *decoder);
QUAVERLY_STREAM_API int32_t quaverly_decoder_channels(const quaverly_decoder *decoder);
/* What is known so far; length and frames count what was decoded. */
QUAVERLY_STREAM_API int quaverly_decoder_get_info(quaverly_decoder *decoder, quaverly_info *info);
QUAVERLY_STREAM_API uint64_t quaverly_decoder_diagnostic_count(const quaverly_decoder *decoder, int32_t kind);

#ifdef __cplusplus
}
#endif

#endif
