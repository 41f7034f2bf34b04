/* decode_raw IN OUT: decodes an MPEG audio Layer III stream into raw 16-bit
 * little-endian PCM, channels interleaved, no header. A plain host of the
 * public interface: it finds frames by their sync word, learns each frame's
 * length from mp3_decode_head and hands whole frames to mp3_decode_data.
 * Prints to standard error the frames, those decoded fully (every granule's
 * PCM and no message from the library), those whose arithmetic underflowed
 * (a result in the subnormal range, rounded) and the bytes of PCM. The
 * library's messages go to standard output; they are told apart per frame
 * only when standard output is a file. */
#include "mp3_decoder.h"

#include <fenv.h>
#include <stdio.h>
#include <stdlib.h>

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
    size_t used = 0, room = 0;
    if (!f)
        return NULL;
    for (;;) {
        if (used == room) {
            uint8_t *grown;
            room = room ? 2 * room : 65536;
            grown = realloc(data, room);
            if (!grown) {
                free(data);
                fclose(f);
                return NULL;
            }
            data = grown;
        }
        used += fread(data + used, 1, room - used, f);
        if (used < room)
            break;
    }
    if (ferror(f)) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *size = used;
    return data;
}

int main(int argc, char **argv)
{
    static mp3_decoder decoder;
    static uint8_t pcm[MP3_DECODER_MAX_PCM_BYTES];
    size_t size = 0, pos = 0;
    long frames = 0, full_frames = 0, underflows = 0, pcm_bytes = 0;
    long printed = 0, said;
    uint8_t *stream;
    FILE *out;

    if (argc != 3) {
        fprintf(stderr, "usage: %s IN.mp3 OUT.pcm\n", argv[0]);
        return 2;
    }
    stream = read_whole(argv[1], &size);
    if (!stream) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        free(stream);
        return 1;
    }

    mp3_decode_init(&decoder);
    while (pos + 4 <= size) {
        size_t frame_end;
        int32_t written;
        if (!is_sync(stream + pos) || mp3_decode_head(&decoder, stream + pos) != 4 ||
            decoder.header.frame_size < 0 ||
            decoder.header.frame_size > frame_body_room) {
            ++pos;
            continue;
        }
        frame_end = pos + 4 + (size_t)decoder.header.frame_size;
        if (frame_end > size)
            break;
        fflush(stdout);
        printed = ftell(stdout);
        feclearexcept(FE_UNDERFLOW);
        written = mp3_decode_data(&decoder, stream + pos, pcm);
        underflows += fetestexcept(FE_UNDERFLOW) != 0;
        fflush(stdout);
        said = ftell(stdout);
        full_frames += said == printed &&
                       written == (decoder.header.lsf ? 1 : 2) * 576 * 2 * decoder.header.channels;
        if (written > 0 && fwrite(pcm, 1, (size_t)written, out) != (size_t)written) {
            fprintf(stderr, "%s: write error on %s\n", argv[0], argv[2]);
            fclose(out);
            free(stream);
            return 1;
        }
        ++frames;
        pcm_bytes += written;
        pos = frame_end;
    }
    free(stream);
    if (fclose(out) != 0) {
        fprintf(stderr, "%s: write error on %s\n", argv[0], argv[2]);
        return 1;
    }
    fprintf(stderr, "%s: %ld frames, %ld decoded fully, %ld underflowed, %ld bytes of PCM%s\n", argv[1],
            frames, full_frames, underflows, pcm_bytes,
            printed < 0 ? " (messages not told apart: standard output is not a file)" : "");
    return 0;
}
