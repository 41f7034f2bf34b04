/*
 * Saves a frame index as one block of bytes and loads it back, and folds frame positions and
 * headers into a running digest. The block holds the magic, the version, the totals, the segments,
 * the points with their states, and a check value over all of that. save() and load() must list
 * the fields in the same order, since nothing in the block names them. load() verifies the check
 * value before it reads any number.
 */
#include "frame_index.h"

#include "state_bytes.h"

#include <cstring>

namespace quaverly::host {
namespace {

constexpr char magic[4] = {'Q', 'V', 'I', 'X'};
constexpr std::uint64_t format_version = 2;

// Takes the hash so far and returns it extended, so a digest can be carried on from one call to
// the next; a new one begins with digest_start.
std::uint64_t fnv(std::uint64_t h, const std::uint8_t *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

} // namespace

std::uint64_t digest_frame(std::uint64_t digest, std::uint64_t offset, std::uint32_t header)
{
    // The bytes are laid out by shifts, lowest first, so the digest does not depend on the
    // machine's byte order. Offset 417 (0x1A1) gives b[0] = 0xA1, b[1] = 0x01 and zeros up to
    // b[7].
    std::uint8_t b[12];
    for (int k = 0; k < 8; ++k)
        b[k] = std::uint8_t(offset >> (8 * k));
    for (int k = 0; k < 4; ++k)
        b[8 + k] = std::uint8_t(header >> (8 * k));
    return fnv(digest, b, sizeof b);
}

// Magic, then numbers (state_writer), the points by differences, their
// states, and last an FNV-1a digest of everything before it.
std::vector<std::uint8_t> frame_index::save() const
{
    std::vector<std::uint8_t> out(magic, magic + 4);
    state_writer w(out);
    w.put(format_version);
    for (std::uint64_t v : {stream_size, std::uint64_t(interval), frames_taken, length, digest, first_offset,
                            std::uint64_t(first_header), last_offset, std::uint64_t(last_header), audio_frames,
                            frame_bytes, decoded_samples, std::uint64_t(variable_bitrate), std::uint64_t(any_stereo),
                            crc_checked, crc_mismatches})
        w.put(v);
    w.put(segments.size());
    for (const segment_info &s : segments) {
        for (std::uint64_t v : {s.offset, s.frames, s.start, s.length, std::uint64_t(s.sample_rate),
                                std::uint64_t(s.channels), std::uint64_t(s.gapless), std::uint64_t(s.encoder_delay),
                                std::uint64_t(s.encoder_padding)})
            w.put(v);
    }
    w.put(points.size());
    // Starts with all zeros, so the first point is written as it is. Ordinals 31, 63 and 95 go out
    // as 31, 32 and 32.
    point previous;
    for (const point &p : points) {
        w.put(p.ordinal - previous.ordinal);
        w.put(p.frame_offset - previous.frame_offset);
        w.put(p.output - previous.output);
        w.put(p.held);
        w.put(p.header);
        // state_at is not written: the states follow their points in order, so load() finds each
        // place again by appending.
        w.put(p.state_size);
        out.insert(out.end(), states.begin() + p.state_at, states.begin() + p.state_at + p.state_size);
        previous = p;
    }
    const std::uint64_t check = fnv(digest_start, out.data(), out.size());
    for (int k = 0; k < 8; ++k)
        out.push_back(std::uint8_t(check >> (8 * k)));
    return out;
}

frame_index frame_index::load(const std::uint8_t *data, std::size_t size)
{
    // Twelve bytes are the magic and the check value alone. The size is tested first, as the
    // subtractions below would wrap for anything shorter.
    if (!data || size < 12 || std::memcmp(data, magic, 4) != 0)
        throw error(error_code::index, "not a saved frame index");
    std::uint64_t check = 0;
    for (int k = 0; k < 8; ++k)
        check |= std::uint64_t(data[size - 8 + size_t(k)]) << (8 * k);
    if (fnv(digest_start, data, size - 8) != check)
        throw error(error_code::index, "the saved frame index is damaged");
    try {
        // Covers just the numbers and states, between the 4 bytes of magic and the 8 of the check
        // value.
        state_reader r(data + 4, size - 12);
        if (r.get() != format_version)
            throw error(error_code::index, "a frame index of another format");
        frame_index x;
        x.stream_size = r.get();
        x.interval = std::uint32_t(r.get(1u << 20));
        x.frames_taken = r.get();
        x.length = r.get();
        x.digest = r.get();
        x.first_offset = r.get();
        x.first_header = std::uint32_t(r.get(UINT32_MAX));
        x.last_offset = r.get();
        x.last_header = std::uint32_t(r.get(UINT32_MAX));
        x.audio_frames = r.get();
        x.frame_bytes = r.get();
        x.decoded_samples = r.get();
        x.variable_bitrate = r.get_bool();
        x.any_stereo = r.get_bool();
        x.crc_checked = r.get();
        // Bounded by the count read just before it, so the two must stay in this order.
        x.crc_mismatches = r.get(x.crc_checked);
        const std::uint64_t segment_count = r.get(r.left());
        for (std::uint64_t i = 0; i < segment_count; ++i) {
            segment_info s;
            s.offset = r.get();
            s.frames = r.get();
            s.start = r.get();
            s.length = r.get();
            s.sample_rate = int(r.get(48000));
            s.channels = int(r.get(2));
            s.gapless = gapless_source(r.get(2));
            // The largest delay or padding a LAME tag or an iTunSMPB comment is taken with.
            s.encoder_delay = int(r.get(1 << 22));
            s.encoder_padding = int(r.get(1 << 22));
            x.segments.push_back(s);
        }
        const std::uint64_t point_count = r.get(r.left());
        point previous;
        for (std::uint64_t i = 0; i < point_count; ++i) {
            point p;
            p.ordinal = previous.ordinal + r.get();
            p.frame_offset = previous.frame_offset + r.get();
            p.output = previous.output + r.get();
            p.held = std::uint32_t(r.get(UINT32_MAX));
            p.header = std::uint32_t(r.get(UINT32_MAX));
            p.state_size = std::uint32_t(r.get(r.left()));
            // Ordinals must rise strictly, which also catches a sum that wrapped round. The first
            // point is exempt, since the zero it is compared with is no real point and its own
            // ordinal may be 0.
            if ((i > 0 && p.ordinal <= previous.ordinal) || p.ordinal >= x.frames_taken || p.output > x.length ||
                p.frame_offset >= x.stream_size)
                throw error(error_code::index, "the saved frame index is inconsistent");
            // Taken before the insert, while the size of `states` is still the place where this
            // state will begin.
            p.state_at = std::uint32_t(x.states.size());
            x.states.insert(x.states.end(), r.position(), r.position() + p.state_size);
            r.skip(p.state_size);
            x.points.push_back(p);
            previous = p;
        }
        if (!r.done())
            throw error(error_code::index, "the saved frame index runs on past its end");
        return x;
    } catch (const std::invalid_argument &) {
        // An error thrown above is a runtime_error, not an invalid_argument, so it passes this
        // handler with its own text.
        throw error(error_code::index, "the saved frame index is damaged");
    }
}

} // namespace quaverly::host
