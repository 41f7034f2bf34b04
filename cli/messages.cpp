/*
 * Builds the lines the tool writes to standard error and decides when they appear. error() formats
 * and keeps the first reason, which report_failure() later prints with the fate of the output;
 * warning() prints at once or stores the text, depending on keep_. Both printing paths call
 * make_room() first, so a progress line can be cleared.
 */
#include "messages.h"

#include <cstdio>
#include <utility>

namespace quaverly {
namespace cli {

std::string quoted_name(const std::string &name)
{
    std::string q = "'";
    for (const char c : name) {
        // Plain char may be signed, and a negative value would break the range tests and the hex
        // index.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\'' || c == '\\') {
            q += '\\';
            q += c;
        } else if (c == '\n') {
            q += "\\n";
        } else if (c == '\t') {
            q += "\\t";
        } else if (c == '\r') {
            q += "\\r";
        } else if (u < 0x20 || u == 0x7F) {
            // Byte 0x1B becomes \x1b: the high four bits pick '1', the low four 'b'.
            static const char hex[] = "0123456789abcdef";
            q += "\\x";
            q += hex[u >> 4];
            q += hex[u & 15];
        } else {
            // Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable.
            q += c;
        }
    }
    return q + "'";
}

std::string format_text(const char *format, const std::string &a, const std::string &b)
{
    // The first call only measures. The buffer has one more byte for the terminating NUL, which
    // pop_back removes again.
    const int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
    std::string text(size_t(n > 0 ? n : 0) + 1, '\0');
    std::snprintf(&text[0], text.size(), format, a.c_str(), b.c_str());
    text.pop_back();
    return text;
}

void complain(const char *format, const std::string &a, const std::string &b)
{
    std::fprintf(stderr, "quaverly: %s\n", format_text(format, a, b).c_str());
}

messages::messages(bool keep, std::function<void()> before_print)
    : keep_(keep), before_print_(std::move(before_print))
{
}

void messages::error(const char *format, const std::string &a, const std::string &b)
{
    // Later errors are dropped, so the reason stays the first one given.
    if (reason_.empty())
        reason_ = format_text(format, a, b);
}

void messages::report_failure(const std::string &fate)
{
    if (reason_.empty())
        return;
    make_room();
    std::fprintf(stderr, "quaverly: %s%s%s\n", reason_.c_str(), fate.empty() ? "" : "; ", fate.c_str());
}

void messages::warning(const std::string &text)
{
    if (!keep_) {
        make_room();
        std::fprintf(stderr, "quaverly: warning: %s\n", text.c_str());
    } else {
        warnings_.push_back(text);
    }
}

void messages::make_room()
{
    // Calling an empty std::function would throw, so the hook is optional.
    if (before_print_)
        before_print_();
}

} // namespace cli
} // namespace quaverly
