// A progress line on standard error, and the clock it reads.
#pragma once

#include <chrono>
#include <string>

namespace quaverly {
namespace cli {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start);

// A bar, the percentage, the speed and an optional text; redrawn at most
// ten times a second. Disabled, it draws nothing.
class progress_line {
public:
    explicit progress_line(bool enabled) : enabled_(enabled) {}

    // `fraction` of the work done; `audio_seconds` decoded so far.
    void draw(double fraction, double audio_seconds, const std::string &extra = {});
    void clear();

    double elapsed() const { return seconds_since(start_); }

private:
    bool enabled_;
    bool drawn_ = false;
    steady::time_point start_ = steady::now();
    steady::time_point last_ = start_;
};

} // namespace cli
} // namespace quaverly
