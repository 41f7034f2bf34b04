#include "vbr_headers.h"

#include "bytes.h"

#include <cstring>

namespace quaverly::host {
namespace {

bool equal_bytes(const uint8_t *p, const char *text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

// A ReplayGain field of the LAME extension: name code (3 bits, 1 track,
// 2 album), originator (3), sign (1), tenths of a dB (9). Nothing when the
// name is unset or not `name`.
std::optional<float> replay_gain(const uint8_t *p, int name)
{
    const int field = p[0] << 8 | p[1];
    if (field >> 13 != name)
        return std::nullopt;
    const float db = float(field & 0x1FF) / 10.0f;
    return (field & 0x200) ? -db : db;
}

} // namespace

std::optional<vbr_header> read_vbr_header(const uint8_t *f, size_t length, size_t side_info_end)
{
    vbr_header v;
    size_t q = side_info_end;
    if (q + 8 <= length && (equal_bytes(f + q, "Xing") || equal_bytes(f + q, "Info"))) {
        v.type = f[q] == 'X' ? vbr_header::kind::xing : vbr_header::kind::info;
        const uint32_t flags = be32(f + q + 4);
        q += 8;
        const size_t field_sizes[4] = {4, 4, 100, 4};
        for (int i = 0; i < 4; ++i) {
            if (!(flags & (1u << i)))
                continue;
            if (q + field_sizes[i] > length)
                return v;
            if (i == 0 && be32(f + q) != 0)
                v.frames = be32(f + q);
            if (i == 1 && be32(f + q) != 0)
                v.bytes = be32(f + q);
            q += field_sizes[i];
        }
        if (q + 24 <= length &&
            (equal_bytes(f + q, "LAME") || equal_bytes(f + q, "Lavf") || equal_bytes(f + q, "Lavc"))) {
            v.lame = true;
            v.encoder_delay = f[q + 21] << 4 | f[q + 22] >> 4;
            v.encoder_padding = (f[q + 22] & 15) << 8 | f[q + 23];
            // The peak is fixed point, 1.0 at 2^23; zero means not measured.
            const uint32_t peak = be32(f + q + 11);
            if (peak != 0)
                v.peak = float(double(peak) / double(1u << 23));
            v.replaygain_track = replay_gain(f + q + 15, 1);
            v.replaygain_album = replay_gain(f + q + 17, 2);
        }
        return v;
    }
    // VBRI stands 32 bytes after the header, whatever the side information.
    constexpr size_t vbri = 4 + 32;
    if (vbri + 18 <= length && equal_bytes(f + vbri, "VBRI")) {
        v.type = vbr_header::kind::vbri;
        if (be32(f + vbri + 10) != 0)
            v.bytes = be32(f + vbri + 10);
        if (be32(f + vbri + 14) != 0)
            v.frames = be32(f + vbri + 14);
        return v;
    }
    return std::nullopt;
}

} // namespace quaverly::host
