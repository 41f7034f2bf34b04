// Error and warning lines on standard error.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quaverly {
namespace cli {

// `format` takes up to two %s, filled by `a` and `b`.
std::string format_text(const char *format, const std::string &a, const std::string &b = {});

// Prints "quaverly: TEXT" on standard error.
void complain(const char *format, const std::string &a, const std::string &b = {});

// Where one decode's errors and warnings go: straight to standard error, or,
// in a batch, kept until the input is done, so that the batch prints them
// whole, between progress redraws.
class messages {
public:
    // `before_print` makes room on standard error (clears a progress line).
    explicit messages(bool keep, std::function<void()> before_print = {});

    bool batch() const { return keep_; }

    void error(const char *format, const std::string &a, const std::string &b = {});
    void warning(const std::string &text);

    const std::string &reason() const { return reason_; }
    const std::vector<std::string> &warnings() const { return warnings_; }

private:
    void make_room();

    bool keep_;
    std::function<void()> before_print_;
    std::string reason_; // the first error: the one that ended the decode
    std::vector<std::string> warnings_;
};

} // namespace cli
} // namespace quaverly
