#include "quaverly/stream_decoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quaverly {
namespace {

// A RIFF/WAVE header of N bytes: "fmt " with `format_size` bytes, then for
// a format other than PCM the extra-size field and a "fact" chunk, then
// "data". Without a data size the streaming convention fills the sizes.
template <std::size_t N, uint32_t format_tag, uint32_t sample_bytes>
std::array<std::uint8_t, N> riff_header(int sample_rate, int channels, std::optional<std::uint64_t> data_bytes)
{
    if (channels < 1 || channels > 255 || sample_rate <= 0)
        throw std::invalid_argument("quaverly::wav_header: channels must be 1 to 255 and the rate positive");
    constexpr bool pcm = format_tag == 1;
    const uint32_t block_align = uint32_t(channels) * sample_bytes;
    const uint32_t before_data = uint32_t(N) - 8; // what the RIFF size counts besides the data
    uint32_t data_size = 0xFFFFFFFFu;
    uint32_t riff_size = 0xFFFFFFFFu;
    uint32_t frames = 0xFFFFFFFFu;
    if (data_bytes) {
        const uint64_t largest = (uint64_t(0xFFFFFFFFu) - before_data) / block_align * block_align;
        data_size = uint32_t(std::min(*data_bytes, largest));
        riff_size = data_size + before_data;
        frames = data_size / block_align;
    }
    std::array<std::uint8_t, N> h{};
    auto put32 = [&h](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            h[at + size_t(k)] = uint8_t(v >> (8 * k));
    };
    auto put16 = [&h](size_t at, uint32_t v) {
        h[at] = uint8_t(v);
        h[at + 1] = uint8_t(v >> 8);
    };
    std::memcpy(h.data(), "RIFF", 4);
    put32(4, riff_size);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(16, pcm ? 16 : 18); // a format other than PCM carries its extra size
    put16(20, format_tag);
    put16(22, uint32_t(channels));
    put32(24, uint32_t(sample_rate));
    put32(28, uint32_t(sample_rate) * block_align);
    put16(32, block_align);
    put16(34, sample_bytes * 8);
    size_t at = 36;
    if constexpr (!pcm) {
        put16(at, 0);
        std::memcpy(h.data() + at + 2, "fact", 4);
        put32(at + 6, 4);
        put32(at + 10, frames);
        at += 14;
    }
    std::memcpy(h.data() + at, "data", 4);
    put32(at + 4, data_size);
    return h;
}

} // namespace

std::array<std::uint8_t, 44> wav_header(int sample_rate, int channels, std::optional<std::uint64_t> data_bytes)
{
    return riff_header<44, 1, 2>(sample_rate, channels, data_bytes);
}

std::array<std::uint8_t, 58> float_wav_header(int sample_rate, int channels, std::optional<std::uint64_t> data_bytes)
{
    return riff_header<58, 3, 4>(sample_rate, channels, data_bytes);
}

} // namespace quaverly
