// The quaverly tool's decode job on arbitrary bytes, writing WAV or raw PCM
// to memory. The first byte picks gapless trimming, the format, whether the
// output can be rewritten at its start (a file) or not (a pipe), a write
// failure part way, a seekable input with --start (the reader's seek), and
// the chunking; the rest is the stream. A finished
// output must be exactly what its header and sample count say, its PCM that
// of the stream API; a failed write must end the job with exit code 4.
#include "decode_job.h"

#include "frame_check.h"

#include <quaverly/stream_decoder.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

using quaverly::cli::sink;
using quaverly::cli::source;
using quaverly::fuzz::fail;

// Feeds the decode job from the fuzz input in short reads of varying length, so that the job can't
// rely on a read filling its buffer. It holds only a pointer, so the input must outlive it.
class memory_source : public source {
public:
    memory_source(const uint8_t *data, size_t size, uint32_t seed, bool seekable)
        : data_(data), size_(size), state_(seed), seekable_(seekable)
    {
    }

    long read(void *buffer, size_t size) override
    {
        state_ = state_ * 1664525u + 1013904223u;
        // The top four bits choose the range: below 8, half of all values, gives 1 to 16 bytes,
        // otherwise 1 to 8192. Seed 0 steps to 0x3C6EF35F, whose top digit 3 selects 16, and
        // 0x3C6EF3 % 16 + 1 makes a read of 4 bytes.
        size_t n = 1 + (state_ >> 8) % ((state_ >> 28) < 8 ? 16 : 8192);
        // Clamped to the caller's buffer and to what is left, so a read returns 0 only at the end
        // of the input or for an empty buffer.
        n = std::min({n, size, size_ - at_});
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return long(n);
    }
    long long size() const override { return (long long)size_; }
    const std::string &name() const override { return name_; }
    bool seekable() const override { return seekable_; }
    bool seek(std::uint64_t offset) override
    {
        // The job has to ask seekable() before it seeks; a seek without that aborts the run.
        if (!seekable_)
            fail("a seek on a source that cannot seek", long(offset), 0);
        // An offset past the end lands on the end and still succeeds, so the next read returns 0.
        // The minimum is taken in 64 bits, before the value is narrowed to size_t.
        at_ = size_t(std::min<std::uint64_t>(offset, size_));
        return true;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
    uint32_t state_;
    bool seekable_;
    std::string name_ = "'fuzz input'";
};

// Collects the output in memory and enforces the order of calls on it: no write after a failed
// one, and no rewrite unless the sink is seekable.
class memory_sink : public sink {
public:
    memory_sink(bool seekable, size_t fail_after) : seekable_(seekable), fail_after_(fail_after) {}

    void write(const void *data, size_t size) override
    {
        if (failed_)
            fail("write after a failed write", long(size), 0);
        // A write that would cross the limit stores nothing at all. With a limit of 776, a 44-byte
        // header and 732 bytes of PCM still fit, and one more byte throws.
        if (bytes.size() + size > fail_after_) {
            failed_ = true;
            throw quaverly::cli::write_error{ENOSPC};
        }
        const auto *p = static_cast<const uint8_t *>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    void flush() override {}
    bool seekable() const override { return seekable_; }
    void rewrite_start(const void *data, size_t size) override
    {
        if (!seekable_)
            fail("rewrite of an output that cannot seek", long(size), 0);
        // A rewrite may only replace bytes already written; it never makes the output longer.
        if (size > bytes.size())
            fail("rewrite past the end of the output", long(size), long(bytes.size()));
        std::memcpy(bytes.data(), data, size);
    }
    const std::string &name() const override { return name_; }

    std::vector<uint8_t> bytes;

private:
    bool seekable_;
    size_t fail_after_;
    bool failed_ = false;
    std::string name_ = "'memory'";
};

// Reads a little-endian 32-bit value; the caller makes sure that four bytes exist at `at`.
uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quaverly::fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    quaverly::cli::arguments args;
    args.gapless = control & 1;
    args.quiet = true;
    const bool wav = control & 2;
    const bool seekable = control & 4;
    const bool write_fails = control & 8;
    const bool seeking = control & 16;
    // Bits 5 to 7 give a start of 0 to 4900 samples per channel in steps of 700, used only when
    // bit 4 is set. Control 0x70 gives 3 * 700 = 2100, which is no multiple of a 1152-sample
    // frame.
    const uint64_t start = uint64_t(control >> 5) * 700;
    if (seeking)
        args.start = quaverly::cli::position{false, start};

    memory_source in(data, size, control, seeking);
    // Bit 3 is set whenever this limit applies, so it lies between 8 * 97 = 776 and 255 * 97 =
    // 24735 bytes. A short stream can stay below it and finish normally.
    memory_sink out(seekable, write_fails ? size_t(control) * 97 : SIZE_MAX);
    quaverly::cli::messages msg(true);
    const quaverly::cli::decode_result r = quaverly::cli::decode_stream(args, in, out, wav, msg, nullptr);

    // A failed job may leave partial output, so only its reason and exit code are checked, not the
    // bytes.
    if (r.code != quaverly::cli::exit_ok) {
        if (msg.reason().empty())
            fail("a failure without a reason", r.code, 0);
        if (r.code == quaverly::cli::exit_output && !write_fails)
            fail("an output error from a sink that never fails", r.code, 0);
        // A start past the end is a usage error.
        if (r.code != quaverly::cli::exit_output && r.code != quaverly::cli::exit_no_audio &&
            r.code != quaverly::cli::exit_unsupported && !(seeking && r.code == quaverly::cli::exit_usage))
            fail("an unexpected exit code", r.code, 0);
        return 0;
    }
    if (r.channels != 1 && r.channels != 2)
        fail("a bad channel count", r.channels, 0);
    // samples_written counts per channel and each sample takes two bytes: 1152 stereo samples make
    // 4608 bytes, or 4652 with the WAV header.
    const uint64_t pcm_bytes = r.samples_written * uint64_t(r.channels) * 2;
    const size_t header = wav ? 44 : 0;
    // This has to come before the header checks, because it also proves that the 44 bytes they
    // read exist.
    if (out.bytes.size() != header + pcm_bytes)
        fail("output size differs from the samples written", long(out.bytes.size()), long(pcm_bytes));
    if (wav) {
        if (std::memcmp(out.bytes.data(), "RIFF", 4) != 0 || std::memcmp(out.bytes.data() + 8, "WAVEfmt ", 8) != 0 ||
            std::memcmp(out.bytes.data() + 36, "data", 4) != 0)
            fail("not a WAV header", 0, 0);
        const uint32_t channels = uint32_t(out.bytes[22]) | uint32_t(out.bytes[23]) << 8;
        if (channels != 1 && channels != 2)
            fail("a WAV header with a bad channel count", long(channels), 0);
        // The sizes are known only after decoding, so a pipe keeps 0xFFFFFFFF in both fields.
        // Without any PCM, a data size of 0 is expected even on a pipe.
        const bool exact = seekable || pcm_bytes == 0;
        const uint32_t data_size = le32(out.bytes, 40);
        if (exact ? data_size != pcm_bytes : data_size != 0xFFFFFFFFu)
            fail("WAV data size", long(data_size), long(pcm_bytes));
        // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 on top of the data:
        // 4608 bytes of PCM give 4644.
        if (le32(out.bytes, 4) != (exact ? data_size + 36 : 0xFFFFFFFFu))
            fail("WAV RIFF size", long(le32(out.bytes, 4)), long(data_size));
    }

    // Without a change of format on the way, the PCM is the stream API's.
    if (!r.summary.format_changed) {
        quaverly::decoder_options options;
        options.gapless = args.gapless;
        const quaverly::decoded_audio api = quaverly::decode_all(data, size, options);
        // The reference is decoded from the beginning, so the samples before the start are dropped
        // here. They are interleaved: a start of 700 in stereo skips 1400 values.
        const size_t skipped = seeking ? size_t(start) * size_t(r.channels) : 0;
        // The first test keeps the subtraction from wrapping, and the length test keeps memcmp
        // inside both buffers.
        if (api.samples.size() < skipped || (api.samples.size() - skipped) * 2 != pcm_bytes ||
            (pcm_bytes && std::memcmp(api.samples.data() + skipped, out.bytes.data() + header, pcm_bytes) != 0))
            fail("PCM differs from the stream API's", long(api.samples.size() * 2), long(pcm_bytes));
    }
    return 0;
}
