// The C++ stream API on arbitrary bytes: tags, Xing/LAME/VBRI headers, sync
// search and gapless trimming. The first byte picks the options and the
// chunking; the rest is the stream. The stream is decoded twice, in one
// piece and pushed in chunks of varying size, and both must agree exactly.
#include "stream_check.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quaverly::fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    quaverly::fuzz::check_stream(data[0], data + 1, size - 1);
    return 0;
}
