/*
 * Works out how much of a segment's start and end is not music, and splits each decoded frame
 * accordingly. plan_gapless() picks the source of the figures, the constructor turns them into
 * positions on the segment's timeline, and next_frame() must then see every frame in order, as it
 * advances that timeline.
 */
#include "gapless.h"

#include <algorithm>

namespace quaverly::host {

gapless_plan plan_gapless(const std::optional<vbr_header> &vbr, const std::optional<itunes_gapless> &itunes)
{
    gapless_plan plan;
    if (vbr)
        plan.frames = vbr->frames;
    if (vbr && vbr->lame) {
        plan.source = gapless_source::lame;
        plan.encoder_delay = vbr->encoder_delay;
        plan.encoder_padding = vbr->encoder_padding;
    } else if (itunes) {
        plan.source = gapless_source::itunes;
        plan.encoder_delay = itunes->encoder_delay;
        plan.encoder_padding = itunes->encoder_padding;
        plan.samples = itunes->samples;
    }
    return plan;
}

gapless_trim::gapless_trim(const gapless_plan &plan, int samples_per_frame)
{
    // The defaults stay: nothing is cut in front and the end is never reached.
    if (plan.source == gapless_source::none)
        return;
    front_ = uint64_t(plan.encoder_delay) + decoder_delay_samples;
    if (plan.source == gapless_source::itunes && plan.samples > 0) {
        // Nothing past the stated length is held: it is padding, however long.
        end_ = front_ + plan.samples;
        // With both limits equal, next_frame() never holds anything back.
        expected_ = end_;
    } else if (plan.frames) {
        expected_ = uint64_t(*plan.frames) * uint64_t(samples_per_frame);
        const uint64_t total = expected_ + decoder_delay_samples;
        const uint64_t padding = uint64_t(plan.encoder_padding);
        // Padding longer than the whole segment puts the end at 0 instead of wrapping.
        end_ = total > padding ? total - padding : 0;
    }
}

gapless_trim::cut gapless_trim::next_frame(uint64_t samples)
{
    const uint64_t first = timeline_;
    const uint64_t last = timeline_ + samples;
    timeline_ = last;
    // With front_ 1000, end_ 3000, expected_ 3456 and frames of 1152, the first frame skips 1000
    // and plays 152; the third, from 2304, plays 696 and holds 456.
    const uint64_t play_first = std::max(first, front_);
    const uint64_t play_last = std::min(last, end_);
    const uint64_t hold_first = std::max(play_first, end_);
    const uint64_t hold_last = std::min(last, expected_);
    cut c;
    c.play = play_last > play_first ? play_last - play_first : 0;
    c.hold = hold_last > hold_first ? hold_last - hold_first : 0;
    held_ += c.hold;
    // A frame with nothing to play or hold is skipped whole.
    const uint64_t start = c.play > 0 ? play_first : c.hold > 0 ? hold_first : last;
    c.skip = start - first;
    return c;
}

uint64_t gapless_trim::release_end()
{
    const uint64_t held = held_;
    held_ = 0;
    // With both limits out of reach, later frames play to their end; only front_ still cuts.
    end_ = UINT64_MAX;
    expected_ = UINT64_MAX;
    return held;
}

} // namespace quaverly::host
