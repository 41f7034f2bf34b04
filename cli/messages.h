// Error and warning lines on standard error.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quaverly {
namespace cli {

// `name` in single quotes, with control characters, backslashes and quotes
// escaped (\n, \t, \x1b, \', \\), so that a message stays one line and says
// which file it means.
std::string quoted_name(const std::string &name);

// `format` takes up to two %s, filled by `a` and `b`.
std::string format_text(const char *format, const std::string &a, const std::string &b = {});

// Prints "quaverly: TEXT" on standard error.
void complain(const char *format, const std::string &a, const std::string &b = {});

// Where one decode's errors and warnings go. The first error is kept as the
// reason the decode failed, for the caller to print with what became of the
// output. Warnings go straight to standard error or, in a batch, are kept
// until the input is done, so that the batch prints them whole, between
// progress redraws.
class messages {
public:
    // `before_print` makes room on standard error (clears a progress line).
    explicit messages(bool keep, std::function<void()> before_print = {});

    bool batch() const { return keep_; }

    void error(const char *format, const std::string &a = {}, const std::string &b = {});
    void warning(const std::string &text);

    // "quaverly: REASON; FATE" on standard error, when there is a reason.
    void report_failure(const std::string &fate = {});

    const std::string &reason() const { return reason_; }
    const std::vector<std::string> &warnings() const { return warnings_; }

private:
    void make_room();

    bool keep_;
    std::function<void()> before_print_;
    std::string reason_;
    std::vector<std::string> warnings_;
};

} // namespace cli
} // namespace quaverly
