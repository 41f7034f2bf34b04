// Polyphase synthesis: the DCT of each time slot goes into a ring of 16 past
// results per channel, and each output sample is a 16-term windowing sum over
// one row of that ring.
#include "polyphase_synthesis.h"

#include "dct32.h"
#include "pcm_conversion.h"
#include "synthesis_tables.h"

namespace quaverly {
namespace {

inline void store_sample(uint8_t *out, int16_t sample)
{
    const uint16_t bits = static_cast<uint16_t>(sample);
    out[0] = static_cast<uint8_t>(bits & 0xff);
    out[1] = static_cast<uint8_t>(bits >> 8);
}

} // namespace

void synthesise_channel(mp3_decoder &decoder, const float samples[32], int channel, uint8_t *pcm,
                        int32_t &output_position)
{
    int32_t offset = decoder.synthesis_offset;
    if (channel == 0)
        offset = (offset - 1) & 15;

    float *half_0 = decoder.synthesis_history[channel][0];
    float *half_1 = decoder.synthesis_history[channel][1];
    const float *ring;
    int32_t first_column;
    if (offset % 2 == 0) {
        dct32(half_0 + offset, half_1 + offset + 1, samples);
        ring = half_1;
        first_column = offset + 1;
    } else {
        dct32(half_1 + ((offset + 1) & 15), half_0 + offset, samples);
        ring = half_0;
        first_column = offset;
    }
    decoder.synthesis_offset = offset;

    // Column (first_column + a) mod 16 of the ring holds the slot a slots
    // back; the doubled window rows let every sum read 16 adjacent taps.
    uint8_t *out = pcm + output_position + 2 * channel;
    for (int j = 0; j < 16; ++j) {
        const float *taps = synthesis_window + 32 * j + 16 - first_column;
        const float *history = ring + 16 * j;
        double sum = 0.0;
        for (int k = 0; k < 16; k += 2) {
            sum += static_cast<double>(taps[k]) * history[k];
            sum -= static_cast<double>(taps[k + 1]) * history[k + 1];
        }
        store_sample(out + 4 * j, pcm_sample(sum));
    }

    {
        const float *taps = synthesis_window + 512 + 16 - first_column;
        const float *history = ring + 256;
        double sum = static_cast<double>(taps[2]) * history[2];
        sum += static_cast<double>(taps[0]) * history[0];
        for (int k = 4; k < 16; k += 2)
            sum += static_cast<double>(taps[k]) * history[k];
        store_sample(out + 64, pcm_sample(sum));
    }

    // Samples 17..31 use rows 15..1 read backwards.
    for (int j = 17; j < 32; ++j) {
        const int row = 32 - j;
        const float *taps = synthesis_window + 32 * row + 15 + first_column;
        const float *history = ring + 16 * row;
        double sum = -(static_cast<double>(taps[0]) * history[0]);
        for (int k = 1; k < 16; ++k)
            sum -= static_cast<double>(taps[-k]) * history[k];
        store_sample(out + 4 * j, pcm_sample(sum));
    }

    output_position += 128;
}

void synthesise_mono(mp3_decoder &decoder, const float samples[32], uint8_t *pcm,
                     int32_t &output_position)
{
    uint8_t stereo[128];
    int32_t stereo_position = 0;
    synthesise_channel(decoder, samples, 0, stereo, stereo_position);
    uint8_t *out = pcm + output_position;
    for (int j = 0; j < 32; ++j) {
        out[2 * j] = stereo[4 * j];
        out[2 * j + 1] = stereo[4 * j + 1];
    }
    output_position += 64;
}

} // namespace quaverly
