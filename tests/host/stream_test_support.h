// Decoding helpers shared by the stream API tests.
#ifndef QUAVERLY_TESTS_STREAM_TEST_SUPPORT_H
#define QUAVERLY_TESTS_STREAM_TEST_SUPPORT_H

#include "quaverly/stream_decoder.h"
#include "stream_builder.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quaverly::test {

// Entry k of block_frames, silenced, rates and channels describes the same PCM block, because one
// callback appends to all four. samples runs the blocks together, so a block starts after the sum
// of frames times channels of the blocks before it.
struct collected {
    std::vector<int16_t> samples;
    std::vector<size_t> block_frames;
    std::vector<bool> silenced;
    std::vector<int> rates;
    std::vector<int> channels;
    std::vector<diagnostic> diagnostics;
    stream_summary summary;
};

inline collected decode_in_chunks(const bytes &stream, size_t chunk, decoder_options options = {})
{
    collected c;
    const pcm_callback on_pcm = [&c](const pcm_block &b) {
        c.samples.insert(c.samples.end(), b.samples, b.samples + b.frames * size_t(b.channels));
        c.block_frames.push_back(b.frames);
        c.silenced.push_back(b.silenced);
        c.rates.push_back(b.sample_rate);
        c.channels.push_back(b.channels);
    };
    // Replaces any handler the caller put in options, and has to be set before the decoder is
    // built from them.
    options.on_diagnostic = [&c](const diagnostic &d) { c.diagnostics.push_back(d); };
    stream_decoder decoder(options);
    // chunk must not be zero, or the loop would never advance. Ten bytes in chunks of 4 are pushed
    // as 4, 4 and 2.
    for (size_t at = 0; at < stream.size(); at += chunk)
        decoder.push(stream.data() + at, std::min(chunk, stream.size() - at), on_pcm);
    // finish can still hand out blocks, so it gets the same callback, and the summary is read only
    // after it.
    decoder.finish(on_pcm);
    c.summary = decoder.summary();
    return c;
}

inline collected decode_whole(const bytes &stream, decoder_options options = {})
{
    // An empty stream pushes nothing and still runs finish; the 1 keeps the step above zero.
    return decode_in_chunks(stream, stream.empty() ? 1 : stream.size(), options);
}

inline decoder_options untrimmed()
{
    decoder_options o;
    o.gapless = false;
    return o;
}

inline decoder_options scan_only(bool gapless = true)
{
    decoder_options o;
    o.gapless = gapless;
    o.decode_pcm = false;
    return o;
}

inline uint64_t count_of(const stream_summary &s, diagnostic_kind k) { return s.tally(k).count; }

// A committed shineenc stream, cut to its whole frames.
inline bytes whole_frames_of(const std::string &name)
{
    const bytes audio = read_bytes(std::string(QUAVERLY_STREAMS_DIR "/") + name);
    const stream_summary s = decode_memory(audio.data(), audio.size(), nullptr, scan_only());
    return prefix(audio, size_t(s.frame_bytes));
}

} // namespace quaverly::test

#endif
