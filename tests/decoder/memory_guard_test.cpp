// Hostile frames against page guards. Each frame ends exactly at the end of
// a readable page with an inaccessible page behind it (or starts right after
// one), is itself read-only, and the PCM goes to exactly 4608 bytes that end
// at an inaccessible page. The context sits against a guard page too, on
// either side in turn, with a known pattern in the rest of its pages. After
// every frame the patterns around the context and the PCM are intact and
// nothing past the result was written; after all frames the library's own
// writable data is byte for byte what it was: the context's 18264 bytes are
// the only memory a call writes besides the PCM. The frames are random bodies,
// side information with every field pushed to its extremes, and reservoir
// references to nothing (main_data_begin right after init). It all runs in a
// child process, so that a fault is reported with the frame that caused it.
#include "test_support.h"

#include <gtest/gtest.h>

#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using quaverly::test::bit_writer;

const size_t page = size_t(sysconf(_SC_PAGESIZE));
constexpr uint8_t pattern = 0x5C;

// `pages` accessible pages between two inaccessible ones.
struct guarded_region {
    uint8_t *base = nullptr; // first accessible byte
    size_t size = 0;

    explicit guarded_region(size_t pages) : size(pages * page)
    {
        void *m = mmap(nullptr, size + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            std::abort();
        base = static_cast<uint8_t *>(m) + page;
        protect(PROT_READ | PROT_WRITE);
        std::memset(base, pattern, size);
    }
    void protect(int mode) const
    {
        if (mprotect(base, size, mode) != 0)
            std::abort();
    }
    uint8_t *end() const { return base + size; }
};

bool all_pattern(const uint8_t *from, const uint8_t *to)
{
    for (const uint8_t *p = from; p < to; ++p)
        if (*p != pattern)
            return false;
    return true;
}

// The library's writable segments (data, bss, relocated pointers).
struct segment {
    const uint8_t *start;
    size_t size;
};

// Byte copies that AddressSanitizer leaves alone: the segments hold the
// poisoned red zones it puts around the library's globals.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize_address))
#endif
std::vector<uint8_t> snapshot(const segment &s)
{
    std::vector<uint8_t> copy(s.size);
    const volatile uint8_t *from = s.start;
    for (size_t i = 0; i < s.size; ++i)
        copy[i] = from[i];
    return copy;
}

std::vector<segment> library_writable_segments()
{
    std::vector<segment> found;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libquaverly"))
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W))
                    static_cast<std::vector<segment> *>(out)->push_back(
                        {reinterpret_cast<const uint8_t *>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz});
            }
            return 0;
        },
        &found);
    return found;
}

// --- frame making -----------------------------------------------------------

struct frame_maker {
    std::mt19937 rng;
    explicit frame_maker(uint32_t seed) : rng(seed) {}

    uint32_t below(uint32_t n) { return uint32_t(rng() % n); }
    // 0, the largest value, or anything: the extremes twice as often.
    uint32_t extreme(int bits)
    {
        const uint32_t top = (1u << bits) - 1;
        switch (below(5)) {
        case 0:
        case 1: return top;
        case 2: return 0;
        default: return uint32_t(rng()) & top;
        }
    }

    // A header the library accepts: Layer III, any version code (01, the
    // reserved one, is decoded as MPEG-2.5), bit-rate index 1..14, rate code
    // 0..2, every other bit random.
    std::vector<uint8_t> accepted_header()
    {
        const uint32_t r = rng();
        return {0xFF, uint8_t(0xE0 | (r & 3) << 3 | 1 << 1 | (r >> 2 & 1)),
                uint8_t((1 + below(14)) << 4 | below(3) << 2 | (r >> 3 & 3)), uint8_t(r >> 8)};
    }

    // Layer I or II, free format, bit-rate index 15, rate code 3.
    std::vector<uint8_t> refused_header()
    {
        std::vector<uint8_t> h = accepted_header();
        switch (below(4)) {
        case 0: h[1] = uint8_t((h[1] & ~0x06) | (below(2) ? 0x04 : 0x06)); break;
        case 1: h[1] &= uint8_t(~0x06); break;
        case 2: h[2] &= 0x0F; break;
        default: h[2] = uint8_t(h[2] | (below(2) ? 0xF0 : 0x0C)); break;
        }
        return h;
    }

    // Side information with every field at an extreme (block type 0 under
    // window switching included), then main data of one kind.
    void extreme_body(std::vector<uint8_t> &frame, const frame_header &h, bool reservoir_max)
    {
        bit_writer w;
        if (h.crc_present)
            w.put(extreme(16), 16);
        const int channels = h.channels;
        if (h.lsf) {
            w.put(reservoir_max ? 255 : extreme(8), 8);
            w.put(extreme(channels == 1 ? 1 : 2), channels == 1 ? 1 : 2);
        } else {
            w.put(reservoir_max ? 511 : extreme(9), 9);
            w.put(extreme(channels == 1 ? 5 : 3), channels == 1 ? 5 : 3);
            for (int ch = 0; ch < channels; ++ch)
                w.put(extreme(4), 4);
        }
        for (int gr = 0; gr < (h.lsf ? 1 : 2); ++gr)
            for (int ch = 0; ch < channels; ++ch) {
                w.put(extreme(12), 12); // part2_3_length
                w.put(extreme(9), 9);   // big_values
                w.put(extreme(8), 8);   // global_gain
                w.put(extreme(h.lsf ? 9 : 4), h.lsf ? 9 : 4);
                const bool switching = below(3) != 0;
                w.put(switching, 1);
                if (switching) {
                    w.put(below(4), 2); // block type, 0 included
                    w.put(below(2), 1);
                    for (int i = 0; i < 2; ++i)
                        w.put(extreme(5), 5);
                    for (int i = 0; i < 3; ++i)
                        w.put(extreme(3), 3);
                } else {
                    for (int i = 0; i < 3; ++i)
                        w.put(extreme(5), 5);
                    w.put(extreme(4), 4);
                    w.put(extreme(3), 3);
                }
                if (!h.lsf)
                    w.put(extreme(1), 1);
                w.put(extreme(1), 1);
                w.put(extreme(1), 1);
            }
        const std::vector<uint8_t> &side = w.bytes();
        std::memcpy(frame.data() + 4, side.data(), side.size());
        const int fill = int(below(3)); // random, all zero, all one bits
        for (size_t i = 4 + side.size(); i < frame.size(); ++i)
            frame[i] = fill == 0 ? uint8_t(rng()) : fill == 1 ? 0x00 : 0xFF;
    }

    std::vector<uint8_t> frame(mp3_decoder &probe, bool refused, int kind, bool reservoir_max)
    {
        std::vector<uint8_t> f = refused ? refused_header() : accepted_header();
        const int32_t accepted = mp3_decode_head(&probe, f.data());
        if (refused != (accepted == 0))
            std::abort();
        f.resize(4 + size_t(refused ? below(64) : size_t(probe.header.frame_size)));
        if (refused || kind == 0) {
            for (size_t i = 4; i < f.size(); ++i)
                f[i] = uint8_t(rng());
        } else {
            extreme_body(f, probe.header, reservoir_max);
        }
        return f;
    }
};

// --- the child's run ----------------------------------------------------------

// Shared with the parent, which reports it when the child dies.
struct progress {
    int frame_index;
    int frame_length;
    uint8_t frame[1441 + 4];
    char failure[256];
};

constexpr int frame_count = 12000;
constexpr int warm_up_frames = 400;

void child_run(progress *shared, uint32_t seed)
{
    frame_maker maker(seed);
    guarded_region context_pages((sizeof(mp3_decoder) + page - 1) / page);
    guarded_region input_pages(1441 / page + 2);
    guarded_region output_pages(MP3_DECODER_MAX_PCM_BYTES / page + 1);
    uint8_t *const pcm = output_pages.end() - MP3_DECODER_MAX_PCM_BYTES;

    // The context moves between the two ends of its pages; it is plain data,
    // so a copy carries the stream on.
    mp3_decoder *at_end = reinterpret_cast<mp3_decoder *>(context_pages.end() - sizeof(mp3_decoder));
    mp3_decoder *at_start = reinterpret_cast<mp3_decoder *>(context_pages.base);
    mp3_decoder *decoder = at_end;
    mp3_decode_init(decoder);

    mp3_decoder probe;
    mp3_decode_init(&probe);
    std::vector<segment> segments;
    std::vector<std::vector<uint8_t>> before;

    for (int i = 0; i < frame_count; ++i) {
        if (i == warm_up_frames) {
            // Every path has run (messages included): from here the
            // library's writable data must stay as it is.
            segments = library_writable_segments();
            for (const segment &s : segments)
                before.push_back(snapshot(s));
        }
        // Now and then a fresh stream, whose first frame reaches back into a
        // reservoir that holds nothing.
        const bool restart = maker.below(200) == 0;
        if (restart)
            mp3_decode_init(decoder);
        const bool refused = maker.below(16) == 0;
        const int kind = int(maker.below(2));
        std::vector<uint8_t> f = maker.frame(probe, refused, kind, restart);

        shared->frame_index = i;
        shared->frame_length = int(f.size());
        std::memcpy(shared->frame, f.data(), f.size());

        mp3_decoder *next = maker.below(2) ? at_end : at_start;
        if (next != decoder) {
            std::memmove(next, decoder, sizeof(mp3_decoder));
            if (next == at_start)
                std::memset(context_pages.base + sizeof(mp3_decoder), pattern,
                            context_pages.size - sizeof(mp3_decoder));
            else
                std::memset(context_pages.base, pattern, context_pages.size - sizeof(mp3_decoder));
            decoder = next;
        }

        input_pages.protect(PROT_READ | PROT_WRITE);
        const bool frame_at_start = maker.below(2) != 0;
        uint8_t *frame = frame_at_start ? input_pages.base : input_pages.end() - f.size();
        std::memcpy(frame, f.data(), f.size());
        input_pages.protect(PROT_READ);
        std::memset(output_pages.base, pattern, output_pages.size);

        const int32_t written = mp3_decode_data(decoder, frame, pcm);

        const frame_header &h = decoder->header;
        const int32_t granule_bytes = 18 * 64 * h.channels;
        const char *failure = nullptr;
        if (refused ? written != 0
                    : written < 0 || written % granule_bytes != 0 || written > (h.lsf ? 1 : 2) * granule_bytes)
            failure = "result is not a whole number of granules";
        else if (!all_pattern(output_pages.base, pcm))
            failure = "written before the PCM buffer";
        else if (!all_pattern(pcm + written, output_pages.end()))
            failure = "PCM written past the result";
        else if (decoder == at_end && !all_pattern(context_pages.base, reinterpret_cast<uint8_t *>(decoder)))
            failure = "written before the context";
        else if (decoder == at_start &&
                 !all_pattern(reinterpret_cast<uint8_t *>(decoder + 1), context_pages.end()))
            failure = "written after the context";
        else if ((decoder->buffer_index & ~1) != 0 || (decoder->overlap_index[0] & ~1) != 0 ||
                 (decoder->overlap_index[1] & ~1) != 0 || decoder->synthesis_offset < 0 ||
                 decoder->synthesis_offset > 15)
            failure = "context state out of range";
        if (failure) {
            std::snprintf(shared->failure, sizeof shared->failure, "%s (result %d)", failure, int(written));
            _exit(2);
        }
    }

    shared->frame_index = frame_count;
    for (size_t s = 0; s < segments.size(); ++s)
        if (snapshot(segments[s]) != before[s]) {
            std::snprintf(shared->failure, sizeof shared->failure,
                          "the library's own writable data changed while decoding");
            _exit(3);
        }
    if (segments.empty()) {
        std::snprintf(shared->failure, sizeof shared->failure, "libquaverly not found among loaded objects");
        _exit(4);
    }
    _exit(0);
}

std::string hex(const uint8_t *bytes, int length)
{
    std::string out;
    char digits[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

void run_guarded(uint32_t seed)
{
    void *m = mmap(nullptr, sizeof(progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    auto *shared = new (m) progress{};
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The library's messages are expected here, by the thousand.
        if (!freopen("/dev/null", "w", stdout))
            _exit(5);
        // Every call returns in bounded time: a hang ends in SIGALRM.
        alarm(300);
        child_run(shared, seed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string where = "seed " + std::to_string(seed) + ", frame " + std::to_string(shared->frame_index) +
                              ": " + hex(shared->frame, shared->frame_length);
    if (WIFSIGNALED(status))
        ADD_FAILURE() << "killed by signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status)) << ") at "
                      << where;
    else if (WEXITSTATUS(status) != 0)
        ADD_FAILURE() << shared->failure << " at " << where;
    else
        EXPECT_EQ(shared->frame_index, frame_count);
    munmap(m, sizeof(progress));
}

TEST(MemoryGuard, CorruptFramesTouchOnlyTheContextAndThePcm)
{
    for (uint32_t seed : {1u, 20240606u, 0xDEADBEEFu})
        run_guarded(seed);
}

} // namespace
