// Positions on the command line: a count of samples ("44100"), or a time
// ("1:23.456", "1:02:03.5", "83.456s") turned into samples at the stream's rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quaverly {
namespace cli {

struct position {
    bool is_time = false;
    std::uint64_t samples = 0;   // when not a time
    std::uint64_t numerator = 0; // a time: numerator / denominator seconds
    std::uint64_t denominator = 1;

    // Samples at `rate` Hz, a time rounded to the nearest sample.
    std::uint64_t at(int rate) const;
};

// Nothing when `text` is neither form (or too large).
std::optional<position> parse_position(const std::string &text);

} // namespace cli
} // namespace quaverly
