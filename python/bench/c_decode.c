/* The C side of overhead.py: decodes one stream `count` times through the
 * C interface as quaverly.decode does (open from memory or from the file,
 * read all, close) and prints the best time of one call in microseconds.
 * "memory" and "file" read into one buffer kept warm across calls; "fresh"
 * reads from memory into a buffer allocated for each call, as the array
 * quaverly.decode returns is. */
#include <quaverly/quaverly.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: c_decode FILE COUNT FORMAT(0 s16, 1 f32) memory|file|fresh\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (!file)
        return 1;
    static unsigned char data[1 << 24];
    size_t size = fread(data, 1, sizeof data, file);
    fclose(file);
    int count = atoi(argv[2]), format = atoi(argv[3]);
    const int from_file = argv[4][0] == 'f' && argv[4][1] == 'i';
    const int fresh = argv[4][0] == 'f' && argv[4][1] == 'r';
    const size_t value_size = format ? sizeof(float) : sizeof(int16_t);
    const size_t warm_room = (size_t)1 << 22;
    void *warm = malloc(warm_room * 2 * sizeof(float));
    double best = 1e9;
    for (int i = 0; i < count; i++) {
        double start = now();
        quaverly_reader *reader;
        int status = from_file ? quaverly_open_file(argv[1], NULL, &reader)
                               : quaverly_open_memory(data, size, NULL, &reader);
        if (status != QUAVERLY_OK)
            return 1;
        quaverly_info info;
        quaverly_get_info(reader, &info);
        /* Room for the stream and a frame more, as quaverly.decode asks for. */
        size_t room = (size_t)info.length + 1152;
        void *pcm = warm;
        if (room > warm_room)
            return 1;
        if (fresh)
            pcm = malloc(room * (size_t)info.channels * value_size);
        size_t got, total = 0;
        do {
            char *out = (char *)pcm + total * (size_t)info.channels * value_size;
            if (quaverly_read(reader, out, room - total, format, &got))
                return 1;
            total += got;
        } while (got && total < room);
        quaverly_close(reader);
        if (fresh)
            free(pcm);
        double took = now() - start;
        if (took < best)
            best = took;
    }
    printf("%.2f\n", best * 1e6);
    free(warm);
    return 0;
}
