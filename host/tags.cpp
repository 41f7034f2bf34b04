#include "tags.h"

#include "sync.h"

#include <algorithm>
#include <cstring>

namespace quaverly::host {

tag_probe probe_tag_at(const view &v, size_t i)
{
    // Each magic has its own first byte.
    if (i < v.size && !may_start(v.data[i]))
        return {};
    probe m = match(v, i, "ID3", 3);
    if (m == probe::more)
        return {probe::more};
    if (m == probe::yes)
        return {v.eof ? probe::no : probe::more}; // fewer than ten bytes
    m = match(v, i, "APETAGEX", 8);
    if (m == probe::more)
        return {probe::more};
    if (m == probe::yes) {
        if (v.size - i < 32)
            return {v.eof ? probe::yes : probe::more, tag_kind::apev2, 32, 32};
        const uint32_t size = le32(v.data + i + 12);
        const uint32_t flags = le32(v.data + i + 20);
        if (flags & (1u << 29))
            return {probe::yes, tag_kind::apev2, 32 + uint64_t(size), 32};
        return {probe::yes, tag_kind::apev2, 32, 32, size > 32 ? size - 32 : 0};
    }
    m = match(v, i, "TAG", 3);
    if (m != probe::yes)
        return {m};
    const uint64_t size = match(v, i, "TAG+", 4) == probe::yes ? enhanced_id3v1_bytes : id3v1_bytes;
    const size_t after = i + size_t(size);
    if (after >= v.size)
        return {v.eof ? probe::yes : probe::more, tag_kind::id3v1, size, size_t(size)};
    if (v.size - after < 8 && !v.eof)
        return {probe::more};
    frame_start h;
    const bool follows = (v.size - after >= 4 && read_frame_start(v.data + after, h)) ||
                         tag_magic_at(v, after) == probe::yes;
    return {follows ? probe::yes : probe::no, tag_kind::id3v1, size, size_t(size)};
}

} // namespace quaverly::host

namespace quaverly::host {
namespace {

uint32_t syncsafe(const uint8_t *p) { return uint32_t(p[0]) << 21 | uint32_t(p[1]) << 14 | uint32_t(p[2]) << 7 | p[3]; }

// Comments longer than this are not gapless data.
constexpr size_t longest_comment = 1024;

// The description of the iTunes gapless comment.
constexpr char gapless_description[] = "iTunSMPB";
constexpr size_t gapless_description_length = sizeof gapless_description - 1;

// The text of an ID3v2 string of `encoding` from p to end, up to its
// terminator, and where it ends; UTF-16 keeps only its ASCII characters.
std::string id3_text(const uint8_t *&p, const uint8_t *end, int encoding)
{
    std::string text;
    if (encoding == 1 || encoding == 2) {
        bool big_endian = encoding == 2;
        if (end - p >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE))) {
            big_endian = p[0] == 0xFE;
            p += 2;
        }
        for (; end - p >= 2; p += 2) {
            const unsigned unit = big_endian ? unsigned(p[0]) << 8 | p[1] : unsigned(p[1]) << 8 | p[0];
            if (unit == 0) {
                p += 2;
                break;
            }
            if (unit < 0x80)
                text.push_back(char(unit));
        }
        return text;
    }
    for (; p < end; ++p) {
        if (*p == 0) {
            ++p;
            break;
        }
        text.push_back(char(*p));
    }
    return text;
}

bool hex_field(const std::string &text, size_t &at, uint64_t &value)
{
    while (at < text.size() && text[at] == ' ')
        ++at;
    const size_t start = at;
    value = 0;
    for (; at < text.size() && at - start < 16; ++at) {
        const char c = text[at];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            break;
        value = value << 4 | uint64_t(digit);
    }
    return at > start && (at == text.size() || text[at] == ' ' || text[at] == '\0');
}

} // namespace

std::optional<itunes_gapless> parse_itunsmpb(const std::string &text)
{
    uint64_t fields[4] = {};
    size_t at = 0;
    int count = 0;
    while (count < 4 && hex_field(text, at, fields[count]))
        ++count;
    // Delay and padding are 32-bit fields; a delay beyond a minute is no encoder's.
    if (count < 3 || fields[1] > (1u << 22) || fields[2] > (1u << 22))
        return std::nullopt;
    itunes_gapless g;
    g.encoder_delay = int(fields[1]);
    g.encoder_padding = int(fields[2]);
    g.samples = count == 4 ? fields[3] : 0;
    return g;
}

bool may_hold_comment_in(const uint8_t *data, size_t size)
{
    const uint8_t *end = data + size;
    for (const uint8_t *p = data; end - p >= 3; ++p) {
        p = static_cast<const uint8_t *>(std::memchr(p, 'C', size_t(end - p) - 2));
        if (p == nullptr)
            return false;
        if (p[1] == 'O' && p[2] == 'M')
            return true;
    }
    return false;
}

// Apart from the steps, which then need fewer registers and no strings.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void id3v2_reader::read_gapless(const uint8_t *p, const uint8_t *end, int encoding, bool described)
{
    if (!described && id3_text(p, end, encoding) != gapless_description)
        return;
    if (auto g = parse_itunsmpb(id3_text(p, end, encoding)))
        itunes_ = g;
}

// The steps run inside feed and read, for every frame of every tag read.
#if defined(__GNUC__)
#define QUAVERLY_STEP_INLINE inline __attribute__((always_inline))
#else
#define QUAVERLY_STEP_INLINE inline
#endif

QUAVERLY_STEP_INLINE void id3v2_reader::read_comment(const uint8_t *data, size_t size)
{
    // Encoding, language, description, text.
    if (size < 5)
        return;
    const int encoding = data[0];
    const uint8_t *p = data + 4;
    const uint8_t *end = data + size;
    if (encoding == 1 || encoding == 2) {
        read_gapless(p, end, encoding, false);
        return;
    }
    // One byte a character: the description is these bytes, up to a zero or the end.
    const size_t left = size_t(end - p);
    if (left < gapless_description_length || std::memcmp(p, gapless_description, gapless_description_length) != 0 ||
        (left > gapless_description_length && p[gapless_description_length] != 0))
        return;
    read_gapless(p + std::min(left, gapless_description_length + 1), end, encoding, true);
}

QUAVERLY_STEP_INLINE void id3v2_reader::next_frame(cursor &c)
{
    const size_t frame_header_bytes = c.major == 2 ? 6 : 10;
    if (c.left < frame_header_bytes) {
        c.at = step::done;
        return;
    }
    c.left -= frame_header_bytes;
    c.at = step::frame_header;
    c.need = frame_header_bytes;
}

QUAVERLY_STEP_INLINE void id3v2_reader::advance(cursor &c, const uint8_t *p)
{
    switch (c.at) {
    case step::header: {
        c.major = p[3];
        c.left = syncsafe(p + 6);
        // A tag unsynchronised as a whole (before version 4) is left unread.
        if (c.major < 2 || c.major > 4 || (c.major < 4 && (p[5] & 0x80))) {
            c.at = step::done;
        } else if (c.major > 2 && (p[5] & 0x40) && c.left >= 4) {
            c.left -= 4;
            c.at = step::extended_size;
            c.need = 4;
        } else {
            next_frame(c);
        }
        break;
    }
    case step::extended_size: {
        // Version 4 counts the size field in, version 3 does not.
        const uint64_t size = c.major == 4 ? syncsafe(p) : be32(p);
        const uint64_t rest = c.major == 4 ? (size >= 4 ? size - 4 : 0) : size;
        if (rest > c.left) {
            c.at = step::done;
        } else if (rest > 0) {
            c.left -= rest;
            c.at = step::skip_extended;
            c.need = rest;
        } else {
            next_frame(c);
        }
        break;
    }
    case step::frame_header: {
        if (p[0] == 0) { // padding
            c.at = step::done;
            break;
        }
        uint64_t size;
        bool comment;
        bool plain = true;
        if (c.major == 2) {
            size = uint64_t(p[3]) << 16 | uint64_t(p[4]) << 8 | p[5];
            comment = std::memcmp(p, "COM", 3) == 0;
        } else {
            size = c.major == 4 ? syncsafe(p + 4) : be32(p + 4);
            comment = std::memcmp(p, "COMM", 4) == 0;
            // Compressed, encrypted, grouped or unsynchronised frames are skipped.
            plain = (p[9] & (c.major == 4 ? 0x4F : 0xE0)) == 0;
        }
        if (size > c.left) {
            c.at = step::done;
            break;
        }
        c.left -= size;
        c.at = comment && plain && size <= longest_comment ? step::comment : step::skip;
        c.need = size;
        if (c.need == 0)
            next_frame(c);
        break;
    }
    case step::comment:
        read_comment(p, size_t(c.need));
        next_frame(c);
        break;
    case step::skip_extended: // feed passes these
    case step::skip:
    case step::done:
        break;
    }
}

QUAVERLY_STEP_INLINE size_t id3v2_reader::steps(cursor &at, const uint8_t *data, size_t size)
{
    cursor c = at;
    const uint8_t *p = data;
    const uint8_t *const end = data + size;
    while (c.at != step::done) {
        const size_t have = size_t(end - p);
        if (c.at == step::skip || c.at == step::skip_extended) {
            if (have < c.need) {
                c.need -= have;
                p = end;
                break;
            }
            p += c.need;
            next_frame(c);
        } else {
            if (have < c.need)
                break;
            const uint8_t *const q = p;
            p += c.need;
            advance(c, q);
        }
    }
    at = c;
    return size_t(p - data);
}

void id3v2_reader::feed(const uint8_t *data, size_t size)
{
    while (size > 0 && at_.at != step::done) {
        // While no step is split, each is read where its bytes stand (a tag
        // that came whole goes through here alone).
        if (piece_.empty()) {
            const size_t n = steps(at_, data, size);
            data += n;
            size -= n;
            if (size == 0 || at_.at == step::done)
                return;
        }
        // A step whose bytes come in more than one piece: gathered first.
        const size_t n = std::min(size, size_t(at_.need) - piece_.size());
        piece_.insert(piece_.end(), data, data + n);
        data += n;
        size -= n;
        if (piece_.size() == at_.need) {
            advance(at_, piece_.data());
            piece_.clear();
        }
    }
}

void id3v2_reader::read(const uint8_t *data, size_t size)
{
    piece_.clear();
    itunes_.reset();
    cursor c;
    const uint8_t *p = data;
    const uint8_t *const end = data + size;
    if (size >= c.need) {
        const uint8_t *const header = p;
        p += c.need;
        advance(c, header);
        // Each step's kind is known here, so its case of advance is all that runs.
        while (c.at == step::frame_header && size_t(end - p) >= c.need) {
            const uint8_t *const frame = p;
            p += c.need;
            advance(c, frame);
            if ((c.at == step::comment || c.at == step::skip) && size_t(end - p) >= c.need) {
                if (c.at == step::comment)
                    read_comment(p, size_t(c.need));
                p += c.need;
                next_frame(c);
            }
        }
    }
    // The rest (an extended header, a step cut short) as feed reads it.
    at_ = c;
    if (c.at != step::done)
        feed(p, size_t(end - p));
}

} // namespace quaverly::host
