/* The C side of overhead.py: decodes one stream `count` times through the
 * C interface as quaverly.decode does (open from memory or from the file,
 * read all, close) and prints the best time of one call in microseconds. */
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
        fprintf(stderr, "usage: c_decode FILE COUNT FORMAT(0 s16, 1 f32) memory|file\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (!file)
        return 1;
    static unsigned char data[1 << 24];
    size_t size = fread(data, 1, sizeof data, file);
    fclose(file);
    int count = atoi(argv[2]), format = atoi(argv[3]);
    const int from_file = argv[4][0] == 'f';
    size_t room = 1 << 22;
    void *pcm = malloc(room * 2 * sizeof(float));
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
        size_t got, total = 0;
        do {
            if (quaverly_read(reader, (char *)pcm + total * 2 * (format ? 4 : 2), room - total, format, &got))
                return 1;
            total += got;
        } while (got);
        quaverly_close(reader);
        double took = now() - start;
        if (took < best)
            best = took;
    }
    printf("%.2f\n", best * 1e6);
    free(pcm);
    return 0;
}
