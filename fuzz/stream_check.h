// The stream fuzzers' check: a stream decoded in one piece and pushed in
// chunks of varying size must give the same summary and PCM.
#ifndef QUAVERLY_FUZZ_STREAM_CHECK_H
#define QUAVERLY_FUZZ_STREAM_CHECK_H

#include "frame_check.h"

#include <quaverly/stream_decoder.h>

#include <vector>

namespace quaverly::fuzz {
namespace stream_check_detail {

// Records what a decode delivers, both the samples and how they were cut into blocks, so that two
// runs can be compared on either.
struct capture {
    std::vector<int16_t> samples;
    std::vector<size_t> block_frames;

    void operator()(const quaverly::pcm_block &b)
    {
        if (b.channels != 1 && b.channels != 2)
            quaverly::fuzz::fail("block with a bad channel count", b.channels, 0);
        if (b.frames > 1152)
            quaverly::fuzz::fail("block longer than a frame", long(b.frames), 0);
        // A null pointer is accepted only for a block of no frames, where the insert below copies
        // nothing.
        if (b.frames != 0 && b.samples == nullptr)
            quaverly::fuzz::fail("block without samples", long(b.frames), 0);
        // Reading every sample lets AddressSanitizer check the pointer.
        samples.insert(samples.end(), b.samples, b.samples + b.frames * size_t(b.channels));
        // Empty blocks are recorded too, so both runs must deliver them at the same places.
        block_frames.push_back(b.frames);
    }
};

inline bool same_summary(const quaverly::stream_summary &a, const quaverly::stream_summary &b)
{
    // Comparing the counts first keeps the loop's index valid for both lists.
    if (a.tags.size() != b.tags.size())
        return false;
    for (size_t i = 0; i < a.tags.size(); ++i)
        if (a.tags[i].kind != b.tags[i].kind || a.tags[i].offset != b.tags[i].offset ||
            a.tags[i].size != b.tags[i].size || a.tags[i].truncated != b.tags[i].truncated)
            return false;
    // For the VBR information only its presence is compared, not its contents.
    return a.frames == b.frames && a.frame_bytes == b.frame_bytes && a.decoded_samples == b.decoded_samples &&
           a.output_samples == b.output_samples && a.frames_silenced == b.frames_silenced &&
           a.frames_damaged == b.frames_damaged && a.frames_layer1 == b.frames_layer1 &&
           a.frames_layer2 == b.frames_layer2 && a.frames_free_format == b.frames_free_format &&
           a.frames_refused_layer == b.frames_refused_layer && a.frames_too_long == b.frames_too_long &&
           a.skipped_bytes == b.skipped_bytes && a.truncated_bytes == b.truncated_bytes &&
           a.truncated_frames == b.truncated_frames && a.sample_rate == b.sample_rate &&
           a.channels == b.channels && a.vbr.has_value() == b.vbr.has_value();
}

} // namespace stream_check_detail

// control: bit 0 gapless trimming, bit 1 a scan instead of a decode; all of
// it seeds the chunk sizes.
inline void check_stream(uint8_t control, const uint8_t *data, size_t size)
{
    using namespace stream_check_detail;
    quaverly::decoder_options options;
    options.gapless = control & 1;
    options.decode_pcm = (control & 2) == 0;

    capture whole;
    // The lambda holds `whole` by reference, so the samples arrive in this object even if the
    // callback itself is copied.
    const quaverly::stream_summary one =
        quaverly::decode_memory(data, size, [&](const quaverly::pcm_block &b) { whole(b); }, options);
    // Trimming can only take samples away, so the output never exceeds what was decoded.
    if (one.output_samples > one.decoded_samples)
        quaverly::fuzz::fail("more samples out than decoded", long(one.output_samples),
                             long(one.decoded_samples));
    // Only the one-piece run is tested here; the comparison at the end then requires the pushed
    // run to be empty as well.
    if (!options.decode_pcm && !whole.block_frames.empty())
        quaverly::fuzz::fail("callbacks in a scan", long(whole.block_frames.size()), 0);

    // Chunk sizes from a small generator seeded by the control byte: 1 to
    // 4096 bytes, often tiny, so that headers and tags straddle chunks.
    capture pushed;
    quaverly::stream_decoder decoder(options);
    const auto on_pcm = [&](const quaverly::pcm_block &b) { pushed(b); };
    // The state depends on nothing but the control byte, so a failing input repeats with the same
    // chunks.
    uint32_t state = 0x9E3779B9u ^ control;
    size_t at = 0;
    while (at < size) {
        state = state * 1664525u + 1013904223u;
        const size_t limit = (state >> 28) < 8 ? 8 : 4096;
        // The low eight bits are dropped because they repeat after short periods in a generator of
        // this kind. State 0x3C6EF35F has top digit 3, so the limit is 8 and the chunk is 0x3C6EF3
        // % 8 + 1 = 4 bytes.
        size_t chunk = 1 + (state >> 8) % limit;
        // The last chunk is cut to what is left; as a chunk has at least one byte, the loop ends.
        if (chunk > size - at)
            chunk = size - at;
        decoder.push(data + at, chunk, on_pcm);
        at += chunk;
    }
    // Finishing takes the callback too and can still deliver blocks, so the comparisons must wait
    // until after it. For an empty stream it is the only call made.
    decoder.finish(on_pcm);
    // Every byte pushed has to be accounted for, including those that belong to no frame.
    if (decoder.bytes_consumed() != size)
        quaverly::fuzz::fail("bytes_consumed differs from the bytes pushed", long(decoder.bytes_consumed()),
                             long(size));
    if (!same_summary(one, decoder.summary()))
        quaverly::fuzz::fail("chunked push and decode_memory disagree on the summary", long(one.frames),
                             long(decoder.summary().frames));
    // Equal samples are not enough: the block lengths must match too, so the caller's chunking may
    // not show in the blocks.
    if (whole.samples != pushed.samples || whole.block_frames != pushed.block_frames)
        quaverly::fuzz::fail("chunked push and decode_memory disagree on the PCM", long(whole.samples.size()),
                             long(pushed.samples.size()));
}

} // namespace quaverly::fuzz

#endif
