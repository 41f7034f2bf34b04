// Builds small MPEG audio streams for the host tests: Layer III frames with
// zeroed bodies (they decode as silence), tags, Xing/LAME and VBRI headers,
// ID3v2 comments, protected copies of real frames.
#ifndef QUAVERLY_TESTS_STREAM_BUILDER_H
#define QUAVERLY_TESTS_STREAM_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace quaverly::test {

using bytes = std::vector<uint8_t>;

struct frame_shape {
    int version = 3;      // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 3;
    int bitrate_index = 9; // 128 kbit/s for MPEG-1 Layer III
    int rate_code = 0;     // 44100, 22050 or 11025 Hz by version
    int mode = 1;          // joint stereo
    bool padding = false;
    bool crc = false;
};

inline int shape_sample_rate(const frame_shape &s)
{
    const int base[3] = {44100, 48000, 32000};
    return base[s.rate_code] >> (s.version == 3 ? 0 : s.version == 2 ? 1 : 2);
}

inline int shape_bitrate(const frame_shape &s)
{
    static const int table[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    };
    return table[s.version == 3 ? 0 : 1][s.layer - 1][s.bitrate_index];
}

// Whole frame length in bytes, header included.
inline size_t frame_length(const frame_shape &s)
{
    const int bitrate = shape_bitrate(s) * 1000;
    const int rate = shape_sample_rate(s);
    if (s.layer == 1)
        return size_t((12 * bitrate / rate + s.padding) * 4);
    const int factor = s.layer == 3 && s.version != 3 ? 72 : 144;
    return size_t(factor * bitrate / rate + s.padding);
}

inline bytes header_bytes(const frame_shape &s)
{
    return {0xFF, uint8_t(0xE0 | s.version << 3 | (4 - s.layer) << 1 | (s.crc ? 0 : 1)),
            uint8_t(s.bitrate_index << 4 | s.rate_code << 2 | (s.padding ? 2 : 0)), uint8_t(s.mode << 6)};
}

// Side information bytes follow the header (and the CRC word).
inline size_t side_info_offset(const frame_shape &s) { return s.crc ? 6 : 4; }

inline size_t side_info_size(const frame_shape &s)
{
    const bool mono = s.mode == 3;
    if (s.version != 3)
        return mono ? 9 : 17;
    return mono ? 17 : 32;
}

// A frame whose body is zero: valid Layer III that decodes as silence.
inline bytes frame(const frame_shape &s = {})
{
    bytes f = header_bytes(s);
    f.resize(frame_length(s), 0);
    return f;
}

// A zero frame with main_data_begin set.
inline bytes frame_with_reservoir(int main_data_begin, const frame_shape &s = {})
{
    bytes f = frame(s);
    const size_t si = side_info_offset(s);
    if (s.version == 3) {
        f[si] = uint8_t(main_data_begin >> 1);
        f[si + 1] = uint8_t((main_data_begin & 1) << 7);
    } else {
        f[si] = uint8_t(main_data_begin);
    }
    return f;
}

inline void append(bytes &to, const bytes &what) { to.insert(to.end(), what.begin(), what.end()); }

inline bytes frames(int count, const frame_shape &s = {})
{
    bytes out;
    for (int i = 0; i < count; ++i)
        append(out, frame(s));
    return out;
}

inline bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        append(out, p);
    return out;
}

// The first `count` bytes: a frame or tag cut short.
inline bytes prefix(const bytes &b, size_t count) { return bytes(b.begin(), b.begin() + long(count)); }

inline bytes filler(size_t count, uint8_t value) { return bytes(count, value); }

// Bytes without any 0xFF or tag letters: plain garbage.
inline bytes garbage(size_t count)
{
    bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = uint8_t(0x20 + (i * 7) % 0x30);
    return out;
}

inline bytes id3v2(size_t body_size, bool footer = false, const bytes &body = {})
{
    bytes t = {'I', 'D', '3', 4, 0, uint8_t(footer ? 0x10 : 0),
               uint8_t(body_size >> 21 & 0x7F), uint8_t(body_size >> 14 & 0x7F),
               uint8_t(body_size >> 7 & 0x7F), uint8_t(body_size & 0x7F)};
    bytes content = body;
    content.resize(body_size, 0);
    append(t, content);
    if (footer) {
        bytes foot = t;
        foot.resize(10);
        foot[0] = '3';
        foot[1] = 'D';
        foot[2] = 'I';
        append(t, foot);
    }
    return t;
}

inline bytes id3v1()
{
    bytes t(128, 0);
    std::memcpy(t.data(), "TAGTitle", 8);
    return t;
}

inline void put_le32(bytes &b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

inline void put_be32(bytes &b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
}

// An APEv2 tag: optional header, items (here opaque bytes), footer.
inline bytes apev2(size_t items_size, bool with_header)
{
    auto block = [items_size](bool is_header) {
        bytes b(32, 0);
        std::memcpy(b.data(), "APETAGEX", 8);
        put_le32(b, 8, 2000);
        put_le32(b, 12, uint32_t(items_size + 32));
        put_le32(b, 16, 1);
        put_le32(b, 20, (1u << 31) | (is_header ? 1u << 29 : 0));
        return b;
    };
    bytes t;
    if (with_header)
        t = block(true);
    bytes items(items_size);
    for (size_t i = 0; i < items_size; ++i)
        items[i] = uint8_t("Artist\0Quaverly"[i % 15]);
    append(t, items);
    append(t, block(false));
    return t;
}

struct xing_fields {
    const char *magic = "Info";
    bool with_frames = true;
    uint32_t frames = 0;
    bool with_bytes = true;
    uint32_t bytes = 0;
    bool with_toc = true;
    bool lame = true;
    int delay = 576;
    int padding = 1000;
};

// The first frame of a LAME stream: a Xing/Info header with a LAME extension.
inline bytes xing_frame(const xing_fields &x, const frame_shape &s = {})
{
    bytes f = frame(s);
    size_t q = side_info_offset(s) + side_info_size(s);
    std::memcpy(f.data() + q, x.magic, 4);
    const uint32_t flags = (x.with_frames ? 1 : 0) | (x.with_bytes ? 2 : 0) | (x.with_toc ? 4 : 0);
    put_be32(f, q + 4, flags);
    q += 8;
    if (x.with_frames) {
        put_be32(f, q, x.frames);
        q += 4;
    }
    if (x.with_bytes) {
        put_be32(f, q, x.bytes);
        q += 4;
    }
    if (x.with_toc)
        q += 100;
    if (x.lame) {
        std::memcpy(f.data() + q, "LAME3.100", 9);
        f[q + 21] = uint8_t(x.delay >> 4);
        f[q + 22] = uint8_t((x.delay & 15) << 4 | (x.padding >> 8));
        f[q + 23] = uint8_t(x.padding & 0xFF);
    }
    return f;
}

inline bytes vbri_frame(uint32_t frame_count, uint32_t byte_count, const frame_shape &s = {})
{
    bytes f = frame(s);
    std::memcpy(f.data() + 36, "VBRI", 4);
    f[41] = 1;
    put_be32(f, 46, byte_count);
    put_be32(f, 50, frame_count);
    return f;
}

// Window switching on with block type 0 in granule 0, channel 0 (MPEG-1).
inline bytes forbidden_block_type_frame(const frame_shape &s = {})
{
    bytes f = frame(s);
    const size_t si = side_info_offset(s);
    const int skip_bits = 9 + (s.mode == 3 ? 5 : 3) + 4 * (s.mode == 3 ? 1 : 2) + 12 + 9 + 8 + 4;
    const size_t bit = size_t(skip_bits); // window_switching_flag; block_type 00 follows
    f[si + bit / 8] |= uint8_t(0x80 >> (bit % 8));
    return f;
}

// big_values above 288 in granule 0, channel 0 (MPEG-1): the library prints a line.
inline bytes oversized_big_values_frame(const frame_shape &s = {})
{
    bytes f = frame(s);
    const size_t si = side_info_offset(s);
    const size_t start = size_t(9 + (s.mode == 3 ? 5 : 3) + 4 * (s.mode == 3 ? 1 : 2) + 12);
    const uint32_t value = 300;
    for (int i = 0; i < 9; ++i)
        if (value >> (8 - i) & 1)
            f[si + (start + size_t(i)) / 8] |= uint8_t(0x80 >> ((start + size_t(i)) % 8));
    return f;
}

// ID3v2 tags with chosen frames, for the gapless comment (iTunSMPB).

inline bytes syncsafe(size_t n)
{
    return {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
}

// One ID3v2 frame of version `major` (2, 3 or 4).
inline bytes id3_frame(int major, const char *id, const bytes &body, uint8_t format_flags = 0)
{
    const size_t n = body.size();
    bytes f;
    if (major == 2) {
        f = {uint8_t(id[0]), uint8_t(id[1]), uint8_t(id[2]), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    } else {
        f = {uint8_t(id[0]), uint8_t(id[1]), uint8_t(id[2]), uint8_t(id[3])};
        append(f, major == 4 ? syncsafe(n) : bytes{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        append(f, {0, format_flags});
    }
    append(f, body);
    return f;
}

inline bytes id3_tag(int major, const bytes &frames_bytes, size_t padding = 16)
{
    bytes t = {'I', 'D', '3', uint8_t(major), 0, 0};
    append(t, syncsafe(frames_bytes.size() + padding));
    append(t, frames_bytes);
    append(t, bytes(padding, 0));
    return t;
}

inline bytes text_bytes(const std::string &s, bool utf16)
{
    bytes b;
    if (utf16)
        b = {0xFF, 0xFE};
    for (char c : s) {
        b.push_back(uint8_t(c));
        if (utf16)
            b.push_back(0);
    }
    return b;
}

// A COMM body: encoding, language, description, text.
inline bytes comment(const std::string &description, const std::string &text, bool utf16 = false)
{
    bytes b = {uint8_t(utf16 ? 1 : 0), 'e', 'n', 'g'};
    append(b, text_bytes(description, utf16));
    append(b, utf16 ? bytes{0, 0} : bytes{0});
    append(b, text_bytes(text, utf16));
    return b;
}

// The 16-bit check of MPEG audio: x^16 + x^15 + x^2 + 1 from all ones, most
// significant bit first.
inline uint16_t crc16(const uint8_t *p, size_t n, uint16_t crc = 0xFFFF)
{
    for (size_t i = 0; i < n; ++i)
        for (int b = 7; b >= 0; --b) {
            const bool feedback = ((crc >> 15) ^ (p[i] >> b)) & 1;
            crc = uint16_t(crc << 1);
            if (feedback)
                crc ^= 0x8005;
        }
    return crc;
}

// The real stream with its frame `index` marked protected: two check bytes
// after the header (the frame's last two bytes make room), correct or not.
inline bytes protect_frame(bytes stream, size_t index, bool correct)
{
    size_t at = 0;
    for (size_t i = 0; i < index; ++i) {
        frame_shape s;
        s.padding = (stream[at + 2] & 2) != 0;
        at += frame_length(s);
    }
    frame_shape s;
    s.padding = (stream[at + 2] & 2) != 0;
    const size_t n = frame_length(s);
    bytes f(stream.begin() + long(at), stream.begin() + long(at + n));
    f.insert(f.begin() + 4, {0, 0});
    f.resize(n);
    f[1] &= 0xFE; // protection bit 0: protected
    const size_t side_info_end = 6 + (s.mode == 3 ? 17 : 32);
    uint16_t crc = crc16(f.data() + 2, 2);
    crc = crc16(f.data() + 6, side_info_end - 6, crc);
    if (!correct)
        crc ^= 0x0100;
    f[4] = uint8_t(crc >> 8);
    f[5] = uint8_t(crc);
    std::copy(f.begin(), f.end(), stream.begin() + long(at));
    return stream;
}

inline void write_bytes(const std::string &path, const bytes &b)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

inline bytes read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace quaverly::test

#endif
