/*
 * Turns command line text into a position and a position into a sample index. parse_position()
 * keeps a time as an exact fraction of whole numbers, because the stream's rate is not known to
 * it; at() applies the rate later and rounds once. The limits on digits and seconds keep the
 * integer arithmetic of both within 64 bits.
 */
#include "positions.h"

#include <vector>

namespace quaverly {
namespace cli {
namespace {

// Positions beyond this many seconds (about 31 years) are refused, so that
// the arithmetic below cannot overflow.
constexpr std::uint64_t longest_seconds = 1000000000;

// Refuses empty text, signs and spaces. Eighteen digits always fit in 64 bits, so the loop needs
// no overflow check. `value` may be changed even when the result is false.
bool digits(const std::string &text, std::uint64_t &value)
{
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + std::uint64_t(c - '0');
    }
    return true;
}

} // namespace

std::uint64_t position::at(int rate) const
{
    if (!is_time)
        return samples;
    // Whole seconds and the remainder are multiplied apart to keep the products small. 1:23.456 is
    // 83456/1000; at 44100 Hz, 83 s give 3660300 and 0.456 s gives 20109.6, rounded to 20110, in
    // total 3680410.
    const std::uint64_t whole = numerator / denominator, part = numerator % denominator;
    return whole * std::uint64_t(rate) + (part * std::uint64_t(rate) + denominator / 2) / denominator;
}

std::optional<position> parse_position(const std::string &text)
{
    position p;
    std::string body = text;
    const bool seconds_suffix = !body.empty() && body.back() == 's';
    if (seconds_suffix)
        body.pop_back();
    const bool clock = body.find(':') != std::string::npos;
    if (!seconds_suffix && !clock) {
        if (!digits(body, p.samples))
            return std::nullopt;
        return p;
    }
    // [[h:]m:]s[.fraction]: minutes and seconds below 60 after a colon.
    std::vector<std::string> fields;
    for (std::string::size_type from = 0;;) {
        const std::string::size_type colon = body.find(':', from);
        // After the last colon the length is npos minus `from`, which substr cuts to the rest of
        // the text.
        fields.push_back(body.substr(from, colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    // A clock time takes no suffix, so "1:23s" is refused.
    if (fields.size() > 3 || (seconds_suffix && clock))
        return std::nullopt;
    std::string last = fields.back();
    std::uint64_t fraction = 0, scale = 1;
    if (const std::string::size_type dot = last.find('.'); dot != std::string::npos) {
        const std::string decimals = last.substr(dot + 1);
        // At most nine decimals, so scale stays within 1000000000. "5.s" fails because digits()
        // refuses an empty string.
        if (decimals.size() > 9 || !digits(decimals, fraction))
            return std::nullopt;
        for (size_t i = 0; i < decimals.size(); ++i)
            scale *= 10;
        last.resize(dot);
    }
    fields.back() = last;
    std::uint64_t seconds = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        std::uint64_t v;
        // The first field may exceed 59, so "90:00" is valid. Checking v before it is multiplied
        // keeps the sum from overflowing.
        if (!digits(fields[i], v) || (i > 0 && v >= 60) || v > longest_seconds)
            return std::nullopt;
        seconds = seconds * 60 + v;
    }
    if (seconds > longest_seconds)
        return std::nullopt;
    p.is_time = true;
    // "1:02:03.5" gives 3723 seconds, scale 10 and fraction 5, so 37235/10.
    p.numerator = seconds * scale + fraction;
    p.denominator = scale;
    return p;
}

} // namespace cli
} // namespace quaverly
