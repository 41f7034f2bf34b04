/* A C99 host of libquaverly-stream: the header compiles as strict C, and a
 * stream read through the reader gives the same samples as the same bytes
 * pushed through the push decoder in small pieces.
 * Usage: c99_consumer STREAM.mp3 */
#include <quaverly/quaverly.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Prints the library's message for a failing status and turns the status into 1 or 0, so that
   calls can be chained with && and ||. */
static int check(int status, const char *what)
{
    if (status != QUAVERLY_OK)
        fprintf(stderr, "%s: %s\n", what, quaverly_error_message(status));
    return status == QUAVERLY_OK;
}

/* Returns a malloc'd buffer the caller frees, or NULL when the file can't be opened, sought,
   allocated for or read in full. */
static unsigned char *read_whole(const char *path, size_t *size)
{
    unsigned char *data = NULL;
    long length;
    FILE *f = fopen(path, "rb");
    if (!f)
        return NULL;
    /* An empty file fails the > 0 test and leaves data NULL. The second seek goes back to byte 0
       for fread. */
    if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc((size_t)length);
        if (data && fread(data, 1, (size_t)length, f) != (size_t)length) {
            free(data);
            data = NULL;
        }
        *size = (size_t)length;
    }
    fclose(f);
    return data;
}

int main(int argc, char **argv)
{
    quaverly_reader *reader = NULL;
    quaverly_decoder *decoder = NULL;
    quaverly_options options;
    quaverly_info info;
    int16_t *read_pcm = NULL, *pushed_pcm = NULL;
    size_t read_frames = 0, pushed_frames = 0, got, size = 0, at;
    uint64_t length = 0;
    unsigned char *bytes;
    /* Once this is 0, the && chains skip the remaining decoding calls, but control still reaches
       the frees. */
    int ok = 1;

    /* Status 2 means wrong usage or an unreadable file; failed checks give 1. */
    if (argc != 2 || !(bytes = read_whole(argv[1], &size)))
        return 2;
    quaverly_options_init(&options);
    if (!check(quaverly_open_file(argv[1], &options, &reader), "open") ||
        !check(quaverly_get_info(reader, &info), "info") || !check(quaverly_length(reader, &length), "length"))
        return 1;
    /* The extra byte keeps the size above zero for a zero length, where malloc could return NULL
       without having failed. */
    read_pcm = malloc((size_t)length * (size_t)info.channels * sizeof *read_pcm + 1);
    pushed_pcm = malloc((size_t)length * (size_t)info.channels * sizeof *pushed_pcm + 1);
    if (!read_pcm || !pushed_pcm)
        return 1;
    /* Repeats only while another 1000 frames fit: with length 2500 it stops at 2000, and the read
       below asks for the last 500. */
    do {
        ok = ok && check(quaverly_read(reader, read_pcm + read_frames * (size_t)info.channels, 1000, QUAVERLY_S16, &got),
                         "read");
        read_frames += got;
    } while (ok && got > 0 && read_frames + 1000 <= length);
    ok = ok && check(quaverly_read(reader, read_pcm + read_frames * (size_t)info.channels,
                                   (size_t)length - read_frames, QUAVERLY_S16, &got),
                     "read");
    read_frames += got;

    ok = ok && check(quaverly_decoder_new(&options, QUAVERLY_S16, &decoder), "decoder");
    /* Pieces of 333 bytes ignore frame boundaries; a 1000-byte file goes in as 333, 333, 333 and
       1. */
    for (at = 0; ok && at < size; at += 333) {
        ok = check(quaverly_decoder_push(decoder, bytes + at, size - at < 333 ? size - at : 333), "push");
        ok = ok && check(quaverly_decoder_take(decoder, pushed_pcm + pushed_frames * (size_t)info.channels,
                                               (size_t)length - pushed_frames, &got),
                         "take");
        pushed_frames += got;
    }
    /* Finishing comes before the last take, which collects the frames still to be had. */
    ok = ok && check(quaverly_decoder_finish(decoder), "finish");
    ok = ok && check(quaverly_decoder_take(decoder, pushed_pcm + pushed_frames * (size_t)info.channels,
                                           (size_t)length - pushed_frames, &got),
                     "take");
    pushed_frames += got;
    if (ok && quaverly_decoder_push(decoder, bytes, 1) != QUAVERLY_ERROR_STATE) {
        fprintf(stderr, "a push after finish was accepted\n");
        ok = 0;
    }

    /* Takes are capped at length, so surplus frames would show up only as still available. The
       counts are tested before memcmp, which needs both buffers filled. */
    if (ok && (length == 0 || read_frames != length || pushed_frames != length ||
               quaverly_decoder_available(decoder) != 0 ||
               memcmp(read_pcm, pushed_pcm, (size_t)length * (size_t)info.channels * sizeof *read_pcm) != 0)) {
        fprintf(stderr, "reader gave %lu frames, push decoder %lu, length %lu: they differ\n",
                (unsigned long)read_frames, (unsigned long)pushed_frames, (unsigned long)length);
        ok = 0;
    }
    printf("%s: %lu frames at %d Hz, %d channels, library %s\n", argv[1], (unsigned long)length,
           (int)info.sample_rate, (int)info.channels, quaverly_version());
    quaverly_decoder_free(decoder);
    quaverly_close(reader);
    free(read_pcm);
    free(pushed_pcm);
    free(bytes);
    return ok ? 0 : 1;
}
