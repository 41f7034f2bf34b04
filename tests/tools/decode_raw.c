/* decode_raw [--count] IN OUT: decodes an MPEG audio Layer III stream into
 * raw 16-bit little-endian PCM, channels interleaved, no header. A plain host
 * of the public interface: it finds frames by their sync word, learns each
 * frame's length from mp3_decode_head and hands whole frames to
 * mp3_decode_data. Prints the frame and byte counts to standard error; with
 * --count also the frames decoded fully (every granule's PCM and no message
 * from the library) and those whose arithmetic underflowed (a rounded result
 * in the subnormal range). --count tells the library's messages apart by
 * frame, so it needs standard output in a file, and it needs the
 * floating-point underflow flag. */
#include "mp3_decoder.h"

#include <fenv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Each frame buffer keeps 512 bytes of reservoir history before the body. */
enum { frame_body_room = MP3_DECODER_FRAME_BUFFER_SIZE - 512 };

/* Where the platform has no underflow flag, --count is refused. */
static void clear_underflow(void)
{
#ifdef FE_UNDERFLOW
    feclearexcept(FE_UNDERFLOW);
#endif
}

static int underflowed(void)
{
#ifdef FE_UNDERFLOW
    return fetestexcept(FE_UNDERFLOW) != 0;
#else
    return 0;
#endif
}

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
    long frames = 0, full_frames = 0, underflows = 0, pcm_bytes = 0, printed = 0;
    const int count = argc == 4 && strcmp(argv[1], "--count") == 0;
    const char *in, *out_path;
    uint8_t *stream;
    FILE *out;

    if (argc != 3 + count) {
        fprintf(stderr, "usage: %s [--count] IN.mp3 OUT.pcm\n", argv[0]);
        return 2;
    }
    in = argv[1 + count];
    out_path = argv[2 + count];
#ifndef FE_UNDERFLOW
    if (count) {
        fprintf(stderr, "%s: --count needs the floating-point underflow flag\n", argv[0]);
        return 2;
    }
#endif
    if (count && ftell(stdout) < 0) {
        fprintf(stderr, "%s: --count needs standard output in a file\n", argv[0]);
        return 2;
    }
    stream = read_whole(in, &size);
    if (!stream) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], in);
        return 1;
    }
    out = fopen(out_path, "wb");
    if (!out) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], out_path);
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
        if (count) {
            fflush(stdout);
            printed = ftell(stdout);
            clear_underflow();
        }
        written = mp3_decode_data(&decoder, stream + pos, pcm);
        if (count) {
            underflows += underflowed();
            fflush(stdout);
            full_frames += ftell(stdout) == printed &&
                           written == (decoder.header.lsf ? 1 : 2) * 576 * 2 * decoder.header.channels;
        }
        if (written > 0 && fwrite(pcm, 1, (size_t)written, out) != (size_t)written) {
            fprintf(stderr, "%s: write error on %s\n", argv[0], out_path);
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
        fprintf(stderr, "%s: write error on %s\n", argv[0], out_path);
        return 1;
    }
    if (count)
        fprintf(stderr, "%s: %ld frames, %ld decoded fully, %ld underflowed, %ld bytes of PCM\n", in, frames,
                full_frames, underflows, pcm_bytes);
    else
        fprintf(stderr, "%s: %ld frames, %ld bytes of PCM\n", in, frames, pcm_bytes);
    return 0;
}
