// quaverly::wav_header on arbitrary arguments: the sample rate, the channel
// count and an optional data size from the input. A rate and channel count
// the tool can produce give a consistent header, with the size clamped to a
// whole number of samples; anything else may be refused with an exception,
// never a crash.
#include "frame_check.h"

#include <quaverly/stream_decoder.h>

#include <cstring>
#include <exception>

namespace {

uint32_t le(const std::array<uint8_t, 44> &h, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k)
        v = v << 8 | h[at + size_t(k)];
    return v;
}

template <typename T> T take(const uint8_t *&data, size_t &size)
{
    T v{};
    const size_t n = std::min(sizeof v, size);
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using quaverly::fuzz::fail;
    const int32_t rate = take<int32_t>(data, size);
    const int32_t channels = take<int32_t>(data, size);
    const uint8_t sized = take<uint8_t>(data, size);
    const uint64_t data_bytes = take<uint64_t>(data, size);
    const std::optional<uint64_t> wanted = sized & 1 ? std::optional<uint64_t>(data_bytes) : std::nullopt;
    const bool usable = (channels == 1 || channels == 2) && rate > 0 && rate <= 1000000;

    std::array<uint8_t, 44> h;
    try {
        h = quaverly::wav_header(rate, channels, wanted);
    } catch (const std::exception &) {
        if (usable)
            fail("a usable format refused", rate, channels);
        return 0;
    }
    if (!usable)
        return 0;
    if (std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(h.data() + 36, "data", 4) != 0)
        fail("chunk names", 0, 0);
    const uint32_t align = uint32_t(channels) * 2;
    if (le(h, 16, 4) != 16 || le(h, 20, 2) != 1 || le(h, 22, 2) != uint32_t(channels) ||
        le(h, 24, 4) != uint32_t(rate) || le(h, 28, 4) != uint32_t(rate) * align || le(h, 32, 2) != align ||
        le(h, 34, 2) != 16)
        fail("format chunk", rate, channels);
    const uint32_t data_size = le(h, 40, 4);
    const uint32_t riff_size = le(h, 4, 4);
    if (!wanted) {
        if (data_size != 0xFFFFFFFFu || riff_size != 0xFFFFFFFFu)
            fail("streaming sizes", long(data_size), long(riff_size));
        return 0;
    }
    // The largest whole number of samples that fits beside the header.
    const uint64_t largest = (uint64_t(0xFFFFFFFFu) - 36) / align * align;
    if (data_size != (*wanted < largest ? *wanted : largest) || riff_size != data_size + 36)
        fail("data size", long(data_size), long(riff_size));
    return 0;
}
