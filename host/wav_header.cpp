#include "quaverly/stream_decoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quaverly {

std::array<std::uint8_t, 44> wav_header(int sample_rate, int channels, std::optional<std::uint64_t> data_bytes)
{
    if (channels < 1 || channels > 255 || sample_rate <= 0)
        throw std::invalid_argument("quaverly::wav_header: channels must be 1 to 255 and the rate positive");
    const uint32_t block_align = uint32_t(channels) * 2;
    uint32_t data_size = 0xFFFFFFFFu;
    uint32_t riff_size = 0xFFFFFFFFu;
    if (data_bytes) {
        const uint64_t largest = (uint64_t(0xFFFFFFFFu) - 36) / block_align * block_align;
        data_size = uint32_t(std::min(*data_bytes, largest));
        riff_size = data_size + 36;
    }
    std::array<std::uint8_t, 44> h{};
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
    put32(16, 16);
    put16(20, 1);
    put16(22, uint32_t(channels));
    put32(24, uint32_t(sample_rate));
    put32(28, uint32_t(sample_rate) * block_align);
    put16(32, block_align);
    put16(34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put32(40, data_size);
    return h;
}

std::array<std::uint8_t, 58> float_wav_header(int sample_rate, int channels, std::optional<std::uint64_t> data_bytes)
{
    if (channels < 1 || channels > 255 || sample_rate <= 0)
        throw std::invalid_argument("quaverly::float_wav_header: channels must be 1 to 255 and the rate positive");
    const uint32_t block_align = uint32_t(channels) * 4;
    uint32_t data_size = 0xFFFFFFFFu;
    uint32_t riff_size = 0xFFFFFFFFu;
    uint32_t frames = 0xFFFFFFFFu;
    if (data_bytes) {
        const uint64_t largest = (uint64_t(0xFFFFFFFFu) - 50) / block_align * block_align;
        data_size = uint32_t(std::min(*data_bytes / block_align * block_align, largest));
        riff_size = data_size + 50;
        frames = data_size / block_align;
    }
    std::array<std::uint8_t, 58> h{};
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
    put32(16, 18); // a format other than PCM carries its extra size
    put16(20, 3);  // IEEE float
    put16(22, uint32_t(channels));
    put32(24, uint32_t(sample_rate));
    put32(28, uint32_t(sample_rate) * block_align);
    put16(32, block_align);
    put16(34, 32);
    put16(36, 0);
    std::memcpy(h.data() + 38, "fact", 4);
    put32(42, 4);
    put32(46, frames);
    std::memcpy(h.data() + 50, "data", 4);
    put32(54, data_size);
    return h;
}

} // namespace quaverly
