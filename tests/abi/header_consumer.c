/* A C99 host: the public header compiles as C, its layout checks hold, and
 * the library answers through it. */
#include "mp3_decoder.h"

#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    static const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x64};
    mp3_decoder *decoder = malloc(sizeof *decoder);
    if (!decoder || mp3_decode_init(decoder) != 1)
        return 1;
    if (mp3_decode_head(decoder, header) != 4 || decoder->header.frame_size != 413 ||
        decoder->header.sample_rate != 44100 || decoder->header.channels != 2) {
        fprintf(stderr, "unexpected header fields\n");
        return 1;
    }
    free(decoder);
    return 0;
}
