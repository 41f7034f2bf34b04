/* capi_speed [--repeat N] [--f32] STREAM...: how fast whole streams decode
 * through the C interface (libquaverly-stream) from memory into 16-bit (or
 * float) PCM, timed by
 * the same code natively and as WebAssembly under Node. Each pass opens the
 * stream with quaverly_open_memory and reads it to the end; the best of N
 * passes (default 20) counts, by the wall clock. Prints
 *   NAME seconds=S best_ms=T x_realtime=X
 * per stream and a total, on standard error. QUAVERLY_PORTABLE=1 keeps the
 * native build on its portable paths. */
/* clock_gettime */
#define _POSIX_C_SOURCE 199309L

#include <quaverly/quaverly.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { chunk_frames = 4096 };

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static unsigned char *read_whole(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return NULL;
    size_t capacity = 1 << 16, used = 0;
    unsigned char *bytes = malloc(capacity);
    size_t got;
    while (bytes && (got = fread(bytes + used, 1, capacity - used, f)) > 0) {
        used += got;
        if (used == capacity) {
            unsigned char *grown = realloc(bytes, capacity *= 2);
            if (!grown)
                free(bytes);
            bytes = grown;
        }
    }
    fclose(f);
    *size = used;
    return bytes;
}

/* One pass: the sample frames decoded, or -1. */
static long long decode_all(const unsigned char *bytes, size_t size, int format, float *pcm, int *rate)
{
    quaverly_reader *reader = NULL;
    if (quaverly_open_memory(bytes, size, NULL, &reader) != QUAVERLY_OK)
        return -1;
    quaverly_info info;
    quaverly_get_info(reader, &info);
    *rate = info.sample_rate;
    long long total = 0;
    size_t got = 0;
    while (quaverly_read(reader, pcm, chunk_frames, format, &got) == QUAVERLY_OK && got > 0)
        total += (long long)got;
    quaverly_close(reader);
    return total;
}

int main(int argc, char **argv)
{
    int repeat = 20, format = QUAVERLY_S16, arg = 1;
    if (argc > arg + 1 && strcmp(argv[arg], "--repeat") == 0) {
        repeat = atoi(argv[arg + 1]);
        arg += 2;
    }
    if (argc > arg && strcmp(argv[arg], "--f32") == 0) {
        format = QUAVERLY_F32;
        ++arg;
    }
    /* Room for either format. */
    static float pcm[chunk_frames * 2];
    double all_seconds = 0, all_ms = 0;
    for (; arg < argc; ++arg) {
        size_t size = 0;
        unsigned char *bytes = read_whole(argv[arg], &size);
        int rate = 0;
        const long long frames = bytes ? decode_all(bytes, size, format, pcm, &rate) : -1;
        if (frames <= 0) {
            fprintf(stderr, "%s: skipped (no PCM)\n", argv[arg]);
            free(bytes);
            continue;
        }
        double best = 1e300;
        for (int pass = 0; pass < repeat; ++pass) {
            const double begun = now_ms();
            decode_all(bytes, size, format, pcm, &rate);
            const double ms = now_ms() - begun;
            if (ms < best)
                best = ms;
        }
        free(bytes);
        const double seconds = (double)frames / rate;
        all_seconds += seconds;
        all_ms += best;
        fprintf(stderr, "%s seconds=%.3f best_ms=%.3f x_realtime=%.0f\n", argv[arg], seconds, best, seconds * 1e3 / best);
    }
    fprintf(stderr, "total seconds=%.3f best_ms=%.3f x_realtime=%.0f\n", all_seconds, all_ms,
            all_ms > 0 ? all_seconds * 1e3 / all_ms : 0);
    return 0;
}
