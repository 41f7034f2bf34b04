/*
 * Draws a one-line progress bar on standard error by returning to the line start and writing over
 * it. drawn_ and last_ limit the redraws, and clear() resets drawn_ so that other text can be
 * printed and the next draw() shows at once.
 */
#include "progress_line.h"

#include <algorithm>
#include <cstdio>

namespace quaverly {
namespace cli {

double seconds_since(steady::time_point start) { return std::chrono::duration<double>(steady::now() - start).count(); }

void progress_line::draw(double fraction, double audio_seconds, const std::string &extra)
{
    if (!enabled_)
        return;
    const auto now = steady::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    drawn_ = true;
    // Keeps the bar index and percentage in range; 0.5 fills 15 of 30 cells.
    fraction = std::min(std::max(fraction, 0.0), 1.0);
    const int filled = int(fraction * 30.0);
    char bar[31];
    for (int i = 0; i < 30; ++i)
        bar[i] = i < filled ? '#' : '-';
    bar[30] = '\0';
    const double wall = seconds_since(start_);
    std::fprintf(stderr, "\r[%s]%s %3d%%  %6.1fx real time", bar, extra.c_str(), int(fraction * 100.0),
                 wall > 0 ? audio_seconds / wall : 0.0);
    std::fflush(stderr);
}

void progress_line::clear()
{
    // Prints nothing when no bar is showing, so calling it repeatedly adds no stray blanks.
    if (drawn_)
        std::fprintf(stderr, "\r%72s\r", "");
    drawn_ = false;
}

} // namespace cli
} // namespace quaverly
