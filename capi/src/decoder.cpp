// The push decoder: bytes in pieces through the stream decoder, PCM held
// until taken.
#include "boundary.h"
#include "pcm_queue.h"
#include "summary_info.h"

#include "quaverly/stream_decoder.h"

using namespace quaverly;

// Joins a stream_decoder to a PCM queue behind an opaque C handle. Pushed bytes go into the
// decoder, which hands finished blocks to on_pcm; that adds them to the queue, and take empties it
// in the format chosen at creation. The first block fixes the reported sample rate. Calls run in
// the order new, push, finish, free; take and the queries work at any point between, and also
// after finish.
struct quaverly_decoder {
    quaverly_decoder(const quaverly_options &o, int format_)
        : decoder(decoder_options{o.gapless != 0, true, o.conceal_crc_errors != 0, {}}), format(format_),
          gapless(o.gapless != 0),
          on_pcm([this](const pcm_block &b) {
              if (sample_rate == 0)
                  sample_rate = b.sample_rate;
              queue.add(b, decoder.summary().channels);
          })
    {
    }

    stream_decoder decoder;
    int format;
    bool gapless;
    bool finished = false;
    int sample_rate = 0;
    capi::pcm_queue queue;
    // Captures this, so the object must stay at its address: a copy or move would leave the
    // callback filling the old object's queue. It is created with new and handled only by pointer.
    pcm_callback on_pcm;
};

namespace {

// The output's rate and channels: the first PCM's, else the first audio frame's.
int output_rate(const quaverly_decoder &d) { return d.sample_rate ? d.sample_rate : d.decoder.summary().sample_rate; }
// Before any PCM has been queued the count comes from the decoder's summary, so it can be known
// before there is anything to take.
int output_channels(const quaverly_decoder &d)
{
    return d.queue.channels() ? d.queue.channels() : d.decoder.summary().channels;
}

} // namespace

extern "C" {

int quaverly_decoder_new(const quaverly_options *options, int format, quaverly_decoder **decoder)
{
    return capi::guard([&] {
        if (!decoder || !capi::known_format(format))
            return int(QUAVERLY_ERROR_ARGUMENT);
        *decoder = new quaverly_decoder(capi::options_or_defaults(options), format);
        return int(QUAVERLY_OK);
    });
}

void quaverly_decoder_free(quaverly_decoder *decoder) { delete decoder; }

int quaverly_decoder_push(quaverly_decoder *decoder, const void *data, size_t size)
{
    return capi::guard([&] {
        // A null data pointer is accepted with size 0, which makes an empty push valid.
        if (!decoder || (!data && size > 0))
            return int(QUAVERLY_ERROR_ARGUMENT);
        if (decoder->finished)
            return int(QUAVERLY_ERROR_STATE);
        decoder->decoder.push(data, size, decoder->on_pcm);
        return int(QUAVERLY_OK);
    });
}

int quaverly_decoder_finish(quaverly_decoder *decoder)
{
    return capi::guard([&] {
        if (!decoder)
            return int(QUAVERLY_ERROR_ARGUMENT);
        if (decoder->finished)
            return int(QUAVERLY_ERROR_STATE);
        // Set before the call, so that if finishing throws, a later push or finish gets
        // QUAVERLY_ERROR_STATE instead of entering the decoder again.
        decoder->finished = true;
        decoder->decoder.finish(decoder->on_pcm);
        return int(QUAVERLY_OK);
    });
}

size_t quaverly_decoder_available(const quaverly_decoder *decoder) { return decoder ? decoder->queue.available() : 0; }

int quaverly_decoder_take(quaverly_decoder *decoder, void *out, size_t frames, size_t *taken)
{
    return capi::guard([&] {
        // out may be null only when no frames are asked for; taken is always required.
        if (!decoder || !taken || (!out && frames > 0))
            return int(QUAVERLY_ERROR_ARGUMENT);
        *taken = decoder->queue.take(out, frames, decoder->format);
        return int(QUAVERLY_OK);
    });
}

int32_t quaverly_decoder_sample_rate(const quaverly_decoder *decoder) { return decoder ? output_rate(*decoder) : 0; }

int32_t quaverly_decoder_channels(const quaverly_decoder *decoder) { return decoder ? output_channels(*decoder) : 0; }

int quaverly_decoder_get_info(quaverly_decoder *decoder, quaverly_info *info)
{
    return capi::guard([&] {
        if (!decoder || !info)
            return int(QUAVERLY_ERROR_ARGUMENT);
        const stream_summary &s = decoder->decoder.summary();
        capi::output_shape out;
        out.length = s.output_samples;
        // More input can still lengthen the output until finish has been called, so the length
        // counts as exact only from then on.
        out.exact = decoder->finished;
        out.sample_rate = output_rate(*decoder);
        out.channels = output_channels(*decoder);
        out.gapless = decoder->gapless;
        capi::fill_info(s, out, *info);
        return int(QUAVERLY_OK);
    });
}

uint64_t quaverly_decoder_diagnostic_count(const quaverly_decoder *decoder, int32_t kind)
{
    // A null handle and an unknown kind both give 0, the same as a kind that has not occurred.
    if (!decoder || kind < 0 || size_t(kind) >= diagnostic_kind_count)
        return 0;
    return decoder->decoder.summary().diagnostics[size_t(kind)].count;
}

} // extern "C"
