// The decoder's messages. Stages return them as values; whoever drives a
// frame hands them to a sink. The exported functions use print_sink, which
// writes the fixed text of each message on standard output.
#ifndef QUAVERLY_DIAGNOSTICS_H
#define QUAVERLY_DIAGNOSTICS_H

#include <cstdint>

namespace quaverly {

enum class message : uint8_t {
    free_format,                // header: bit-rate index 0
    layer12,                    // header: Layer I or II
    reserved_layer,             // header: layer code 0
    invalid_bitrate,            // header: bit-rate index 15
    invalid_sampling_frequency, // header: sampling-frequency code 3
    big_values_too_large,       // side information: clamped to 288, decoding goes on
    invalid_block_type,         // side information: window switching with block type 0
    cannot_rewind,              // a granule used more bits than it has; value: the excess
};

struct diagnostic_sink {
    void (*report)(void *user, message m, int32_t value);
    void *user;
};

inline void report(const diagnostic_sink &sink, message m, int32_t value = 0)
{
    sink.report(sink.user, m, value);
}

// Writes the message's line (with its value where it has one) on standard output.
void print_message(void *unused, message m, int32_t value);

constexpr diagnostic_sink print_sink{print_message, nullptr};

} // namespace quaverly

#endif
