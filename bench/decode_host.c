/* decode_host STREAM...: the smallest whole-stream host, for profiling.
 * Loads each stream into memory, cuts frames with mp3_decode_head and decodes
 * each with mp3_decode_data into a buffer that is thrown away. Per stream it
 * prints to standard error one line:
 *   STREAM frames=N values=V seconds=S
 * (V: 16-bit values written, all channels; S: seconds of audio), and at the
 * end the peak resident set of the process. Standard output carries only the
 * library's own diagnostics. */
#include "mp3_decoder.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

/* Each frame buffer keeps 512 bytes of reservoir history before the body. */
enum { frame_body_room = MP3_DECODER_FRAME_BUFFER_SIZE - 512 };

static int is_sync(const uint8_t *p)
{
    return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0;
}

static uint8_t *read_whole(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    uint8_t *data = NULL;
    long length;
    if (!f)
        return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc(length > 0 ? (size_t)length : 1);
        if (data && fread(data, 1, (size_t)length, f) != (size_t)length) {
            free(data);
            data = NULL;
        }
        *size = (size_t)length;
    }
    fclose(f);
    return data;
}

static int decode_stream(const char *path, mp3_decoder *decoder, uint8_t *pcm)
{
    size_t size = 0, pos = 0;
    long frames = 0, values = 0;
    double seconds = 0;
    uint8_t *stream = read_whole(path, &size);
    if (!stream) {
        fprintf(stderr, "decode_host: cannot read %s\n", path);
        return 1;
    }
    mp3_decode_init(decoder);
    while (pos + 4 <= size) {
        size_t frame_end;
        int32_t written;
        if (!is_sync(stream + pos) || mp3_decode_head(decoder, stream + pos) != 4 ||
            decoder->header.frame_size < 0 || decoder->header.frame_size > frame_body_room) {
            ++pos;
            continue;
        }
        frame_end = pos + 4 + (size_t)decoder->header.frame_size;
        if (frame_end > size)
            break;
        written = mp3_decode_data(decoder, stream + pos, pcm);
        ++frames;
        values += written / 2;
        seconds += (double)(decoder->header.lsf ? 576 : 1152) / decoder->header.sample_rate;
        pos = frame_end;
    }
    free(stream);
    fprintf(stderr, "%s frames=%ld values=%ld seconds=%.6f\n", path, frames, values, seconds);
    return 0;
}

int main(int argc, char **argv)
{
    static mp3_decoder decoder;
    static uint8_t pcm[MP3_DECODER_MAX_PCM_BYTES];
    struct rusage usage;
    int status = 0, i;

    if (argc < 2) {
        fprintf(stderr, "usage: %s STREAM...\n", argv[0]);
        return 2;
    }
    for (i = 1; i < argc; ++i)
        status |= decode_stream(argv[i], &decoder, pcm);
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        fprintf(stderr, "peak_rss_kib=%ld\n", usage.ru_maxrss);
    return status;
}
