/* capi_raw [--no-gapless] [--f32] IN OUT: decodes a stream through the C
 * interface (libquaverly-stream) into raw little-endian PCM, channels
 * interleaved: 16-bit by default, 32-bit float with --f32. Built natively and
 * for WebAssembly, so that scripts/test_wasm.sh and the JavaScript package's
 * tests compare the two. Standard output: every diagnostic kind that occurred,
 * as NAME COUNT; standard error: one summary line, or the failure. */
#include <quaverly/quaverly.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Not a power of two, so that reads end inside frames. */
enum { chunk_frames = 3000 };

int main(int argc, char **argv)
{
    quaverly_options options;
    quaverly_options_init(&options);
    int format = QUAVERLY_S16;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; ++arg) {
        if (strcmp(argv[arg], "--no-gapless") == 0)
            options.gapless = 0;
        else if (strcmp(argv[arg], "--f32") == 0)
            format = QUAVERLY_F32;
        else
            break;
    }
    if (argc - arg != 2) {
        fprintf(stderr, "usage: capi_raw [--no-gapless] [--f32] IN OUT\n");
        return 2;
    }
    quaverly_reader *reader = NULL;
    int status = quaverly_open_file(argv[arg], &options, &reader);
    if (status != QUAVERLY_OK) {
        fprintf(stderr, "capi_raw: %s: %s\n", argv[arg], quaverly_error_message(status));
        return 1;
    }
    FILE *out = fopen(argv[arg + 1], "wb");
    if (!out) {
        fprintf(stderr, "capi_raw: cannot write %s\n", argv[arg + 1]);
        quaverly_close(reader);
        return 1;
    }
    quaverly_info info;
    quaverly_get_info(reader, &info);
    const size_t sample_bytes = format == QUAVERLY_S16 ? 2 : 4;
    void *pcm = malloc(chunk_frames * 2 * sample_bytes);
    const int allocated = pcm != NULL;
    uint64_t total = 0;
    size_t got = 0;
    while (allocated && (status = quaverly_read(reader, pcm, chunk_frames, format, &got)) == QUAVERLY_OK && got > 0) {
        fwrite(pcm, sample_bytes * (size_t)info.channels, got, out);
        total += got;
    }
    free(pcm);
    const int written = fclose(out) == 0;
    if (status == QUAVERLY_OK && allocated) {
        for (int32_t kind = 0; kind < quaverly_diagnostic_kinds(); ++kind) {
            const uint64_t count = quaverly_diagnostic_count(reader, kind);
            if (count)
                printf("%s %" PRIu64 "\n", quaverly_diagnostic_name(kind), count);
        }
        quaverly_get_info(reader, &info);
        fprintf(stderr, "%s: rate=%d channels=%d frames=%" PRIu64 " samples=%" PRIu64 "\n", argv[arg],
                (int)info.sample_rate, (int)info.channels, info.frames, total);
    } else {
        fprintf(stderr, "capi_raw: %s: %s\n", argv[arg], allocated ? quaverly_error_message(status) : "out of memory");
    }
    quaverly_close(reader);
    return status == QUAVERLY_OK && allocated && written ? 0 : 1;
}
